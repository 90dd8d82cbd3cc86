/*
 * Spreads up to 32 voices over the active chips and sums what those chips produce. Rendering works
 * in chunks: silent stretches are skipped first, chips with a whole chunk to compute run as one
 * group, and the results are added in chip order. The scratch buffers are shared by the render
 * paths and overwritten by each chunk. Register writes take a 32-bit voice mask and hand each chip
 * its own eight bits. Voice allocation uses none of this state and reads only the slots passed in.
 */
#include "engine/opz_chip_bank.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qrvn {
namespace {

// n (left, right) chip output pairs scaled into left and right, or added to
// what they hold; four pairs per vector, with the same conversion, product
// and sum per sample as one at a time.
void ScalePairs(const int32_t* out, float* left, float* right, int32_t n, bool add) {
  // The index carries over from the vector loop to the scalar one, which finishes the remainder:
  // for n = 10, two vector passes cover 0..7 and the scalar loop does 8 and 9.
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128 scale = _mm_set1_ps(OpzChip::kSampleScale);
  for (; i + 4 <= n; i += 4) {
    const __m128 a = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&out[2 * i])));
    const __m128 b = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&out[2 * i + 4])));
    // The loaded vectors hold L0 R0 L1 R1 and L2 R2 L3 R3; the even lanes give the four left
    // samples, the odd lanes the four right ones.
    __m128 l = _mm_mul_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), scale);
    __m128 r = _mm_mul_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)), scale);
    if (add) {
      l = _mm_add_ps(_mm_loadu_ps(&left[i]), l);
      r = _mm_add_ps(_mm_loadu_ps(&right[i]), r);
    }
    _mm_storeu_ps(&left[i], l);
    _mm_storeu_ps(&right[i], r);
  }
#endif
  for (; i < n; ++i) {
    const float l = static_cast<float>(out[2 * i]) * OpzChip::kSampleScale;
    const float r = static_cast<float>(out[2 * i + 1]) * OpzChip::kSampleScale;
    left[i] = add ? left[i] + l : l;
    right[i] = add ? right[i] + r : r;
  }
}

}  // namespace

// Changes the count alone. A chip that joins keeps the registers it last had, since the mask and
// all-chip writes skip inactive chips.
void OpzChipBank::SetActiveChipCount(int32_t count) { mActiveChips = std::clamp(count, 1, kMaxChips); }

bool OpzChipBank::AtRest() const {
  for (int32_t i = 0; i < mActiveChips; ++i) {
    if (!mChips[static_cast<std::size_t>(i)].AtRest()) return false;
  }
  return true;
}

// Covers inactive chips as well, unlike AtRest, which asks only the active ones.
void OpzChipBank::ReAnchorClocks() {
  for (OpzChip& chip : mChips) chip.ReAnchorClocks();
}

uint32_t OpzChipBank::ActiveVoiceMask() const {
  // Four chips need their own case because shifting a 32-bit value by 32 is undefined. Two chips
  // give (1 << 16) - 1 = 0xFFFF.
  return mActiveChips >= kMaxChips ? 0xFFFFFFFFu : ((1u << (kVoicesPerChip * mActiveChips)) - 1u);
}

void OpzChipBank::Render(float* left, float* right, int32_t count) {
  for (int32_t offset = 0; offset < count;) {
    const int32_t n = std::min(kRenderChunk, count - offset);
    const auto un = static_cast<uint32_t>(n);
    opz::Engine* group[kMaxChips];
    int32_t* groupOutputs[kMaxChips];
    uint32_t grouped = 0;
    bool silent[kMaxChips] = {};
    opz::Engine* engines[kMaxChips];
    uint32_t skipped[kMaxChips];
    for (int32_t chip = 0; chip < mActiveChips; ++chip) engines[chip] = &mChips[static_cast<std::size_t>(chip)].Core().GetEngine();
    // Each engine advances over its own silence, at most n samples, and reports how far it got;
    // that count decides how the chip is handled below.
    opz::Engine::SkipSilenceGroup(engines, static_cast<uint32_t>(mActiveChips), un, skipped);
    for (int32_t chip = 0; chip < mActiveChips; ++chip) {
      OpzChipCore& core = mChips[static_cast<std::size_t>(chip)].Core();
      int32_t* out = mScratchChip[static_cast<std::size_t>(chip)].data();
      const uint32_t quiet = skipped[chip];
      // A fully silent chip leaves its scratch buffer untouched, so the flag must keep the old
      // contents out of the sum.
      if (quiet == un) {
        silent[chip] = true;
      } else if (quiet > 0) {
        // Silent up to its periodic prepare: the rest on its own.
        std::fill(out, out + 2 * quiet, 0);
        // The buffer holds left/right pairs, hence the factor 2: with 100 of 640 samples skipped,
        // 200 integers are zeroed and 540 samples follow from index 200.
        core.Generate(out + 2 * quiet, un - quiet);
      } else {
        // Only chips that skipped nothing join the group, because its members all compute the same
        // n samples from the start of the chunk.
        group[grouped] = &core.GetEngine();
        groupOutputs[grouped] = out;
        ++grouped;
      }
    }
    opz::Engine::GenerateGroup(group, groupOutputs, grouped, un);
    for (int32_t chip = 0; chip < mActiveChips; ++chip) {
      const int32_t* out = mScratchChip[static_cast<std::size_t>(chip)].data();
      float* l = left + offset;
      float* r = right + offset;
      // Chip 0 overwrites the caller's buffers, with zeros if silent, so that the later chips have
      // defined values to add to.
      if (chip == 0) {
        if (silent[0]) {
          std::fill(l, l + n, 0.0f);
          std::fill(r, r + n, 0.0f);
          continue;
        }
        ScalePairs(out, l, r, n, false);
      } else if (!silent[chip]) {
        ScalePairs(out, l, r, n, true);
      }
    }
    offset += n;
  }
}

