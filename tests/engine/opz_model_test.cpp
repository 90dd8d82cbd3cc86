// The chip core renders eight channels at once, caches phase steps, gains and
// envelope rates, and skips envelope work it can prove idle. This test runs a
// plain, sample-by-sample model of the same chip (no caching, no lanes, one
// operator after another) next to the core through random register writes,
// key calls, LFO overrides and block lengths, and expects identical output
// and identical operator state.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/opz_engine.h"
#include "engine/opz_tables.h"
#include "opz_test_support.h"

namespace qrvn::opz_test {
namespace {

using opz::kEnvAttack;
using opz::kEnvDecay;
using opz::kEnvRelease;
using opz::kEnvReverb;
using opz::kEnvSustain;

struct ModelOp {
  uint32_t phase = 0;
  uint32_t att = 1023;  // integer part 0..1023
  uint32_t frac = 0;    // 0..3
  uint8_t state = kEnvRelease;
  uint8_t key = 0;
  uint8_t live = 0;
  uint32_t step = 0;
  uint32_t tl8 = 0;
  uint32_t blockFreq = 0;
  int32_t detune = 0;
  uint32_t multiple = 0;
  uint32_t sustain = 0;
  std::array<uint32_t, 6> rate{};
  uint32_t egShift = 0;
};

class ModelChip {
public:
  ModelChip() {
    for (int32_t i = 0; i < 256; ++i) {
      const int32_t sawPm = i < 128 ? i : i - 255;
      lfo[0][i] = {255 - i, sawPm};
      lfo[1][i] = i < 128 ? Entry{255, 127} : Entry{0, -127};
      const int32_t am = i < 128 ? (2 * (255 - i)) % 256 : (2 * i) % 256;
      int32_t pm;
      if ((i & 64) == 0) {
        pm = static_cast<int8_t>(static_cast<uint8_t>(~am));
      } else if (i < 128) {
        pm = static_cast<int8_t>(static_cast<uint8_t>(am));
      } else {
        pm = static_cast<int8_t>(static_cast<uint8_t>(am + 2));
      }
      lfo[2][i] = {am, pm};
    }
    Reset();
  }

  void Reset() {
    regs.fill(0);
    for (int c = 0; c < 8; ++c) regs[0x30 + c] = 1;
    lfoCounter = {0, 0};
    lfsr = 1;
    noiseCounter = 0;
    noiseState = 0;
    amFine = {0, 0};
    amCoarse = {0, 0};
    for (Entry& e : noiseTable) e = {0, 0};
    fixedSub.fill(0);
    override = {};
    capture = false;
    captured.fill(0);
    Write(0x14, 0);
    for (int c = 0; c < 8; ++c) fb[c] = {0, 0, 0};
    for (ModelOp& o : ops) {
      o.phase = 0;
      o.att = 1023;
      o.frac = 0;
      o.state = kEnvRelease;
      o.key = 0;
      o.live = 0;
    }
  }

  void Write(uint32_t index, uint8_t d) {
    if (index >= 0x190) return;
    modified = 0xFF;
    if (index == 0x14) {
      regs[0x14] = d;
      return;
    }
    uint32_t t = index;
    if (index < 0x100) {
      if (index == 0x17 && (d & 0x80)) t = 0x188;
      else if (index == 0x19 && (d & 0x80)) t = 0x189;
      else if (index >= 0x38 && index <= 0x3F && (d & 0x80)) t = 0x180 + (index & 7);
      else if (index >= 0x40 && index <= 0x5F && (d & 0x80)) t = 0x100 + (index & 0x1F);
      else if (index >= 0xC0 && index <= 0xDF && (d & 0x20)) t = 0x120 + (index & 0x1F);
    }
    regs[t] = d;
  }

  void KeyOnOff(uint32_t c, uint32_t mask) {
    if (c > 7) return;
    if (mask != 0) {
      if (regs[0x1B] & 0x10) lfoCounter[0] = 0;
      if (regs[0x1B] & 0x20) lfoCounter[1] = 0;
    }
    for (uint32_t k = 0; k < 4; ++k) {
      ModelOp& o = ops[Slot(c, k)];
      o.live = static_cast<uint8_t>((o.live & ~1u) | ((mask >> k) & 1));
    }
    if (mask == 0) Prepare(c);
    modified = 0xFF;
  }

  void Sample(int32_t& left, int32_t& right) {
    if (modified != 0 || prepareCount++ >= 4096) {
      active = 0;
      for (uint32_t c = 0; c < 8; ++c) {
        if (Prepare(c)) active |= 1u << c;
      }
      modified = 0;
      prepareCount = 0;
    }
    envCounter += 1;
    if ((envCounter & 3) == 3) envCounter += 1;
    const uint32_t pm = ClockLfo();
    for (uint32_t c = 0; c < 8; ++c) {
      fb[c][0] = fb[c][1];
      fb[c][1] = fb[c][2];
      for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t n = Slot(c, k);
        if ((envCounter & 3) == 0) EnvelopeStep(ops[n], envCounter >> 2);
        const uint32_t step = ops[n].step == 1 ? PhaseStep(n, pm) : ops[n].step;
        ops[n].phase += step;
      }
    }
    int32_t l = 0;
    int32_t r = 0;
    for (uint32_t c = 0; c < 8; ++c) {
      if (!((active >> c) & 1)) continue;
      const int32_t v = ChannelOutput(c);
      if (regs[0x30 + c] & 1) l += v;
      if (regs[0x20 + c] & 0x80) r += v;
    }
    left = Dac(l);
    right = Dac(r);
  }

