#pragma once
// The instance's state mutex: a plain, non-recursive mutex that also knows
// which thread holds it, so that functions whose callers must hold it can say
// so with CheckHeld(). Taking it twice on one thread would deadlock silently;
// calling such a function without it would race silently. Both are caught
// here at once instead, with a message naming the function.
#include <atomic>
#include <mutex>
#include <thread>

namespace qrvn {

class StateMutex {
 public:
  void lock() {
    mMutex.lock();
    mOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  bool try_lock() {
    if (!mMutex.try_lock()) return false;
    mOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    mOwner.store(std::thread::id{}, std::memory_order_relaxed);
    mMutex.unlock();
  }

  // True when the calling thread holds the mutex. Only the holder writes its
  // own id, so a thread that reads its own id back really holds it.
  bool HeldByThisThread() const {
    return mOwner.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

  // Ends the process with a message when the calling thread does not hold the
  // mutex: a caller broke the locking rule, and going on would corrupt state
  // the audio thread reads.
  void CheckHeld(const char* function) const;

 private:
  std::mutex mMutex;
  std::atomic<std::thread::id> mOwner{};
};

}  // namespace qrvn
