// The engines render at the chip rate in whatever lengths the plug-in asks
// for (a host block's share, cut at every MIDI event): the samples must not
// depend on where those cuts fall, only on where the events land.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/performance_engine.h"
#include "engine/single_voice_engine.h"
#include "performance_engine_test_support.h"

namespace qrvn {
namespace {

// Events at chip sample times; the render is cut at each of them and
// otherwise in the plan's lengths, repeated.
struct TimedEvent {
  // Chip sample index at which the event takes effect: it is applied just before that sample is
  // rendered. A list of events must be in ascending time, because RenderSplit walks it once and
  // looks only at the next one.
  int32_t time;
  std::function<void()> apply;
};

// Returns left and right samples interleaved, 2 * total floats in all. The plan must not be empty,
// and its lengths must lie between 1 and 4096: the buffers hold 4096 samples, and a length of 0
// would never advance the loop.
template <typename Engine>
std::vector<float> RenderSplit(Engine& e, const std::vector<TimedEvent>& events, int32_t total,
                               const std::vector<int32_t>& plan) {
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(2 * total));
  std::vector<float> left(4096), right(4096);
  std::size_t nextEvent = 0;
  std::size_t nextLength = 0;
  for (int32_t at = 0; at < total;) {
    while (nextEvent < events.size() && events[nextEvent].time <= at) events[nextEvent++].apply();
    // A plan entry is used up even when an event cuts it short. With plan {37, 584, ...} and the
    // first event at 11, the renders are 11 samples, then up to 584, not the remaining 26.
    int32_t n = std::min(plan[nextLength++ % plan.size()], total - at);
    // Events due at or before this point have already been applied, so the distance to the next
    // one is at least 1 and the loop moves on.
    if (nextEvent < events.size()) n = std::min(n, events[nextEvent].time - at);
    e.Render(left.data(), right.data(), n);
    for (int32_t i = 0; i < n; ++i) {
      out.push_back(left[static_cast<std::size_t>(i)]);
      out.push_back(right[static_cast<std::size_t>(i)]);
    }
    at += n;
  }
  return out;
}

// The first plan gives the reference render that the others are compared with.
const std::vector<std::vector<int32_t>> kPlans = {
    {4096}, {1}, {37, 584, 3, 1000, 2048, 7}, {1193, 48, 299, 1193}, {583, 585, 1}, {64},
};

// Calls render once per plan, so render must build a fresh engine each time; state left from an
// earlier run would show up as a difference.
void ExpectSameForEveryPlan(const std::function<std::vector<float>(const std::vector<int32_t>&)>& render) {
  const std::vector<float> want = render(kPlans[0]);
  // Silent renders would agree under any plan and prove nothing.
  ASSERT_TRUE(std::any_of(want.begin(), want.end(), [](float v) { return v != 0.0f; }));
  for (std::size_t p = 1; p < kPlans.size(); ++p) {
    const std::vector<float> got = render(kPlans[p]);
    ASSERT_EQ(got.size(), want.size());
    // Compares bits rather than values, so 0.0 and -0.0 count as different. The index counts
    // interleaved floats, hence the halving in the message: index 2401 is the right side of chip
    // sample 1200.
    std::size_t first = 0;
    while (first < got.size() && std::memcmp(&got[first], &want[first], sizeof(float)) == 0) ++first;
    EXPECT_EQ(first, got.size()) << "plan " << p << ": first difference at chip sample " << first / 2;
  }
}

TEST(RenderSplit, SingleVoiceEngineIsTheSameWhereverTheRenderIsCut) {
  ExpectSameForEveryPlan([](const std::vector<int32_t>& plan) {
    auto e = std::make_unique<SingleVoiceEngine>();
    e->SetPolyphony(8);
    e->SetVoiceParameter(kVpLfoSpeed, 75);
    e->SetVoiceParameter(kVpLfoDelay, 30);
    e->SetVoiceParameter(kVpLfoPitchModDepth, 40);
    e->SetVoiceParameter(kVpLfoAmpModDepth, 30);
    e->SetVoiceParameter(kVpPitchModSensitivity, 5);
    e->SetVoiceParameter(kVpAmpModSensitivity, 2);
    e->SetVoiceParameter(kVpPortamentoTime, 40);
    e->SetVoiceParameter(kVpFeedback, 5);
    e->SetVoiceParameter(kVpAlgorithm, 4);
    for (int op = 1; op <= 4; ++op) e->SetVoiceParameter(OperatorParamIndex(op, kOpOutputLevel), 90);
    SingleVoiceEngine& s = *e;
    // The key released at 33333 goes up while sustain is on; sustain ends at 41000, which leaves
    // 19000 samples for the tails.
    const std::vector<TimedEvent> events = {
        {11, [&] { s.NoteOn(60, 100); }},
        {3001, [&] { s.NoteOn(64, 90); }},
        {9000, [&] { s.SetPitchBend(0.5); }},
        {15000, [&] { s.SetModWheel(1.0); }},
        {20000, [&] { s.NoteOff(60); s.SetPortamentoSwitch(true); s.NoteOn(67, 110); }},
        {30011, [&] { s.SetPitchBend(0.0); s.SetSustain(true); }},
        {33333, [&] { s.NoteOff(64); s.SetModWheel(0.0); }},
        {41000, [&] { s.SetSustain(false); s.NoteOff(67); }},
    };
    return RenderSplit(s, events, 60000, plan);
  });
}

TEST(RenderSplit, PerformanceEngineIsTheSameWhereverTheRenderIsCut) {
  ExpectSameForEveryPlan([](const std::vector<int32_t>& plan) {
    PerformanceRecord r = testing::MakeRecord({3, 3, 2});
    r.multiTimbral = true;
    // The three parts differ in algorithm (3, 4, 5), MIDI channel, LFO selection and pan (-60, 0,
    // 60).
    for (std::size_t p = 0; p < 3; ++p) {
      VoiceParams v = testing::LfoVoice(static_cast<int>(p) + 3);
      v[kVpPortamentoTime] = 30;
      r.voices[p] = v;
      r.pced.parts[p].receiveChannel = static_cast<uint8_t>(p);
      r.pced.parts[p].lfoSelect = static_cast<uint8_t>(p + 1);
      r.pans[p] = static_cast<int8_t>(-60 + 60 * static_cast<int>(p));
    }
    r.lfoOwn[2] = true;
    r.pced.effectSelect = 1;  // delay
    r.effectData[kEffectDelayTime] = 1;
    r.effectData[kEffectDelayFeedback] = 6;
    auto e = testing::LoadedEngine(r);
    EXPECT_NE(e, nullptr);
    PerformanceEngine& s = *e;
    // The bend's data bytes come low first: 90 * 128 = 11520, above the centre of 8192, so it
    // bends up. Key 60 is released while channel 0's pedal (controller 64) is down.
    const std::vector<TimedEvent> events = {
        {5, [&] { s.NoteOn(0, 60, 110); s.NoteOn(1, 48, 100); }},
        {2999, [&] { s.NoteOn(2, 72, 90); }},
        {9001, [&] { s.HandleMidi(0xE0, 0, 90); }},
        {14000, [&] { s.HandleMidi(0xB1, 1, 100); s.HandleMidi(0xB0, 64, 127); }},
        {20000, [&] { s.NoteOff(0, 60); s.NoteOn(0, 67, 127); }},
        {26000, [&] { s.HandleMidi(0xB0, 64, 0); s.NoteOff(1, 48); }},
        {35000, [&] { s.NoteOff(0, 67); s.NoteOff(2, 72); }},
    };
    return RenderSplit(s, events, 60000, plan);
  });
}

}  // namespace
}  // namespace qrvn
