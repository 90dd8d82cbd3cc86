// The UI thread changes parameters while the audio thread renders; every
// hand-over between them must be free of data races (run under ThreadSanitizer).
#include <atomic>
#include <thread>
#include <vector>

#include "quorvane_test_support.h"

namespace qrvn {
namespace {

using testing::Cc;
using testing::NoteOn;
using testing::QuorvaneFixture;
using testing::StereoBlock;

// One thread renders blocks of notes and controllers while the test thread sweeps parameters,
// starts fades, drains parameter moves and reads a meter. The two loops share just the instance
// and the stop flag, so their calls interleave freely. Once the audio thread has joined, a last
// block checks the voice count.
class QuorvaneThreadSafety : public QuorvaneFixture {};

TEST_F(QuorvaneThreadSafety, UiParameterChangesWhileAudioRuns) {
  auto p = MakePrepared(48000.0, 128);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    StereoBlock b(128);
    int k = 0;
    while (!stop.load()) {
      const kit::IMidiMsg msgs[] = {NoteOn(k % 128, 48 + k % 24), Cc(5, 5, k % 128), Cc(9, 1, k % 128)};
      p->HostProcess(nullptr, b.ptrs, 128, msgs);
      p->ClearMidiOutput();
      ++k;
    }
  });
  for (int i = 0; i < 400; ++i) {
    testing::SetReal(*p, i % 104, i % 8);
    testing::SetReal(*p, kParamMasterTune, i % 64);
    testing::SetReal(*p, kParamMasterVolume, -(i % 30));
    testing::SetReal(*p, kParamPatchVolume, i % 12);
    testing::SetReal(*p, FxTypeParam(i % 5), i % 13);
    testing::SetReal(*p, FxKnobParam(i % 5, i % 8), (i % 10) / 10.0);
    testing::SetReal(*p, kParamFxBypassFirst + i % 5, i % 2);
    // i = 0 to 6 give 0 and 7 to 13 give 1, so i % 5 visits all five slots under both states.
    testing::SetReal(*p, kParamFxMasterBypass, (i / 7) % 2);
    testing::SetReal(*p, kParamPolyphony, i % 4);
    testing::SetReal(*p, kParamAnalogOut, i % 2);
    testing::SetReal(*p, kParamCcMapFirst + i % 161, i % 130);
    p->StartOutputFade(0.04);
    kit::PluginBase::ParamMove e;
    while (p->PopParamMove(e)) {
    }
    (void)p->Renderer().MeterPeakLValue();
  }
  stop = true;
  audio.join();
  // The audio loop may end before rendering with the last polyphony change (i = 399 sets 3), so
  // one more block runs here before the comparison.
  StereoBlock b(128);
  p->HostProcess(nullptr, b.ptrs, 128);
  EXPECT_EQ(p->Renderer().AppliedVoices(), p->GetPolyphonyVoices());
}

}  // namespace
}  // namespace qrvn
