/*
 * Turns the audio rings into a fixed-size byte frame of 512 minimum and maximum columns behind a
 * small header. BuildForTick drops remembered state after a capture reset, then takes either the
 * waveform path, which copies samples into a private window and resamples them, or the envelope
 * path, which reads the decimated group rings directly. Both paths fill the column arrays first
 * and call WriteFrame last. The audio thread keeps writing meanwhile, so each path checks the
 * oldest position it used against a freshly read counter and gives up the frame when that position
 * has left the safe span.
 */
#include "editor/protocol/scope_frames.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace qrvn {

// Put and Get copy values as they lie in memory, so the byte order of the frame is that of the
// host.
static_assert(std::endian::native == std::endian::little, "frames are written in memory order");
// 36 header bytes plus two arrays of 512 four-byte floats: 36 + 4096 = 4132.
static_assert(kScopeHeaderSize + 2 * kScopeColumns * 4 == kScopeFrameSize);

namespace {

// The 16 cells left over are room for marks the producer adds while the walk is under way.
constexpr int64_t kCrossingWalk = 4080;  // marks looked at, below the ring's 4096

template <typename T>
void Put(std::vector<uint8_t>& f, size_t at, T v) {
  // A byte copy avoids reading or writing the byte buffer through a pointer of another type.
  std::memcpy(f.data() + at, &v, sizeof v);
}
template <typename T>
T Get(const std::vector<uint8_t>& f, size_t at) {
  T v;
  std::memcpy(&v, f.data() + at, sizeof v);
  return v;
}

// Lanczos kernel with 4 lobes.
double Lanczos4(double d) {
  // At the centre the formula would divide zero by zero; its limit there is 1.
  if (std::fabs(d) < 1e-9) return 1.0;
  if (std::fabs(d) >= 4.0) return 0.0;
  const double pd = M_PI * d;
  // This is sinc(d) times sinc(d / 4), with the two denominators pd and pd / 4 gathered into one.
  return 4.0 * std::sin(pd) * std::sin(pd / 4.0) / (pd * pd);
}

}  // namespace

// Walks from the newest mark backwards, so the result follows the current pitch. With fewer than
// two marks the loop does not run and the result is 0. The median keeps a single odd spacing from
// shifting the period: kept values 99, 100, 100 and 180 give index 2, which is 100.
double EstimateScopePeriod(const ScopeCapture& capture, int64_t n) {
  std::array<double, 8> kept{};
  int count = 0;
  const int64_t stop = std::max<int64_t>(0, n - kCrossingWalk);
  for (int64_t i = n - 1; i > stop && count < 8; --i) {
    // Marks are 16.16 fixed point, so a difference of 6553600 is 100 samples.
    const double d = static_cast<double>(capture.Crossing(i) - capture.Crossing(i - 1)) / 65536.0;
    // A repeated or backward mark gives a spacing of zero or less; it is passed over without using
    // up one of the eight places.
    if (d > 0.5) kept[static_cast<size_t>(count++)] = d;
  }
  if (count == 0) return 0.0;
  std::sort(kept.begin(), kept.begin() + count);
  return kept[static_cast<size_t>(count / 2)];
}

bool DecodeScopeFrame(const std::vector<uint8_t>& f, ScopeFrameView& out) {
  // The fixed offsets below rely on this size test to stay inside the buffer.
  if (f.size() != static_cast<size_t>(kScopeFrameSize)) return false;
  out.magic = Get<uint32_t>(f, 0);
  out.mode = f[4];
  out.source = f[5];
  out.status = f[6];
  out.reserved = f[7];
  out.columns = Get<uint16_t>(f, 8);
  out.cycles = Get<uint16_t>(f, 10);
  out.freqHz = Get<float>(f, 12);
  out.windowSeconds = Get<float>(f, 16);
  out.peak = Get<float>(f, 20);
  out.progress = Get<float>(f, 24);
  out.releaseAt = Get<float>(f, 28);
  out.sampleRate = Get<float>(f, 32);
  std::memcpy(out.min.data(), f.data() + kScopeHeaderSize, kScopeColumns * 4);
  std::memcpy(out.max.data(), f.data() + kScopeHeaderSize + kScopeColumns * 4, kScopeColumns * 4);
  return true;
}

// Allocates only while a size is wrong, so later ticks reuse the same memory. The public build and
// copy methods call it themselves and therefore work without BuildForTick.
void ScopeFrameBuilder::EnsureBuffers() {
  if (mWindow.size() != static_cast<size_t>(kScopeSampleRingSize)) mWindow.assign(kScopeSampleRingSize, 0.0f);
  if (mFrame.size() != static_cast<size_t>(kScopeFrameSize)) mFrame.assign(kScopeFrameSize, 0);
}

