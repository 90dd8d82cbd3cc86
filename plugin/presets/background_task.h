#pragma once
// One piece of work of the preset actions that runs on a thread of its own,
// so reading and writing files never holds up the UI thread. The UI thread
// starts it, polls it on its timer and, once it has finished, takes over
// what the work wrote: the thread is joined first, so everything the work
// did happens before the UI thread reads it. Meanwhile only the progress
// counters and the cancel flag are shared, and they are atomic.
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace qrvn {

class BackgroundTask {
 public:
  // What the work sees: it counts its steps and looks at the cancel flag.
  struct Progress {
    std::atomic<int32_t> done{0};
    std::atomic<int32_t> total{0};
    std::atomic<bool> cancel{false};
  };

  BackgroundTask() = default;
  // Cancels a running work and waits for it.
  ~BackgroundTask();
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;

  // UI thread, while none runs: runs work(progress) on a new thread, with
  // total steps to go (the work may change it).
  void Start(int32_t total, std::function<void(Progress&)> work);
  // UI thread: true while a work has been started and not yet collected.
  bool Active() const { return mThread.joinable(); }
  // UI thread: when the work has finished, joins its thread and returns
  // true (once); false while it runs or when none was started.
  bool Collect();
  // Any thread: asks the running work to stop soon.
  void Cancel() { mProgress.cancel.store(true, std::memory_order_relaxed); }
  bool Cancelled() const { return mProgress.cancel.load(std::memory_order_relaxed); }
  int32_t Done() const { return mProgress.done.load(std::memory_order_relaxed); }
  int32_t Total() const { return mProgress.total.load(std::memory_order_relaxed); }

 private:
  Progress mProgress;
  std::atomic<bool> mFinished{false};
  std::thread mThread;
};

}  // namespace qrvn
