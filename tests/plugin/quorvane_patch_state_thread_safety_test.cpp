// Sound loads and mode switches on the UI thread while the audio thread plays:
// the voices-off, effect and Performance requests they hand over must be free
// of data races (run under ThreadSanitizer).
#include <atomic>
#include <thread>

#include "presets/builtin_performances.h"
#include "presets/performance_document.h"
#include "presets/voice_document.h"
#include "quorvane_test_support.h"

namespace qrvn {
namespace {

using nlohmann::json;
using testing::NoteOn;
using testing::StereoBlock;

class PatchStateThreadSafety : public testing::QuorvaneFixture {};

TEST_F(PatchStateThreadSafety, SoundLoadsWhileAudioRuns) {
  auto p = MakePrepared(48000.0, 128);
  PerformanceRecord perf;
  ASSERT_TRUE(PerformanceFromJson(json::parse(FindBuiltinPerformance(kBuiltinInitSingleName)->document), perf));
  json voice = json::parse(kInitVoiceDocument);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    StereoBlock b(128);
    int k = 0;
    while (!stop.load()) {
      const kit::IMidiMsg msgs[] = {NoteOn(k % 128, 48 + k % 24)};
      p->HostProcess(nullptr, b.ptrs, 128, msgs);
      p->ClearMidiOutput();
      ++k;
    }
  });
  dsp::EffectValues fx{};
  for (int i = 0; i < 60; ++i) {
    AppliedValues applied = json::object();
    voice["effects"]["fx1.type"] = (i % 13) / 15.0;
    voice["voice"]["voice.algorithm"] = i % 8;
    p->Patch().ApplyVoiceDocument(voice, applied);
    p->Patch().CaptureSnapshot();
    p->InstallPerformance(perf, "P.qvp", false);
    fx[0] = (i % 11) / 15.0;
    p->Patch().ApplyPerformanceEffects(fx, -(i % 12), &applied);
    p->SelectSingle(&applied);
    bool isPerformance = false;
    (void)p->Patch().RestoreSnapshot(applied, isPerformance);
  }
  stop = true;
  audio.join();
  EXPECT_FALSE(p->IsPerformanceActive());
}

}  // namespace
}  // namespace qrvn
