#include "engine/opz_chip.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/opz_engine.h"
#include "engine/opz_rounding.h"
#include "engine/opz_tables.h"
#include "engine/voice_mapping.h"

namespace qrvn {

namespace {

// Nearest integer, ties to even (the default rounding mode, as
// std::nearbyint gives it, without the library call).
int32_t RoundHalfEven(double x) {
#if defined(__SSE2__)
  return _mm_cvtsd_si32(_mm_set_sd(x));
#else
  return static_cast<int32_t>(std::nearbyint(x));
#endif
}

// sum[i] += gain x out[i] for i < n, two samples at a time where SSE2 is
// there (each sample still gets the same one product and one addition).
void AddScaled(double* sum, const int32_t* out, double gain, int32_t n) {
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128d g = _mm_set1_pd(gain);
  for (; i + 2 <= n; i += 2) {
    const __m128d x = _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(out + i)));
    _mm_storeu_pd(sum + i, _mm_add_pd(_mm_loadu_pd(sum + i), _mm_mul_pd(g, x)));
  }
#endif
  for (; i < n; ++i) sum[i] += gain * static_cast<double>(out[i]);
}

// sum[i] += row[i] for i < n.
void AddRow(int32_t* sum, const int32_t* row, int32_t n) {
  int32_t i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sum + i), _mm_add_epi32(a, b));
  }
#endif
  for (; i < n; ++i) sum[i] += row[i];
}

}  // namespace

OpzChip::OpzChip() : mHost(), mCore(mHost) {
  mShadow.fill(0);
  mLeftGains.fill(0.0f);
  mRightGains.fill(0.0f);
  Reset();
}

void OpzChip::Reset() {
  mCore.Reset();
  mShadow.fill(0);
  for (int32_t r = 0x30; r <= 0x37; ++r) mShadow[static_cast<std::size_t>(r)] = 0x01;
  mLeftGains.fill(1.0f);
  mRightGains.fill(0.0f);
  mMixGroupsStale = true;
  mCore.SetCapture(mPerChannelGains);
}

void OpzChip::WriteRegister(uint8_t reg, uint8_t value) {
  mShadow[reg] = value;
  mCore.WriteAddress(reg);
  mCore.WriteData(value);
}

void OpzChip::WriteKeyCode(int32_t channel, int32_t keyCode) {
  WriteRegister(static_cast<uint8_t>(0x28 + (channel & 7)), static_cast<uint8_t>(keyCode & 0x7F));
}

void OpzChip::WriteKeyFraction(int32_t channel, int32_t fraction) {
  const uint8_t reg = static_cast<uint8_t>(0x30 + (channel & 7));
  WriteRegister(reg, static_cast<uint8_t>(((fraction & 63) << 2) | (mShadow[reg] & 1)));
}

void OpzChip::WriteOperatorRegisterMasked(uint32_t channelMask, int32_t op, uint8_t base,
                                          uint8_t value) {
  const int32_t offset = 8 * OperatorSlot(op);
  for (int32_t c = 0; c < 8; ++c) {
    if ((channelMask >> c) & 1u) WriteRegister(static_cast<uint8_t>(base + offset + c), value);
  }
}

void OpzChip::WriteChannelRegisterMasked(uint32_t channelMask, uint8_t base, uint8_t value) {
  for (int32_t c = 0; c < 8; ++c) {
    if ((channelMask >> c) & 1u) WriteRegister(static_cast<uint8_t>(base + c), value);
  }
}

void OpzChip::WriteWaveformFine(int32_t channel, int32_t op, int32_t waveform, int32_t fine) {
  mCore.Write(static_cast<uint16_t>(0x100 + 8 * OperatorSlot(op) + (channel & 7)),
              static_cast<uint8_t>(((waveform & 7) << 4) | (fine & 15)));
}

