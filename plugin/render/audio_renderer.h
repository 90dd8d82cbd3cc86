#pragma once
// AudioRenderer: what the audio thread renders with. The single-voice and
// Performance engines, the analog output filter, the rate converter and its
// work buffers, the effect chain, the arpeggiator's playback, the block's MIDI
// queue, and the output stage (gain glide, output fade, DC blocker, meters,
// the silence count the clock re-anchoring reads).
//
// Threads. Render, the note and controller calls and everything that touches
// the engines run on the audio thread and never lock, allocate or log.
// Prepare and Start run on the UI thread while no block runs (the host's
// reset). The gain, fade, polyphony and analog-out setters and the display
// words may be used from any thread: they are atomic.
//
// The plug-in owns one and reaches back through AudioRenderHost between the
// sub-blocks of a block: the MIDI of the block is dispatched by the plug-in
// (it knows the MIDI map and the Performance), and the parameter changes that
// dispatch made are carried out before the next sub-block renders.
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "editor/protocol/scope_capture.h"
#include "effects/arpeggiator.h"
#include "effects/effect_chain.h"
#include "engine/analog_out_filter.h"
#include "engine/chip_rate_resampler.h"
#include "engine/performance_engine.h"
#include "engine/single_voice_engine.h"
#include "kit/midi_queue.h"
#include "kit/thread_tags.h"

namespace qrvn {

// What the renderer asks of the plug-in that owns it; audio thread only.
class AudioRenderHost {
 public:
  // The block's MIDI up to and including this offset (of the current piece).
  QRVN_AUDIO virtual void RenderDispatchMidi(int upTo) = 0;
  // Parameter moves made by controllers just now, carried out.
  QRVN_AUDIO virtual void RenderApplyPendingChanges() = 0;

 protected:
  ~AudioRenderHost() = default;
};

// What one block needs to know of the host's timeline and the Performance.
struct RenderBlockInfo {
  double tempo = 0.0;
  double ppqPos = 0.0;
  bool transportRunning = false;
  bool performanceActive = false;
};

class AudioRenderer {
 public:
  static constexpr int kArpEventCapacity = 256;
  static constexpr int kMaxArpSoundingNotes = 64;
  static constexpr int kMidiQueueCapacity = 512;

  AudioRenderer(AudioRenderHost& host, ScopeCapture& scope) : mHost(host), mScope(scope) {}
  AudioRenderer(const AudioRenderer&) = delete;
  AudioRenderer& operator=(const AudioRenderer&) = delete;

  // ---- Preparation (the host's reset; no block runs) -----------------------
  // Work buffers, rate converter, filters, effect chain and scope for this
  // rate and largest block; the DC blocker and the silence count from rest.
  QRVN_UI void Prepare(double sampleRate, int blockSize);
  // The rate converter's latency in host samples, rounded.
  QRVN_UI int32_t LatencySamples() const;
  // After the parameters were applied: the single voice takes the held
  // controller values again, the fade stops and the gain starts settled.
  QRVN_UI void Start(double sampleRate);

  // ---- Audio thread ----------------------------------------------------------
  // One host block: the effect chain's pending changes, then pieces of at
  // most the prepared size; the meters and the silence count follow. False
  // (the output silenced) before Prepare.
  QRVN_AUDIO bool Render(double* outL, double* outR, int nFrames, const RenderBlockInfo& info);
  // Applies the requested polyphony (start of every block).
  QRVN_AUDIO void UpdatePolyphony(bool performanceActive);
  // Releases every note the arpeggiator started and empties the table.
  QRVN_AUDIO void ReleaseArpeggiatorNotes(bool performanceActive);
  // With no key held and the output silent long enough (minSilentSamples),
  // the single voice, the rate converter, the output stage and the effects
  // start again as a Prepare leaves them: every free-running clock back at
  // its start, nothing left of what played before.
  QRVN_AUDIO bool ReAnchorClocksIfSilent(int64_t minSilentSamples);
  // The output stage for one sample and for a block (per sample while the
  // gain glides or a fade runs, then as one run).
  QRVN_AUDIO void ProcessOutputSample(double& left, double& right);
  QRVN_AUDIO void ProcessOutputBlock(double* left, double* right, int n);
  // The gain factor of the output fade for the next sample; counts it down.
  QRVN_AUDIO double AdvanceOutputFade();
  kit::IMidiQueue& Midi() { return mMidiQueue; }
  // The arpeggiator that takes the notes (nullptr: none).
  dsp::Arpeggiator* Arpeggiator() const { return mLastArp; }

  // ---- Any thread ------------------------------------------------------------
  QRVN_ANY void SetMasterGain(double g) {
    mMasterGain.store(g);
    mTargetGain.store(g * mPatchGain.load());
  }
  QRVN_ANY void SetPatchGain(double g) {
    mPatchGain.store(g);
    mTargetGain.store(g * mMasterGain.load());
  }
  // Starts (or lengthens) the output fade to this many samples.
  QRVN_ANY void StartFade(int32_t samples) {
    if (mFadeRemaining.load() < samples) {
      mFadeLength.store(samples);
      mFadeRemaining.store(samples);
    }
  }
  // Ends a running output fade at once (nothing sounds that it would protect).
  QRVN_ANY void CancelFade() { mFadeRemaining.store(0); }
  QRVN_ANY void SetAnalogOut(bool on) { mAnalogOut.store(on); }
  QRVN_ANY void RequestVoices(int32_t voices) { mRequestedVoices.store(voices); }
  // The controller values the page shows and the single voice keeps across a reset.
  struct Controllers {
    std::atomic<double> modWheel{0.0};
    std::atomic<double> breath{0.0};
    std::atomic<double> pitchBend{0.0};
    std::atomic<double> singleVolume{1.0};
    std::atomic<double> singleFoot{1.0};
    std::atomic<bool> singlePortamentoSwitch{true};
  };
  Controllers& Display() { return mControllers; }
  const Controllers& Display() const { return mControllers; }
  std::atomic<float>& MeterPeakL() { return mMeterPeakL; }
  std::atomic<float>& MeterPeakR() { return mMeterPeakR; }

