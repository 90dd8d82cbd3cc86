#pragma once
// Waiting for a state that other threads change and announce (a JACK
// client's graph callbacks: a port registered, a connection made). The state
// is checked outside the lock, so an announcement can come while a check is
// running, after it looked: it counts, and the wait that follows ends at once
// instead of sleeping until the next change, which may never come.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qrvn::tools {

class ChangeWaiter {
 public:
  // Any thread: the state may have changed.
  void Announce() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      ++mChanges;
    }
    mChanged.notify_all();
  }

  // Calls check() until it returns true, waiting between calls for an
  // announcement made since the last call began, or for recheck to pass (a
  // state that changes without an announcement); false when the deadline
  // passes first.
  template <typename Check>
  bool WaitFor(Check check, std::chrono::steady_clock::time_point deadline,
               std::chrono::steady_clock::duration recheck = std::chrono::hours(24)) {
    for (;;) {
      uint64_t seen = 0;
      {
        std::lock_guard<std::mutex> lock(mMutex);
        seen = mChanges;
      }
      if (check()) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      std::unique_lock<std::mutex> lock(mMutex);
      mChanged.wait_until(lock, std::min(deadline, now + recheck), [&] { return mChanges != seen; });
    }
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  uint64_t mChanges = 0;
};

}  // namespace qrvn::tools
