#pragma once

// ChipRateResampler: brings chip-rate audio (55930.390625 Hz) to the host rate
// with a 96-tap Kaiser-windowed sinc, linearly interpolated between 129
// precomputed phases, behind a stereo input FIFO. The read position is kept
// exactly, as a whole FIFO index and a fraction counted in integers (the step
// is the exact ratio of the two rates when the host rate is a whole number of
// Hz), so that where each output reads depends only on how many outputs came
// before it, never on how the host split them into blocks. Prepare sizes everything;
// Reset, GetInputFramesNeeded and Process run on the audio thread and never
// allocate or lock.

#include <cstdint>
#include <memory>
#include <vector>

namespace qrvn {

class ChipRateResampler {
public:
  static constexpr double kChipRate = 55930.390625;  // 3.579545 MHz / 64
  static constexpr int32_t kTaps = 96;
  static constexpr int32_t kPhases = 128;             // table holds kPhases + 1 rows
  static constexpr int32_t kHistory = 47;
  // A table row: the 96 taps of one phase, then their differences to the
  // next phase's.
  static constexpr int32_t kRowFloats = 2 * kTaps;             // samples kept before the read position
  static constexpr int32_t kDefaultBlockSize = 512;
  static constexpr double kDefaultHostRate = 48000.0;

  ChipRateResampler();

  // A rate that is not a finite number above 0 becomes 48000, a block size <= 0
  // becomes 512. Builds the filter table and sizes both FIFOs for one block.
  // Allocates: not for the audio path.
  void Prepare(double hostRate, int32_t blockSize);

  // Zeroes both FIFOs (size kept); fill 95, read position 47.
  void Reset();

  // Latency in host samples: 48 / ratio.
  double GetLatency() const;

  // Chip samples to render so that n host samples can be produced (0 for n <= 0).
  int32_t GetInputFramesNeeded(int32_t n) const;

  // Appends up to inputCount chip samples of each channel and produces outputCount
  // host samples. Returns how many input samples were taken: never more than the
  // FIFO's free space (the rest is not written anywhere, so callers must keep
  // host blocks within the prepared block size, splitting larger ones). With an
  // outputCount below 1 nothing happens at all and 0 is returned.
  int32_t Process(const float* leftIn, const float* rightIn, int32_t inputCount, float* leftOut,
                  float* rightOut, int32_t outputCount);

  double GetHostRate() const { return mHostRate; }
  double GetRatio() const { return mRatio; }
  int32_t GetBlockSize() const { return mBlockSize; }
  int32_t GetFifoSize() const { return static_cast<int32_t>(mFifoL.size()); }
  int32_t GetFifoFill() const { return mFill; }
  double GetReadPosition() const {
    return static_cast<double>(mReadIndex) + static_cast<double>(mReadFraction) / static_cast<double>(mDenominator);
  }
  // Tap j (0..95) of phase i (0..128).
  float GetTap(int32_t phase, int32_t tap) const {
    return Table()[phase * kRowFloats + tap];
  }

  // One host rate's filter table: (kPhases + 1) rows of kRowFloats.
  struct PhaseTable;

private:
  // Output samples from the FIFO as it stands, advancing the read position.
  void ProduceOutput(float* leftOut, float* rightOut, int32_t outputCount);

  double mHostRate = kDefaultHostRate;
  double mRatio = 1.0;  // chip samples per host sample
  // The step per output: mStepIndex + mStepFraction / mDenominator chip
  // samples (mStepFraction < mDenominator <= 2^32).
  int64_t mStepIndex = 1;
  int64_t mStepFraction = 0;
  int64_t mDenominator = 1;
  int32_t mBlockSize = kDefaultBlockSize;
  // The table depends on the rate alone and is only read once built, so
  // every instance prepared at one rate shares one: an instance's start
  // does not pay for building it again, and instances playing side by side
  // read the same cache lines. Rows start on a 64-byte boundary (a cache
  // line), so that no vector load of a row straddles two lines.
  const float* Table() const { return mTableRows; }
  std::shared_ptr<const PhaseTable> mTable;
  const float* mTableRows = nullptr;
  std::vector<float> mFifoL;
  std::vector<float> mFifoR;
  int32_t mFill = 0;
  // The read position in FIFO samples: mReadIndex + mReadFraction / mDenominator.
  int64_t mReadIndex = 0;
  int64_t mReadFraction = 0;
  // FIFO index of the last sample that is not 0 in either channel (-1: none),
  // so that windows of pure silence are not summed.
  int32_t mLastNonZero = -1;
  // FIFO index of the last sample where the two channels differ (-1:
  // none), so that a window the same on both sides is summed once.
  int32_t mLastDifferent = -1;
};

}  // namespace qrvn
