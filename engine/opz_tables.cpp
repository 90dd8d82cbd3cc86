/*
 * Supplies the lookup data behind phase steps, detune, envelope increments, waveforms and gains.
 * The phase and increment tables are built at compile time from compact digits and nibble
 * patterns, and static asserts check the phase sums. Waveforms and gains come from run-time sin
 * and exp2 calls, so BuildTables fills them on the first GetOpzTables call and later calls return
 * the same object. DetuneOffset and EnvelopeIncrement mask their arguments, so no input reads
 * outside their tables.
 */
#include "engine/opz_tables.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace qrvn::opz {
namespace {

// Each entry of the phase table is the previous one plus 32 x the digit.
constexpr const char kPhaseDigits[] =
    "1111111211121112111111121112111211111112111211121112111211121112"
    "1112111211121112111211121112111211121112121112121112111211121113"
    "1112111212111212111211121211121311121212111212121112121211121212"
    "1112121211121212111212121112121311121212121211131112121212121114"
    "1112121212121113121212121212121312121212121212121212121212121213"
    "1212121221212122121212122121212312122122121221221212212212122122"
    "1212212212122123121221222122121312122122212212131222122212221222"
    "1222122212221223122212221222122212221222221222131222221312222213"
    "1222221312222213122222131222221312222213221312231222221322131224"
    "1222221322131223222131322221313322213132222131322221313222213134"
    "2221313222213133222131322221313422213132222331332221313222233133"
    "222131322223313422213132222331342221313222233135222131322223313";

constexpr std::array<uint32_t, kPhaseTableSize> BuildPhaseTable() {
  std::array<uint32_t, kPhaseTableSize> t{};
  t[0] = 41568;
  for (uint32_t i = 1; i < kPhaseTableSize; ++i) {
    // A running sum, so one changed digit moves every later entry. The first digit is 1, giving
    // t[1] = 41568 + 32 = 41600.
    t[i] = t[i - 1] + 32u * static_cast<uint32_t>(kPhaseDigits[i - 1] - '0');
  }
  return t;
}

// The string's terminating NUL is the 768th byte; entry 0 is the seed and uses no digit.
static_assert(sizeof(kPhaseDigits) == kPhaseTableSize, "767 digits");

// Detune-1 magnitudes 1..3 by 5-bit key code.
constexpr uint8_t kDetuneTable[32][3] = {
    {0, 1, 2}, {0, 1, 2}, {0, 1, 2},   {0, 1, 2},   {1, 2, 2},   {1, 2, 3},   {1, 2, 3},   {1, 2, 3},
    {1, 2, 4}, {1, 3, 4}, {1, 3, 4},   {1, 3, 5},   {2, 4, 5},   {2, 4, 6},   {2, 4, 6},   {2, 5, 7},
    {2, 5, 8}, {3, 6, 8}, {3, 6, 9},   {3, 7, 10},  {4, 8, 11},  {4, 8, 12},  {4, 9, 13},  {5, 10, 14},
    {5, 11, 16}, {6, 12, 17}, {6, 13, 19}, {7, 14, 20}, {8, 16, 22}, {8, 16, 22}, {8, 16, 22}, {8, 16, 22},
};

constexpr std::array<uint32_t, 64> BuildIncrementTable() {
  std::array<uint32_t, 64> t{};
  t[0] = t[1] = 0x00000000u;
  for (int r = 2; r <= 5; ++r) t[r] = 0x10101010u;
  t[6] = t[7] = 0x11101110u;
  constexpr uint32_t kCycle[4] = {0x10101010u, 0x10111010u, 0x11101110u, 0x11111110u};
  // These four rows hold 4, 5, 6 and 7 ones over eight phases, so rates 8 and 44 read alike here.
  for (int r = 8; r <= 47; ++r) t[r] = kCycle[r % 4];
  t[48] = 0x11111111u;
  t[49] = 0x21112111u;
  t[50] = 0x21212121u;
  t[51] = 0x22212221u;
  t[52] = 0x22222222u;
  t[53] = 0x42224222u;
  t[54] = 0x42424242u;
  t[55] = 0x44424442u;
  t[56] = 0x44444444u;
  t[57] = 0x84448444u;
  t[58] = 0x84848484u;
  t[59] = 0x88848884u;
  for (int r = 60; r <= 63; ++r) t[r] = 0x88888888u;
  return t;
}

constexpr std::array<uint32_t, 64> kIncrementTable = BuildIncrementTable();

void BuildTables(OpzTables& t) {
  const double kPi = 3.14159265358979323846;
  const double f = std::sin(0.0007669903939428206);
  // Squares but keeps the sign, with a magnitude of at least f: at i = 0 the square of s is about
  // 1.5e-7, so f, about 0.00077, is stored.
  auto sq = [f](double x) {
    const double m = std::max(f, x * x);
    return x < 0.0 ? -m : m;
  };
  float* w[kWaveformCount];
  for (uint32_t k = 0; k < kWaveformCount; ++k) w[k] = t.data.data() + k * kWaveformLength;
  for (uint32_t i = 0; i < kWaveformLength; ++i) {
    // The half-step offset keeps samples off the zero crossings.
    const double s = std::sin((i + 0.5) * 2.0 * kPi / 8192.0);
    const double d = std::sin((((2 * i) % 8192) + 0.5) * 2.0 * kPi / 8192.0);
    // Wrapping at 4096 repeats the positive half cycle: i = 3000 reads position 1904 here, but
    // 6000, in the negative half, for d.
    const double h = std::sin((((2 * i) % 4096) + 0.5) * 2.0 * kPi / 8192.0);
    w[0][i] = static_cast<float>(s);
    w[1][i] = static_cast<float>(sq(s));
    if (i < 4096) {
      w[2][i] = static_cast<float>(s);
      w[3][i] = static_cast<float>(sq(s));
      w[4][i] = static_cast<float>(d);
      w[5][i] = static_cast<float>(sq(d));
      w[6][i] = static_cast<float>(h);
      w[7][i] = static_cast<float>(sq(h));
    } else {
      // The idle half holds f rather than 0, so no waveform entry is zero.
      for (uint32_t k = 2; k < kWaveformCount; ++k) w[k][i] = static_cast<float>(f);
    }
  }
  float* gain = t.data.data() + kWaveformCount * kWaveformLength;
  for (uint32_t j = 0; j < kGainLength; ++j) {
    // Gain halves every 256 entries: j = 255 gives 0.5, and the last audible entry, 3327, gives 2
    // to the power -13.
    gain[j] = j < kGainSilent ? static_cast<float>(std::exp2(-(static_cast<double>(j) + 1.0) / 256.0)) : 0.0f;
  }
}

}  // namespace