// This and FinishLfoSteps both reach only the active chips, so the active count has to stay the
// same between the two calls.
void OpzChipBank::SetLfoSteps(const opz::LfoPhaseStep* steps, uint32_t stepCount) {
  for (int32_t chip = 0; chip < mActiveChips; ++chip) {
    mChips[static_cast<std::size_t>(chip)].Core().GetEngine().SetLfoSteps(steps, stepCount);
  }
}

void OpzChipBank::FinishLfoSteps() {
  for (int32_t chip = 0; chip < mActiveChips; ++chip) {
    mChips[static_cast<std::size_t>(chip)].Core().GetEngine().FinishLfoSteps();
  }
}

void OpzChipBank::MixExtraChips(float* left, float* right, int32_t count, bool panned) {
  if (panned) {
    MixExtraChipsPanned(left, right, count);
    return;
  }
  for (int32_t chip = 1; chip < mActiveChips; ++chip) {
    OpzChip& c = mChips[static_cast<std::size_t>(chip)];
    for (int32_t offset = 0; offset < count;) {
      // A silent chip adds nothing.
      const auto quiet = panned ? 0 : static_cast<int32_t>(c.Core().SkipSilence(static_cast<uint32_t>(count - offset)));
      // The skip may end before the block does; the loop then asks again from the new offset.
      if (quiet > 0) {
        offset += quiet;
        continue;
      }
      // Bounded by the scratch buffers: 600 sounding samples are rendered as 256, 256 and 88.
      const int32_t n = std::min(kScratchSize, count - offset);
      if (panned) {
        c.RenderPanned(mScratchLeft.data(), mScratchRight.data(), n);
      } else {
        c.Render(mScratchLeft.data(), mScratchRight.data(), n);
      }
      for (int32_t i = 0; i < n; ++i) {
        left[offset + i] += mScratchLeft[static_cast<std::size_t>(i)];
        right[offset + i] += mScratchRight[static_cast<std::size_t>(i)];
      }
      offset += n;
    }
  }
}