void OpzChip::WriteEgShiftReverb(int32_t channel, int32_t op, int32_t egShift, int32_t reverbRate) {
  mCore.Write(static_cast<uint16_t>(0x120 + 8 * OperatorSlot(op) + (channel & 7)),
              static_cast<uint8_t>(((egShift & 3) << 6) | (reverbRate & 7)));
}

void OpzChip::KeyOn(int32_t channel, bool op1, bool op2, bool op3, bool op4) {
  // OP1 sits in slot 3 (O4), so it is bit 3 of the key mask.
  const uint32_t mask = (op1 ? 8u : 0u) | (op2 ? 4u : 0u) | (op3 ? 2u : 0u) | (op4 ? 1u : 0u);
  mCore.KeyOnOff(static_cast<uint32_t>(channel), mask);
}

void OpzChip::KeyOff(int32_t channel) { mCore.KeyOnOff(static_cast<uint32_t>(channel), 0); }

void OpzChip::SetLfo1Phase(bool enabled, uint8_t amPhase, uint8_t pmPhase) {
  mCore.SetLfoPhase(0, enabled, amPhase, pmPhase);
}

void OpzChip::SetLfo2Phase(bool enabled, uint8_t amPhase, uint8_t pmPhase) {
  mCore.SetLfoPhase(1, enabled, amPhase, pmPhase);
}

void OpzChip::SetPerChannelGains(bool on) {
  mPerChannelGains = on;
  mCore.SetCapture(on);
}

void OpzChip::SetChannelGains(int32_t channel, float left, float right) {
  if (channel < 0 || channel > 7) return;
  const auto limit = [](float g) { return g > 0.0f ? std::min(g, 1.0f) : 0.0f; };
  mLeftGains[static_cast<std::size_t>(channel)] = limit(left);
  mRightGains[static_cast<std::size_t>(channel)] = limit(right);
  mMixGroupsStale = true;
}

double OpzChip::GetChannelFrequency(int32_t channel) const {
  if (channel < 0 || channel > 7) return 0.0;
  const uint32_t keyCode = mShadow[static_cast<std::size_t>(0x28 + channel)] & 0x7Fu;
  const uint32_t fraction = mShadow[static_cast<std::size_t>(0x30 + channel)] >> 2;
  const uint32_t step = opz::LookupPhaseStep((keyCode << 6) | fraction, 0);
  return static_cast<double>(step) * kChipRate / 1048576.0;
}

void OpzChip::Render(float* left, float* right, int32_t count) {
  constexpr int32_t kBlock = 64;
  int32_t buffer[2 * kBlock];
  int32_t done = 0;
  while (done < count) {
    const auto quiet = static_cast<int32_t>(mCore.SkipSilence(static_cast<uint32_t>(count - done)));
    if (quiet > 0) {
      std::fill(left + done, left + done + quiet, 0.0f);
      std::fill(right + done, right + done + quiet, 0.0f);
      done += quiet;
      continue;
    }
    const int32_t n = std::min(kBlock, count - done);
    mCore.Generate(buffer, static_cast<uint32_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      left[done + i] = static_cast<float>(buffer[2 * i]) * kSampleScale;
      right[done + i] = static_cast<float>(buffer[2 * i + 1]) * kSampleScale;
    }
    done += n;
  }
}