constexpr std::array<uint32_t, kPhaseTableSize> kPhaseTableValue = BuildPhaseTable();
// The ends must agree with the out-of-range steps in the header: 41568 >> 7 is 324, and 82976 is
// used as it stands.
static_assert(kPhaseTableValue[0] == 41568 && kPhaseTableValue[767] == 82976, "phase table ends");
static_assert(kPhaseTableValue[704] == 78464, "phase table semitone 11");

// Constant-initialised, so it is ready before any dynamic initialiser runs.
const std::array<uint32_t, kPhaseTableSize> kPhaseTable = kPhaseTableValue;

const OpzTables& GetOpzTables() {
  // Function-local static: built once, thread-safe, never freed before exit.
  static const std::unique_ptr<OpzTables> tables = [] {
    auto t = std::make_unique<OpzTables>();
    BuildTables(*t);
    return t;
  }();
  return *tables;
}

int32_t DetuneOffset(uint32_t keyCode5, uint32_t magnitude) {
  magnitude &= 3;
  // Magnitude 0 has no column, so it must leave before the subtraction below. The result is
  // unsigned in effect; CacheOperatorData applies the sign.
  if (magnitude == 0) return 0;
  return kDetuneTable[keyCode5 & 31][magnitude - 1];
}

uint32_t EnvelopeIncrement(uint32_t rate, uint32_t phase) {
  // Phase 0 is the lowest nibble: rate 49 (0x21112111) gives 1 at phase 0 and 2 at phase 3.
  return (kIncrementTable[rate & 63] >> (4 * (phase & 7))) & 15;
}

}  // namespace qrvn::opz
