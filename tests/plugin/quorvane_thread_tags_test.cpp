// The instance's entry points check their thread tags where the thread
// checks are on: a UI-only entry point called on the audio thread stops the
// program; the ones for any thread and for the audio thread run there.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/thread_check_cases.h"
#include "kit/thread_tags.h"
#include "plugin/quorvane.h"
#include "quorvane_test_support.h"

namespace qrvn {
namespace {

using ThreadTagsDeathTest = testing::QuorvaneFixture;

TEST_F(ThreadTagsDeathTest, UiOnlyEntryPointsStopOnTheAudioThread) {
#if !QRVN_THREAD_CHECKS
  GTEST_SKIP() << "the checks are compiled out of Release builds";
#else
  // The instance has threads of its own: the child starts afresh.
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  using Case = testing::UiCallCase<Quorvane>;
  const Case cases[] = {
      {"SerializeState", [](Quorvane& q) { kit::IByteChunk c; q.SerializeState(c); }},
      {"OnIdle", [](Quorvane& q) { q.OnIdle(); }},
      {"OnReset", [](Quorvane& q) { q.OnReset(); }},
      {"OnParamChangeUI", [](Quorvane& q) { q.OnParamChangeUI(kParamPolyphony, kit::EParamSource::kHost); }},
      {"Link", [](Quorvane& q) { (void)q.Link(); }},
      {"Patch", [](Quorvane& q) { (void)q.Patch(); }},
      {"ApplyAllParameters", [](Quorvane& q) { q.ApplyAllParameters(); }},
      {"SelectSingle", [](Quorvane& q) { q.SelectSingle(nullptr); }},
      {"HostSysExIn", [](Quorvane& q) { q.HostSysExIn(); }},
      {"GetCurrentVoicePath", [](Quorvane& q) { (void)q.GetCurrentVoicePath(); }},
  };
  auto q = MakePrepared();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.call(*q);  // on the UI thread: fine
    EXPECT_DEATH(
        {
          const kit::AudioThreadScope audio;
          c.call(*q);
        },
        testing::UiCallOnAudioThreadMessage(c.name));
  }
#endif
}

// The parts' UI-only calls check their thread too, also when the part was
// reached on the UI thread and the call is made later from a process call.
TEST_F(ThreadTagsDeathTest, UiOnlyCallsOfThePartsStopOnTheAudioThread) {
#if !QRVN_THREAD_CHECKS
  GTEST_SKIP() << "the checks are compiled out of Release builds";
#else
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  auto q = MakePrepared();
  ReceivingUnit& unit = q->Unit();
  PerformanceSide& performance = q->Performance();
  EditorWindow& window = q->Window();
  PageBridge& page = q->Page();
  SavedState& state = q->State();
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"VoiceBank", [&] { (void)unit.VoiceBank(); }},
      {"IsActive", [&] { (void)performance.IsActive(); }},
      {"GetEditorWidth", [&] { (void)window.GetEditorWidth(); }},
      {"HostKeyMode", [&] { (void)page.HostKeyMode(); }},
      {"BuildChunkExt", [&] { (void)state.BuildChunkExt(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.call();  // on the UI thread: fine
    EXPECT_DEATH(
        {
          const kit::AudioThreadScope audio;
          c.call();
        },
        testing::UiCallOnAudioThreadMessage(c.name));
  }
#endif
}

// What runs on both threads or on the audio thread passes the checks inside
// a process call: parameter changes from the host, any-thread queries and the
// processing itself; the UI calls after it are fine again.
TEST_F(ThreadTagsDeathTest, AnyThreadEntryPointsRunInsideProcess) {
  auto q = MakePrepared();
  testing::StereoBlock block(64);
  {
    const kit::AudioThreadScope audio;
    q->HostSetParameter(kParamPolyphony, 1.0);
    q->OnParamChange(kParamPatchVolume);
    (void)q->AnyEffectOn();
    (void)q->GetTailSamples();
    (void)q->GetPolyphonyVoices();
    q->StartOutputFade(0.01);
    const kit::IMidiMsg note = testing::NoteOn(0, 60);
    q->HostProcess(nullptr, block.ptrs, 64, std::span<const kit::IMidiMsg>(&note, 1));
  }
  q->OnIdle();
  kit::IByteChunk chunk;
  EXPECT_TRUE(q->SerializeState(chunk));
}

}  // namespace
}  // namespace qrvn
