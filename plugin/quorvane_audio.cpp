// The audio thread: block processing, MIDI and SysEx input, the output stage
// per sample, and the preparation of all of it in OnReset.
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

#include "engine/voice_mapping.h"
#include "engine/zero_scan.h"
#include "plugin/logger.h"
#include "plugin/quorvane.h"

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

void Quorvane::ProcessBlock(double** inputs, double** outputs, int nFrames) {
  (void)inputs;
  if (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr || nFrames <= 0) return;

  UpdatePolyphony();
  mPerformance.TakePublished();
  mPerformance.ApplyTuneAndSolo(mMasterTuneCents.load(std::memory_order_relaxed));
  mPerformance.DrainEdits();
  ApplyPendingEngineChanges();

  ScopedFlushDenormals ftz;
  mEffectChain.ApplyPending();
  const double tempo = GetTempo();
  mEffectChain.SetTempo(tempo);

  if (mPreparedBlockSize <= 0) {
    // Not prepared yet: nothing to render into.
    std::fill(outputs[0], outputs[0] + nFrames, 0.0);
    std::fill(outputs[1], outputs[1] + nFrames, 0.0);
    mMidiQueue.Flush(nFrames);
    return;
  }

  // A host block longer than the prepared size is processed in pieces, so the
  // work buffers are never overrun. The block's MIDI offsets move with each
  // piece through the queue's flush.
  const double rate = mPreparedSampleRate.load(std::memory_order_relaxed);
  const double beatsPerSample = (rate > 0.0 && tempo > 0.0) ? tempo / (60.0 * rate) : 0.0;
  const double ppq = GetPPQPos();
  float peakL = 0.0f;
  float peakR = 0.0f;
  for (int done = 0; done < nFrames;) {
    const int n = std::min(mPreparedBlockSize, nFrames - done);
    ProcessBlockPiece(outputs[0] + done, outputs[1] + done, n, ppq + done * beatsPerSample);
    peakL = std::max(peakL, BlockPeak(outputs[0] + done, n));
    peakR = std::max(peakR, BlockPeak(outputs[1] + done, n));
    done += n;
  }
  mPerformance.Report();
  if (std::max(peakL, peakR) < kReAnchorSilence) {
    mSilentSamples += nFrames;
  } else {
    mSilentSamples = 0;
  }
  RaisePeak(mMeterPeakL, peakL);
  RaisePeak(mMeterPeakR, peakR);
}

void Quorvane::ProcessBlockPiece(double* outL, double* outR, int nFrames, double ppqPos) {
  const bool scopeOn = mScopeCapture.BeginBlock();

  // Arpeggiator: a new, removed or reset arpeggiator releases what the old one played.
  dsp::Arpeggiator* arp = mEffectChain.FindActiveArpeggiator();
  if (arp == mLastArp) {
    if (arp != nullptr && arp->ResetGeneration() != mLastArpResetCount) {
      ReleaseArpeggiatorNotes();
      mLastArpResetCount = arp->ResetGeneration();
    }
  } else {
    ReleaseArpeggiatorNotes();
    if (arp != nullptr) {
      mSingleVoice.AllVoicesOff();
      if (mPerformance.AudioActive()) mPerformanceEngine.Reset();
      arp->Reset();
      mScopeCapture.BlockAllNotesOff(0);
    }
    mLastArp = arp;
    mLastArpResetCount = arp != nullptr ? arp->ResetGeneration() : 0;
  }
  mArpEventNext = 0;
  mArpEventCount = arp != nullptr ? arp->GenerateEvents(nFrames, mArpEvents.data(), kArpEventCapacity, ppqPos,
                                                        GetTransportIsRunning())
                                  : 0;

  // Sub-blocks split at every event so notes start on their exact sample.
  int start = 0;
  while (start < nFrames) {
    DispatchBlockMidi(start);
    DispatchArpeggiatorEvents(start);
    ApplyPendingEngineChanges();  // parameter moves made by controllers just now
    int end = nFrames;
    if (!mMidiQueue.Empty()) {
      const int o = mMidiQueue.Peek().mOffset;
      if (o > start && o < end) end = o;
    }
    if (mArpEventNext < mArpEventCount) {
      const int o = mArpEvents[static_cast<size_t>(mArpEventNext)].offset;
      if (o > start && o < end) end = o;
    }
    RenderSubBlock(start, end);
    start = end;
  }
  mScopeCapture.SetBlockFrequency(scopeOn ? mSingleVoice.GetScopeFrequency() : 0.0);

  Widen(mHostL.data(), outL, nFrames);
  Widen(mHostR.data(), outR, nFrames);
  mEffectChain.ProcessBlock(outL, outR, nFrames);
  // The scope sees the sound before the effects (still in mHost) and after them.
  if (mScopeCapture.BlockActive()) {
    for (int i = 0; i < nFrames; ++i) {
      const auto k = static_cast<size_t>(i);
      mScopeCapture.Write(static_cast<float>((mHostL[k] + mHostR[k]) * 0.5), static_cast<float>((outL[i] + outR[i]) * 0.5));
    }
  }
  ProcessOutputBlock(outL, outR, nFrames);
  mMidiQueue.Flush(nFrames);
  mScopeCapture.EndBlock();
}

