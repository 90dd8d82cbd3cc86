// Every factory voice dies away to true silence: no sample that leaves the
// plug-in is subnormal, neither as the double the host asks for nor as the
// float most hosts convert it to, however long the tails of the voice and its
// effects run down.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/sanitizer_build.h"
#include "library/factory_presets.h"
#include "plugin/quorvane_test_support.h"

namespace qrvn {
namespace {

using nlohmann::json;
using testing::NoteOff;
using testing::NoteOn;

// A sample is subnormal when it is not zero and smaller than the smallest
// normal float (every subnormal double is, too).
bool Subnormal(double x) { return x != 0.0 && std::fabs(x) < static_cast<double>(FLT_MIN); }

class FactoryTails : public testing::QuorvaneFixture {};

// C4 held for a second, then twelve seconds in all: the note's release, the
// effects' tails and the output stage's own filters all run down within it.
TEST_F(FactoryTails, NoVoiceLeavesSubnormalSamples) {
  constexpr int kBlock = 256;
  constexpr int kBlocks = 12 * 48000 / kBlock;
  constexpr int kReleaseBlock = 48000 / kBlock;
  int voices = 0, voicesWithSubnormals = 0;
  long long total = 0;
  size_t index = 0;
  for (const FactoryPresetEntry& entry : kFactoryPresets) {
    if (!entry.path.starts_with("Voices/")) continue;
    // Under a sanitizer every fourth voice (the same code paths).
    if (qrvn::testing::kSanitizerBuild && index++ % 4 != 0) continue;
    auto p = std::make_unique<Quorvane>(kit::InstanceInfo{});
    AppliedValues applied = json::object();
    p->Patch().ApplyVoiceDocument(json::parse(entry.json), applied);
    p->HostReset(48000.0, kBlock);
    testing::StereoBlock out(kBlock);
    long long count = 0;
    double smallest = 0.0;
    for (int b = 0; b < kBlocks; ++b) {
      std::vector<kit::IMidiMsg> midi;
      if (b == 0) midi.push_back(NoteOn(0, 60, 100));
      if (b == kReleaseBlock) midi.push_back(NoteOff(0, 60));
      p->HostProcess(nullptr, out.ptrs, kBlock, midi);
      for (const std::vector<double>* side : {&out.left, &out.right}) {
        for (const double s : *side) {
          if (!Subnormal(s)) continue;
          ++count;
          if (smallest == 0.0 || std::fabs(s) < smallest) smallest = std::fabs(s);
        }
      }
    }
    EXPECT_EQ(count, 0) << entry.path << ": down to " << smallest;
    ++voices;
    if (count > 0) ++voicesWithSubnormals;
    total += count;
  }
  std::printf("Factory voices: %d of %d with subnormal output samples, %lld such samples in all\n",
              voicesWithSubnormals, voices, total);
}

}  // namespace
}  // namespace qrvn