void OpzChipBank::MixExtraChipsPanned(float* left, float* right, int32_t count) {
  // Pieces of up to one panned block: the chips with per-channel gains that
  // have something to compute are computed side by side, then every chip's
  // samples are added in chip order, as one chip after the other would add
  // them.
  constexpr int32_t kBlock = OpzChip::kPannedBlock;
  for (int32_t offset = 0; offset < count;) {
    const int32_t n = std::min(kBlock, count - offset);
    const auto un = static_cast<uint32_t>(n);
    opz::Engine* quiet[kMaxChips];
    int32_t quietChips[kMaxChips];
    uint32_t quietCount = 0;
    for (int32_t chip = 1; chip < mActiveChips; ++chip) {
      if (!mChips[static_cast<std::size_t>(chip)].PerChannelGains()) continue;
      quiet[quietCount] = &mChips[static_cast<std::size_t>(chip)].Core().GetEngine();
      // Remembers which chip each packed entry belongs to, as chips without per-channel gains
      // leave no entry. With gains on chips 1 and 3 only, entry 1 is chip 3.
      quietChips[quietCount++] = chip;
    }
    uint32_t skipped[kMaxChips] = {};
    uint32_t chipSkipped[kMaxChips] = {};
    opz::Engine::SkipSilenceGroup(quiet, quietCount, un, skipped);
    opz::Engine* group[kMaxChips];
    int32_t* groupOutputs[kMaxChips];
    int32_t* groupChannels[kMaxChips];
    uint32_t grouped = 0;
    for (uint32_t i = 0; i < quietCount; ++i) {
      const auto chip = static_cast<std::size_t>(quietChips[i]);
      chipSkipped[chip] = skipped[i];
      if (skipped[i] > 0) continue;
      group[grouped] = quiet[i];
      // The group call also fills this stereo output, but the panned mix reads only the
      // per-channel captures.
      groupOutputs[grouped] = mScratchChip[chip].data();
      groupChannels[grouped] = mPannedChannels[chip].data();
      ++grouped;
    }
    opz::Engine::GenerateCapturedGroup(group, groupOutputs, groupChannels, grouped, un);
    for (int32_t chip = 1; chip < mActiveChips; ++chip) {
      const auto c = static_cast<std::size_t>(chip);
      OpzChip& ch = mChips[c];
      float* l = mScratchLeft.data();
      float* r = mScratchRight.data();
      if (!ch.PerChannelGains()) {
        ch.Render(l, r, n);
      } else if (chipSkipped[c] == 0) {
        // Captures lie channel after channel with a stride of n, so n must be the count they were
        // generated with.
        ch.MixCaptured(mPannedChannels[c].data(), n, l, r);
      } else {
        // Silent up to its periodic prepare: the rest on its own.
        const auto held = static_cast<int32_t>(chipSkipped[c]);
        // Held channels keep their last outputs, so this stretch can be a constant other than
        // zero. It has to be mixed before RenderPanned computes new captures.
        ch.MixHeld(held, l, r);
        if (held < n) ch.RenderPanned(l + held, r + held, n - held);
      }
      for (int32_t i = 0; i < n; ++i) {
        left[offset + i] += mScratchLeft[static_cast<std::size_t>(i)];
        right[offset + i] += mScratchRight[static_cast<std::size_t>(i)];
      }
    }
    offset += n;
  }
}

void OpzChipBank::WriteRegisterAll(uint8_t reg, uint8_t value) {
  for (int32_t chip = 0; chip < mActiveChips; ++chip) {
    mChips[static_cast<std::size_t>(chip)].WriteRegister(reg, value);
  }
}

// Bits 8 x chip to 8 x chip + 7 become that chip's channel mask. Mask 0x00012000 gives chip 1 the
// mask 0x20 (channel 5) and chip 2 the mask 0x01 (channel 0).
void OpzChipBank::WriteOperatorVoices(uint32_t voiceMask, int32_t op, uint8_t base, uint8_t value) {
  voiceMask &= ActiveVoiceMask();
  for (int32_t chip = 0; chip < mActiveChips; ++chip) {
    const uint32_t channels = (voiceMask >> (8 * chip)) & 0xFFu;
    if (channels != 0) {
      mChips[static_cast<std::size_t>(chip)].WriteOperatorRegisterMasked(channels, op, base, value);
    }
  }
}

void OpzChipBank::WriteChannelVoices(uint32_t voiceMask, uint8_t base, uint8_t value) {
  voiceMask &= ActiveVoiceMask();
  for (int32_t chip = 0; chip < mActiveChips; ++chip) {
    const uint32_t channels = (voiceMask >> (8 * chip)) & 0xFFu;
    if (channels != 0) {
      mChips[static_cast<std::size_t>(chip)].WriteChannelRegisterMasked(channels, base, value);
    }
  }
}

// Only picks an index; the slot is left unchanged for the caller to fill in. A voice held by the
// pedal counts as busy.
int32_t AllocateVoice(const VoiceSlot* slots, uint32_t candidateMask) {
  int32_t idle = -1;
  int32_t busy = -1;
  for (int32_t k = 0; k < kMaxVoices; ++k) {
    if (((candidateMask >> k) & 1u) == 0) continue;
    const VoiceSlot& s = slots[k];
    if (!s.Busy()) {
      // The strict comparison leaves ties with the lower index, and a voice that has never played
      // (age 0) goes first.
      if (idle < 0 || s.age < slots[idle].age) idle = k;
    } else if (busy < 0 || s.age < slots[busy].age) {
      busy = k;
    }
  }
  // A busy voice is taken only when no candidate is idle: idle ages 7 and 3 beside a busy age 1
  // yield the voice of age 3.
  return idle >= 0 ? idle : busy;
}

}  // namespace qrvn
