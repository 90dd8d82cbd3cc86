// The audio render pipeline: engines, rate conversion, effects, the
// arpeggiator's playback and the output stage.
#include "plugin/render/audio_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define QRVN_HAVE_MXCSR 1
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/zero_scan.h"

namespace qrvn {

namespace {

// Flush-to-zero and denormals-are-zero for the duration of one block.
class ScopedFlushDenormals {
 public:
  ScopedFlushDenormals() {
#ifdef QRVN_HAVE_MXCSR
    mSaved = _mm_getcsr();
    _mm_setcsr(mSaved | 0x8040u);  // FTZ (bit 15) | DAZ (bit 6)
#endif
  }
  ~ScopedFlushDenormals() {
#ifdef QRVN_HAVE_MXCSR
    _mm_setcsr(mSaved);
#endif
  }
  ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
  ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

 private:
#ifdef QRVN_HAVE_MXCSR
  unsigned mSaved = 0;
#endif
};

// The largest |x| of a block as float32, NaNs passed over (as a running
// "larger than" comparison would). Converting to float after taking the
// maximum gives the same value as taking the maximum of converted values.
// Below this level (about -120 dBFS) the output counts as silent for the
// re-anchoring of the clocks: cutting a tail this soft cannot be heard.
constexpr float kReAnchorSilence = 1e-6f;

float BlockPeak(const double* x, int n) {
  double peak = 0.0;
  int i = 0;
#if defined(__SSE2__)
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
  // Four running maxima, so that each waits only on its own last.
  __m128d m0 = _mm_setzero_pd(), m1 = _mm_setzero_pd(), m2 = _mm_setzero_pd(), m3 = _mm_setzero_pd();
  for (; i + 8 <= n; i += 8) {
    // maxpd keeps its second operand when the first is NaN.
    m0 = _mm_max_pd(_mm_and_pd(_mm_loadu_pd(x + i), magnitude), m0);
    m1 = _mm_max_pd(_mm_and_pd(_mm_loadu_pd(x + i + 2), magnitude), m1);
    m2 = _mm_max_pd(_mm_and_pd(_mm_loadu_pd(x + i + 4), magnitude), m2);
    m3 = _mm_max_pd(_mm_and_pd(_mm_loadu_pd(x + i + 6), magnitude), m3);
  }
  alignas(16) double lanes[2];
  _mm_store_pd(lanes, _mm_max_pd(_mm_max_pd(m0, m1), _mm_max_pd(m2, m3)));
  peak = std::max(lanes[0], lanes[1]);
#endif
  for (; i < n; ++i) {
    const double v = std::fabs(x[i]);
    if (v > peak) peak = v;
  }
  return static_cast<float>(peak);
}

// The host-rate work buffer into an output channel.
void Widen(const float* in, double* out, int n) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_loadu_ps(in + i);
    _mm_storeu_pd(out + i, _mm_cvtps_pd(v));
    _mm_storeu_pd(out + i + 2, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
  }
#endif
  for (; i < n; ++i) out[i] = in[i];
}

// Below this an output sample or the output filter's state is taken as 0
// (about -600 dBFS): a tail running down toward the smallest doubles would
// otherwise become subnormal floats in a host's 32-bit buffers, and keep the
// output stage from coming to rest for tens of seconds.
constexpr double kOutputFloor = 1e-30;

double FlushTiny(double x) { return std::fabs(x) < kOutputFloor ? 0.0 : x; }

bool IsPositiveZero(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b == 0;
}

void RaisePeak(std::atomic<float>& stored, float peak) {
  float current = stored.load(std::memory_order_relaxed);
  while (peak > current && !stored.compare_exchange_weak(current, peak, std::memory_order_relaxed)) {
  }
}

}  // namespace

// ---- Block processing --------------------------------------------------------

