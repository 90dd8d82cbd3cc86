// A Performance playing through the plug-in object: voice parameter moves
// reach the playing part and come back to the UI side in the next report.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "quorvane_test_support.h"

namespace qrvn {
namespace {

using testing::NoteOn;
using testing::QuorvaneFixture;
using testing::RunBlock;

class QuorvanePerformance : public QuorvaneFixture {
 protected:
  // Part 1 listens on channel index 1, which is status 0x91 in a note-on, so a test can play it
  // apart from part 0. Only part 0 has its voice changed.
  static PerformanceRecord TwoParts() {
    PerformanceRecord r;
    r.pced.parts[0].maxNotes = 4;
    r.pced.parts[1].maxNotes = 4;
    r.pced.parts[1].receiveChannel = 1;
    r.voices[0][kOpOutputLevel] = 50;  // differs from the single voice's
    return r;
  }
  // Largest absolute sample. An empty buffer gives 0.0, which would also pass a check for silence,
  // so blocks have to be run first.
  static double Peak(const std::vector<double>& v) {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
  }
};

TEST_F(QuorvanePerformance, VoiceParameterMovesTheFirstPlayingPartAndIsReported) {
  auto p = MakePrepared(48000.0, 64);
  p->InstallPerformance(TwoParts(), "", false);
  std::vector<double> out;
  // The audio side takes up the installed Performance while processing, so one block must pass
  // before AudioActive can be true.
  RunBlock(*p, 64, out);
  ASSERT_TRUE(p->Performance().AudioActive());

  // A reset re-applies every parameter: the part keeps its own voice.
  p->HostReset(48000.0, 64);
  RunBlock(*p, 64, out);
  EXPECT_EQ(p->Performance().AudioPerformance().record.voices[0][kOpOutputLevel], 50);

  // Operator 1 (the carrier of the Init voice) silenced from the editor.
  testing::SetReal(*p, kOpOutputLevel, 0);
  // Drops the earlier blocks so that the peak covers this note alone.
  out.clear();
  const kit::IMidiMsg note[] = {NoteOn(0, 69)};
  RunBlock(*p, 64, out, note);
  // With the block before it this makes 41 * 64 = 2624 frames, about 55 ms at 48 kHz, time enough
  // for a sound to show.
  for (int i = 0; i < 40; ++i) RunBlock(*p, 64, out);
  EXPECT_EQ(p->Performance().AudioPerformance().record.voices[0][kOpOutputLevel], 0);
  EXPECT_EQ(p->Performance().AudioPerformance().record.voices[1][kOpOutputLevel], kInitVoiceParams[kOpOutputLevel]);
  EXPECT_TRUE(p->Performance().AudioPerformance().record.sources[0].edited);
  EXPECT_LT(Peak(out), 1e-3);

  // Part 2, untouched, still sounds on its channel.
  out.clear();
  const kit::IMidiMsg other[] = {kit::IMidiMsg(0, 0x91, 69, 100)};
  RunBlock(*p, 64, out, other);
  for (int i = 0; i < 40; ++i) RunBlock(*p, 64, out);
  // Proves that the silence above came from part 0's level and not from an engine that plays
  // nothing.
  EXPECT_GT(Peak(out), 0.01);

  std::lock_guard<StateMutex> lock(p->GetStateMutex());
  // Brings the audio side's report into the UI-side copy; the state mutex is held for this and for
  // the reads of Active() after it.
  p->Performance().SyncAudioSelection();
  EXPECT_EQ(p->Performance().Active().voices[0][kOpOutputLevel], 0);
  EXPECT_EQ(p->Performance().Active().voices[1][kOpOutputLevel], kInitVoiceParams[kOpOutputLevel]);
}

TEST_F(QuorvanePerformance, QueuedEditsReachTheEngineAndTheReportSettlesThem) {
  auto p = MakePrepared(48000.0, 64);
  p->InstallPerformance(TwoParts(), "", false);
  std::vector<double> out;
  RunBlock(*p, 64, out);
  {
    // The lock ends with this block, before audio runs again.
    std::lock_guard<StateMutex> lock(p->GetStateMutex());
    PerformanceEdit volume;
    volume.kind = static_cast<int32_t>(PerformanceEditKind::Volume);
    volume.part = 1;
    volume.value = 40;
    ASSERT_EQ(p->Performance().QueueEdit(volume, 8), 0);
    PerformanceEdit detune;
    detune.kind = static_cast<int32_t>(PerformanceEditKind::Detune);
    detune.part = 0;
    detune.value = 3;
    ASSERT_EQ(p->Performance().QueueEdit(detune, 8), 0);
  }
  // One block must carry out both queued edits, here on different parts.
  RunBlock(*p, 64, out);
  EXPECT_EQ(p->Renderer().Performance().Pced().parts[1].volume, 40);
  EXPECT_EQ(p->Renderer().Performance().Pced().parts[0].detune, 3);
  std::lock_guard<StateMutex> lock(p->GetStateMutex());
  p->Performance().SyncAudioSelection();
  EXPECT_EQ(p->Performance().Active().pced.parts[1].volume, 40);
  EXPECT_EQ(p->Performance().Active().pced.parts[0].detune, 3);
  // The report has confirmed both edits, so none may stay pending after the sync.
  EXPECT_EQ(p->Performance().PendingEdits().Count(), 0);
}

}  // namespace
}  // namespace qrvn