  struct Entry {
    int32_t am, pm;
  };
  struct Override {
    bool on = false;
    uint32_t am = 0, pm = 0;
  };

  std::array<uint8_t, 0x190> regs{};
  std::array<uint32_t, 2> lfoCounter{};
  uint32_t lfsr = 1;
  uint32_t noiseCounter = 0;
  uint32_t noiseState = 0;
  std::array<uint32_t, 2> amFine{};
  std::array<uint32_t, 2> amCoarse{};
  std::array<std::array<Entry, 256>, 3> lfo{};
  std::array<Entry, 256> noiseTable{};
  std::array<uint32_t, 32> fixedSub{};
  std::array<Override, 2> override{};
  bool capture = false;
  std::array<int32_t, 8> captured{};
  std::array<ModelOp, 32> ops{};
  std::array<std::array<int32_t, 3>, 8> fb{};  // oldest, newest, input
  uint32_t envCounter = 0;
  uint32_t modified = 0xFF;
  uint32_t prepareCount = 0;
  uint32_t active = 0xFF;

  // Operator O(k+1) of channel c.
  static uint32_t Slot(uint32_t c, uint32_t k) {
    static constexpr uint32_t kSlot[4] = {0, 2, 1, 3};
    return 8 * kSlot[k] + c;
  }

private:
  uint32_t PhaseStep(uint32_t o, uint32_t pmWord) {
    const ModelOp& op = ops[o];
    if (regs[0x80 + o] & 0x20) {
      uint32_t f = (regs[0x40 + o] & 15u) << 4;
      if (f == 0) f = 8;
      f = (f + (regs[0x100 + o] & 15u)) << ((regs[0x40 + o] >> 4) & 7);
      const uint32_t sum = 76800u * f + fixedSub[o];
      fixedSub[o] = sum & 0xFFF;
      return (sum >> 12) * 4;
    }
    static constexpr int32_t kDt2[4] = {0, 384, 500, 608};
    int32_t delta = kDt2[regs[0xC0 + o] >> 6];
    const uint32_t c = o & 7;
    const uint32_t sens[2] = {(regs[0x38 + c] >> 4) & 7u, (regs[0x180 + c] >> 4) & 7u};
    const int32_t p[2] = {static_cast<int8_t>(pmWord & 0xFF), static_cast<int8_t>((pmWord >> 8) & 0xFF)};
    for (int i = 0; i < 2; ++i) {
      const int32_t s = static_cast<int32_t>(sens[i]);
      if (s >= 1 && s <= 5) delta += p[i] / (1 << (6 - s));
      if (s >= 6) delta += p[i] * (1 << (s - 5));
    }
    int32_t block = static_cast<int32_t>(op.blockFreq >> 10) & 7;
    const int32_t code = static_cast<int32_t>(op.blockFreq >> 6) & 15;
    int32_t e = (((code - (code >> 2)) << 6) | static_cast<int32_t>(op.blockFreq & 63)) + delta;
    uint32_t step;
    if (e >= 0 && e < 768) {
      step = opz::kPhaseTable[e] >> (7 - block);
    } else if (e < 0) {
      e += 768;
      if (block == 0) {
        step = 324;
      } else {
        block -= 1;
        step = opz::kPhaseTable[std::max(e, 0)] >> (7 - block);
      }
    } else {
      if (e - 768 >= 768) {
        e -= 1536;
        block += 2;
      } else {
        e -= 768;
        block += 1;
      }
      step = block > 7 ? 82976 : opz::kPhaseTable[std::min(e, 767)] >> (7 - block);
    }
    const uint32_t product = static_cast<uint32_t>(static_cast<int32_t>(step) + op.detune) * op.multiple;
    return (product >> 4) * 4;
  }