bool AudioRenderer::Render(double* outL, double* outR, int nFrames, const RenderBlockInfo& info) {
  ScopedFlushDenormals ftz;
  mEffectChain.ApplyPending();
  mEffectChain.SetTempo(info.tempo);

  if (mPreparedBlockSize <= 0) {
    // Not prepared yet: nothing to render into.
    std::fill(outL, outL + nFrames, 0.0);
    std::fill(outR, outR + nFrames, 0.0);
    mMidiQueue.Flush(nFrames);
    return false;
  }

  // A fade asked for while the output was silent protects nothing (what it
  // covers changes from silence) and would only cut into the first notes
  // after it. One that ran in the last block goes on: the silence may be
  // its own.
  int32_t fade = mFadeRemaining.load();
  if (fade > 0 && !mFadeRan && mSilentSamples > 0 && mFadeRemaining.compare_exchange_strong(fade, 0)) fade = 0;

  // A host block longer than the prepared size is processed in pieces, so the
  // work buffers are never overrun. The block's MIDI offsets move with each
  // piece through the queue's flush.
  const double rate = mPreparedSampleRate.load(std::memory_order_relaxed);
  const double beatsPerSample = (rate > 0.0 && info.tempo > 0.0) ? info.tempo / (60.0 * rate) : 0.0;
  float peakL = 0.0f;
  float peakR = 0.0f;
  for (int done = 0; done < nFrames;) {
    const int n = std::min(mPreparedBlockSize, nFrames - done);
    RenderPiece(outL + done, outR + done, n, info, info.ppqPos + done * beatsPerSample);
    peakL = std::max(peakL, BlockPeak(outL + done, n));
    peakR = std::max(peakR, BlockPeak(outR + done, n));
    done += n;
  }
  mFadeRan = fade > 0 || mFadeRemaining.load() > 0;
  if (std::max(peakL, peakR) < kReAnchorSilence) {
    mSilentSamples += nFrames;
  } else {
    mSilentSamples = 0;
  }
  RaisePeak(mMeterPeakL, peakL);
  RaisePeak(mMeterPeakR, peakR);
  return true;
}

void AudioRenderer::UpdatePolyphony(bool performanceActive) {
  const int32_t voices = mRequestedVoices.load(std::memory_order_relaxed);
  if (voices == mAppliedVoices) return;
  mAppliedVoices = voices;
  ReleaseArpeggiatorNotes(performanceActive);
  mSingleVoice.SetPolyphony(voices);
  mPerformanceEngine.SetPolyphony(voices);
}

bool AudioRenderer::ReAnchorClocksIfSilent(int64_t minSilentSamples) {
  // Decided by what was heard, not by how far the chips' envelopes have run
  // down: a slow release goes on far below hearing for many seconds.
  if (mPreparedBlockSize <= 0 || mSingleVoice.KeysHeld()) return false;
  if (mSilentSamples < minSilentSamples) return false;
  RestartSignalPath();
  mCurrentGain = mTargetGain.load(std::memory_order_relaxed);
  mFadeRemaining.store(0);
  // Applied by the effect chain at the start of the next block.
  mEffectChain.ResetActiveEffects();
  return true;
}

void AudioRenderer::RestartSignalPath() {
  mSingleVoice.ReAnchorClocks();
  mResampler.Reset();
  mAnalogOutFilter.Reset();
  mAnalogFilterStale = false;
  mDcXL = mDcYL = mDcXR = mDcYR = 0.0;
}

// ---- Preparation -----------------------------------------------------------------

