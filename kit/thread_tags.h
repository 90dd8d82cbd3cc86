#pragma once
// Which thread may make a call, as a tag at the start of its declaration:
//
//   QRVN_AUDIO  the host's audio thread: never locks, allocates, logs or blocks
//   QRVN_UI     the one UI thread; in a plug-in build, any thread that holds
//               the instance's UI lock (a UiMutex), so one at a time
//   QRVN_ANY    any thread
//
// The tags expand to nothing: they are for the reader (and for grep). A
// debug build checks the UI lock where a format gave the instance one
// (PluginBase::SetUiMutex); Release builds compile the check out.
#include <atomic>
#include <mutex>
#include <thread>

#define QRVN_AUDIO
#define QRVN_UI
#define QRVN_ANY

namespace qrvn::kit {

// The lock a plug-in format takes around every call into the instance's UI
// side. A std::mutex that, in debug builds, also knows which thread holds it.
class UiMutex {
 public:
  void lock() {
    mMutex.lock();
#ifndef NDEBUG
    mOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
  }
  void unlock() {
#ifndef NDEBUG
    mOwner.store(std::thread::id(), std::memory_order_relaxed);
#endif
    mMutex.unlock();
  }
  // True when the calling thread holds the lock (always true in Release).
  bool HeldByThisThread() const {
#ifndef NDEBUG
    return mOwner.load(std::memory_order_relaxed) == std::this_thread::get_id();
#else
    return true;
#endif
  }

 private:
  std::mutex mMutex;
#ifndef NDEBUG
  std::atomic<std::thread::id> mOwner{};
#endif
};

}  // namespace qrvn::kit