  void Cache(uint32_t o) {
    ModelOp& op = ops[o];
    const uint32_t c = o & 7;
    op.blockFreq = ((regs[0x28 + c] & 0x7Fu) << 6) | (regs[0x30 + c] >> 2);
    const uint32_t kc = op.blockFreq >> 8;
    const int32_t dt = opz::DetuneOffset(kc, (regs[0x40 + o] >> 4) & 3);
    op.detune = (regs[0x40 + o] & 0x40) ? -dt : dt;
    op.multiple = (regs[0x40 + o] & 15u) << 4;
    if (op.multiple == 0) op.multiple = 8;
    op.multiple |= regs[0x100 + o] & 15u;
    const bool fixed = (regs[0x80 + o] & 0x20) != 0;
    const bool pm1 = (regs[0x189] & 0x7F) != 0 && ((regs[0x38 + c] >> 4) & 7) != 0;
    const bool pm2 = (regs[0x188] & 0x7F) != 0 && ((regs[0x180 + c] >> 4) & 7) != 0;
    op.step = (fixed || pm1 || pm2) ? 1 : PhaseStep(o, 0);
    op.tl8 = (regs[0x60 + o] & 0x7Fu) * 8;
    const uint32_t ks = kc >> (3 - (regs[0x80 + o] >> 6));
    const auto r = [ks](uint32_t v) { return v == 0 ? 0u : std::min(2 * v + ks, 63u); };
    op.rate[kEnvAttack] = r(regs[0x80 + o] & 31u);
    op.rate[kEnvDecay] = r(regs[0xA0 + o] & 31u);
    op.rate[kEnvSustain] = r(regs[0xC0 + o] & 31u);
    op.rate[kEnvRelease] = std::min(4u * (regs[0xE0 + o] & 15u) + 2 + ks, 63u);
    const uint32_t rv = regs[0x120 + o] & 7u;
    op.rate[kEnvReverb] = rv == 0 ? op.rate[kEnvRelease] : std::min(op.rate[kEnvRelease], std::min(4 * rv + 2 + ks, 63u));
    const uint32_t sl = regs[0xE0 + o] >> 4;
    op.sustain = sl == 15 ? 1023 : sl * 32;
    op.egShift = o >= 24 ? 0 : regs[0x120 + o] >> 6;
  }

  bool Prepare(uint32_t c) {
    bool any = false;
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t n = Slot(c, k);
      Cache(n);
      ModelOp& op = ops[n];
      const uint8_t live = op.live != 0 ? 1 : 0;
      if (live != op.key) {
        op.key = live;
        if (live) {
          if (op.state != kEnvAttack) {
            op.state = kEnvAttack;
            op.phase = 0;
            if (op.rate[kEnvAttack] >= 62) op.att = op.frac = 0;
          }
        } else if (op.state < kEnvRelease) {
          op.state = kEnvRelease;
        }
      }
      op.live &= static_cast<uint8_t>(~4u);
      if (!(op.state == kEnvReverb && (op.att >> op.egShift) >= 896)) any = true;
    }
    return any;
  }

  static void EnvelopeStep(ModelOp& op, uint32_t n) {
    if (op.state == kEnvAttack && op.att == 0) op.state = kEnvDecay;
    if (op.state == kEnvDecay && op.att >= op.sustain) op.state = kEnvSustain;
    const uint32_t r = op.rate[op.state];
    uint32_t r2 = r;
    uint32_t k = 2;
    if (op.state != kEnvAttack && r >= 8 && r <= 47) {
      if (r % 4 == 0) {
        r2 = r + 4;
        k = 1;
      } else {
        r2 = r + 8;
        k = 0;
      }
    }
    const uint32_t c = n << (r2 >> 2);
    if (c & 0x7FF) return;
    const uint32_t inc = opz::EnvelopeIncrement(r2, (c >> std::max(r2 >> 2, 11u)) & 7);
    if (op.state == kEnvAttack) {
      if (r < 62) {
        const int32_t a = static_cast<int32_t>(op.att);
        op.att = static_cast<uint32_t>(a + ((~a * static_cast<int32_t>(inc)) >> 4));
      }
      op.frac = 0;
      return;
    }
    const uint32_t v = std::min(op.att * 4 + op.frac + (inc << k), 4095u);
    op.att = v >> 2;
    op.frac = v & 3;
    if (op.state == kEnvRelease && op.att >= 192) op.state = kEnvReverb;
  }

  uint32_t ClockLfo() {
    for (int i = 0; i < 2; ++i) {
      lfsr <<= 1;
      lfsr |= 1u ^ ((lfsr >> 17) & 1) ^ ((lfsr >> 14) & 1);
      if (noiseCounter >= (regs[0x0F] & 31u)) {
        noiseCounter = 0;
        noiseState = (lfsr >> 17) & 1;
      } else {
        noiseCounter += 1;
      }
    }
    lfoCounter[0] += (16u + (regs[0x18] & 15)) << (regs[0x18] >> 4);
    lfoCounter[1] += (16u + (regs[0x16] & 15)) << (regs[0x16] >> 4);
    const uint32_t p[2] = {(lfoCounter[0] >> 22) & 255, (lfoCounter[1] >> 22) & 255};
    const int32_t b = static_cast<int32_t>((lfsr >> 17) & 255);
    noiseTable[(p[0] + 1) & 255] = {b, static_cast<int8_t>(static_cast<uint8_t>(b))};
    noiseTable[(p[1] + 1) & 255] = {b, static_cast<int8_t>(static_cast<uint8_t>(b))};
    Entry w[2];
    for (int i = 0; i < 2; ++i) {
      const uint32_t wave = (regs[0x1B] >> (2 * i)) & 3;
      const auto& table = wave == 3 ? noiseTable : lfo[wave];
      w[i] = table[p[i]];
      if (override[i].on) {
        if (wave < 3) {
          w[i] = {lfo[wave][override[i].am].am, lfo[wave][override[i].pm].pm};
        } else {
          const int32_t t = static_cast<int32_t>(override[i].pm);
          w[i] = {static_cast<int32_t>(override[i].am), t < 128 ? -t : 255 - t};
        }
      }
    }
    amFine[0] = (regs[0x19] & 0x7Fu) * static_cast<uint32_t>(w[0].am);
    amFine[1] = (regs[0x17] & 0x7Fu) * static_cast<uint32_t>(w[1].am);
    amCoarse[0] = amFine[0] >> 7;
    amCoarse[1] = amFine[1] >> 7;
    const int32_t pm1 = (regs[0x189] & 0x7F) * w[0].pm / 128;
    const int32_t pm2 = (regs[0x188] & 0x7F) * w[1].pm / 128;
    return ((static_cast<uint32_t>(pm2) & 0xFF) << 8) | (static_cast<uint32_t>(pm1) & 0xFF);
  }

