#pragma once

// OpzChipBank: the four chips an engine owns, of which the first 1..4 are
// active (8 voices per chip). VoiceSlot is one voice of an engine (32 per
// engine: voice k on chip k / 8, channel k mod 8) and AllocateVoice picks the
// voice for a new note. Audio thread only; rendering allocates nothing.

#include <array>
#include <cstdint>

#include "engine/opz_chip.h"

namespace qrvn {

inline constexpr int32_t kMaxChips = 4;
inline constexpr int32_t kVoicesPerChip = 8;
inline constexpr int32_t kMaxVoices = kMaxChips * kVoicesPerChip;

class OpzChipBank {
public:
  static constexpr int32_t kScratchSize = 256;
  // Samples per chunk of Render: at least one control tick of the engines
  // (kControlTick, 584), so that a render between two ticks is one chunk.
  // Each chunk pays the silent chips' upkeep and the busy ones' wavefront
  // start and finish once.
  static constexpr int32_t kRenderChunk = 640;

  OpzChipBank() = default;
  OpzChipBank(const OpzChipBank&) = delete;
  OpzChipBank& operator=(const OpzChipBank&) = delete;

  OpzChip& Chip(int32_t index) { return mChips[static_cast<std::size_t>(index & 3)]; }
  const OpzChip& Chip(int32_t index) const { return mChips[static_cast<std::size_t>(index & 3)]; }

  int32_t ActiveChipCount() const { return mActiveChips; }
  // Limited to 1..4.
  void SetActiveChipCount(int32_t count);
  // Bits of the voices on the active chips.
  uint32_t ActiveVoiceMask() const;
  // Every active chip at rest; the clocks of every chip re-anchored.
  bool AtRest() const;
  void ReAnchorClocks();

  // Renders every active chip and writes their sum to left/right (chip 0
  // first, then the others added in order): the same samples as chip 0's
  // Render followed by MixExtraChips(..., false), but the chips that have
  // something to compute are computed side by side.
  void Render(float* left, float* right, int32_t count);
  // LFO positions every active chip sets at their samples (ascending `at`,
  // counted from the next render on) while it renders, however the render
  // is cut (see opz::Engine::SetLfoSteps): the same samples as rendering up
  // to each step's sample, setting it, and rendering on. FinishLfoSteps
  // after the renders sets any not reached and forgets the list.
  void SetLfoSteps(const opz::LfoPhaseStep* steps, uint32_t stepCount);
  void FinishLfoSteps();

  // Renders chips 1..count-1 and adds them to left/right; the caller renders
  // chip 0 into left/right first. The chips are summed unscaled.
  void MixExtraChips(float* left, float* right, int32_t count, bool panned);

  // A register on every active chip, chip 0 first.
  void WriteRegisterAll(uint8_t reg, uint8_t value);
  // Operator register of every voice of the 32-bit mask (limited to the
  // active chips).
  void WriteOperatorVoices(uint32_t voiceMask, int32_t op, uint8_t base, uint8_t value);
  // Channel register of every voice of the mask.
  void WriteChannelVoices(uint32_t voiceMask, uint8_t base, uint8_t value);

private:
  std::array<OpzChip, kMaxChips> mChips;
  int32_t mActiveChips = 1;
  std::array<float, kScratchSize> mScratchLeft{};
  std::array<float, kScratchSize> mScratchRight{};
  // Each chip's (left, right) samples of one Render chunk.
  std::array<std::array<int32_t, 2 * kRenderChunk>, kMaxChips> mScratchChip{};
  // Each chip's per-channel captures of one panned block.
  std::array<std::array<int32_t, 8 * OpzChip::kPannedBlock>, kMaxChips> mPannedChannels{};
  void MixExtraChipsPanned(float* left, float* right, int32_t count);
};

struct VoiceSlot {
  int32_t note = -1;       // note that started the voice, -1 when free
  int32_t key = 60;        // incoming key
  int32_t velocity = 100;  // 0..127
  uint8_t gate = 0;        // key held
  uint8_t sustained = 0;   // released while the sustain pedal holds it
  uint8_t started = 0;     // has played since the last engine reset
  uint64_t age = 0;        // note counter at the last note-on; 0 = never
  double currentPitch = 60.0;  // semitones, 60 = middle C
  double targetPitch = 60.0;

  bool Busy() const { return gate != 0 || sustained != 0; }
};

// The voice (0..31) for a new note among the candidates of the mask: the
// oldest idle candidate, else the oldest busy one (stealing); -1 without
// candidates. Equal ages go to the lower index.
int32_t AllocateVoice(const VoiceSlot* slots, uint32_t candidateMask);

}  // namespace qrvn