void AudioRenderer::Prepare(double sampleRate, int blockSize) {
  QRVN_CHECK_UI();
  mPreparedSampleRate.store(sampleRate);
  mMeterPeakL.store(0.0f);
  mMeterPeakR.store(0.0f);
  mMidiQueue.Clear();

  mResampler.Prepare(sampleRate, blockSize);
  const double ratio = mResampler.GetRatio();
  const size_t chipFrames = static_cast<size_t>(std::ceil(blockSize * ratio)) + 104;
  mChipL.assign(chipFrames, 0.0f);
  mChipR.assign(chipFrames, 0.0f);
  mHostL.assign(static_cast<size_t>(blockSize), 0.0f);
  mHostR.assign(static_cast<size_t>(blockSize), 0.0f);
  mPreparedBlockSize = blockSize;
  mSingleVoice.Reset();
  // As a fresh instance starts, whatever played before.
  RestartSignalPath();
  mFadeRan = false;
  mSilentSamples = std::numeric_limits<int64_t>::max() / 2;
  const double dcRate = sampleRate > 0.0 ? sampleRate : mResampler.GetHostRate();  // a bad rate must not poison the output
  mDcR = 1.0 - 10.0 * M_PI / dcRate;

  mEffectChain.PrepareAll(sampleRate);
  mEffectChain.ResetAll();
  mScope.Prepare(sampleRate);
}

int32_t AudioRenderer::LatencySamples() const {
  QRVN_CHECK_UI();
  return static_cast<int32_t>(std::floor(mResampler.GetLatency() + 0.5));
}

void AudioRenderer::Start(double sampleRate) {
  QRVN_CHECK_UI();
  mSingleVoice.SetVolume(mControllers.singleVolume.load());
  mSingleVoice.SetFoot(mControllers.singleFoot.load());
  mSingleVoice.SetPortamentoSwitch(mControllers.singlePortamentoSwitch.load());

  // The engines start again from silence: a fade asked for before (a sound
  // loaded before the host started the audio) has nothing left to protect,
  // and would only cut a hole into the first notes.
  mFadeRemaining.store(0);

  mGainSmoothing = sampleRate > 0.0 ? 1.0 - std::exp(-1.0 / (sampleRate * 0.01)) : 1.0;
  mCurrentGain = mMasterGain.load() * mPatchGain.load();
  mTargetGain.store(mCurrentGain);
}

void AudioRenderer::RenderPiece(double* outL, double* outR, int nFrames, const RenderBlockInfo& info, double ppqPos) {
  const bool performanceActive = info.performanceActive;
  const bool scopeOn = mScope.BeginBlock();

  // Arpeggiator: a new, removed or reset arpeggiator releases what the old one played.
  dsp::Arpeggiator* arp = mEffectChain.FindActiveArpeggiator();
  if (arp == mLastArp) {
    if (arp != nullptr && arp->ResetGeneration() != mLastArpResetCount) {
      ReleaseArpeggiatorNotes(performanceActive);
      mLastArpResetCount = arp->ResetGeneration();
    }
  } else {
    ReleaseArpeggiatorNotes(performanceActive);
    if (arp != nullptr) {
      mSingleVoice.AllVoicesOff();
      if (performanceActive) mPerformanceEngine.Reset();
      arp->Reset();
      mScope.BlockAllNotesOff(0);
    }
    mLastArp = arp;
    mLastArpResetCount = arp != nullptr ? arp->ResetGeneration() : 0;
  }
  mArpEventNext = 0;
  mArpEventCount = arp != nullptr ? arp->GenerateEvents(nFrames, mArpEvents.data(), kArpEventCapacity, ppqPos,
                                                        info.transportRunning)
                                  : 0;

  // Sub-blocks split at every event so notes start on their exact sample.
  int start = 0;
  while (start < nFrames) {
    mHost.RenderDispatchMidi(start);
    DispatchArpeggiatorEvents(start, performanceActive);
    mHost.RenderApplyPendingChanges();  // parameter moves made by controllers just now
    int end = nFrames;
    if (!mMidiQueue.Empty()) {
      const int o = mMidiQueue.Peek().mOffset;
      if (o > start && o < end) end = o;
    }
    if (mArpEventNext < mArpEventCount) {
      const int o = mArpEvents[static_cast<size_t>(mArpEventNext)].offset;
      if (o > start && o < end) end = o;
    }
    RenderSubBlock(start, end, performanceActive);
    start = end;
  }
  mScope.SetBlockFrequency(scopeOn ? mSingleVoice.GetScopeFrequency() : 0.0);

  Widen(mHostL.data(), outL, nFrames);
  Widen(mHostR.data(), outR, nFrames);
  mEffectChain.ProcessBlock(outL, outR, nFrames);
  // The scope sees the sound before the effects (still in mHost) and after them.
  if (mScope.BlockActive()) {
    for (int i = 0; i < nFrames; ++i) {
      const auto k = static_cast<size_t>(i);
      mScope.Write(static_cast<float>((mHostL[k] + mHostR[k]) * 0.5), static_cast<float>((outL[i] + outR[i]) * 0.5));
    }
  }
  ProcessOutputBlock(outL, outR, nFrames);
  mMidiQueue.Flush(nFrames);
  mScope.EndBlock();
}

