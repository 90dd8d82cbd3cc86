/*
 * Takes time from the installed clock, or else from std::chrono::steady_clock, whose values are
 * useful only as differences.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace qrvn::platform {

namespace {
std::atomic<Clock*> gClock{nullptr};
}

void SetClock(Clock* clock) { gClock.store(clock, std::memory_order_release); }

int64_t NowNs() {
  if (const Clock* c = gClock.load(std::memory_order_acquire)) return c->NowNs();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t NowMs() { return NowNs() / 1000000; }

void SleepMs(int64_t ms) {
  if (ms <= 0) return;
  if (Clock* c = gClock.load(std::memory_order_acquire)) {
    // An installed clock of another type cannot be advanced from here, so the call falls through
    // to a real sleep.
    if (auto* fake = dynamic_cast<FakeClock*>(c)) {
      fake->AdvanceMs(ms);
      return;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace qrvn::platform
