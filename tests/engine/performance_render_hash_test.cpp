// Golden hashes of the Performance engine's output. Its render loop is tuned
// for speed; every such change must leave the output bit-identical, so these
// tests pin a 64-bit FNV-1a hash of long renders in awkward chunk sizes that
// exercise the per-part paths: per-channel pan gains on one to four chips,
// output assigns and solo, chip LFOs, own LFOs in software, vibrato, the pan
// effect's levels, delay repeats, strummed chords, portamento, controllers
// and notes played and released while rendering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/performance_engine.h"
#include "performance_engine_test_support.h"
#include "render_hash.h"

namespace qrvn {
namespace {

// The hash of total samples rendered in awkward chunks, calling
// event(chunkNumber) before each chunk.
template <typename Event>
uint64_t HashRender(PerformanceEngine& e, int total, Event event) {
  const testing::HashedRender r = testing::HashChunkedRender(e, total, [&](int chunk, int /*done*/) { event(chunk); });
  // A silent side would pin nothing useful.
  EXPECT_GT(r.peakLeft, 0.01);
  EXPECT_GT(r.peakRight, 0.01);
  return r.hash;
}

VoiceParams ModulatedVoice(int algorithm, int feedback) {
  VoiceParams v = testing::LfoVoice(algorithm);
  v[kVpFeedback] = feedback;
  for (int op = 1; op <= 4; ++op) {
    v.Op(op, kOpAmplitudeModEnable) = op % 2;
    v.Op(op, kOpFrequency) = 3 + op;
    v.Op(op, kOpReleaseRate) = 6 + op;
  }
  return v;
}

// Six parts over two chips: chip LFOs, an own LFO in software, vibrato,
// portamento, every output assign and pans on both sides of the middle.
std::unique_ptr<PerformanceEngine> MixedEngine(int effect) {
  PerformanceRecord r = testing::MakeRecord({3, 3, 2, 3, 3, 2});
  r.multiTimbral = true;
  for (std::size_t p = 0; p < 6; ++p) {
    r.voices[p] = ModulatedVoice(static_cast<int>(p + 2) % 8, static_cast<int>(p) % 8);
    r.pced.parts[p].receiveChannel = static_cast<uint8_t>(p < 3 ? 0 : 1);
    r.pced.parts[p].lfoSelect = static_cast<uint8_t>(p < 2 ? p + 1 : 3);
    r.pans[p] = static_cast<int8_t>(-90 + 35 * static_cast<int>(p));
    r.pced.parts[p].output = static_cast<uint8_t>(1 + p % 3);
  }
  r.voices[1][kVpLfoWave] = 3;
  r.voices[3][kVpLfoSync] = 1;
  r.voices[3][kVpPortamentoTime] = 45;
  r.voices[4][kVpPolyMono] = 1;
  r.voices[4][kVpPortamentoTime] = 30;
  r.voices[4][kVpPortamentoMode] = 1;
  r.lfoOwn[2] = true;
  testing::SetEffect(r, effect, {1, 6, 29, 70, {24, 28, 31}});
  auto e = testing::LoadedEngine(r);
  EXPECT_NE(e, nullptr);
  return e;
}

// Notes on both MIDI channels, a pedal, pitch bend, pan moves, a solo, and
// at last all notes off.
void PlayMixed(PerformanceEngine& e, int chunk) {
  switch (chunk) {
    case 0:
      e.NoteOn(0, 60, 110);
      e.NoteOn(0, 64, 90);
      e.NoteOn(1, 48, 100);
      break;
    case 5:
      e.NoteOn(1, 55, 70);
      e.HandleMidi(0xE0, 0, 90);
      break;
    case 12:
      e.HandleMidi(0xB0, 64, 127);
      e.NoteOff(0, 64);
      e.NoteOn(0, 71, 127);
      break;
    case 20:
      e.HandleMidi(0xB1, 10, 20);
      e.NoteOff(1, 48);
      e.SetSoloPart(3);
      break;
    case 27:
      e.SetSoloPart(-1);
      e.HandleMidi(0xB0, 64, 0);
      e.NoteOn(0, 67, 40);
      break;
    case 36:
      e.NoteOff(0, 60);
      e.NoteOff(1, 55);
      e.HandleMidi(0xB0, 1, 100);
      break;
    case 45:
      // Everything released: the tails end and the chips fall silent.
      e.HandleMidi(0xB0, 123, 0);
      e.HandleMidi(0xB1, 123, 0);
      break;
    default:
      break;
  }
}

// The benchmark's load: eight parts of four voices on four chips, all held.
std::unique_ptr<PerformanceEngine> FullEngine() {
  PerformanceRecord r;
  for (std::size_t p = 0; p < kPerformancePartCount; ++p) {
    r.pced.parts[p].maxNotes = 4;
    r.pced.parts[p].receiveChannel = static_cast<uint8_t>(p);
    r.pced.parts[p].lfoSelect = static_cast<uint8_t>(p < 2 ? p + 1 : 3);
    r.voices[p] = ModulatedVoice(4, 4);
    r.pans[p] = static_cast<int8_t>(-70 + 20 * static_cast<int>(p));
  }
  auto e = testing::LoadedEngine(r);
  EXPECT_NE(e, nullptr);
  if (e == nullptr) return e;
  for (int p = 0; p < kPerformancePartCount; ++p) {
    for (int k = 0; k < 4; ++k) e->NoteOn(p, 36 + 4 * p + k, 100);
  }
  return e;
}

TEST(PerformanceRenderHash, MixedPartsUnderEveryEffect) {
  constexpr int kTotal = 90000;
  const struct {
    int effect;
    uint64_t hash;
  } cases[] = {
      {0, 0xAF4D55A2E60B0791ull},
      {1, 0x8977C049DB2F771Cull},
      {2, 0xC9B99A2F4C6441B3ull},
      {3, 0x5F909F99E72594B4ull},
  };
  for (const auto& c : cases) {
    auto e = MixedEngine(c.effect);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(HashRender(*e, kTotal, [&](int chunk) { PlayMixed(*e, chunk); }), c.hash) << "effect " << c.effect;
  }
}

TEST(PerformanceRenderHash, ThirtyTwoVoicesOnFourChips) {
  auto e = FullEngine();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(HashRender(*e, 40000, [](int) {}), 0x84A40C9612BA73FBull);
}

}  // namespace
}  // namespace qrvn