void OpzChip::UpdateMixGroups() {
  // Per sample and side the mix is the sum in double of gain x output over
  // the channels, rounded to nearest and through the DAC. A gain of 0 adds
  // exactly nothing and is left out. When every other gain is at least
  // 2^-10, each product and partial sum is a multiple of 2^-33 below 2^18
  // and so exact in double: the order of the additions cannot change the
  // result, and channels with equal gains are summed as integers and scaled
  // once. Otherwise each channel is its own group, added in order.
  bool exact = true;
  for (std::size_t c = 0; c < 8; ++c) {
    for (float x : {mLeftGains[c], mRightGains[c]}) exact = exact && (x == 0.0f || x >= 1.0f / 1024.0f);
  }
  mMixGroupCount = 0;
  for (std::size_t c = 0; c < 8; ++c) {
    const double gl = static_cast<double>(mLeftGains[c]);
    const double gr = static_cast<double>(mRightGains[c]);
    if (gl == 0.0 && gr == 0.0) continue;
    int32_t k = 0;
    while (exact && k < mMixGroupCount && !(mMixGroups[static_cast<std::size_t>(k)].left == gl &&
                                            mMixGroups[static_cast<std::size_t>(k)].right == gr)) {
      ++k;
    }
    if (!exact || k == mMixGroupCount) mMixGroups[static_cast<std::size_t>(k = mMixGroupCount++)] = MixGroup{gl, gr, 0};
    mMixGroups[static_cast<std::size_t>(k)].channels |= 1u << c;
  }
  mMixGroupsStale = false;
}

float OpzChip::PannedSample(double sum) {
  return static_cast<float>(opz::DacRoundValue(RoundHalfEven(sum))) * kSampleScale;
}

void OpzChip::MixHeld(int32_t n, float* left, float* right) {
  // A dormant chip computes nothing: its channels keep their last captured
  // outputs.
  double l = 0.0;
  double r = 0.0;
  for (uint32_t c = 0; c < 8; ++c) {
    const double out = static_cast<double>(mCore.CapturedOutput(c));
    l += static_cast<double>(mLeftGains[c]) * out;
    r += static_cast<double>(mRightGains[c]) * out;
  }
  std::fill(left, left + n, PannedSample(l));
  std::fill(right, right + n, PannedSample(r));
}

void OpzChip::MixCaptured(const int32_t* channels, int32_t n, float* left, float* right) {
  if (mMixGroupsStale) UpdateMixGroups();
  alignas(16) int32_t merged[kPannedBlock];
  double sumLeft[kPannedBlock];
  double sumRight[kPannedBlock];
  const auto rows = static_cast<std::size_t>(n);
  std::fill(sumLeft, sumLeft + n, 0.0);
  std::fill(sumRight, sumRight + n, 0.0);
  for (int32_t k = 0; k < mMixGroupCount; ++k) {
    const MixGroup& g = mMixGroups[static_cast<std::size_t>(k)];
    const int32_t* out = channels + static_cast<std::size_t>(std::countr_zero(g.channels)) * rows;
    if ((g.channels & (g.channels - 1)) != 0) {
      std::copy(out, out + n, merged);
      for (uint32_t m = g.channels & (g.channels - 1); m != 0; m &= m - 1) {
        AddRow(merged, channels + static_cast<std::size_t>(std::countr_zero(m)) * rows, n);
      }
      out = merged;
    }
    if (g.left != 0.0) AddScaled(sumLeft, out, g.left, n);
    if (g.right != 0.0) AddScaled(sumRight, out, g.right, n);
  }
  for (int32_t i = 0; i < n; ++i) {
    left[i] = PannedSample(sumLeft[i]);
    right[i] = PannedSample(sumRight[i]);
  }
}

void OpzChip::RenderPanned(float* left, float* right, int32_t count) {
  if (!mPerChannelGains) {
    Render(left, right, count);
    return;
  }
  // Runs of samples with every channel's output captured per sample, then
  // mixed with the channel gains in the groups of UpdateMixGroups.
  int32_t buffer[2 * kPannedBlock];
  alignas(16) int32_t channels[8 * kPannedBlock];
  int32_t done = 0;
  while (done < count) {
    const auto quiet = static_cast<int32_t>(mCore.SkipSilence(static_cast<uint32_t>(count - done)));
    if (quiet > 0) {
      MixHeld(quiet, left + done, right + done);
      done += quiet;
      continue;
    }
    const int32_t n = std::min(kPannedBlock, count - done);
    mCore.GenerateCaptured(buffer, channels, static_cast<uint32_t>(n));
    MixCaptured(channels, n, left + done, right + done);
    done += n;
  }
}

}  // namespace qrvn
