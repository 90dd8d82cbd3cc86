/*
 * Runs one work function at a time on its own thread; a joinable mThread marks a task not yet
 * collected.
 */
#include "plugin/presets/background_task.h"

#include <utility>

namespace qrvn {

BackgroundTask::~BackgroundTask() {
  if (!mThread.joinable()) return;
  Cancel();
  mThread.join();
}

void BackgroundTask::Start(int32_t total, std::function<void(Progress&)> work) {
  // Also returns for a finished but uncollected task, dropping the new work without notice.
  if (mThread.joinable()) return;
  mProgress.done.store(0, std::memory_order_relaxed);
  mProgress.total.store(total, std::memory_order_relaxed);
  mProgress.cancel.store(false, std::memory_order_relaxed);
  mFinished.store(false, std::memory_order_relaxed);
  mThread = std::thread([this, work = std::move(work)] {
    work(mProgress);
    mFinished.store(true, std::memory_order_release);
  });
}

bool BackgroundTask::Collect() {
  if (!mThread.joinable() || !mFinished.load(std::memory_order_acquire)) return false;
  // Hardly blocks, since setting mFinished is the thread's last step; afterwards Start works
  // again.
  mThread.join();
  return true;
}

}  // namespace qrvn