  int32_t OperatorOutput(uint32_t n, int32_t input) {
    const ModelOp& op = ops[n];
    const uint32_t c = n & 7;
    if ((op.att >> op.egShift) > 896) return 0;
    uint32_t a = std::min((((op.att << 2) | op.frac) >> op.egShift) + op.tl8 * 4, 4095u);
    if (regs[0xA0 + n] & 0x80) {
      const uint32_t s1 = regs[0x38 + c] & 3;
      const uint32_t s2 = regs[0x180 + c] & 3;
      uint32_t am = 0;
      if (s1 > 0) am += (amFine[0] << (s1 - 1)) >> 6;
      if (s2 > 0) am += (amFine[1] << (s2 - 1)) >> 6;
      a = std::min(a + 2 * am, 4095u);
    }
    const opz::OpzTables& t = opz::GetOpzTables();
    const float product = t.Gain()[a] * t.Waveform((regs[0x100 + n] >> 4) & 7)[static_cast<uint32_t>(input) & 0x1FFF];
    return static_cast<int32_t>(std::nearbyint(static_cast<double>(product) * 32767.0));
  }

  int32_t ChannelOutput(uint32_t c) {
    const uint32_t s1 = regs[0x38 + c] & 3;
    const uint32_t s2 = regs[0x180 + c] & 3;
    const uint32_t amc = (s1 > 0 ? amCoarse[0] << (s1 - 1) : 0) + (s2 > 0 ? amCoarse[1] << (s2 - 1) : 0);
    const uint32_t level = (regs[0x20 + c] >> 3) & 7;
    const int32_t fbv = level > 0 ? (fb[c][0] + fb[c][1]) >> (9 - level) : 0;
    const auto twice = [this](uint32_t n) { return 2 * static_cast<int32_t>(ops[n].phase >> 10); };
    const uint32_t o1 = Slot(c, 0), o2 = Slot(c, 1), o3 = Slot(c, 2), o4 = Slot(c, 3);
    const int32_t y1 = OperatorOutput(o1, fbv + twice(o1));
    fb[c][2] = static_cast<int16_t>(y1);
    if (!(regs[0x20 + c] & 0x80) && !(regs[0x30 + c] & 1) && !capture) return 0;
    static constexpr uint32_t kWords[8] = {53, 58, 100, 113, 305, 787, 769, 896};
    const uint32_t a = kWords[regs[0x20 + c] & 7];
    int32_t val[8] = {0, y1, 0, 0, 0, 0, 0, 0};
    const int32_t y2 = OperatorOutput(o2, val[a & 1] + twice(o2));
    val[2] = y2;
    val[5] = y1 + y2;
    const int32_t y3 = OperatorOutput(o3, val[(a >> 1) & 7] + twice(o3));
    val[3] = y3;
    val[6] = y1 + y3;
    val[7] = y2 + y3;
    int32_t y4;
    if ((regs[0x0F] & 0x80) && c == 7) {
      const ModelOp& op = ops[o4];
      const uint32_t am = (regs[0xA0 + o4] & 0x80) ? amc : 0;
      int32_t v = static_cast<int32_t>(std::min((op.att >> op.egShift) + am + op.tl8, 1023u) ^ 1023u) * 2;
      if (noiseState & 1) v = -v;
      y4 = v * 4;
    } else {
      y4 = OperatorOutput(o4, val[(a >> 4) & 7] + twice(o4));
    }
    int32_t sum = y4;
    if (a & 128) sum += y1;
    if (a & 256) sum += y2;
    if (a & 512) sum += y3;
    int32_t r = sum >= 0 ? (sum + 2) >> 2 : -((2 - sum) >> 2);
    r = std::clamp(r, -32768, 32767);
    if (capture) captured[c] = r;
    return r;
  }

  static int32_t Dac(int32_t v) {
    if (v < -32768) return -32768;
    if (v > 32767) return 32767;
    const uint32_t s = v >= 0 ? static_cast<uint32_t>(v) : ~static_cast<uint32_t>(v);
    int32_t m = 0;
    for (int32_t b = 31; b >= 0; --b) {
      if ((s >> b) & 1) {
        m = b;
        break;
      }
    }
    const int32_t clear = std::max(m - 8, 0);
    return static_cast<int32_t>(static_cast<uint32_t>(v) & ~((1u << clear) - 1u));
  }
};

// Both chips take the same calls.
struct Pair {
  TestChip chip;
  ModelChip model;

