// A render must not depend on how the host splits it into blocks: hosts run
// blocks of any length up to the prepared size (a DAW's export may start
// with partial blocks of 727, 41 and 256 samples), and a bounce must come
// out the same at every buffer size.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "quorvane_test_support.h"

namespace qrvn {
namespace {

using testing::QuorvaneFixture;
using testing::SetReal;
using testing::StereoBlock;

class QuorvaneBlockPlan : public QuorvaneFixture {};

// A MIDI message at an absolute sample time.
struct TimedMessage {
  int64_t time;
  uint8_t status, data1, data2;
};

// Notes (one chord, one note after a release on the same sample), pitch
// bends up and back, the modulation wheel and sustain.
const TimedMessage kScore[] = {
    {37, 0x90, 60, 100},     {3001, 0x90, 64, 90},    {9000, 0xE0, 0x00, 0x60}, {15000, 0xB0, 1, 127},
    {20000, 0x80, 60, 0},    {20000, 0x90, 67, 110},  {26000, 0xB0, 64, 127},   {27101, 0x80, 64, 0},
    {30011, 0xE0, 0x00, 0x40}, {33333, 0xB0, 1, 0},   {38000, 0xB0, 64, 0},     {41000, 0x80, 67, 0},
    {47000, 0x90, 72, 80},   {47001, 0x90, 48, 80},   {52000, 0xE0, 0x7F, 0x7F}, {60000, 0x80, 72, 0},
    {60000, 0x80, 48, 0},
};
constexpr int64_t kLength = 80000;

struct Plan {
  const char* name;
  int prepared;              // the block size the host prepares with
  std::vector<int> blocks;   // lengths, repeated to the end; empty: split at every event
};

// Both channels of kLength samples, rendered in the plan's blocks.
std::vector<double> Render(const Plan& plan, bool analogOut) {
  auto p = std::make_unique<Quorvane>(kit::InstanceInfo{});
  p->HostReset(48000.0, plan.prepared);
  SetReal(*p, kParamAnalogOut, analogOut ? 1.0 : 0.0);
  std::vector<int64_t> cuts;  // block ends of the split-at-events plan
  for (const TimedMessage& m : kScore) cuts.push_back(m.time);
  cuts.push_back(kLength);
  std::vector<double> out;
  out.reserve(static_cast<size_t>(2 * kLength));
  size_t next = 0;
  for (int64_t at = 0; at < kLength;) {
    int64_t n = 0;
    if (plan.blocks.empty()) {
      const auto cut = std::upper_bound(cuts.begin(), cuts.end(), at);
      n = std::min<int64_t>(*cut - at, plan.prepared);
    } else {
      n = plan.blocks[next++ % plan.blocks.size()];
    }
    n = std::min(n, kLength - at);
    std::vector<kit::IMidiMsg> midi;
    for (const TimedMessage& m : kScore) {
      if (m.time >= at && m.time < at + n) {
        midi.emplace_back(static_cast<int>(m.time - at), m.status, m.data1, m.data2);
      }
    }
    StereoBlock b(static_cast<int>(n));
    p->HostProcess(nullptr, b.ptrs, static_cast<int>(n), midi);
    for (int64_t i = 0; i < n; ++i) {
      out.push_back(b.left[static_cast<size_t>(i)]);
      out.push_back(b.right[static_cast<size_t>(i)]);
    }
    at += n;
  }
  return out;
}

TEST_F(QuorvaneBlockPlan, EveryBlockPlanRendersTheSameSamples) {
  const Plan reference{"1024", 1024, {1024}};
  const Plan plans[] = {
      {"256", 256, {256}},
      {"1000", 1000, {1000}},
      {"32", 32, {32}},
      {"1 and 2", 64, {1, 2, 1, 1, 3}},
      {"an export's start: 727, 41, 256, then 1024", 1024, {727, 41, 256, 1024, 1024, 1024, 1024, 1024, 1024}},
      {"irregular within 1024", 1024, {727, 41, 256, 1024, 13, 999, 500, 7, 1024, 333}},
      {"longer than prepared, split in pieces", 300, {1024, 77, 4096}},
      {"split at every event", 1024, {}},
  };
  for (const bool analogOut : {true, false}) {
    const std::vector<double> want = Render(reference, analogOut);
    ASSERT_TRUE(std::any_of(want.begin(), want.end(), [](double v) { return v != 0.0; }));
    for (const Plan& plan : plans) {
      const std::vector<double> got = Render(plan, analogOut);
      ASSERT_EQ(got.size(), want.size());
      size_t differing = 0, first = got.size();
      double largest = 0.0;
      for (size_t i = 0; i < got.size(); ++i) {
        if (std::memcmp(&got[i], &want[i], sizeof(double)) == 0) continue;
        ++differing;
        first = std::min(first, i);
        largest = std::max(largest, std::abs(got[i] - want[i]));
      }
      EXPECT_EQ(differing, 0u) << plan.name << (analogOut ? ", Analog Out on" : ", Analog Out off")
                               << ": first at frame " << first / 2 << ", largest difference " << largest;
    }
  }
}

}  // namespace
}  // namespace qrvn