bool ScopeFrameBuilder::BuildForTick(const ScopeCapture& capture, const ScopeConfig& config) {
  EnsureBuffers();
  // Read before any counter, so that the comparison after the build covers everything read in
  // between. The remembered generation starts at -1, which makes the first tick clear the state
  // too.
  const int32_t g = capture.ResetGeneration();
  if (g != mLastGeneration) {
    mLastGeneration = g;
    mSmoothedPeriod = 0.0;
    mLastComplete = false;
  }
  const bool built = config.mode == 1 ? BuildEnvFrame(capture, config) : BuildWaveFrame(capture, config);
  // A frame built across a reset mixes two rates: drop it.
  return built && capture.ResetGeneration() == g;
}

void ScopeFrameBuilder::ClearColumns() {
  mMin.fill(0.0f);
  mMax.fill(0.0f);
}

// The offsets must match those in DecodeScopeFrame. Columns are taken from mMin and mMax as they
// stand, so they have to be filled or cleared before this call.
void ScopeFrameBuilder::WriteFrame(const Header& h) {
  EnsureBuffers();
  Put<uint32_t>(mFrame, 0, kScopeFrameMagic);
  mFrame[4] = h.mode;
  mFrame[5] = h.source;
  mFrame[6] = h.status;
  mFrame[7] = 0;
  Put<uint16_t>(mFrame, 8, static_cast<uint16_t>(kScopeColumns));
  Put<uint16_t>(mFrame, 10, h.cycles);
  Put<float>(mFrame, 12, h.freqHz);
  Put<float>(mFrame, 16, h.windowSeconds);
  Put<float>(mFrame, 20, h.peak);
  Put<float>(mFrame, 24, h.progress);
  Put<float>(mFrame, 28, h.releaseAt);
  Put<float>(mFrame, 32, h.sampleRate);
  std::memcpy(mFrame.data() + kScopeHeaderSize, mMin.data(), kScopeColumns * 4);
  std::memcpy(mFrame.data() + kScopeHeaderSize + kScopeColumns * 4, mMax.data(), kScopeColumns * 4);
}

// Copies count samples so that window index 0 is position first. The span is tested before and
// after the copy: with first at 77500, a counter of 200000 allows positions from 77120, but if it
// reaches 200512 during the copy the limit is 77632 and the copy is refused. On false the window
// contents must not be used.
bool ScopeFrameBuilder::CopyWindow(const ScopeCapture& capture, int32_t source, int64_t first, int32_t count) {
  if (count < 1 || count > kScopeSampleRingSize) return false;
  EnsureBuffers();
  const int64_t oldest = std::max<int64_t>(0, capture.PublishedCounter() - kScopeSampleSafeSpan);
  if (first < oldest) return false;
  for (int32_t k = 0; k < count; ++k) mWindow[static_cast<size_t>(k)] = capture.Sample(source, first + k);
  // Still inside the safe span now? Otherwise the producer may have written over the copy.
  return first >= std::max<int64_t>(0, capture.PublishedCounter() - kScopeSampleSafeSpan);
}

// Searches window indices lo to hi - 1 from the newest end for a rising zero crossing. A crossing
// counts only if, going further back, the signal falls below -5 % of the peak before it rises
// above +5 %, so small ripple around zero does not trigger. The result is an absolute, fractional
// sample position.
bool ScopeFrameBuilder::FindTriggerEdge(int64_t first, int32_t count, int32_t lo, int32_t hi, double& out) const {
  (void)count;
  if (lo >= hi) return false;
  float m = 0.0f;
  for (int32_t k = lo; k < hi; ++k) m = std::max(m, std::fabs(mWindow[static_cast<size_t>(k)]));
  // Near silence has no meaningful edge, and a crossing needs two samples.
  if (m < 0.00001f || lo >= hi - 1) return false;
  const float low = -0.05f * m;
  const float high = 0.05f * m;
  int32_t candidate = -1;
  for (int32_t k = hi - 1; k >= lo + 1; --k) {
    const float before = mWindow[static_cast<size_t>(k - 1)];
    if (candidate < 0) {
      if (before < 0.0f && mWindow[static_cast<size_t>(k)] >= 0.0f) candidate = k;
    } else if (before < low) {
      const double a = mWindow[static_cast<size_t>(candidate - 1)];
      const double b = mWindow[static_cast<size_t>(candidate)];
      // Linear interpolation between the samples around the crossing: -0.2 followed by 0.6 puts it
      // 0.25 of a sample after the first.
      out = static_cast<double>(first + candidate - 1) + (b != a ? -a / (b - a) : 0.0);
      return true;
    } else if (before > high) {
      candidate = -1;  // a wiggle, not preceded by a real trough
    }
  }
  return false;
}

