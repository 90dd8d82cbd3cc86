// The engine of one OPZ chip: channels, operators, clocking and output, with
// the callback interfaces between the engine and its host.
#pragma once

#include <array>
#include <cstdint>

#include "engine/opz_registers.h"

namespace qrvn::opz {

class Engine;

// DAC rounding of one chip output sum: clamps to -32768..32767, then keeps
// 10 significant bits (a 3-bit exponent), truncating toward minus infinity.
int32_t DacRound(int32_t v);

// A channel's operator sum scaled by 1/4, rounded to nearest with halves
// away from zero, clamped to -32768..32767.
int32_t RoundChannelSum(int32_t sum);

// What the host may call back into the engine.
class EngineCallbacks {
public:
  virtual ~EngineCallbacks() = default;
  virtual void EngineTimerExpired(uint32_t timer) = 0;
  virtual void EngineCheckInterrupts() = 0;
  virtual void EngineModeWrite(uint8_t data) = 0;
};

// Host side of the chip. The base behaviour forwards mode writes and
// interrupt checks to the engine and ignores everything else (timers, busy
// and interrupt lines are not observed in this system); reads return 0.
class HostInterface {
public:
  virtual ~HostInterface() = default;
  virtual void ModeWrite(uint8_t data) {
    if (engine != nullptr) engine->EngineModeWrite(data);
  }
  virtual void CheckInterrupts() {
    if (engine != nullptr) engine->EngineCheckInterrupts();
  }
  virtual void SetTimer(uint32_t /*timer*/, int32_t /*durationClocks*/) {}
  virtual void SetBusyEnd(uint32_t /*clocks*/) {}
  virtual bool IsBusy() { return false; }
  virtual void UpdateIrq(bool /*asserted*/) {}
  virtual uint8_t ExternalRead(uint32_t /*address*/) { return 0; }
  // Receives bits 7..6 of register 0x1B (the chip's external output lines).
  virtual void ExternalWrite(uint8_t /*lines*/) {}

  // Set by the engine's constructor.
  EngineCallbacks* engine = nullptr;
};

// One operator n = 8 x slot + channel.
class Operator {
public:
  static constexpr uint32_t kNoPmWord = 0xFFFFFFFFu;  // never a 16-bit PM word
  static constexpr uint32_t kEgSilent = 0x10000u;

  uint32_t ChannelIndex() const { return mChannel; }
  uint32_t Index() const { return mIndex; }
  uint32_t Phase() const { return mPhase; }
  // Bits 0..9 integer attenuation (0 loudest), bits 10..11 fraction.
  uint16_t Attenuation() const { return mAttenuation; }
  uint32_t AttenuationInt() const { return mAttenuation & 0x3FF; }
  uint8_t State() const { return mEnvState; }
  uint8_t KeyState() const { return mKeyState; }
  uint8_t LiveKeyOn() const { return mLiveKeyOn; }
  const OperatorCache& Cache() const { return mCache; }

private:
  friend class Engine;
  friend class Channel;

  void Init(uint32_t index, Registers* regs);
  void Reset();
  void RefreshCache();
  // Applies a key state change; reports whether the operator is active.
  bool ApplyKeyState();
  void ClockEnvelope(uint32_t n);
  void UpdateEgIndex();
  void ClockPhase(uint32_t pmWord);
  // Output on the 16-bit scale for the phase input (modulation + 2 x
  // (phase >> 10)); amAttenuation is the channel's LFO AM term (2 x am),
  // applied only when the operator's AM enable bit is set.
  int32_t Output(int32_t phaseInput, uint32_t amAttenuation) const;