void AudioRenderer::RenderSubBlock(int start, int end, bool performanceActive) {
  const int n = end - start;
  if (n <= 0) return;
  const int32_t need = mResampler.GetInputFramesNeeded(n);
  float* hostL = mHostL.data() + start;
  float* hostR = mHostR.data() + start;
  if (need > static_cast<int32_t>(mChipL.size())) {
    std::fill(hostL, hostL + n, 0.0f);
    std::fill(hostR, hostR + n, 0.0f);
    return;
  }
  if (performanceActive) {
    mPerformanceEngine.Render(mChipL.data(), mChipR.data(), need);
  } else {
    mSingleVoice.Render(mChipL.data(), mChipR.data(), need);
  }
  if (mAnalogOut.load(std::memory_order_relaxed)) {
    if (mAnalogFilterStale) {
      mAnalogOutFilter.Reset();
      mAnalogFilterStale = false;
    }
    mAnalogOutFilter.Process(mChipL.data(), mChipR.data(), need);
  } else {
    mAnalogFilterStale = true;
  }
  mResampler.Process(mChipL.data(), mChipR.data(), need, hostL, hostR, n);
}

void AudioRenderer::DispatchArpeggiatorEvents(int upTo, bool performanceActive) {
  while (mArpEventNext < mArpEventCount && mArpEvents[static_cast<size_t>(mArpEventNext)].offset <= upTo) {
    const dsp::ArpEvent& e = mArpEvents[static_cast<size_t>(mArpEventNext++)];
    if (e.on != 0) {
      const int velocity = static_cast<int>(std::floor(e.velocity * 127.0 + 0.5));
      if (performanceActive) {
        mPerformanceEngine.NoteOn(e.channel, e.note, velocity);
      } else {
        mSingleVoice.NoteOn(e.note, velocity);
        mScope.BlockNoteOn(e.note, e.offset);
      }
      if (mArpNoteCount < kMaxArpSoundingNotes) {
        mArpNotes[static_cast<size_t>(mArpNoteCount)] = e.note;
        mArpChannels[static_cast<size_t>(mArpNoteCount)] = e.channel;
        ++mArpNoteCount;
      }
    } else {
      mSingleVoice.NoteOff(e.note);
      mScope.BlockNoteOff(e.note, e.offset);
      for (int32_t i = 0; i < mArpNoteCount; ++i) {
        if (mArpNotes[static_cast<size_t>(i)] != e.note) continue;
        if (performanceActive) mPerformanceEngine.NoteOff(mArpChannels[static_cast<size_t>(i)], e.note);
        --mArpNoteCount;
        mArpNotes[static_cast<size_t>(i)] = mArpNotes[static_cast<size_t>(mArpNoteCount)];
        mArpChannels[static_cast<size_t>(i)] = mArpChannels[static_cast<size_t>(mArpNoteCount)];
        break;
      }
    }
  }
}

void AudioRenderer::ReleaseArpeggiatorNotes(bool performanceActive) {
  for (int32_t i = 0; i < mArpNoteCount; ++i) {
    mSingleVoice.NoteOff(mArpNotes[static_cast<size_t>(i)]);
    if (performanceActive)
      mPerformanceEngine.NoteOff(mArpChannels[static_cast<size_t>(i)], mArpNotes[static_cast<size_t>(i)]);
  }
  mArpNoteCount = 0;
}

