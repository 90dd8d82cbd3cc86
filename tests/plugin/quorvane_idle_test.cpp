// The UI timer's work: coalesced page updates, learn captures, Performance
// field moves, summed preset steps, meters and controller values.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <mutex>

#include "editor/protocol/msg_tags.h"
#include "kit/recording_host.h"
#include "kit/recording_web_view.h"
#include "quorvane_test_support.h"

namespace qrvn {
namespace {

using testing::Cc;

class UiTimer : public testing::QuorvaneFixture {
 protected:
  void SetUp() override {
    testing::QuorvaneFixture::SetUp();
    p = MakePrepared();
    p->AttachWebView(&view);
    p->SetHostCallbacks(&host);
    p->Midi().SetKnobMode(kKnobModeJump);
  }
  void Send(std::vector<kit::IMidiMsg> msgs) {
    std::vector<double> out;
    testing::RunBlock(*p, 64, out, msgs);
  }
  kit::RecordingWebView view;
  kit::RecordingHost host;
  std::unique_ptr<Quorvane> p;
};

TEST_F(UiTimer, ParameterMovesAreCoalescedInAscendingOrder) {
  p->Midi().SetParamCc(5, 21);
  p->Midi().SetParamCc(2, 20);
  Send({Cc(0, 21, 10), Cc(1, 21, 20), Cc(2, 20, 127), Cc(3, 21, 0)});
  view.Clear();
  p->Tick();
  const auto calls = view.ParamValueCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].index, 2);
  EXPECT_DOUBLE_EQ(calls[0].value, 1.0);
  EXPECT_EQ(calls[1].index, 5);
  EXPECT_DOUBLE_EQ(calls[1].value, 0.0);
  view.Clear();
  p->Tick();
  EXPECT_TRUE(view.ParamValueCalls().empty());
}

TEST_F(UiTimer, PresetStepsAreSummed) {
  std::vector<int32_t> steps;
  p->SetPresetStepSink([&](int32_t s) { steps.push_back(s); });
  p->Midi().SetActionCc(0, 30);
  p->Midi().SetActionCc(1, 31);
  Send({Cc(0, 31, 127), Cc(0, 31, 0), Cc(0, 31, 127), Cc(0, 31, 0), Cc(0, 31, 127), Cc(0, 30, 127)});
  p->Tick();
  EXPECT_EQ(steps, std::vector<int32_t>{2});
  Send({Cc(0, 31, 0), Cc(0, 31, 127), Cc(0, 30, 0), Cc(0, 30, 127)});  // +1 - 1 = 0: no step
  p->Tick();
  EXPECT_EQ(steps, std::vector<int32_t>{2});
}

TEST_F(UiTimer, LearnCaptureAssignsThroughTheHost) {
  p->Midi().HandleMidiLearnRequest(R"({"op":"setActive","active":true})");
  p->Midi().HandleMidiLearnRequest(R"({"op":"selectTarget","paramIdx":42})");
  Send({Cc(0, 7, 99)});
  host.Clear();
  view.Clear();
  p->Tick();
  EXPECT_DOUBLE_EQ(p->GetParam(kParamCcMapFirst + 42)->GetNormalized(), 8.0 / 128.0);
  EXPECT_EQ(p->GetParam(kParamCcMapFirst + 42)->Value(), 7.0);
  ASSERT_FALSE(host.edits.empty());
  EXPECT_EQ(host.edits[0].paramIdx, kParamCcMapFirst + 42);
  EXPECT_EQ(p->Midi().GetMidiLearnTarget(), -1);
  EXPECT_TRUE(p->Midi().GetMidiLearnActive());
  EXPECT_EQ(view.ArbitraryMessages(kMsgTagMidiLearnState).size(), 1u);
}