  void Reg(uint32_t index, uint8_t data) {
    if (index < 0x100) {
      chip.Reg(static_cast<uint8_t>(index), data);
    } else {
      chip.core.Write(static_cast<uint16_t>(index), data);
    }
    model.Write(index, data);
  }
  void Key(uint32_t c, uint32_t mask) {
    chip.core.KeyOnOff(c, mask);
    model.KeyOnOff(c, mask);
  }
  void Override(uint32_t lfo, bool on, uint8_t am, uint8_t pm) {
    chip.core.SetLfoPhase(lfo, on, am, pm);
    model.override[lfo] = {on, am, pm};
  }
  void Capture(bool on) {
    chip.core.SetCapture(on);
    model.capture = on;
  }
};

// A register value that keeps the sound audible most of the time: low total
// levels, fast attacks, and releases that reach the reverb state.
uint8_t ShiftAndReverb(uint8_t v) { return static_cast<uint8_t>((v % 4 == 0 ? v : v & 0x3F) | 0x24); }

uint8_t PlayableValue(std::mt19937& rng, uint32_t index) {
  const uint8_t v = static_cast<uint8_t>(rng());
  if (index >= 0x60 && index < 0x80) return static_cast<uint8_t>(v % 48);
  if (index >= 0x80 && index < 0xA0) return static_cast<uint8_t>((v & 0xE0) | (20 + v % 12));
  if (index >= 0xE0) return static_cast<uint8_t>((v & 0xF0) | (8 + (v & 7)));
  // EG shift and reverb rate: mostly no shift (an operator with a shift
  // never gets quiet enough to make its channel inactive).
  if (index >= 0xC0 && (v & 0x20)) return ShiftAndReverb(v);
  return v;
}

void ExpectSameState(const Pair& p, int scenario, int block) {
  const opz::Engine& e = p.chip.core.GetEngine();
  for (uint32_t n = 0; n < 32; ++n) {
    const opz::Operator& op = e.GetOperator(n);
    const ModelOp& m = p.model.ops[n];
    ASSERT_EQ(op.Phase(), m.phase) << "scenario " << scenario << " block " << block << " operator " << n;
    ASSERT_EQ(op.AttenuationInt(), m.att) << "scenario " << scenario << " block " << block << " operator " << n;
    ASSERT_EQ(op.Attenuation() >> 10, m.frac) << "scenario " << scenario << " block " << block << " operator " << n;
    ASSERT_EQ(op.State(), m.state) << "scenario " << scenario << " block " << block << " operator " << n;
  }
  for (uint32_t c = 0; c < 8; ++c) {
    ASSERT_EQ(e.GetChannel(c).FeedbackInput(), p.model.fb[c][2]) << "scenario " << scenario << " channel " << c;
    ASSERT_EQ(p.chip.core.CapturedOutput(c), p.model.captured[c]) << "scenario " << scenario << " channel " << c;
  }
  ASSERT_EQ(p.chip.core.LfoCounter(0), p.model.lfoCounter[0]);
  ASSERT_EQ(p.chip.core.LfoCounter(1), p.model.lfoCounter[1]);
  ASSERT_EQ(e.EnvelopeCounter(), p.model.envCounter);
  ASSERT_EQ(e.ActiveChannels(), p.model.active) << "scenario " << scenario << " block " << block;
}

