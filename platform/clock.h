#pragma once
// The steady clock every timeout and pacing rule reads. Tests install a
// FakeClock and move time by hand instead of sleeping.
#include <atomic>
#include <cstdint>

namespace qrvn::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t NowNs() const = 0;
};

// A clock that only moves when told to.
class FakeClock : public Clock {
 public:
  explicit FakeClock(int64_t startMs = 0) : mNs(startMs * 1000000) {}
  int64_t NowNs() const override { return mNs.load(std::memory_order_relaxed); }
  void SetMs(int64_t ms) { mNs.store(ms * 1000000, std::memory_order_relaxed); }
  void AdvanceMs(int64_t ms) { mNs.fetch_add(ms * 1000000, std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> mNs;
};

// Installs a clock (not owned) for the whole process; nullptr restores the
// system's steady clock.
void SetClock(Clock* clock);
// Steady time in nanoseconds and milliseconds.
int64_t NowNs();
int64_t NowMs();
// Waits ms milliseconds; with a FakeClock installed it advances that clock
// instead of sleeping.
void SleepMs(int64_t ms);

// Installs a FakeClock for the lifetime of a test scope.
class ScopedFakeClock {
 public:
  explicit ScopedFakeClock(int64_t startMs = 0) : clock(startMs) { SetClock(&clock); }
  ~ScopedFakeClock() { SetClock(nullptr); }
  ScopedFakeClock(const ScopedFakeClock&) = delete;
  ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;
  FakeClock clock;
};

}  // namespace qrvn::platform