TEST_F(UiTimer, PerformanceFieldMovesReachTheActivePerformanceOncePerField) {
  p->InstallPerformance(PerformanceRecord{}, "", false);
  PerformanceRecord perf;
  p->Midi().SetPerformanceFieldCc(3 * 4 + kPerfFieldVolume, 40);
  p->Midi().SetPerformanceFieldCc(0 * 4 + kPerfFieldPan, 41);
  p->Midi().SetPerformanceFieldCc(5 * 4 + kPerfFieldMute, 44);
  p->Midi().SetPerformanceFieldCc(1 * 4 + kPerfFieldSolo, 42);
  p->Midi().SetPerformanceFieldCc(2 * 4 + kPerfFieldSolo, 43);
  p->Midi().HandleMappedCc(40, 0, &perf);
  p->Midi().HandleMappedCc(40, 127, &perf);
  p->Midi().HandleMappedCc(40, 64, &perf);
  p->Midi().HandleMappedCc(41, 0, &perf);
  p->Midi().HandleMappedCc(44, 127, &perf);
  p->Midi().HandleMappedCc(42, 127, &perf);  // solo part 1 ...
  p->Midi().HandleMappedCc(43, 127, &perf);  // ... then part 2 in the same tick
  p->ClearStatusDirty();
  p->Tick();
  {
    std::lock_guard<StateMutex> lock(p->GetStateMutex());
    const PendingEditList& pending = p->Performance().PendingEdits();
    ASSERT_EQ(pending.Count(), 3);
    struct Expected {
      int32_t part;
      PerformanceEditKind kind;
      int32_t value;
    };
    // Part then field order; one edit per field with its last value.
    const Expected expected[] = {{0, PerformanceEditKind::Pan, 0},
                                 {3, PerformanceEditKind::Volume, 50},  // 64 / 127 x 99 = 49.9
                                 {5, PerformanceEditKind::Mute, 1}};
    for (int32_t i = 0; i < 3; ++i) {
      const PerformanceEdit& e = pending.At(i).edit;
      EXPECT_EQ(e.part, expected[i].part) << i;
      EXPECT_EQ(e.kind, static_cast<int32_t>(expected[i].kind)) << i;
      EXPECT_EQ(e.value, expected[i].value) << i;
      EXPECT_EQ(e.generation, p->Performance().Generation()) << i;
    }
    EXPECT_TRUE(p->Performance().Dirty());
  }
  EXPECT_EQ(p->Performance().SoloPart(), 2);
  EXPECT_TRUE(p->GetStatusDirty());

  // Solo then release of part 2 in one tick: the last value (-1) equals the
  // present one, so nothing changes and nothing is raised.
  p->SetSoloPart(-1);
  p->Midi().HandleMappedCc(43, 127, &perf);
  p->SetSoloPart(2);
  p->Midi().HandleMappedCc(43, 0, &perf);
  p->SetSoloPart(-1);
  p->ClearStatusDirty();
  p->Tick();
  EXPECT_EQ(p->Performance().SoloPart(), -1);
  EXPECT_FALSE(p->GetStatusDirty());
}

TEST_F(UiTimer, PerformanceFieldMovesInSingleModeAreDropped) {
  PerformanceRecord perf;
  p->Midi().SetPerformanceFieldCc(3 * 4 + kPerfFieldVolume, 40);
  p->Midi().HandleMappedCc(40, 127, &perf);
  p->ClearStatusDirty();
  p->Tick();
  std::lock_guard<StateMutex> lock(p->GetStateMutex());
  EXPECT_EQ(p->Performance().PendingEdits().Count(), 0);
  EXPECT_FALSE(p->GetStatusDirty());
}

// Controllers coming in with the host's MIDI while a Performance plays reach
// every kind of mapped target: a Performance field, a preset step and a parameter.
TEST_F(UiTimer, MappedControllersActWhileAPerformancePlays) {
  p->InstallPerformance(PerformanceRecord{}, "", false);
  Send({});
  ASSERT_TRUE(p->Performance().AudioActive());
  std::vector<int32_t> steps;
  p->SetPresetStepSink([&](int32_t s) { steps.push_back(s); });
  p->Midi().SetPerformanceFieldCc(3 * 4 + kPerfFieldVolume, 40);
  p->Midi().SetActionCc(1, 31);
  p->Midi().SetParamCc(5, 21);
  Send({Cc(0, 40, 0), Cc(1, 31, 127), Cc(2, 21, 127)});
  view.Clear();
  p->Tick();
  EXPECT_EQ(steps, std::vector<int32_t>{1});
  EXPECT_DOUBLE_EQ(p->GetParam(5)->GetNormalized(), 1.0);
  const auto calls = view.ParamValueCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].index, 5);
  std::lock_guard<StateMutex> lock(p->GetStateMutex());
  const PendingEditList& pending = p->Performance().PendingEdits();
  ASSERT_EQ(pending.Count(), 1);
  EXPECT_EQ(pending.At(0).edit.part, 3);
  EXPECT_EQ(pending.At(0).edit.kind, static_cast<int32_t>(PerformanceEditKind::Volume));
  EXPECT_EQ(pending.At(0).edit.value, 0);
}