void Quorvane::RenderSubBlock(int start, int end) {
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
  if (mPerformance.AudioActive()) {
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

void Quorvane::DispatchBlockMidi(int upTo) {
  while (!mMidiQueue.Empty() && mMidiQueue.Peek().mOffset <= upTo) {
    const kit::IMidiMsg msg = mMidiQueue.Peek();
    mMidiQueue.Remove();
    const auto kind = msg.StatusMsg();
    if (kind == kit::IMidiMsg::kControlChange && msg.mData1 >= 123) mScopeCapture.BlockAllNotesOff(msg.mOffset);
    switch (kind) {
      case kit::IMidiMsg::kControlChange:
      case kit::IMidiMsg::kChannelAftertouch:
      case kit::IMidiMsg::kPitchWheel:
        if (mPerformance.AudioActive()) {
          // The Performance engine keeps every built-in meaning whatever the
          // MIDI map holds; mapped targets act on top of it.
          mPerformanceEngine.HandleMidi(msg.mStatus, msg.mData1, msg.mData2);
          if (kind == kit::IMidiMsg::kControlChange) {
            mMidiControl.HandleMappedCc(msg.mData1, msg.mData2, &mPerformance.AudioPerformance().record);
          } else if (kind == kit::IMidiMsg::kPitchWheel) {
            mPitchBendDisplay.store(((msg.mData2 * 128 + msg.mData1) - 8192) / 8192.0, std::memory_order_relaxed);
          } else if (kind == kit::IMidiMsg::kChannelAftertouch) {
            mBreathValue.store(msg.mData1 / 127.0, std::memory_order_relaxed);
          }
        } else {
          HandleSingleVoiceController(msg);
        }
        break;
      case kit::IMidiMsg::kNoteOn:
      case kit::IMidiMsg::kNoteOff: {
        const int note = msg.NoteNumber();
        const int channel = msg.Channel();
        if (kind == kit::IMidiMsg::kNoteOn && msg.Velocity() > 0) {
          if (mLastArp != nullptr) {
            mLastArp->NoteOn(note, msg.Velocity() / 127.0, channel);
          } else if (mPerformance.AudioActive()) {
            mPerformanceEngine.NoteOn(channel, note, msg.Velocity());
          } else {
            mSingleVoice.NoteOn(note, msg.Velocity());
            mScopeCapture.BlockNoteOn(note, msg.mOffset);
          }
        } else if (mLastArp != nullptr) {
          mLastArp->NoteOff(note);
        } else if (mPerformance.AudioActive()) {
          mPerformanceEngine.NoteOff(channel, note);
        } else {
          mSingleVoice.NoteOff(note);
          mScopeCapture.BlockNoteOff(note, msg.mOffset);
        }
        break;
      }
      default:
        break;  // Program Change and anything else: nothing
    }
  }
}

void Quorvane::DispatchArpeggiatorEvents(int upTo) {
  while (mArpEventNext < mArpEventCount && mArpEvents[static_cast<size_t>(mArpEventNext)].offset <= upTo) {
    const dsp::ArpEvent& e = mArpEvents[static_cast<size_t>(mArpEventNext++)];
    if (e.on != 0) {
      const int velocity = static_cast<int>(std::floor(e.velocity * 127.0 + 0.5));
      if (mPerformance.AudioActive()) {
        mPerformanceEngine.NoteOn(e.channel, e.note, velocity);
      } else {
        mSingleVoice.NoteOn(e.note, velocity);
        mScopeCapture.BlockNoteOn(e.note, e.offset);
      }
      if (mArpNoteCount < kMaxArpSoundingNotes) {
        mArpNotes[static_cast<size_t>(mArpNoteCount)] = e.note;
        mArpChannels[static_cast<size_t>(mArpNoteCount)] = e.channel;
        ++mArpNoteCount;
      }
    } else {
      mSingleVoice.NoteOff(e.note);
      mScopeCapture.BlockNoteOff(e.note, e.offset);
      for (int32_t i = 0; i < mArpNoteCount; ++i) {
        if (mArpNotes[static_cast<size_t>(i)] != e.note) continue;
        if (mPerformance.AudioActive()) mPerformanceEngine.NoteOff(mArpChannels[static_cast<size_t>(i)], e.note);
        --mArpNoteCount;
        mArpNotes[static_cast<size_t>(i)] = mArpNotes[static_cast<size_t>(mArpNoteCount)];
        mArpChannels[static_cast<size_t>(i)] = mArpChannels[static_cast<size_t>(mArpNoteCount)];
        break;
      }
    }
  }
}

void Quorvane::ReleaseArpeggiatorNotes() {
  for (int32_t i = 0; i < mArpNoteCount; ++i) {
    mSingleVoice.NoteOff(mArpNotes[static_cast<size_t>(i)]);
    if (mPerformance.AudioActive())
      mPerformanceEngine.NoteOff(mArpChannels[static_cast<size_t>(i)], mArpNotes[static_cast<size_t>(i)]);
  }
  mArpNoteCount = 0;
}

double Quorvane::AdvanceOutputFade() {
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

void Quorvane::ProcessOutputBlock(double* left, double* right, int n) {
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

void Quorvane::ProcessSteadyOutput(double* left, double* right, int n) {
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
    left[i] = yl;
    right[i] = yr;
  }
  mDcXL = xl0;
  mDcYL = yl;
  mDcXR = xr0;
  mDcYR = yr;
}

void Quorvane::ProcessOutputSample(double& left, double& right) {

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
  mDcYL = xl - mDcXL + mDcR * mDcYL;
  mDcXL = xl;
  mDcYR = xr - mDcXR + mDcR * mDcYR;
  mDcXR = xr;
  left = mDcYL;
  right = mDcYR;
}

// ---- MIDI and SysEx input ------------------------------------------------------

void Quorvane::ProcessMidiMsg(const kit::IMidiMsg& msg) {
  SendMidiMsg(msg);  // MIDI thru: every message, unchanged
  switch (msg.StatusMsg()) {
    case kit::IMidiMsg::kProgramChange:
      return;
    case kit::IMidiMsg::kNoteOff:
    case kit::IMidiMsg::kNoteOn:
    case kit::IMidiMsg::kControlChange:
    case kit::IMidiMsg::kChannelAftertouch:
    case kit::IMidiMsg::kPitchWheel:
      mMidiQueue.Add(msg);
      return;
    default:
      HandleSingleVoiceController(msg);
      return;
  }
}

void Quorvane::ProcessSysEx(const kit::ISysEx& msg) {
  if (msg.mData == nullptr || msg.mSize < 1 || msg.mSize > kMaxHostSysExSize) return;
  mSysExIntake.Push(msg, false, false);
}

bool Quorvane::ReceiveHostSysEx(const kit::ISysEx& msg) { return mSysExIntake.Receive(msg); }

void Quorvane::HandleSingleVoiceController(const kit::IMidiMsg& msg) {
  switch (msg.StatusMsg()) {
    case kit::IMidiMsg::kControlChange: {
      const int c = msg.mData1;
      const int v = msg.mData2;
      const double x = v / 127.0;
      // A controller assigned in the MIDI map loses its built-in meaning.
      const bool mapped = mMidiControl.IsCcMapped(c);
      if (!mapped) {
        switch (c) {
          case 1:
            mModWheelDisplay.store(x, std::memory_order_relaxed);
            mSingleVoice.SetModWheel(x);
            break;
          case 2:
            mBreathValue.store(x, std::memory_order_relaxed);
            mSingleVoice.SetBreath(x);
            break;
          case 4:
            mSingleFoot.store(x, std::memory_order_relaxed);
            mSingleVoice.SetFoot(x);
            break;
          case 5: {
            kit::IParam* p = GetParam(kVpPortamentoTime);
            p->Set(MidiValueTo99(v));
            OnParamChange(kVpPortamentoTime);
            ParamMovedOnAudioThread(kVpPortamentoTime, p->GetNormalized());
            break;
          }
          case 7: {
            const double vol = std::clamp(x, 0.0, 1.0);
            mSingleVolume.store(vol, std::memory_order_relaxed);
            mSingleVoice.SetVolume(vol);
            break;
          }
          case 64:
            mSingleVoice.SetSustain(x >= 0.5);
            break;
          case 65: {
            const bool on = x >= 0.5;
            mSinglePortamentoSwitch.store(on, std::memory_order_relaxed);
            mSingleVoice.SetPortamentoSwitch(on);
            break;
          }
          case 123:  // channel mode messages are never mapped, and act even while learning
          case 124:
          case 125:
          case 126:
          case 127:
            if (dsp::Arpeggiator* arp = mEffectChain.FindActiveArpeggiator()) arp->Reset();
            mSingleVoice.AllVoicesOff();
            break;
          default:
            break;
        }
      }
      mMidiControl.HandleMappedCc(c, v);
      break;
    }
    case kit::IMidiMsg::kChannelAftertouch: {
      const double b = msg.mData1 / 127.0;
      mBreathValue.store(b, std::memory_order_relaxed);
      mSingleVoice.SetBreath(b);
      break;
    }
    case kit::IMidiMsg::kPitchWheel:
      mPitchBendDisplay.store(msg.PitchWheel(), std::memory_order_relaxed);
      mSingleVoice.SetPitchBend((msg.mData2 - 64) / 64.0);
      break;
    default:
      break;
  }
}

// ---- Preparation -----------------------------------------------------------------

bool Quorvane::AnyEffectOn() {
  if (GetParam(kParamFxMasterBypass)->Value() != 0.0) return false;
  for (int s = 0; s < dsp::kNumFxSlots; ++s) {
    if (GetParam(FxTypeParam(s))->Int() != 0 && GetParam(kParamFxBypassFirst + s)->Value() == 0.0) return true;
  }
  return false;
}

int Quorvane::GetTailSamples() {
  return AnyEffectOn() ? static_cast<int>(kEffectTailSeconds * GetSampleRate()) : 0;
}

bool Quorvane::ReAnchorClocksIfSilent() {
  if (mPreparedBlockSize <= 0 || mPerformance.AudioActive() || !mSingleVoice.AtRest()) return false;
  // An effect may hold sound it has not given out yet (an echo): with one
  // on, the output must have been silent for as long as the tail the
  // plug-in reports to the host.
  const double rate = mPreparedSampleRate.load(std::memory_order_relaxed);
  const int64_t needed = AnyEffectOn() ? static_cast<int64_t>(kEffectTailSeconds * rate) : 1;
  if (mSilentSamples < needed) return false;
  mSingleVoice.ReAnchorClocks();
  mResampler.Reset();
  mAnalogOutFilter.Reset();
  mDcXL = mDcYL = mDcXR = mDcYR = 0.0;
  mCurrentGain = mTargetGain.load(std::memory_order_relaxed);
  // Applied by the effect chain at the start of the next block.
  mEffectChain.ResetActiveEffects();
  return true;
}

void Quorvane::OnReset() {
  Logger& log = Logger::Instance();
  const double fs = GetSampleRate();
  log.Log("OnReset: sampleRate=%.1f", fs);

  mPreparedSampleRate.store(fs);
  mMeterPeakL.store(0.0f);
  mMeterPeakR.store(0.0f);
  mMidiQueue.Clear();

  const int block = GetBlockSize() > 0 ? GetBlockSize() : 512;
  mResampler.Prepare(fs, block);
  const double ratio = mResampler.GetRatio();
  const size_t chipFrames = static_cast<size_t>(std::ceil(block * ratio)) + 104;
  mChipL.assign(chipFrames, 0.0f);
  mChipR.assign(chipFrames, 0.0f);
  mHostL.assign(static_cast<size_t>(block), 0.0f);
  mHostR.assign(static_cast<size_t>(block), 0.0f);
  mPreparedBlockSize = block;
  mResampler.Reset();
  mAnalogOutFilter.Reset();
  mAnalogFilterStale = false;
  if (mPerformance.AudioActive()) mPerformanceEngine.ApplyPerformance(mPerformance.AudioPerformance().record);
  mSingleVoice.Reset();

  const int32_t latency = static_cast<int32_t>(std::floor(mResampler.GetLatency() + 0.5));
  if (latency != mReportedLatency) {
    mReportedLatency = latency;
    SetLatency(latency);
  }

  mDcXL = mDcYL = mDcXR = mDcYR = 0.0;
  mSilentSamples = std::numeric_limits<int64_t>::max() / 2;
  const double dcRate = fs > 0.0 ? fs : mResampler.GetHostRate();  // a bad rate must not poison the output
  mDcR = 1.0 - 10.0 * M_PI / dcRate;

  mEffectChain.PrepareAll(fs);
  mEffectChain.ResetAll();
  mScopeCapture.Prepare(fs);

  for (int s = 0; s < dsp::kNumFxSlots; ++s)
    mEffectChain.SetSlotBypass(s, GetParam(kParamFxBypassFirst + s)->Value() != 0.0);

  ApplyAllParameters();
  // No block runs now: carry the handed-over voice values out at once.
  ApplyPendingEngineChanges();

  mSingleVoice.SetVolume(mSingleVolume.load());
  mSingleVoice.SetFoot(mSingleFoot.load());
  mSingleVoice.SetPortamentoSwitch(mSinglePortamentoSwitch.load());

  // The engines start again from silence: a fade asked for before (a sound
  // loaded before the host started the audio) has nothing left to protect,
  // and would only cut a hole into the first notes.
  mFadeRemaining.store(0);

  mGainSmoothing = fs > 0.0 ? 1.0 - std::exp(-1.0 / (fs * 0.01)) : 1.0;
  mCurrentGain = mMasterGain.load() * mPatchGain.load();
  mTargetGain.store(mCurrentGain);

  mMidiControl.DeriveCcMap(false);

  log.Log("OnReset: done (native=%.3f Hz, ratio=%.4f, latency=%d)", ChipRateResampler::kChipRate, ratio, latency);
}

void Quorvane::OnActivate(bool active) {
  if (!active) return;
  const double prepared = mPreparedSampleRate.load();
  const double current = GetSampleRate();
  if (current != prepared || std::isnan(current) || std::isnan(prepared)) {
    Logger::Instance().Log("OnActivate: sampleRate %.1f -> %.1f without OnReset, re-preparing", prepared, current);
    OnReset();
  }
}

}  // namespace qrvn