// Start is an absolute position, while the window is indexed from first. Up to two samples per
// column, the value at the column's centre is interpolated and minimum equals maximum; above that,
// the extremes of the covered samples are kept so that no peak is lost. A length of 960 gives
// 1.875 samples per column and interpolates; 4800 gives 9.375 and takes extremes.
float ScopeFrameBuilder::ResampleColumns(double start, double length, int64_t first, int32_t count) {
  const double w = length / kScopeColumns;
  float peak = 0.0f;
  for (int32_t j = 0; j < kScopeColumns; ++j) {
    const double x = start + j * w;
    float lo = 0.0f;
    float hi = 0.0f;
    if (w <= 2.0) {
      const double u = x + w / 2.0 - static_cast<double>(first);
      const int64_t base = static_cast<int64_t>(std::floor(u));
      double sum = 0.0;
      double weight = 0.0;
      // Eight taps cover the kernel's reach of four samples on either side; the callers' margin of
      // six samples supplies them at the window's ends.
      for (int64_t k = base - 3; k <= base + 4; ++k) {
        if (k < 0 || k >= count) continue;
        const double kw = Lanczos4(u - static_cast<double>(k));
        sum += mWindow[static_cast<size_t>(k)] * kw;
        weight += kw;
      }
      // Dividing by the summed weights keeps a constant signal at its level, also where taps were
      // left out at an edge.
      lo = hi = weight > 1e-9 ? static_cast<float>(sum / weight) : 0.0f;
    } else {
      const int64_t from = std::max<int64_t>(0, static_cast<int64_t>(std::floor(x)) - first);
      // Rounding outwards makes neighbouring columns share samples: at 9.375 per column from
      // offset 0, the second column covers 9 to 19 and the third starts at 18, so the trace has no
      // gaps.
      const int64_t to = std::min<int64_t>(static_cast<int64_t>(std::ceil(x + w)) - first, count - 1);
      if (from <= to) {
        lo = hi = mWindow[static_cast<size_t>(from)];
        for (int64_t k = from + 1; k <= to; ++k) {
          lo = std::min(lo, mWindow[static_cast<size_t>(k)]);
          hi = std::max(hi, mWindow[static_cast<size_t>(k)]);
        }
      }
    }
    mMin[static_cast<size_t>(j)] = lo;
    mMax[static_cast<size_t>(j)] = hi;
    peak = std::max({peak, std::fabs(lo), std::fabs(hi)});
  }
  return peak;
}

