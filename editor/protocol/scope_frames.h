#pragma once
// The oscilloscope's UI-side half: one 4132-byte frame per timer tick, built
// from the capture's rings without locks (copy, then check that the audio
// thread did not overtake the copy).
#include <array>
#include <cstdint>
#include <vector>

#include "editor/protocol/scope_capture.h"

namespace qrvn {

inline constexpr uint32_t kScopeFrameMagic = 0x31504353;  // "SCP1"
inline constexpr int32_t kScopeColumns = 512;
inline constexpr int32_t kScopeFrameSize = 4132;
inline constexpr int32_t kScopeHeaderSize = 36;

enum EScopeStatus : uint8_t {
  kScopeStatusNone = 0,
  kScopeStatusLocked = 1,
  kScopeStatusEdge = 2,
  kScopeStatusFree = 3,
  kScopeStatusEnvRoll = 4,
  kScopeStatusEnvFilling = 5,
  kScopeStatusEnvComplete = 6,
  kScopeStatusEnvExpired = 7,
};

// The period of the scope voice in samples from the newest cycle marks (the
// upper median of up to 8 spacings above half a sample), 0 when unknown.
double EstimateScopePeriod(const ScopeCapture& capture, int64_t crossingCount);

// The frame's fields, decoded (for tests and tools).
struct ScopeFrameView {
  uint32_t magic = 0;
  uint8_t mode = 0, source = 0, status = 0, reserved = 0;
  uint16_t columns = 0, cycles = 0;
  float freqHz = 0, windowSeconds = 0, peak = 0, progress = 0, releaseAt = 0, sampleRate = 0;
  std::array<float, kScopeColumns> min{};
  std::array<float, kScopeColumns> max{};
};
// False unless bytes holds exactly one frame.
bool DecodeScopeFrame(const std::vector<uint8_t>& bytes, ScopeFrameView& out);

class ScopeFrameBuilder {
 public:
  // One timer tick: sizes the buffers on first use, voids the remembered
  // state when the capture was reset, builds the frame the mode asks for.
  // True when frame() holds a frame to send (and no reset happened meanwhile).
  bool BuildForTick(const ScopeCapture& capture, const ScopeConfig& config);

  bool BuildWaveFrame(const ScopeCapture& capture, const ScopeConfig& config);
  bool BuildEnvFrame(const ScopeCapture& capture, const ScopeConfig& config);
  void ClearColumns();
  bool CopyWindow(const ScopeCapture& capture, int32_t source, int64_t first, int32_t count);
  bool FindTriggerEdge(int64_t first, int32_t count, int32_t lo, int32_t hi, double& out) const;
  float ResampleColumns(double start, double length, int64_t first, int32_t count);

  // A new ScopeConfig: the next ENV tick sends a frame even when complete.
  void ForgetComplete() { mLastComplete = false; }

  const std::vector<uint8_t>& Frame() const { return mFrame; }
  double SmoothedPeriod() const { return mSmoothedPeriod; }

 private:
  struct Header {
    uint8_t mode = 0, source = 0, status = 0;
    uint16_t cycles = 0;
    float freqHz = 0, windowSeconds = 0, peak = 0, progress = 0, releaseAt = -1, sampleRate = 0;
  };
  void EnsureBuffers();
  void WriteFrame(const Header& h);

  std::vector<float> mWindow;
  std::vector<uint8_t> mFrame;
  std::array<float, kScopeColumns> mMin{};
  std::array<float, kScopeColumns> mMax{};
  int32_t mLastGeneration = -1;
  double mSmoothedPeriod = 0.0;
  bool mLastComplete = false;
  int64_t mLastNoteOn = 0;
  double mLastEnvSeconds = 0.0;
  bool mLastSource = false;
  int64_t mLastRelease = -1;
};

}  // namespace qrvn
