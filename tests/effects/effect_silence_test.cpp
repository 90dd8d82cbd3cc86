#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "effects/effect_chain.h"

namespace qrvn::dsp {
namespace {

// One slot of a chain with the given type and knobs, carried out.
void Configure(EffectChain& chain, uint8_t type, const double* knobs) {
  chain.PrepareAll(48000.0);
  chain.SetSlotType(0, type);
  chain.SetSlotParams(0, knobs);
  chain.ApplyPending();
  chain.ResetAll();
}

// Skipping an effect at rest while its input is silent: the block path
// (which skips) against the sample path (which never does), over a burst, a
// silence long enough for every tail and line to run out, and a second
// burst that must find the LFOs where running them would have left them.
// Effects without an LFO keep every sample exactly. Those with one move
// their LFO phases over a silent block in one step rather than sample by
// sample, which rounds differently: their output stays within 1e-7 of its
// peak level (the limit for such changes is 1e-6 relative).
TEST(EffectSilence, EffectsAtRestSkipSilenceWithoutChangingTheOutput) {
  struct Case {
    const char* name;
    uint8_t type;
    double knobs[8];
    bool mustRest;     // the case reaches rest within the silence
    double tolerance;  // relative to the output's peak level; 0: exact
  };
  const Case cases[] = {
      {"EQ", 7, {0.8, 0.3, 0.2, 0.5, 0.9, 0.6, 0.5, 0.5}, true, 0.0},
      {"Phaser", 5, {0.7, 0.6, 0.5, 0.8, 0.5, 0.7, 0.6, 1.0}, true, 1e-7},
      {"Delay", 4, {1.0, 0.5, 0.3, 0.6, 0.5, 0.7, 0.8, 0.5}, true, 0.0},
      {"Studio Chorus", 2, {0.4, 0.7, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, true, 1e-7},
      {"Reverb Hall", 10, {0.0, 0.3, 0.4, 0.5, 0.6, 0.5, 0.7, 0.5}, true, 1e-7},
      {"Reverb Plate", 10, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, true, 1e-7},
      // The room core never comes to rest: it is processed through silence.
      {"Reverb Room", 10, {1.0, 0.3, 0.2, 0.5, 0.6, 0.5, 0.7, 0.5}, false, 0.0},
      {"Synth Chorus", 1, {0.7, 0.6, 0.8, 0.7, 0.5, 0.5, 0.5, 0.5}, true, 1e-7},
      {"Digital Chorus", 3, {0.6, 0.7, 0.8, 0.6, 0.7, 1.0, 0.5, 0.5}, true, 1e-7},
      {"Flanger", 6, {0.6, 0.7, 0.5, 0.6, 1.0, 0.8, 0.0, 1.0}, true, 1e-7},
      {"Distortion tube", 9, {0.75, 0.6, 0.7, 0.8, 0.5, 0.5, 0.5, 0.5}, true, 0.0},
      {"Compressor vari-mu", 8, {0.3, 0.7, 0.2, 0.6, 0.6, 1.0, 0.5, 0.5}, true, 0.0},
      {"Compressor FET", 8, {0.3, 0.7, 0.2, 0.6, 0.6, 0.67, 0.5, 0.5}, true, 0.0},
      // The opto's program memory lets go over seconds: still moving at the end.
      {"Compressor opto", 8, {0.3, 0.7, 0.2, 0.6, 0.6, 0.34, 0.5, 0.5}, false, 0.0},
  };
  constexpr int kBlock = 512;
  for (const Case& c : cases) {
    EffectChain skipping;
    EffectChain plain;
    Configure(skipping, c.type, c.knobs);
    Configure(plain, c.type, c.knobs);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> noise(-0.5, 0.5);
    std::vector<double> l(kBlock), r(kBlock), pl(kBlock), pr(kBlock);
    bool rested = false;
    double peak = 0.0;
    double worst = 0.0;
    // 40 seconds: a burst, silence, a burst, silence.
    const int blocks = 40 * 48000 / kBlock;
    for (int b = 0; b < blocks; ++b) {
      const bool burst = b < 8 || (b >= blocks - 40 && b < blocks - 30);
      for (int i = 0; i < kBlock; ++i) {
        l[i] = burst ? noise(rng) : 0.0;
        r[i] = burst ? noise(rng) : 0.0;
        pl[i] = l[i];
        pr[i] = r[i];
      }
      rested = rested || (!burst && skipping.Slot(0).Active()->AtRest());
      skipping.ProcessBlock(l.data(), r.data(), kBlock);
      for (int i = 0; i < kBlock; ++i) plain.Process(pl[i], pr[i]);
      for (int i = 0; i < kBlock; ++i) {
        if (c.tolerance == 0.0) {
          ASSERT_EQ(l[i], pl[i]) << c.name << " block " << b << " sample " << i;
          ASSERT_EQ(r[i], pr[i]) << c.name << " block " << b << " sample " << i;
        }
        peak = std::max({peak, std::fabs(pl[i]), std::fabs(pr[i])});
        worst = std::max({worst, std::fabs(l[i] - pl[i]), std::fabs(r[i] - pr[i])});
      }
    }
    EXPECT_EQ(rested, c.mustRest) << c.name;
    EXPECT_LE(worst, c.tolerance * peak) << c.name << " peak " << peak;
  }
}

}  // namespace
}  // namespace qrvn::dsp