  uint32_t mChannel = 0;
  uint32_t mIndex = 0;
  uint32_t mPhase = 0;
  uint16_t mAttenuation = 1023;
  uint8_t mEnvState = kEnvRelease;
  uint8_t mKeyState = 0;
  uint8_t mLiveKeyOn = 0;
  OperatorCache mCache{};
  // Last PM word and the step it gave (normal mode under PM): the LFOs move
  // slowly, so most samples reuse the step. Cleared at every cache refresh.
  uint32_t mLastPmWord = kNoPmWord;
  uint32_t mLastPmStep = 0;
  // Envelope and total level as a gain-table index before LFO AM, or
  // kEgSilent while the envelope is past the audible range; kept up to date
  // whenever the attenuation or the cache changes.
  uint32_t mEgIndex = kEgSilent;
  uint32_t mAmMask = 0;       // all ones when AM is enabled
  uint8_t mFixedMode = 0;     // fixed-frequency mode (cached)
  Registers* mRegs = nullptr;
  const float* mGain = nullptr;
  const float* mWaves = nullptr;
};

// One channel of four operators computed in the order O1..O4.
class Channel {
public:
  uint32_t Index() const { return mIndex; }
  int16_t FeedbackHistory(uint32_t i) const { return mFeedback[i & 1]; }
  int16_t FeedbackInput() const { return mFeedbackIn; }

private:
  friend class Engine;

  // Intermediate values of one channel's output within a sample.
  struct OutputWork {
    int32_t val[8];   // modulation sources by algorithm-word index
    uint32_t word;    // algorithm word
    uint32_t amAtt;   // LFO AM attenuation for AM-enabled operators
    uint8_t left, right, compute;
  };

  void Init(uint32_t index, Registers* regs, Engine* engine);
  void Reset();
  bool Prepare();
  // Channel output in stages: O1 and feedback (always), then O2, O3, and
  // O4 with the rounded sum added to left/right per the output switches.
  // The later stages run only when OutputBegin sets work.compute.
  void OutputBegin(OutputWork& w);
  void OutputO2(OutputWork& w);
  void OutputO3(OutputWork& w);
  void OutputEnd(OutputWork& w, int32_t& left, int32_t& right);

  uint32_t mIndex = 0;
  std::array<int16_t, 2> mFeedback{};  // oldest first
  int16_t mFeedbackIn = 0;
  std::array<Operator*, 4> mOps{};     // O1..O4
  // Channel registers cached at every prepare (any write prepares again
  // before the next sample).
  uint32_t mWord = 0;       // algorithm word
  uint8_t mAms1 = 0;
  uint8_t mAms2 = 0;
  uint8_t mFeedbackLevel = 0;
  uint8_t mLeftOn = 0;
  uint8_t mRightOn = 0;
  Registers* mRegs = nullptr;
  Engine* mEngine = nullptr;
};

class Engine : public EngineCallbacks {
public:
  explicit Engine(HostInterface& host);
  ~Engine() override;

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void Reset();
  // Register write at index 0..0x18F with the redirections of the map; 0x14
  // goes to the host's mode-write callback. Larger indices are ignored.
  void WriteRegister(uint16_t index, uint8_t data);
  // count samples as (left, right) int32 pairs.
  void Generate(int32_t* output, uint32_t count);
  void KeyOnOff(uint32_t channel, uint32_t mask);

  void EngineTimerExpired(uint32_t timer) override;
  void EngineCheckInterrupts() override;
  void EngineModeWrite(uint8_t data) override;

  HostInterface& Host() { return mHost; }
  Registers& GetRegisters() { return mRegs; }
  const Registers& GetRegisters() const { return mRegs; }
  const Operator& GetOperator(uint32_t n) const { return mOperators[n & 31]; }
  const Channel& GetChannel(uint32_t c) const { return mChannels[c & 7]; }
  uint32_t EnvelopeCounter() const { return mEnvCounter; }
  uint32_t ActiveChannels() const { return mActiveChannels; }
  uint32_t ModifiedChannels() const { return mModifiedChannels; }
  uint8_t ClockPrescale() const { return mClockPrescale; }
  uint8_t TotalClocks() const { return mTotalClocks; }

private:
  HostInterface& mHost;
  uint32_t mEnvCounter = 0;
  uint8_t mStatus = 0;
  uint8_t mClockPrescale = 2;
  uint8_t mIrqMask = 3;
  uint8_t mIrqState = 0;
  std::array<uint8_t, 2> mTimerRunning{};
  uint8_t mTotalClocks = 0;
  uint32_t mActiveChannels = 0xFF;
  uint32_t mModifiedChannels = 0xFF;
  uint32_t mPrepareCount = 0;
  Registers mRegs;
  std::array<Channel, 8> mChannels;
  std::array<Operator, 32> mOperators;
};

}  // namespace qrvn::opz