double AudioRenderer::AdvanceOutputFade() {
  int32_t r = mFadeRemaining.load();
  for (;;) {
    if (r <= 0) return 1.0;
    const int32_t length = mFadeLength.load();
    if (length <= 0) {
      if (mFadeRemaining.compare_exchange_weak(r, 0)) return 1.0;
      continue;
    }
    const int32_t elapsed = length - r;
    const int32_t h = length / 4 >= 2 ? length / 4 : 1;
    double f = 0.0;
    if (elapsed < h) {
      f = 1.0 - static_cast<double>(elapsed) / h;
    } else if (r <= h) {
      f = 1.0 - static_cast<double>(r) / h;
    }
    if (mFadeRemaining.compare_exchange_weak(r, r - 1)) return f;
  }
}

void AudioRenderer::ProcessOutputBlock(double* left, double* right, int n) {
  // While the gain glides or a fade runs, sample by sample: the fade's count
  // is shared with the UI thread, which may lengthen it at any time.
  int i = 0;
  while (i < n && (mCurrentGain != mTargetGain.load(std::memory_order_relaxed) ||
                   mFadeRemaining.load(std::memory_order_relaxed) > 0)) {
    ProcessOutputSample(left[i], right[i]);
    ++i;
  }
  if (i < n) ProcessSteadyOutput(left + i, right + i, n - i);
}

void AudioRenderer::ProcessSteadyOutput(double* left, double* right, int n) {
  // The gain has settled and no fade runs: the fade factor is exactly 1.
  const double g = mCurrentGain;
  const double r = mDcR;
  if (std::isfinite(g) && r > 0.0 && mDcXL == 0.0 && mDcXR == 0.0 && IsPositiveZero(mDcYL) &&
      IsPositiveZero(mDcYR) && AllZero(left, n) && AllZero(right, n)) {
    // Silence into a DC blocker at rest: every output is (x - x') + r x (+0)
    // with x and x' zeros, which is +0, and the state stays at rest.
    mDcXL = g * left[n - 1];
    mDcXR = g * right[n - 1];
    std::fill(left, left + n, 0.0);
    std::fill(right, right + n, 0.0);
    return;
  }
  double xl0 = mDcXL, yl = mDcYL, xr0 = mDcXR, yr = mDcYR;
  for (int i = 0; i < n; ++i) {
    const double xl = g * left[i];
    const double xr = g * right[i];
    yl = xl - xl0 + r * yl;
    yr = xr - xr0 + r * yr;
    xl0 = xl;
    xr0 = xr;
    left[i] = FlushTiny(yl);
    right[i] = FlushTiny(yr);
  }
  // Within a block the state falls by a factor far above the smallest
  // normal number, so once a block is enough.
  mDcXL = FlushTiny(xl0);
  mDcYL = FlushTiny(yl);
  mDcXR = FlushTiny(xr0);
  mDcYR = FlushTiny(yr);
}

void AudioRenderer::ProcessOutputSample(double& left, double& right) {

  const double target = mTargetGain.load(std::memory_order_relaxed);
  if (mCurrentGain != target) {
    mCurrentGain += (target - mCurrentGain) * mGainSmoothing;
    if (std::fabs(target - mCurrentGain) <= (std::fabs(target) + 1.0) * 1e-9) mCurrentGain = target;
  }
  const double f = AdvanceOutputFade();
  const double g = f * mCurrentGain;
  const double xl = g * left;
  const double xr = g * right;

  // DC blocker, corner near 5 Hz.
  mDcYL = FlushTiny(xl - mDcXL + mDcR * mDcYL);
  mDcXL = FlushTiny(xl);
  mDcYR = FlushTiny(xr - mDcXR + mDcR * mDcYR);
  mDcXR = FlushTiny(xr);
  left = mDcYL;
  right = mDcYR;
}

}  // namespace qrvn