bool ScopeFrameBuilder::BuildWaveFrame(const ScopeCapture& capture, const ScopeConfig& config) {
  EnsureBuffers();
  const int32_t cy = config.cycles;
  // Rounds up to 1, 2, 4 or 8: 3 becomes 4 and 5 becomes 8.
  const uint16_t c = cy <= 1 ? 1 : cy == 2 ? 2 : cy <= 4 ? 4 : 8;
  const double sr = capture.SampleRate();
  const double maxLen = std::min(131048.0, sr * 0.5);
  const int32_t src = config.source != 0 ? 1 : 0;
  const int64_t now = capture.PublishedCounter();
  const int64_t oldest = std::max<int64_t>(0, now - kScopeSampleSafeSpan);

  Header h;
  h.mode = 0;
  h.source = static_cast<uint8_t>(src);
  h.cycles = c;
  h.progress = 1.0f;
  h.releaseAt = -1.0f;
  h.sampleRate = static_cast<float>(sr);

  // Locked: a whole number of cycles starting exactly at a cycle start.
  const int64_t n = capture.PublishedCrossingCount();
  if (n > 1) {
    const double newest = static_cast<double>(capture.Crossing(n - 1)) / 65536.0;
    double p = EstimateScopePeriod(capture, n);
    // A lock needs a recent mark, at most three periods or a quarter second old, whichever is
    // longer. At 48000 Hz and a period of 480 that is 12000 samples.
    if (p > 0.0 && static_cast<double>(now) - newest < std::max(3.0 * p, 0.25 * sr)) {
      // Changes under 2 % move a quarter of the way, 100 towards 101 giving 100.25, which steadies
      // the display; a larger jump, as with a new note, is taken at once.
      if (mSmoothedPeriod > 0.0 && std::fabs(p - mSmoothedPeriod) < 0.02 * mSmoothedPeriod) {
        p = mSmoothedPeriod + (p - mSmoothedPeriod) * 0.25;
      }
      mSmoothedPeriod = p;
      // For very low notes the cap wins and the window no longer holds all the cycles.
      const double len = std::min(maxLen, c * p);
      for (int64_t i = n - 1; i >= std::max<int64_t>(0, n - kCrossingWalk); --i) {
        const double e = static_cast<double>(capture.Crossing(i)) / 65536.0;
        if (e + len + 6.0 > static_cast<double>(now)) continue;  // its window is not complete yet
        // Older marks lie further back still, so the search ends here and the fallback takes over.
        if (e - 6.0 < static_cast<double>(oldest)) break;
        // Leaves six samples on each side for the interpolation: a start of 1000.4 and a length of
        // 200 copy positions 994 to 1206.
        const int64_t first = static_cast<int64_t>(std::floor(e)) - 6;
        const int32_t count = static_cast<int32_t>(std::ceil(len)) + 13;
        if (!CopyWindow(capture, src, first, count)) return false;
        h.peak = ResampleColumns(e, len, first, count);
        h.status = kScopeStatusLocked;
        h.freqHz = static_cast<float>(sr / mSmoothedPeriod);
        h.windowSeconds = static_cast<float>(len / sr);
        WriteFrame(h);
        return true;
      }
    }
  }

  // Fallback: a fixed span of 10 ms per cycle, triggered on a rising edge when one is found.
  mSmoothedPeriod = 0.0;
  const double len = std::min(maxLen, c * 0.01 * sr);
  const int32_t L = static_cast<int32_t>(std::ceil(len));
  // Up to 50 ms ahead of the displayed span is added for the edge search. At 48000 Hz and two
  // cycles, L is 960 and count is 960 + 15 + 960 = 1935.
  const int32_t count = static_cast<int32_t>(std::min(0.05 * sr, len)) + 15 + L;
  const int64_t first = now - count;
  h.freqHz = 0.0f;
  h.windowSeconds = static_cast<float>(len / sr);
  if (now < 1 || first < oldest) {
    ClearColumns();
    h.status = kScopeStatusNone;
    h.peak = 0.0f;
  } else {
    if (!CopyWindow(capture, src, first, count)) return false;
    // The latest start that still leaves L samples and the margin: 1935 - 960 - 6 = 969, so index
    // 968 is the last one tried.
    const int32_t search = count - L - 6;
    double start = 0.0;
    if (FindTriggerEdge(first, count, 6, search, start)) {
      h.status = kScopeStatusEdge;
    } else {
      h.status = kScopeStatusFree;
      start = static_cast<double>(first + search - 1);
    }
    h.peak = ResampleColumns(start, len, first, count);
  }
  WriteFrame(h);
  return true;
}

