/*
 * Cuts device callbacks of varying length into fixed blocks pulled from a BlockSource. The block
 * buffer and its read position outlive a callback, so the next one continues mid-block. Start
 * resets the stream state before callbacks begin; later the UI thread sets the fade-out flag and
 * the device thread answers with the done flag.
 */
#include "app/audio_block_runner.h"

#include <algorithm>

#include "platform/clock.h"

namespace qrvn::app {

void ApplyBufferFade(double* buffer, int channels, unsigned frames, bool fadeOut) {
  if (frames == 0) return;
  const double n = static_cast<double>(frames);
  for (int c = 0; c < channels; ++c) {
    double* channel = buffer + static_cast<size_t>(c) * frames;
    // With 4 frames the fade-in gains are 0, 0.25, 0.5, 0.75 and the fade-out gains 0.75, 0.5,
    // 0.25, 0.
    for (unsigned k = 0; k < frames; ++k) channel[k] *= fadeOut ? (n - 1.0 - k) / n : k / n;
  }
}

void AudioBlockRunner::Start() {
  mBlockPosition = 0;
  mFirstCallbackDone = false;
  mSamplesElapsed.store(0, std::memory_order_relaxed);
  mFadeOutRequested.store(false, std::memory_order_relaxed);
  mAudioDone.store(false, std::memory_order_release);
}

int AudioBlockRunner::Process(double* out, int channels, unsigned frames) {
  // Read once, so a request arriving during this callback waits for the next and gets a whole
  // fade.
  const bool fadeOut = mFadeOutRequested.load(std::memory_order_acquire);
  const bool fade = !mFirstCallbackDone || fadeOut;
  if (mAudioDone.load(std::memory_order_relaxed)) {
    std::fill(out, out + static_cast<size_t>(channels) * frames, 0.0);
  } else {
    mSource.BeginCallback(mFrame, frames, platform::NowNs());
    double* blockOut[kChannels] = {mBlock[0], mBlock[1]};
    const int used = std::min(channels, kChannels);
    for (unsigned i = 0; i < frames; ++i) {
      // With 96 frames, blocks start at samples 0 and 64; the second block's other 32 samples open
      // the next callback.
      if (mBlockPosition == 0) {
        mSource.RenderBlock(blockOut, kBlockSize, mFrame + i);
        mSamplesElapsed.fetch_add(kBlockSize, std::memory_order_relaxed);
      }
      for (int c = 0; c < used; ++c) out[static_cast<size_t>(c) * frames + i] = mBlock[c][mBlockPosition];
      mBlockPosition = (mBlockPosition + 1) % kBlockSize;
    }
    for (int c = used; c < channels; ++c)
      std::fill(out + static_cast<size_t>(c) * frames, out + static_cast<size_t>(c + 1) * frames, 0.0);
    if (fade) ApplyBufferFade(out, channels, frames, fadeOut);
    if (fadeOut) mAudioDone.store(true, std::memory_order_release);
  }
  mFrame += frames;
  mFirstCallbackDone = true;
  return 0;
}

bool AudioBlockRunner::FadeOutAndWait(int64_t timeoutMs) {
  RequestFadeOut();
  const int64_t deadline = platform::NowMs() + timeoutMs;
  while (!AudioDone()) {
    if (platform::NowMs() >= deadline) return false;
    platform::SleepMs(10);
  }
  return true;
}

}  // namespace qrvn::app
