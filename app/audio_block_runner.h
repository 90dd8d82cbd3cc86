#pragma once
// The audio side of the standalone program: each device callback is cut
// into the plug-in's 64-sample blocks. A block is rendered into a buffer of
// its own and copied out, so a device buffer that is not a multiple of 64
// (32, 96, 192 frames) carries the rest of a block over into the next
// callback and no block is ever written past the end of a device buffer.
// The first callback of a stream fades in; a fade-out request fades the
// next callback out, after which every callback writes silence.
//
// Process runs on the device's thread and never locks, allocates or logs;
// the flags it shares with the UI thread are atomics.
#include <atomic>
#include <cstdint>

namespace qrvn::app {

// Linear fade of one callback's non-interleaved buffer (channel c at
// c x frames): sample k of n times k / n (fade-in) or (n - 1 - k) / n.
void ApplyBufferFade(double* buffer, int channels, unsigned frames, bool fadeOut);

class AudioBlockRunner {
 public:
  static constexpr int kBlockSize = 64;
  static constexpr int kChannels = 2;

  // What renders one 64-sample block (the plug-in behind its MIDI queues).
  // Frames count on the runner's running count of the frames it has
  // written, which no stream start resets.
  class BlockSource {
   public:
    virtual ~BlockSource() = default;
    // A device callback begins: its first frame, its length and the moment
    // (platform::NowNs) it began.
    virtual void BeginCallback(uint64_t /*frame*/, unsigned /*frames*/, int64_t /*nowNs*/) {}
    // The block whose first sample is written at that frame.
    virtual void RenderBlock(double** outputs, int frames, uint64_t frame) = 0;
  };

  explicit AudioBlockRunner(BlockSource& source) : mSource(source) {}

  // A new stream: block position, counters and flags back to their start.
  void Start();
  // One device callback: frames x channels non-interleaved samples (channels
  // beyond the plug-in's two are silent). Always 0 (keep the stream going).
  int Process(double* out, int channels, unsigned frames);

  // UI thread: ask for the fade-out and wait for it in 10 ms steps, at most
  // timeoutMs (a device that stopped calling back cannot hang the program).
  // True when the callback reported the fade-out done.
  bool FadeOutAndWait(int64_t timeoutMs);
  void RequestFadeOut() { mFadeOutRequested.store(true, std::memory_order_release); }
  bool AudioDone() const { return mAudioDone.load(std::memory_order_acquire); }

  uint64_t SamplesElapsed() const { return mSamplesElapsed.load(std::memory_order_relaxed); }
  unsigned BlockPosition() const { return mBlockPosition; }

 private:
  BlockSource& mSource;
  double mBlock[kChannels][kBlockSize] = {};
  unsigned mBlockPosition = 0;
  uint64_t mFrame = 0;  // frames written by all callbacks so far
  bool mFirstCallbackDone = false;
  std::atomic<uint64_t> mSamplesElapsed{0};
  std::atomic<bool> mFadeOutRequested{false};
  std::atomic<bool> mAudioDone{false};
};

}  // namespace qrvn::app