TEST(OpzModel, CoreMatchesThePlainModelSampleForSample) {
  for (int scenario = 0; scenario < 24; ++scenario) {
    std::mt19937 rng(static_cast<uint32_t>(1000 + scenario));
    Pair p;
    // A playable start: every operator audible, random algorithms, pans,
    // key codes, waveforms, LFOs and noise.
    for (uint32_t index = 0x20; index < 0x100; ++index) p.Reg(index, PlayableValue(rng, index));
    for (uint32_t o = 0; o < 32; ++o) {
      p.Reg(0x40 + o, static_cast<uint8_t>(0x80 | (rng() & 0x7F)));
      p.Reg(0xC0 + o, ShiftAndReverb(static_cast<uint8_t>(rng())));
    }
    for (uint32_t c = 0; c < 8; ++c) p.Reg(0x38 + c, static_cast<uint8_t>(0x80 | (rng() & 0x73)));
    p.Reg(0x16, static_cast<uint8_t>(rng()));
    p.Reg(0x18, static_cast<uint8_t>(rng()));
    p.Reg(0x17, static_cast<uint8_t>(rng() & 0x7F));
    p.Reg(0x19, static_cast<uint8_t>(rng() & 0x7F));
    p.Reg(0x17, static_cast<uint8_t>(0x80 | (scenario % 3 == 0 ? 0 : rng())));
    p.Reg(0x19, static_cast<uint8_t>(0x80 | (scenario % 4 == 0 ? 0 : rng())));
    p.Reg(0x1B, static_cast<uint8_t>(rng() & 0x3F));
    p.Reg(0x0F, static_cast<uint8_t>(scenario % 2 == 0 ? (0x80 | (rng() & 31)) : 0));
    p.Capture(scenario % 3 == 1);
    for (uint32_t c = 0; c < 8; ++c) p.Key(c, rng() & 15);

    std::vector<int32_t> modelOut;
    for (int block = 0; block < 60; ++block) {
      // Some calls between blocks.
      const uint32_t calls = rng() % 4;
      for (uint32_t i = 0; i < calls; ++i) {
        switch (rng() % 8) {
          case 0:
          case 1: {
            const uint32_t index = 0x20 + rng() % 0xE0;
            p.Reg(index, PlayableValue(rng, index));
            break;
          }
          case 2:
            p.Reg(0x100 + rng() % 0x40, static_cast<uint8_t>(rng()));
            break;
          case 3:
            p.Reg(0x28 + rng() % 8, static_cast<uint8_t>(rng() & 0x7F));
            break;
          case 4:
          case 5:
            p.Key(rng() % 8, rng() % 3 == 0 ? 0 : rng() & 15);
            break;
          case 6: {
            const uint32_t c = rng() % 8;
            p.Key(c, 0);
            p.Key(c, 15);
            break;
          }
          default:
            p.Override(rng() & 1, (rng() & 3) != 0, static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()));
            break;
        }
      }
      // Mostly short blocks; now and then a long one, past the periodic
      // sweep and deep into the releases.
      const bool longBlock = block % 15 == 14;
      if (longBlock) {
        // Let some channels fade out completely (inactive channels).
        for (uint32_t c = 0; c < 8; ++c) {
          if (rng() & 1) p.Key(c, 0);
        }
      }
      const uint32_t count = longBlock ? 9000 : 1 + rng() % 300;
      const std::vector<int32_t> out = p.chip.Render(count);
      modelOut.resize(2 * count);
      for (uint32_t s = 0; s < count; ++s) p.model.Sample(modelOut[2 * s], modelOut[2 * s + 1]);
      for (uint32_t s = 0; s < 2 * count; ++s) {
        ASSERT_EQ(out[s], modelOut[s]) << "scenario " << scenario << " block " << block << " sample " << s / 2
                                       << (s % 2 == 0 ? " left" : " right");
      }
      ExpectSameState(p, scenario, block);
      if (block == 30) {
        p.chip.core.Reset();
        p.model.Reset();
        for (uint32_t index = 0x20; index < 0x100; ++index) p.Reg(index, PlayableValue(rng, index));
        for (uint32_t c = 0; c < 8; ++c) p.Key(c, 15);
      }
    }
  }
}

// Writes between blocks to every kind of register an operator's cached data
// follows (its channel's pitch and LFO sensitivities, its own fields, the PM
// depths shared by all channels, fixed frequency, waveform, EG shift) sound
// from the next sample on, as do writes that switch PM off and on again
// and writes of the value a register already holds.
TEST(OpzModel, WritesBetweenBlocksReachTheOperators) {
  struct Write {
    uint32_t index;
    uint8_t data;
  };
  constexpr Write kWrites[] = {
      {0x19, 0x80 | 90}, {0x38 + 3, 0x80 | 0x70}, {0x17, 0x80 | 70}, {0x38 + 5, 0x50}, {0x28 + 2, 0x3A},
      {0x30 + 6, 0xA1},  {0x40 + 9, 0x80 | 0x50}, {0xC0 + 17, 0x60}, {0x80 + 26, 0x3F}, {0x60 + 12, 30},
      {0xE0 + 7, 0x1F},  {0x40 + 20, 0x35},       {0x19, 0x80},      {0x17, 0x80},      {0x38 + 3, 0x80},
      {0x28 + 2, 0x3A},  {0x19, 0x80 | 40},       {0xA0 + 1, 0x85},  {0x38 + 1, 0x72},  {0x17, 0x80 | 5},
  };
  std::mt19937 rng(77);
  Pair p;
  for (uint32_t index = 0x20; index < 0x100; ++index) p.Reg(index, PlayableValue(rng, index));
  for (uint32_t o = 0; o < 32; ++o) p.Reg(0xC0 + o, static_cast<uint8_t>(rng() & 0xDF));
  for (uint32_t c = 0; c < 8; ++c) p.Reg(0x38 + c, 0);
  p.Reg(0x18, 0xC3);
  p.Reg(0x16, 0xB5);
  p.Reg(0x1B, 0x09);
  for (uint32_t c = 0; c < 8; ++c) p.Key(c, 15);
  std::vector<int32_t> modelOut;
  int block = 0;
  for (const Write& w : kWrites) {
    p.Reg(w.index, w.data);
    const uint32_t count = 300 + rng() % 1200;
    const std::vector<int32_t> out = p.chip.Render(count);
    modelOut.resize(2 * count);
    for (uint32_t s = 0; s < count; ++s) p.model.Sample(modelOut[2 * s], modelOut[2 * s + 1]);
    for (uint32_t s = 0; s < 2 * count; ++s) {
      ASSERT_EQ(out[s], modelOut[s]) << "write " << block << " sample " << s / 2;
    }
    ExpectSameState(p, 0, block++);
  }
}

