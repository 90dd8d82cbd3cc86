#pragma once
// Which thread may make a call, as a tag at the start of its declaration:
//
//   QRVN_AUDIO  the host's audio thread: never locks, allocates, logs or blocks
//   QRVN_UI     the one UI thread; in a plug-in build, any thread that holds
//               the instance's UI lock (a UiMutex), so one at a time
//   QRVN_ANY    any thread
//
// The tags expand to nothing in a declaration; the body of a UI-only call
// starts with QRVN_CHECK_UI(). Where the checks are on (QRVN_THREAD_CHECKS:
// debug builds, and the sanitizer builds, whose CMake option turns them on so
// the whole suite runs with them), each format's process entry marks its
// thread as the audio thread for the call (AudioThreadScope), and a UI-only
// call made there stops the program; a UI call without the UI lock a format
// gave the instance (PluginBase::SetUiMutex) stops it too. Elsewhere the
// checks compile to nothing.
#include <atomic>
#include <mutex>
#include <thread>

#define QRVN_AUDIO
#define QRVN_UI
#define QRVN_ANY

#ifndef QRVN_THREAD_CHECKS
#ifdef NDEBUG
#define QRVN_THREAD_CHECKS 0
#else
#define QRVN_THREAD_CHECKS 1
#endif
#endif

#if QRVN_THREAD_CHECKS
#define QRVN_CHECK_UI() ::qrvn::kit::CheckNotOnAudioThread(__func__)
#else
#define QRVN_CHECK_UI() static_cast<void>(0)
#endif

namespace qrvn::kit {

#if QRVN_THREAD_CHECKS
// True while this thread is inside a process call.
inline thread_local bool tOnAudioThread = false;

[[noreturn]] void UiCallOnAudioThread(const char* function);

inline void CheckNotOnAudioThread(const char* function) {
  if (tOnAudioThread) UiCallOnAudioThread(function);
}
#endif

// Marks the calling thread as the audio thread until the end of the scope:
// each format's process entry holds one. Nested scopes keep the mark.
class AudioThreadScope {
 public:
#if QRVN_THREAD_CHECKS
  AudioThreadScope() : mWas(tOnAudioThread) { tOnAudioThread = true; }
  ~AudioThreadScope() { tOnAudioThread = mWas; }
#else
  AudioThreadScope() {}
#endif
  AudioThreadScope(const AudioThreadScope&) = delete;
  AudioThreadScope& operator=(const AudioThreadScope&) = delete;

 private:
#if QRVN_THREAD_CHECKS
  bool mWas;
#endif
};

// The lock a plug-in format takes around every call into the instance's UI
// side. A std::mutex that, where the checks are on, also knows which thread
// holds it.
class UiMutex {
 public:
  void lock() {
    mMutex.lock();
#if QRVN_THREAD_CHECKS
    mOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
  }
  void unlock() {
#if QRVN_THREAD_CHECKS
    mOwner.store(std::thread::id(), std::memory_order_relaxed);
#endif
    mMutex.unlock();
  }
  // True when the calling thread holds the lock (always true without the checks).
  bool HeldByThisThread() const {
#if QRVN_THREAD_CHECKS
    return mOwner.load(std::memory_order_relaxed) == std::this_thread::get_id();
#else
    return true;
#endif
  }

 private:
  std::mutex mMutex;
#if QRVN_THREAD_CHECKS
  std::atomic<std::thread::id> mOwner{};
#endif
};

}  // namespace qrvn::kit
