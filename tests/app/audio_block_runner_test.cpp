/*
 * Plays the part of the device by hand: each test starts a runner on a small source, calls Process
 * with a buffer of its own size and checks the samples. The runner takes blocks of 64 frames from
 * the source whatever size the device asks for and keeps the rest for the next callback. Buffers
 * hold one whole channel after the other, not interleaved frames. The first callback after Start
 * is faded in, so plain output shows from the second on.
 */
#include "app/audio_block_runner.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"

namespace qrvn::app {
namespace {

// Writes a running sample count, so gaps or repeats show in the output.
class CountingSource : public AudioBlockRunner::BlockSource {
 public:
  void RenderBlock(double** out, int frames, uint64_t) override {
    ++blocks;
    for (int i = 0; i < frames; ++i) {
      out[0][i] = static_cast<double>(next);
      out[1][i] = -static_cast<double>(next);
      ++next;
    }
  }
  int blocks = 0;
  long next = 0;
};

class ConstantSource : public AudioBlockRunner::BlockSource {
 public:
  void RenderBlock(double** out, int frames, uint64_t) override {
    for (int i = 0; i < frames; ++i) out[0][i] = out[1][i] = 1.0;
  }
};

TEST(AudioBlockRunner, FadeFactorsOfTheFirstAndTheFadeOutCallback) {
  ConstantSource source;
  AudioBlockRunner runner(source);
  runner.Start();
  std::vector<double> buf(8);
  runner.Process(buf.data(), 2, 4);
  // With 4 frames the factor of frame i is i / 4, so the stream starts at exact silence.
  EXPECT_EQ(buf, (std::vector<double>{0, 0.25, 0.5, 0.75, 0, 0.25, 0.5, 0.75}));
  runner.Process(buf.data(), 2, 4);
  EXPECT_EQ(buf, std::vector<double>(8, 1.0));
  runner.RequestFadeOut();
  runner.Process(buf.data(), 2, 4);
  // Here it is (3 - i) / 4, zero on the last frame, so the silence that follows joins without a
  // step.
  EXPECT_EQ(buf, (std::vector<double>{0.75, 0.5, 0.25, 0, 0.75, 0.5, 0.25, 0}));
  EXPECT_TRUE(runner.AudioDone());
  runner.Process(buf.data(), 2, 4);
  EXPECT_EQ(buf, std::vector<double>(8, 0.0));
}

TEST(AudioBlockRunner, BlocksPerCallbackAndTheCarryOver) {
  struct Case {
    unsigned frames;
    int callbacks;
    int blocks;
  } cases[] = {{512, 1, 8}, {96, 2, 3}, {32, 4, 2}, {192, 1, 3}, {64, 3, 3}};
  for (const Case& c : cases) {
    CountingSource source;
    AudioBlockRunner runner(source);
    runner.Start();
    for (int k = 0; k < c.callbacks; ++k) {
      // Exactly the device's size: AddressSanitizer sees any write past it.
      std::vector<double> buf(2 * c.frames);
      runner.Process(buf.data(), 2, c.frames);
      if (k > 0) {
        for (unsigned i = 0; i < c.frames; ++i)
          ASSERT_EQ(buf[i], static_cast<double>(k * c.frames + i)) << c.frames << " frame " << i;
      }
    }
    // With 96 frames the first callback renders 128, plays 96 and keeps 32; the second needs only
    // one more block, 3 in all.
    EXPECT_EQ(source.blocks, c.blocks) << c.frames;
    EXPECT_EQ(runner.SamplesElapsed(), static_cast<uint64_t>(c.blocks) * 64) << c.frames;
  }
}

TEST(AudioBlockRunner, ExtraDeviceChannelsAreSilent) {
  ConstantSource source;
  AudioBlockRunner runner(source);
  runner.Start();
  std::vector<double> buf(4 * 64, 7.0);
  runner.Process(buf.data(), 4, 64);
  runner.Process(buf.data(), 4, 64);
  EXPECT_EQ(buf[64], 1.0);
  EXPECT_EQ(buf[2 * 64], 0.0);
  EXPECT_EQ(buf[4 * 64 - 1], 0.0);
}

TEST(AudioBlockRunner, TheFadeOutWaitIsBoundedWhenTheDeviceStopsCallingBack) {
  platform::ScopedFakeClock clock(1000);
  ConstantSource source;
  AudioBlockRunner runner(source);
  runner.Start();
  EXPECT_FALSE(runner.FadeOutAndWait(500));
  EXPECT_EQ(clock.clock.NowNs() / 1000000, 1500);
  // A device that is still running answers the request.
  std::vector<double> buf(128);
  // Answers the request left by the wait that timed out; no callback runs during the next wait.
  runner.Process(buf.data(), 2, 64);
  EXPECT_TRUE(runner.FadeOutAndWait(500));
}

}  // namespace
}  // namespace qrvn::app
