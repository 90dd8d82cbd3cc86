// Fails when the audio thread allocates: the test program's global
// allocation functions count calls between a start and a stop.
#include <mutex>
#include <vector>

#include "common/allocation_counter.h"
#include "quorvane_test_support.h"

namespace qrvn {
namespace {

using testing::Cc;
using testing::NoteOff;
using testing::NoteOn;
using testing::QuorvaneFixture;
using testing::StereoBlock;

class QuorvaneAudioNoAlloc : public QuorvaneFixture {};

TEST_F(QuorvaneAudioNoAlloc, ProcessBlockNeverAllocates) {
  auto p = MakePrepared(48000.0, 256);
  StereoBlock b(1000);  // also longer than the prepared block
  for (int s = 0; s < 5; ++s) p->GetParam(FxTypeParam(s))->Set(s == 4 ? 12 : 2 + 2 * s);
  for (int s = 0; s < 5; ++s) p->OnParamChange(FxTypeParam(s));
  kit::IMidiMsg first[] = {NoteOn(0, 60), NoteOn(3, 64), NoteOn(300, 67), Cc(10, 1, 90), Cc(20, 5, 70),
                           kit::IMidiMsg(30, 0xE0, 0, 80), kit::IMidiMsg(31, 0xD0, 50, 0),
                           kit::IMidiMsg(32, 0xC0, 3, 0)};
  kit::IMidiMsg later[] = {NoteOff(5, 60), NoteOn(100, 72), Cc(200, 64, 127), Cc(210, 123, 0), NoteOn(900, 48)};
  const uint8_t sysex[] = {0xF0, 0x43, 0x10, 0x24, 0x00, 0x00, 0xF7};
  kit::ISysEx sx[] = {kit::ISysEx(0, sysex, sizeof sysex)};

  p->ClearMidiOutput();
  testing::StartCountingAllocations();
  p->HostProcess(nullptr, b.ptrs, 256, first, sx);
  for (int k = 0; k < 6; ++k) {
    p->HostProcess(nullptr, b.ptrs, k == 3 ? 1000 : 256, k == 1 ? std::span<const kit::IMidiMsg>(later)
                                                                : std::span<const kit::IMidiMsg>{});
    // Changes delivered on the audio thread between blocks, as host automation is.
    p->HostSetParameter(FxTypeParam(k % 4), (k % 12 + 1) / 15.0);
    p->HostSetParameter(7, 0.5);
    p->HostSetParameter(kParamPolyphony, (k % 4) / 3.0);
    p->HostSetParameter(kParamMasterTune, 0.25 * (k % 3));
    p->HostSetParameter(FxKnobParam(2, 1), 0.1 * k);
  }
  EXPECT_EQ(testing::StopCountingAllocations(), 0);
  p->ClearMidiOutput();
}

// Performance mode: a record is taken, edits are drained, notes on several
// channels play, voice parameters reach the playing part and the running
// record is reported, all without allocating.
TEST_F(QuorvaneAudioNoAlloc, PerformanceModeNeverAllocates) {
  auto p = MakePrepared(48000.0, 256);
  StereoBlock b(1000);
  for (int s = 0; s < 5; ++s) p->GetParam(FxTypeParam(s))->Set(2 + 2 * s);
  for (int s = 0; s < 5; ++s) p->OnParamChange(FxTypeParam(s));
  PerformanceRecord r;
  for (size_t part = 0; part < 4; ++part) {
    r.pced.parts[part].maxNotes = 4;
    r.pced.parts[part].receiveChannel = static_cast<uint8_t>(part);
  }
  r.pced.effectSelect = 1;  // delay repeats
  p->InstallPerformance(r, "", false);
  auto queueEdits = [&](int k) {
    std::lock_guard<StateMutex> lock(p->GetStateMutex());
    for (int i = 0; i < 40; ++i) {
      PerformanceEdit e;
      e.kind = static_cast<int32_t>(i % 2 == 0 ? PerformanceEditKind::Volume : PerformanceEditKind::Detune);
      e.part = i % 4;
      e.value = (k + i) % 14;
      p->Performance().QueueEdit(e, 8);
    }
    p->Performance().SyncAudioSelection();
  };
  queueEdits(0);
  kit::IMidiMsg notes[] = {NoteOn(0, 60), kit::IMidiMsg(3, 0x91, 64, 100), kit::IMidiMsg(300, 0x92, 67, 90),
                           Cc(10, 1, 90), kit::IMidiMsg(30, 0xE1, 0, 80), kit::IMidiMsg(31, 0xD0, 50, 0)};
  kit::IMidiMsg later[] = {NoteOff(5, 60), kit::IMidiMsg(100, 0x93, 72, 100), Cc(200, 64, 127), Cc(210, 123, 0)};

  p->ClearMidiOutput();
  testing::StartCountingAllocations();
  p->HostProcess(nullptr, b.ptrs, 256, notes);
  for (int k = 0; k < 6; ++k) {
    p->HostProcess(nullptr, b.ptrs, k == 3 ? 1000 : 256, k == 1 ? std::span<const kit::IMidiMsg>(later)
                                                                : std::span<const kit::IMidiMsg>{});
    p->HostSetParameter(7, (k % 5) / 4.0);
    p->HostSetParameter(kParamMasterTune, 0.25 * (k % 3));
    p->HostSetParameter(kParamPolyphony, (k % 4) / 3.0);
  }
  EXPECT_EQ(testing::StopCountingAllocations(), 0);
  EXPECT_TRUE(p->Performance().AudioActive());
  // The UI side was told about the drained edits.
  queueEdits(1);
  p->ClearMidiOutput();
}

// Mapped controllers drive a voice parameter, an effect knob and a preset
// action, and a learn capture is taken, all on the audio thread without
// allocating.
TEST_F(QuorvaneAudioNoAlloc, MappedControllersAndLearnNeverAllocate) {
  auto p = MakePrepared(48000.0, 256);
  StereoBlock b(256);
  p->GetParam(FxTypeParam(2))->Set(2);
  p->OnParamChange(FxTypeParam(2));
  MidiControl& midi = p->Midi();
  midi.SetKnobMode(kKnobModeJump);
  midi.SetParamCc(7, 20);
  midi.SetParamCc(FxKnobParam(2, 1), 21);
  midi.SetActionCc(1, 22);
  ASSERT_EQ(midi.GetCcMapEntry(7), 20);
  ASSERT_EQ(midi.GetCcMapEntry(FxKnobParam(2, 1)), 21);
  const double before = p->GetParam(7)->GetNormalized();
  kit::IMidiMsg mapped[] = {Cc(0, 20, 127 - static_cast<int>(before * 127)), Cc(10, 21, 100), Cc(20, 22, 127),
                            Cc(30, 22, 0)};
  kit::IMidiMsg learn[] = {Cc(5, 23, 64)};

  testing::StartCountingAllocations();
  p->HostProcess(nullptr, b.ptrs, 256, mapped);
  midi.SetLearnActive(true);
  midi.SelectLearnTarget(9);
  p->HostProcess(nullptr, b.ptrs, 256, learn);
  EXPECT_EQ(testing::StopCountingAllocations(), 0);
  midi.SetLearnActive(false);

  EXPECT_NE(p->GetParam(7)->GetNormalized(), before);
  int32_t step = 0;
  EXPECT_TRUE(midi.PopPresetStep(step));
  EXPECT_EQ(step, 1);
  LearnCapture capture;
  ASSERT_TRUE(midi.PopLearnCapture(capture));
  EXPECT_EQ(capture.target, 9);
  EXPECT_EQ(capture.cc, 23);

  // The same controllers while a Performance plays, a part's volume mapped too.
  p->InstallPerformance(PerformanceRecord{}, "", false);
  p->HostProcess(nullptr, b.ptrs, 256, {});
  ASSERT_TRUE(p->Performance().AudioActive());
  midi.SetPerformanceFieldCc(2 * 4 + kPerfFieldVolume, 20);
  kit::IMidiMsg playing[] = {Cc(0, 20, 3), Cc(10, 21, 90), Cc(20, 22, 127)};
  testing::StartCountingAllocations();
  p->HostProcess(nullptr, b.ptrs, 256, playing);
  EXPECT_EQ(testing::StopCountingAllocations(), 0);
  EXPECT_TRUE(midi.PopPresetStep(step));
}

}  // namespace
}  // namespace qrvn