// A chip whose every channel has faded out completely skips its silent
// samples; LFOs, noise, phases, envelope counters and the feedback history
// must still come out as if every sample had been computed, and the next
// notes must sound the same. Covers plain phases, phases that follow the LFO
// PM, fixed-frequency operators, and noise clocked at every step or slower.
// In the last scenarios O2 and O3 of channels 0-6 have EG shift and only O4
// is a carrier:
// those modulators never pass the audible range, so their channels stay
// active, but with O4 and O1 past it nothing is heard and O1 puts out 0,
// and the chip skips its silence all the same.
TEST(OpzModel, SkippedSilenceMatchesThePlainModel) {
  for (int scenario = 0; scenario < 20; ++scenario) {
    std::mt19937 rng(static_cast<uint32_t>(5000 + scenario));
    const bool shiftedModulators = scenario >= 16;
    Pair p;
    for (uint32_t index = 0x20; index < 0x100; ++index) p.Reg(index, PlayableValue(rng, index));
    if (shiftedModulators) {
      for (uint32_t c = 0; c < 8; ++c) p.Reg(0x20 + c, static_cast<uint8_t>((rng() & 0xF8) | (rng() & 3)));
    }
    for (uint32_t o = 0; o < 32; ++o) {
      // No EG shift (a shifted operator never falls silent) but on O2 and O3
      // where asked (slots 2 and 1; not on channel 7, whose noise follows
      // O4's level), and the release rate for the reverb state too, so the
      // attenuation soon runs to its end.
      const bool shifted = shiftedModulators && o >= 8 && o < 24 && o % 8 != 7;
      p.Reg(0xC0 + o, static_cast<uint8_t>(shifted ? 0x20 | (static_cast<uint8_t>(1 + rng() % 3) << 6) : 0x20));
      // Fast releases; fixed frequency on some operators in some scenarios.
      p.Reg(0xE0 + o, static_cast<uint8_t>((rng() & 0xF0) | 15));
      const uint8_t r80 = static_cast<uint8_t>((rng() & 0xC0) | 31);
      p.Reg(0x80 + o, static_cast<uint8_t>(scenario % 4 == 3 && (rng() & 3) == 0 ? r80 | 0x20 : r80));
    }
    // LFO 1 PM sensitivity on every channel in half the scenarios.
    for (uint32_t c = 0; c < 8; ++c) {
      p.Reg(0x38 + c, static_cast<uint8_t>(scenario % 2 == 1 ? 0x70 | (rng() & 3) : rng() & 3));
    }
    p.Reg(0x16, static_cast<uint8_t>(rng()));
    p.Reg(0x18, static_cast<uint8_t>(scenario % 3 == 0 ? rng() & 0x3F : rng()));
    p.Reg(0x17, static_cast<uint8_t>(rng() & 0x7F));
    p.Reg(0x19, static_cast<uint8_t>(rng() & 0x7F));
    p.Reg(0x19, static_cast<uint8_t>(0x80 | rng()));
    p.Reg(0x1B, static_cast<uint8_t>(rng() & 0x0F));
    p.Reg(0x0F, static_cast<uint8_t>(0x80 | (scenario % 4 < 2 ? 0 : rng() & 31)));
    p.Capture(scenario % 3 == 1);

    std::vector<int32_t> modelOut;
    const auto renderBoth = [&](uint32_t count, int phase) {
      const std::vector<int32_t> out = p.chip.Render(count);
      modelOut.resize(2 * count);
      for (uint32_t s = 0; s < count; ++s) p.model.Sample(modelOut[2 * s], modelOut[2 * s + 1]);
      for (uint32_t s = 0; s < 2 * count; ++s) {
        ASSERT_EQ(out[s], modelOut[s]) << "scenario " << scenario << " phase " << phase << " sample " << s / 2;
      }
    };
    for (int round = 0; round < 2; ++round) {
      for (uint32_t c = 0; c < 8; ++c) p.Key(c, 15);
      renderBoth(1500, 0);
      for (uint32_t c = 0; c < 8; ++c) p.Key(c, 0);
      // Long silence in uneven pieces: skipped where the chip allows it,
      // rendered where it does not.
      uint32_t skipped = 0;
      for (int piece = 0; piece < 40; ++piece) {
        const uint32_t count = 1 + rng() % 2000;
        const uint32_t n = p.chip.core.SkipSilence(count);
        ASSERT_LE(n, count);
        for (uint32_t s = 0; s < n; ++s) {
          int32_t l = 0;
          int32_t r = 0;
          p.model.Sample(l, r);
          ASSERT_EQ(l, 0) << "scenario " << scenario << " skipped sample " << s;
          ASSERT_EQ(r, 0) << "scenario " << scenario << " skipped sample " << s;
        }
        skipped += n;
        if (n < count) renderBoth(count - n, 1);
        ExpectSameState(p, scenario, piece);
      }
      EXPECT_GT(skipped, 20000u) << "scenario " << scenario << ": the silence was not skipped";
      // New notes after the silence.
      renderBoth(700, 2);
      ExpectSameState(p, scenario, 100 + round);
    }
  }
}