TEST_F(UiTimer, MetersDecayAndControlValuesAreSentEveryTick) {
  std::atomic<float> peak{1.0f};
  EXPECT_FLOAT_EQ(DecayMeterPeak(peak), 0.0f);
  EXPECT_NEAR(DecayMeterPeak(peak), -0.63f, 0.005f);
  EXPECT_FLOAT_EQ(peak.load(), 1.0f * 0.93f * 0.93f);
  std::atomic<float> silent{0.0f};
  EXPECT_FLOAT_EQ(DecayMeterPeak(silent), -60.0f);
  std::atomic<float> faint{1e-6f};
  EXPECT_FLOAT_EQ(DecayMeterPeak(faint), -60.0f);

  Send({kit::IMidiMsg(0, 0xE0, 0, 0x60), Cc(0, 1, 127)});
  view.Clear();
  p->Tick();
  const auto c = view.ControlValueCalls();
  ASSERT_EQ(c.size(), 6u);
  const int tags[] = {0, 1, 2, 3, 4, 5};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(c[static_cast<size_t>(i)].index, tags[i]);
  EXPECT_DOUBLE_EQ(c[2].value, (0.5 + 1.0) * 0.5);
  EXPECT_DOUBLE_EQ(c[3].value, 1.0);
  EXPECT_DOUBLE_EQ(c[4].value, 1.0);
  EXPECT_DOUBLE_EQ(c[5].value, 0.12);  // 120 BPM / 1000
}

TEST_F(UiTimer, ScopeFramesGoOutByTickingBetweenTheMetersAndTheControllers) {
  const std::string config = R"({"active":true,"mode":"wave"})";
  ASSERT_TRUE(p->OnMessage(kMsgTagScopeConfig, -1, static_cast<int>(config.size()), config.data()));
  p->Midi().SetParamCc(5, 21);
  Send({testing::NoteOn(0, 69)});
  for (int i = 0; i < 40; ++i) Send({});
  Send({Cc(0, 21, 127)});
  view.Clear();
  p->Tick();
  ASSERT_EQ(view.ArbitraryMessages(kMsgTagScopeFrame).size(), 1u);
  EXPECT_EQ(view.ArbitraryMessages(kMsgTagScopeFrame)[0].data.size(), 4132u);
  // Page updates first, then the meters, the frame and the controller values.
  std::vector<std::string> heads;
  for (const auto& s : view.scripts) heads.push_back(s.substr(0, s.find(',')));
  const std::vector<std::string> expected = {"SPVFD(5",  "SCVFD(0", "SCVFD(1", "SAMFD(226",
                                             "SCVFD(2", "SCVFD(3", "SCVFD(4", "SCVFD(5"};
  EXPECT_EQ(heads, expected);

  // Scope off: the tick sends no frame.
  const std::string off = R"({"active":false})";
  ASSERT_TRUE(p->OnMessage(kMsgTagScopeConfig, -1, static_cast<int>(off.size()), off.data()));
  Send({});
  view.Clear();
  p->Tick();
  EXPECT_TRUE(view.ArbitraryMessages(kMsgTagScopeFrame).empty());
}

