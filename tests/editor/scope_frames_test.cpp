/*
 * Checks the frames that the scope's builder makes from a capture on each tick. A test feeds audio
 * into the capture, calls BuildForTick and decodes the frame, in wave mode (locked to the pitch,
 * triggered by an edge or free-running) or in envelope mode, which follows a note from its start.
 * The builder keeps state between ticks, such as the smoothed period and whether a complete
 * envelope was already sent, so the order of feeding and building matters. The last test runs both
 * sides on two threads.
 */
#include "editor/protocol/scope_frames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

namespace qrvn {
namespace {

// Feeds n samples in blocks of 512 as the audio thread does; the value of
// sample position p is f(p) for both sources.
void Feed(ScopeCapture& c, int64_t n, double hz, const std::function<float(int64_t)>& f) {
  for (int64_t done = 0; done < n;) {
    const int64_t block = std::min<int64_t>(512, n - done);
    c.BeginBlock();
    c.SetBlockFrequency(hz);
    for (int64_t i = 0; i < block; ++i) {
      // The position comes from the capture and not from this call, so the wave continues without
      // a jump when Feed is called again.
      const float v = f(c.Counter());
      c.Write(v, v);
    }
    c.EndBlock();
    done += block;
  }
}

std::function<float(int64_t)> Sine(double hz, double rate) {
  return [=](int64_t p) { return static_cast<float>(std::sin(2.0 * M_PI * hz / rate * static_cast<double>(p))); };
}
const std::function<float(int64_t)> kSilence = [](int64_t) { return 0.0f; };

ScopeFrameView Decode(const ScopeFrameBuilder& b) {
  ScopeFrameView v;
  EXPECT_TRUE(DecodeScopeFrame(b.Frame(), v));
  return v;
}

// The frame bytes of an empty WAVE frame: header, then 1024 zero floats.
std::vector<uint8_t> EmptyWaveFrame(uint8_t status, uint16_t cycles, float windowSeconds, float rate) {
  // 4132 bytes are a header of 36 and twice 512 floats of 4 bytes, the minima and the maxima.
  std::vector<uint8_t> f(4132, 0);
  const uint8_t head[8] = {'S', 'C', 'P', '1', 0, 0, status, 0};
  std::memcpy(f.data(), head, 8);
  const uint16_t columns = 512;
  std::memcpy(f.data() + 8, &columns, 2);
  std::memcpy(f.data() + 10, &cycles, 2);
  // A wave frame is always whole and knows no release, hence progress 1 and release -1.
  const float fields[6] = {0.0f, windowSeconds, 0.0f, 1.0f, -1.0f, rate};
  std::memcpy(f.data() + 12, fields, sizeof fields);
  return f;
}

class ScopeFrames : public ::testing::Test {
 protected:
  // Each test gets a new capture and builder, so no lock or sent envelope carries over.
  void SetUp() override {
    capture.Prepare(48000);
    capture.SetActive(true);
  }
  ScopeCapture capture;
  ScopeFrameBuilder builder;
  ScopeConfig config;
};

TEST_F(ScopeFrames, WaveBeforeAnyAudioIsAnEmptyFrame) {
  // A frame is due even without audio; its status tells the page that there is nothing yet.
  ASSERT_TRUE(builder.BuildForTick(capture, config));
  EXPECT_EQ(builder.Frame(), EmptyWaveFrame(kScopeStatusNone, 2, 0.02f, 48000.0f));
}

TEST_F(ScopeFrames, WaveOfSilenceIsFreeRunningAndFlat) {
  // With samples but neither pitch nor edge, the window stays at 0.02 s and the status changes
  // from none to free-running.
  Feed(capture, 4800, 0.0, kSilence);
  ASSERT_TRUE(builder.BuildForTick(capture, config));
  EXPECT_EQ(builder.Frame(), EmptyWaveFrame(kScopeStatusFree, 2, 0.02f, 48000.0f));
}

TEST_F(ScopeFrames, SteadySineLocksToItsPitchFromACycleStart) {
  // Half a second of tone, with the frequency reported in every block, gives the builder many
  // cycle marks to measure.
  Feed(capture, 24000, 440.0, Sine(440.0, 48000.0));
  ASSERT_TRUE(builder.BuildForTick(capture, config));
  const ScopeFrameView v = Decode(builder);
  EXPECT_EQ(v.magic, kScopeFrameMagic);
  EXPECT_EQ(v.status, kScopeStatusLocked);
  EXPECT_EQ(v.cycles, 2);
  EXPECT_NEAR(v.freqHz, 440.0f, 0.5f);
  // The window is exactly the two cycles shown, 2 / 440 s or about 4.55 ms, instead of the fixed
  // 0.02 s.
  EXPECT_NEAR(v.windowSeconds, 2.0 / 440.0, 1e-5);
  EXPECT_EQ(v.progress, 1.0f);
  EXPECT_EQ(v.releaseAt, -1.0f);
  EXPECT_EQ(v.sampleRate, 48000.0f);
  // Two cycles over 512 columns: column 0 starts the rising half, 64 is the
  // crest, 128 the falling zero, 192 the trough.
  EXPECT_NEAR(v.min[0], 0.0f, 0.02f);
  EXPECT_GT(v.min[8], v.min[0]);
  EXPECT_NEAR(v.max[64], 1.0f, 0.01f);
  EXPECT_NEAR(v.max[128], 0.0f, 0.02f);
  EXPECT_NEAR(v.min[192], -1.0f, 0.01f);
  EXPECT_NEAR(v.peak, 1.0f, 0.01f);
  // A second tick stays locked on the smoothed period.
  Feed(capture, 960, 440.0, Sine(440.0, 48000.0));
  ASSERT_TRUE(builder.BuildForTick(capture, config));
  EXPECT_NEAR(Decode(builder).freqHz, 440.0f, 0.5f);
  EXPECT_NEAR(builder.SmoothedPeriod(), 48000.0 / 440.0, 0.01);
}

TEST_F(ScopeFrames, CyclesAreShownAsOneTwoFourOrEight) {
  Feed(capture, 24000, 440.0, Sine(440.0, 48000.0));
  // Other counts go up to the next power of two: 3 becomes 4, and 5 becomes 8.
  const std::pair<int, int> cases[] = {{1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {6, 8}, {8, 8}};
  for (const auto& [asked, shown] : cases) {
    config.cycles = asked;
    ASSERT_TRUE(builder.BuildForTick(capture, config));
    const ScopeFrameView v = Decode(builder);
    EXPECT_EQ(v.cycles, shown) << asked;
    EXPECT_NEAR(v.windowSeconds, shown / 440.0, 1e-4) << asked;
  }
}

TEST_F(ScopeFrames, StalePitchFallsBackToAnEdgeTrigger) {
  Feed(capture, 24000, 440.0, Sine(440.0, 48000.0));
  // The voice is no longer reported, the tone goes on: after 0.25 s no lock.
  Feed(capture, 12500, 0.0, Sine(440.0, 48000.0));
  ASSERT_TRUE(builder.BuildForTick(capture, config));
  const ScopeFrameView v = Decode(builder);
  EXPECT_EQ(v.status, kScopeStatusEdge);
  EXPECT_EQ(v.freqHz, 0.0f);
  EXPECT_NEAR(v.windowSeconds, 0.02f, 1e-7);
  // The smoothed period is dropped with the lock, so a later pitch does not start from an outdated
  // value.
  EXPECT_EQ(builder.SmoothedPeriod(), 0.0);
  // The trigger puts a rising zero crossing at column 0.
  EXPECT_NEAR(v.min[0], 0.0f, 0.1f);
  EXPECT_GT(v.max[10], v.max[0]);
}

TEST_F(ScopeFrames, EdgeSearchIgnoresWigglesWithoutATrough) {
  Feed(capture, 100, 0.0, [](int64_t p) {
    if (p < 20) return -1.0f;  // real trough
    if (p < 40) return 1.0f;   // rising edge at 20
    if (p < 60) return -0.01f; // small dip, above -5 %
    return 0.5f;               // rising wiggle at 60
  });
  // The edge search works on the samples copied last, so CopyWindow has to succeed before it.
  ASSERT_TRUE(builder.CopyWindow(capture, 0, 0, 100));
  double pos = 0.0;
  ASSERT_TRUE(builder.FindTriggerEdge(0, 100, 6, 94, pos));
  // Sample 19 is -1 and sample 20 is +1, so the zero lies halfway. Taking the wiggle at 60 instead
  // would give about 59.02.
  EXPECT_NEAR(pos, 19.5, 1e-9);  // interpolated between -1 and +1
  // Silence has no edge.
  ScopeCapture quiet;
  quiet.SetActive(true);
  Feed(quiet, 100, 0.0, kSilence);
  ASSERT_TRUE(builder.CopyWindow(quiet, 0, 0, 100));
  EXPECT_FALSE(builder.FindTriggerEdge(0, 100, 6, 94, pos));
}

// A start may lie at most 122880 samples behind the newest one: 7120 is accepted and 7119 refused.
// The audio thread may overwrite the oldest samples during a copy, so the span has to end before
// them. An empty window and one that is too long are refused as well.
TEST_F(ScopeFrames, CopyOutsideTheSafeSpanIsRefused) {
  Feed(capture, 130000, 0.0, kSilence);
  EXPECT_FALSE(builder.CopyWindow(capture, 0, 130000 - 122881, 10));
  EXPECT_TRUE(builder.CopyWindow(capture, 0, 130000 - 122880, 10));
  EXPECT_FALSE(builder.CopyWindow(capture, 0, 130000 - 100, 0));
  EXPECT_FALSE(builder.CopyWindow(capture, 0, 0, 131073));
}

TEST_F(ScopeFrames, EnvBeforeAnyAudioRollsWithNothingBegun) {
  config.mode = 1;
  ASSERT_TRUE(builder.BuildForTick(capture, config));
  const ScopeFrameView v = Decode(builder);
  EXPECT_EQ(v.mode, 1);
  // Without a note-on there is nothing to fill, so the envelope rolls over the default 2 s.
  EXPECT_EQ(v.status, kScopeStatusEnvRoll);
  EXPECT_EQ(v.cycles, 0);
  EXPECT_EQ(v.progress, 0.0f);
  EXPECT_EQ(v.windowSeconds, 2.0f);
  for (int j = 0; j < 512; ++j) ASSERT_EQ(v.min[j], 0.0f);
}

TEST_F(ScopeFrames, EnvFillsCompletesOnceThenHolds) {
  config.mode = 1;
  config.envSeconds = 0.1;  // 4800 samples, 200 groups
  const auto tone = [](int64_t p) { return 0.5f * static_cast<float>(std::sin(0.1 * static_cast<double>(p))); };
  Feed(capture, 1000, 0.0, kSilence);
  capture.RecordNoteOn(60, 1000);
  // 1200 of the 4800 samples after the note-on are there, so progress is 0.25.
  Feed(capture, 1200, 0.0, tone);
  ASSERT_TRUE(builder.BuildForTick(capture, config));
  ScopeFrameView v = Decode(builder);
  EXPECT_EQ(v.status, kScopeStatusEnvFilling);
  const float firstProgress = v.progress;
  EXPECT_NEAR(firstProgress, 1200.0 / 4800.0, 1e-6);
  // The release at 2500 lies 1500 samples after the note-on at 1000, which puts it at 1500 / 4800
  // = 0.3125 of the window.
  capture.RecordNoteOff(60, 2500);
  Feed(capture, 1200, 0.0, tone);
  ASSERT_TRUE(builder.BuildForTick(capture, config));
  v = Decode(builder);
  EXPECT_EQ(v.status, kScopeStatusEnvFilling);
  EXPECT_GT(v.progress, firstProgress);
  EXPECT_NEAR(v.releaseAt, 1500.0 / 4800.0, 1e-6);
  EXPECT_NEAR(v.peak, 0.5f, 0.01f);

  // The capture now stands at 7400, past the window's end at 5800, so the next frame is the
  // complete one.
  Feed(capture, 4000, 0.0, kSilence);
  int complete = 0;
  int sent = 0;
  // Only the first of the five ticks sends a frame; the others return false because a complete
  // envelope no longer changes.
  for (int tick = 0; tick < 5; ++tick) {
    if (builder.BuildForTick(capture, config)) {
      ++sent;
      if (Decode(builder).status == kScopeStatusEnvComplete) ++complete;
    }
    Feed(capture, 960, 0.0, kSilence);
  }
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(complete, 1);
  // The ticks that sent nothing left the builder's last frame in place.
  v = Decode(builder);
  EXPECT_EQ(v.progress, 1.0f);
  EXPECT_NEAR(v.releaseAt, 1500.0 / 4800.0, 1e-6);

  // A new configuration sends it once more; so does a new note-on.
  builder.ForgetComplete();
  EXPECT_TRUE(builder.BuildForTick(capture, config));
  EXPECT_FALSE(builder.BuildForTick(capture, config));
  // The note-on lies at the current position, so a new window starts filling from here.
  capture.RecordNoteOn(62, capture.Counter());
  Feed(capture, 512, 0.0, tone);
  ASSERT_TRUE(builder.BuildForTick(capture, config));
  EXPECT_EQ(Decode(builder).status, kScopeStatusEnvFilling);
}

// The release at 100 belongs to the first note. Measured from the newer note-on at 200 it would be
// negative, so -1 for no release is expected.
TEST_F(ScopeFrames, EnvReleaseBeforeTheNoteOnIsNotUsed) {
  config.mode = 1;
  config.envSeconds = 0.1;
  capture.RecordNoteOn(60, 0);
  capture.RecordNoteOff(60, 100);
  capture.RecordNoteOn(61, 200);
  Feed(capture, 1000, 0.0, kSilence);
  ASSERT_TRUE(builder.BuildForTick(capture, config));
  EXPECT_EQ(Decode(builder).releaseAt, -1.0f);
}

TEST_F(ScopeFrames, EnvOfANoteOnBeyondTheRingsHasExpired) {
  config.mode = 1;
  capture.RecordNoteOn(60, 0);
  // This is 32706 groups of 24 samples since the note-on, so far back that its beginning can no
  // longer be read.
  Feed(capture, 24 * 32705 + 24, 0.0, kSilence);
  ASSERT_TRUE(builder.BuildForTick(capture, config));
  const ScopeFrameView v = Decode(builder);
  EXPECT_EQ(v.status, kScopeStatusEnvExpired);
  EXPECT_EQ(v.progress, 0.0f);
  EXPECT_EQ(v.releaseAt, -1.0f);
  EXPECT_EQ(v.peak, 0.0f);
}

TEST_F(ScopeFrames, ACaptureResetVoidsTheLock) {
  Feed(capture, 24000, 440.0, Sine(440.0, 48000.0));
  ASSERT_TRUE(builder.BuildForTick(capture, config));
  EXPECT_GT(builder.SmoothedPeriod(), 0.0);
  // Prepare clears the counters but leaves the old sine in the rings; the builder has to go by the
  // counters and the raised generation, or it would show that stale wave.
  capture.Prepare(44100);
  ASSERT_TRUE(builder.BuildForTick(capture, config));
  const ScopeFrameView v = Decode(builder);
  EXPECT_EQ(v.status, kScopeStatusNone);
  EXPECT_EQ(v.sampleRate, 44100.0f);
}

TEST(ScopePeriod, UpperMedianOfTheNewestSpacings) {
  ScopeCapture c;
  c.SetActive(true);
  // The audio is silent on purpose: the marks come from the reported frequency, 48000 / 400 = 120
  // samples apart, not from the signal.
  Feed(c, 48000, 400.0, kSilence);  // 120 samples per cycle
  EXPECT_NEAR(EstimateScopePeriod(c, c.PublishedCrossingCount()), 120.0, 1e-3);
  // One mark has no spacing to measure, so the result is 0, which means no period.
  EXPECT_EQ(EstimateScopePeriod(c, 1), 0.0);
  EXPECT_EQ(EstimateScopePeriod(c, 0), 0.0);
}

// The audio thread captures while the UI thread builds frames of both kinds.
TEST(ScopeThreadSafety, CaptureAgainstFrameBuilding) {
  ScopeCapture capture;
  capture.Prepare(48000);
  capture.SetActive(true);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    int64_t blocks = 0;
    // At least 8 blocks are written even if the stop comes before the thread gets going.
    while (!stop.load(std::memory_order_relaxed) || blocks < 8) {
      capture.BeginBlock();
      // A note starts every 50 blocks and is released 25 blocks later, so envelopes begin and end
      // while frames are being built.
      if (blocks % 50 == 0) capture.BlockNoteOn(60 + static_cast<int32_t>(blocks % 3), 0);
      if (blocks % 50 == 25) capture.BlockAllNotesOff(7);
      capture.SetBlockFrequency(440.0);
      for (int i = 0; i < 256; ++i) {
        const float v = static_cast<float>(std::sin(2.0 * M_PI * 440.0 / 48000.0 * capture.Counter()));
        capture.Write(v, 0.5f * v);
      }
      capture.EndBlock();
      ++blocks;
    }
  });
  ScopeFrameBuilder builder;
  ScopeConfig config;
  // A window this short can fill during the test, which also exercises the complete state.
  config.envSeconds = 0.05;
  int built = 0;
  for (int tick = 0; tick < 400; ++tick) {
    // Mode changes on every tick and source on every second one, so four ticks cover all
    // combinations.
    config.mode = tick % 2;
    config.source = (tick / 2) % 2;
    // A tick may have nothing to send, such as a complete envelope already sent, so false is no
    // failure here.
    if (builder.BuildForTick(capture, config)) {
      ++built;
      ScopeFrameView v;
      ASSERT_TRUE(DecodeScopeFrame(builder.Frame(), v));
      ASSERT_EQ(v.magic, kScopeFrameMagic);
      ASSERT_LE(v.status, 7);
    }
  }
  stop.store(true);
  // The thread uses the capture and the flag by reference, so it must end before they go out of
  // scope.
  audio.join();
  EXPECT_GT(built, 0);
}

}  // namespace
}  // namespace qrvn