// Chips with few channels sounding compute those alone, channel by channel,
// and move the silent channels' phases and feedback history on in one step.
// Channels fade out to silence while others play, stay silent for long
// stretches (past the periodic sweep), and are keyed again, with feedback,
// noise on channel 7, LFO PM on some channels and fixed frequency on some
// operators, and in the last scenarios an LFO that holds still (no depth,
// no noise: the clocks between envelope steps have nothing to do); with
// every limit (0: never channel by channel, 8: always, and the path's own)
// the samples, the phases, the envelopes and the feedback history must be
// the plain model's.
TEST(OpzModel, SilentChannelsLeftOutMatchThePlainModel) {
  struct LimitRestore {
    ~LimitRestore() { opz::SelectSoundingChannelLimit(9); }
  } restore;
  for (const uint32_t limit : {0u, 2u, 8u, 9u}) {
    opz::SelectSoundingChannelLimit(limit);
    for (int scenario = 0; scenario < 8; ++scenario) {
      std::mt19937 rng(static_cast<uint32_t>(9100 + scenario));
      const bool steadyLfo = scenario >= 6;
      Pair p;
      for (uint32_t index = 0x20; index < 0x100; ++index) p.Reg(index, PlayableValue(rng, index));
      for (uint32_t o = 0; o < 32; ++o) {
        p.Reg(0xC0 + o, 0x20);  // no EG shift: a released channel falls silent
        p.Reg(0xE0 + o, static_cast<uint8_t>((rng() & 0xF0) | 12 | (rng() & 3)));
        const uint8_t r80 = static_cast<uint8_t>((rng() & 0xC0) | 31);
        p.Reg(0x80 + o, static_cast<uint8_t>(scenario % 3 == 2 && (rng() & 3) == 0 ? r80 | 0x20 : r80));
      }
      for (uint32_t c = 0; c < 8; ++c) {
        p.Reg(0x20 + c, static_cast<uint8_t>(0xC0 | (rng() & 0x3F)));  // feedback on most channels
        p.Reg(0x38 + c, static_cast<uint8_t>(c % 3 == 0 ? 0x50 | (rng() & 3) : rng() & 3));
      }
      p.Reg(0x18, static_cast<uint8_t>(rng()));
      p.Reg(0x19, static_cast<uint8_t>(0x80 | (scenario % 2 == 0 ? 60 : 0)));
      p.Reg(0x19, static_cast<uint8_t>(rng() & 0x7F));
      p.Reg(0x0F, static_cast<uint8_t>(scenario % 2 == 1 && !steadyLfo ? 0x80 | (rng() & 31) : 0));
      if (steadyLfo) {
        p.Reg(0x19, 0x80);  // PM depth 0
        p.Reg(0x19, 0x00);  // AM depth 0
      }
      p.Capture(scenario % 3 == 1);
      std::vector<int32_t> modelOut;
      const auto renderBoth = [&](uint32_t count, int step) {
        const std::vector<int32_t> out = p.chip.Render(count);
        modelOut.resize(2 * count);
        for (uint32_t s = 0; s < count; ++s) p.model.Sample(modelOut[2 * s], modelOut[2 * s + 1]);
        for (uint32_t s = 0; s < 2 * count; ++s) {
          ASSERT_EQ(out[s], modelOut[s]) << "limit " << limit << " scenario " << scenario << " step " << step
                                         << " sample " << s / 2;
        }
        ExpectSameState(p, scenario, step);
        const opz::Engine& e = p.chip.core.GetEngine();
        for (uint32_t c = 0; c < 8; ++c) {
          ASSERT_EQ(e.GetChannel(c).FeedbackHistory(0), p.model.fb[c][0]) << "limit " << limit << " channel " << c;
          ASSERT_EQ(e.GetChannel(c).FeedbackHistory(1), p.model.fb[c][1]) << "limit " << limit << " channel " << c;
        }
      };
      for (uint32_t c = 0; c < 8; ++c) p.Key(c, 15);
      renderBoth(800, 0);
      uint32_t silentSeen = 0;
      for (int step = 1; step < 40; ++step) {
        // Release most channels, keep one or two sounding, and now and then
        // key a silent one again (a fresh attack from phase 0) or write a
        // register between calls.
        const uint32_t keep = rng() % 8;
        for (uint32_t c = 0; c < 8; ++c) {
          if (c != keep && (rng() % 4) != 0) p.Key(c, 0);
        }
        if (step % 3 == 0) p.Key(rng() % 8, 15);
        if (step % 5 == 0) p.Reg(0x28 + rng() % 8, static_cast<uint8_t>(rng() & 0x7F));
        if (step % 7 == 0) p.Reg(0x20 + rng() % 8, static_cast<uint8_t>(0xC0 | (rng() & 0x3F)));
        // Uneven calls: 1 to 3 samples (inside the wavefront), short ones,
        // and long ones past the periodic sweep.
        const uint32_t count = step % 4 == 0 ? 1 + rng() % 3 : step % 4 == 1 ? 5000 + rng() % 4000 : 1 + rng() % 600;
        renderBoth(count, step);
        silentSeen |= ~p.chip.core.GetEngine().ActiveChannels() & 0xFF;
      }
      EXPECT_NE(silentSeen, 0u) << "scenario " << scenario << ": no channel fell silent";
    }
  }
}

}  // namespace
}  // namespace qrvn::opz_test