// An editor where nothing changes is sent nothing: each meter, wheel, volume
// and tempo value goes once and again only when it moves, a still scope
// picture goes until the page's persistence has only it; a page that starts
// again or wakes from a pause gets everything once more.
TEST_F(UiTimer, AnIdleEditorIsSentOnlyWhatChanged) {
  const std::string config = R"({"active":true,"mode":"wave"})";
  ASSERT_TRUE(p->OnMessage(kMsgTagScopeConfig, -1, static_cast<int>(config.size()), config.data()));
  for (int i = 0; i < 3; ++i) Send({});
  view.Clear();
  for (int i = 0; i < 20; ++i) p->Tick();
  EXPECT_EQ(view.ControlValueCalls().size(), 6u);
  EXPECT_EQ(view.ArbitraryMessages(kMsgTagScopeFrame).size(), 4u);
  view.Clear();
  for (int i = 0; i < 20; ++i) p->Tick();
  EXPECT_TRUE(view.scripts.empty()) << view.scripts.front();

  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<int> tags;  // the control values sent again
  };
  const std::vector<Case> cases = {
      {"a pitch bend moves", [&] { Send({kit::IMidiMsg(0, 0xE0, 0, 0x60)}); }, {2}},
      {"the page asks for its state", [&] { p->OnMessage(kMsgTagRequestInit, -1, 0, nullptr); }, {0, 1, 2, 3, 4, 5}},
      {"the page wakes from a pause", [&] { p->DetachWebView(); p->Tick(); p->ResumeWebView(&view); }, {0, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    c.change();
    view.Clear();
    p->Tick();
    p->Tick();
    std::vector<int> tags;
    for (const auto& call : view.ControlValueCalls()) tags.push_back(call.index);
    EXPECT_EQ(tags, c.tags) << c.what;
  }

  // A scope that is switched off and on again draws its picture anew.
  const std::string off = R"({"active":false})";
  ASSERT_TRUE(p->OnMessage(kMsgTagScopeConfig, -1, static_cast<int>(off.size()), off.data()));
  ASSERT_TRUE(p->OnMessage(kMsgTagScopeConfig, -1, static_cast<int>(config.size()), config.data()));
  view.Clear();
  for (int i = 0; i < 10; ++i) p->Tick();
  EXPECT_EQ(view.ArbitraryMessages(kMsgTagScopeFrame).size(), 4u);
}

// A playing editor's meters move at every tick; the page gets them at a
// fifth of the timer's rate (each value repaints its meter), and a page
// that asks for its state gets them at the next tick.
TEST_F(UiTimer, PlayingMetersGoToThePageEveryFifthTick) {
  const auto meterCalls = [&] {
    int n = 0;
    for (const auto& call : view.ControlValueCalls()) n += call.index == 0 || call.index == 1 ? 1 : 0;
    return n;
  };
  Send({testing::NoteOn(0, 69)});
  p->Tick();
  view.Clear();
  std::vector<int> perTick;
  for (int i = 0; i < 40; ++i) {
    const int before = meterCalls();
    Send({});
    p->Tick();
    perTick.push_back(meterCalls() - before);
  }
  EXPECT_EQ(meterCalls(), 16) << "the level moved at every tick, both meters go every fifth";
  for (int i = 0; i < 40; ++i) EXPECT_EQ(perTick[static_cast<size_t>(i)], i % 5 == 4 ? 2 : 0) << "tick " << i;

  p->OnMessage(kMsgTagRequestInit, -1, 0, nullptr);
  view.Clear();
  Send({});
  p->Tick();
  EXPECT_EQ(meterCalls(), 2);
}

TEST_F(UiTimer, ResendAfterResetAndNumbersIgnoreTheLocale) {
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no comma-decimal locale";
  p->OnParamReset(kit::EParamSource::kHost);
  view.Clear();
  p->Tick();
  std::setlocale(LC_ALL, "C");
  const auto calls = view.ParamValueCalls();
  ASSERT_EQ(calls.size(), static_cast<size_t>(kNumParams));
  for (int i = 0; i < kNumParams; ++i) EXPECT_EQ(calls[static_cast<size_t>(i)].index, i);
  bool sawFraction = false;
  for (const auto& s : view.scripts) {
    EXPECT_EQ(s.find(','), s.find(", ")) << s;  // only the argument separator
    sawFraction = sawFraction || s.find("0.120000") != std::string::npos;
  }
  EXPECT_TRUE(sawFraction);
  view.Clear();
  p->Tick();
  EXPECT_TRUE(view.ParamValueCalls().empty());
}

}  // namespace
}  // namespace qrvn