  // ---- Inspection ---------------------------------------------------------------
  double MasterGain() const { return mMasterGain.load(std::memory_order_relaxed); }
  double PatchGain() const { return mPatchGain.load(std::memory_order_relaxed); }
  double TargetGain() const { return mTargetGain.load(std::memory_order_relaxed); }
  double CurrentGain() const { return mCurrentGain; }
  bool AnalogOut() const { return mAnalogOut.load(std::memory_order_relaxed); }
  int32_t RequestedVoices() const { return mRequestedVoices.load(std::memory_order_relaxed); }
  int32_t AppliedVoices() const { return mAppliedVoices; }
  int32_t FadeLength() const { return mFadeLength.load(std::memory_order_relaxed); }
  int32_t FadeRemaining() const { return mFadeRemaining.load(std::memory_order_relaxed); }
  float MeterPeakLValue() const { return mMeterPeakL.load(std::memory_order_relaxed); }
  double PreparedSampleRate() const { return mPreparedSampleRate.load(std::memory_order_relaxed); }
  // Audio-thread objects: used from the audio thread, or read between blocks.
  SingleVoiceEngine& SingleVoice() { return mSingleVoice; }
  const SingleVoiceEngine& SingleVoice() const { return mSingleVoice; }
  PerformanceEngine& Performance() { return mPerformanceEngine; }
  const PerformanceEngine& Performance() const { return mPerformanceEngine; }
  dsp::EffectChain& Chain() { return mEffectChain; }
  const dsp::EffectChain& Chain() const { return mEffectChain; }
  ChipRateResampler& Resampler() { return mResampler; }
  AnalogOutFilter& OutFilter() { return mAnalogOutFilter; }

 private:
  // One piece of a host block, at most the prepared block size long.
  void RenderPiece(double* outL, double* outR, int nFrames, const RenderBlockInfo& info, double ppqPos);
  void DispatchArpeggiatorEvents(int upTo, bool performanceActive);
  void RenderSubBlock(int start, int end, bool performanceActive);
  // The single voice (clocks and note history), the rate converter, the
  // analog filter and the DC blocker as a Prepare leaves them.
  void RestartSignalPath();
  // The output stage at a settled gain with no fade running.
  void ProcessSteadyOutput(double* left, double* right, int n);

  AudioRenderHost& mHost;
  ScopeCapture& mScope;

  // ---- Sound engine ------------------------------------------------------
  SingleVoiceEngine mSingleVoice;
  PerformanceEngine mPerformanceEngine;
  std::atomic<int32_t> mRequestedVoices{8};
  int32_t mAppliedVoices = 8;  // audio thread

  AnalogOutFilter mAnalogOutFilter;
  std::atomic<bool> mAnalogOut{true};
  bool mAnalogFilterStale = false;

  ChipRateResampler mResampler;
  std::vector<float> mChipL, mChipR, mHostL, mHostR;

  dsp::EffectChain mEffectChain;

  // ---- Arpeggiator playback ----------------------------------------------
  dsp::Arpeggiator* mLastArp = nullptr;
  int32_t mLastArpResetCount = 0;
  std::array<dsp::ArpEvent, kArpEventCapacity> mArpEvents{};
  int mArpEventCount = 0;
  int mArpEventNext = 0;
  std::array<uint8_t, kMaxArpSoundingNotes> mArpNotes{};
  std::array<uint8_t, kMaxArpSoundingNotes> mArpChannels{};
  int32_t mArpNoteCount = 0;

  kit::IMidiQueue mMidiQueue{kMidiQueueCapacity};

  // ---- Gain and controller state -----------------------------------------
  std::atomic<double> mMasterGain{0.0};
  std::atomic<double> mPatchGain{1.0};
  double mCurrentGain = 0.0;  // audio thread
  std::atomic<double> mTargetGain{0.0};
  double mGainSmoothing = 1.0;
  std::atomic<double> mPreparedSampleRate{0.0};
  int mPreparedBlockSize = 0;
  std::atomic<float> mMeterPeakL{0.0f};
  std::atomic<float> mMeterPeakR{0.0f};
  Controllers mControllers;

  // ---- Output state ------------------------------------------------------
  double mDcR = 1.0;
  double mDcXL = 0.0, mDcYL = 0.0, mDcXR = 0.0, mDcYR = 0.0;
  // Output samples in a row below the re-anchoring's silence level (whole
  // blocks); a reset counts as silence since ever.
  int64_t mSilentSamples = 0;
  std::atomic<int32_t> mFadeLength{0};
  std::atomic<int32_t> mFadeRemaining{0};
  bool mFadeRan = false;  // audio thread: a fade ran in the last block
};

}  // namespace qrvn