// Shows the window that begins at the newest note-on, or the latest stretch when no note is found.
// Returns false without a new frame if the same complete picture was already built or the producer
// overtook the groups being read.
bool ScopeFrameBuilder::BuildEnvFrame(const ScopeCapture& capture, const ScopeConfig& config) {
  EnsureBuffers();
  const int32_t src = config.source != 0 ? 1 : 0;
  const double sr = capture.SampleRate();
  const double E = std::clamp(config.envSeconds, 0.05, 10.0);
  const int64_t W = std::llround(E * sr);
  // At least 1, since positions are divided by it below.
  const int64_t D = std::max<int64_t>(1, capture.Decimation());
  const int64_t decNow = capture.PublishedDecimatedCounter();
  const int64_t k = capture.PublishedEventCount();
  const int64_t now = capture.PublishedCounter();

  // The newest note-on, and the first release after it.
  int64_t noteOn = -1;
  int64_t release = -1;
  // Looks at no more than 252 of the 256 event cells, leaving a few for events arriving meanwhile.
  for (int64_t i = k - 1; i >= std::max<int64_t>(0, k - 252); --i) {
    const uint64_t ev = capture.Event(i);
    // An event value of 4001 is time 1000 with kind 1, a note-on.
    const int64_t t = static_cast<int64_t>(ev >> 2);
    const uint64_t kind = ev & 3;
    if (kind == kScopeEventReleased) {
      // Going backwards, each older release replaces the newer one, so the one left is the first
      // after the note-on.
      release = t;
    } else if (kind == kScopeEventNoteOn) {
      noteOn = t;
      break;
    }
  }

  Header h;
  h.mode = 1;
  h.source = static_cast<uint8_t>(src);
  h.cycles = 0;
  h.freqHz = 0.0f;
  h.windowSeconds = static_cast<float>(E);
  h.sampleRate = static_cast<float>(sr);

  int64_t start = 0;
  if (noteOn < 0) {
    h.status = kScopeStatusEnvRoll;
    release = -1;
    mLastComplete = false;
    start = std::max<int64_t>(0, now - W);
  } else {
    // Release is part of the comparison, so letting go of the key after the window has filled
    // still sends one more frame.
    if (now >= noteOn + W && mLastComplete && mLastNoteOn == noteOn && mLastEnvSeconds == E &&
        mLastSource == (src != 0) && mLastRelease == release) {
      return false;  // that complete frame was sent already
    }
    h.status = noteOn + W <= now ? kScopeStatusEnvComplete : kScopeStatusEnvFilling;
    start = noteOn;
  }
  const int64_t end = std::min(now, start + W);
  h.progress = W < 1 ? 1.0f
                     : static_cast<float>(std::clamp(static_cast<double>(end - start) / static_cast<double>(W), 0.0, 1.0));
  // A fraction of the window: a release 24000 samples into 96000 is 0.25, and one outside the
  // window is -1.
  h.releaseAt = (W > 0 && release >= start && release <= end)
                    ? static_cast<float>(static_cast<double>(release - start) / static_cast<double>(W))
                    : -1.0f;

  const int64_t g0 = start / D;
  const int64_t oldestGroup = std::max<int64_t>(0, decNow - kScopeGroupSafeSpan);
  // The start has left the safe part of the group rings, so an empty frame is sent instead of a
  // partly overwritten one.
  if (g0 < oldestGroup) {
    if (noteOn >= 0) {
      h.status = kScopeStatusEnvExpired;
      h.progress = 0.0f;
      h.releaseAt = -1.0f;
    }
    ClearColumns();
    h.peak = 0.0f;
    mLastComplete = false;
    WriteFrame(h);
    return true;
  }

  // Each column spans at least one pitch period, so the envelope does not ripple.
  double span = 0.01 * sr;
  const int64_t crossings = capture.PublishedCrossingCount();
  if (crossings > 1) {
    const double p = EstimateScopePeriod(capture, crossings);
    if (p > 0.0) span = std::min(p, 0.05 * sr);
  }
  span /= static_cast<double>(D);
  const double colW = (static_cast<double>(W) / static_cast<double>(D)) / kScopeColumns;
  // Never narrower than a column, or groups between columns would be skipped. With D of 24, a
  // period of 480 samples is 20 groups, while a two-second window at 48000 Hz has 7.8125 groups
  // per column, so 20 is used.
  span = std::max(span, colW);

  float peak = 0.0f;
  for (int32_t j = 0; j < kScopeColumns; ++j) {
    const double centre = (j + 0.5) * colW;
    // Clamping to g0 keeps sound from before the window out of the first columns.
    const int64_t a = std::max(g0, g0 + static_cast<int64_t>(std::floor(centre - span / 2.0)));
    // At least one group, because short windows have fewer groups than columns.
    const int64_t b = std::max(a + 1, g0 + static_cast<int64_t>(std::ceil(centre + span / 2.0)));
    float lo = 0.0f;
    float hi = 0.0f;
    // Columns that begin beyond the recorded groups stay at zero while the window fills.
    if (g0 + static_cast<int64_t>(std::floor(j * colW)) < decNow) {
      bool any = false;
      for (int64_t g = a; g < b && g < decNow; ++g) {
        const float gmin = capture.GroupMin(src, g);
        const float gmax = capture.GroupMax(src, g);
        lo = any ? std::min(lo, gmin) : gmin;
        hi = any ? std::max(hi, gmax) : gmax;
        any = true;
      }
    }
    mMin[static_cast<size_t>(j)] = lo;
    mMax[static_cast<size_t>(j)] = hi;
    peak = std::max({peak, std::fabs(lo), std::fabs(hi)});
  }
  // g0 is the oldest group read, so if it is still within the span, the others are too.
  if (g0 < std::max<int64_t>(0, capture.PublishedDecimatedCounter() - kScopeGroupSafeSpan)) return false;
  h.peak = peak;
  WriteFrame(h);

  // Remembered only after the frame is written, so an abandoned build is tried again on the next
  // tick.
  if (h.status == kScopeStatusEnvComplete) {
    mLastComplete = true;
    mLastNoteOn = noteOn;
    mLastEnvSeconds = E;
    mLastSource = src != 0;
    mLastRelease = release;
  } else {
    mLastComplete = false;
  }
  return true;
}

}  // namespace qrvn
