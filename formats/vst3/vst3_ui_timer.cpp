/*
 * Serves the registered clients from one shared thread, one callback at a time, with mMutex
 * released while a callback runs. A request sets a flag on its client and then raises the wake
 * counter. The loop goes the other way, reading the counter before the flags, and sleeps only if
 * the counter has not moved since, so a request that lands between the scan and the sleep is not
 * lost.
 */
#include "formats/vst3/vst3_ui_timer.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace qrvn::vst3 {

static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free,
              "the futex word is a plain 32-bit word");

void UiTimerClient::RequestTick() {
  // The plain load spares a write when the flag is already up. Only the caller that turns it from
  // false to true wakes the thread, so repeated requests before the loop clears it cost one wake.
  if (mWoken.load(std::memory_order_relaxed) || mWoken.exchange(true, std::memory_order_acq_rel)) return;
  SharedUiTimer::Instance().Wake();
}

void UiTimerClient::RequestUrgent() {
  if (mUrgent.load(std::memory_order_relaxed) || mUrgent.exchange(true, std::memory_order_acq_rel)) return;
  SharedUiTimer::Instance().Wake();
}

SharedUiTimer& SharedUiTimer::Instance() {
  static SharedUiTimer timer;
  return timer;
}

SharedUiTimer::~SharedUiTimer() {
  std::unique_lock<std::mutex> lock(mMutex);
  StopThread(lock);
}

void SharedUiTimer::Add(UiTimerClient& client) {
  std::unique_lock<std::mutex> lock(mMutex);
  client.mTicking = true;  // a first tick at once
  client.mLastTick = Clock::time_point{};
  mClients.push_back(&client);
  if (!mThread.joinable()) {
    mStop = false;
    mThread = std::thread([this] { Loop(); });
  }
  lock.unlock();
  Wake();
}

void SharedUiTimer::Remove(UiTimerClient& client) {
  std::unique_lock<std::mutex> lock(mMutex);
  std::erase(mClients, &client);
  // A client released from inside its own tick (a host's callback) does
  // not wait for itself.
  const bool onTimerThread = mThread.get_id() == std::this_thread::get_id();
  // The client is already out of mClients, so the loop cannot pick it again; only a callback still
  // running has to finish. Another client being served does not hold this up.
  if (!onTimerThread) mServed.wait(lock, [&] { return mServing != &client; });
  if (!mClients.empty()) return;
  if (onTimerThread) {
    mStop = true;
    mThread.detach();
    return;
  }
  StopThread(lock);
}

void SharedUiTimer::StopThread(std::unique_lock<std::mutex>& lock) {
  if (!mThread.joinable()) return;
  mStop = true;
  std::thread thread = std::move(mThread);
  // Loop needs mMutex to see mStop and leave, so joining with the lock held would deadlock. The
  // wake ends a sleep that may have no timeout.
  lock.unlock();
  Wake();
  thread.join();
  lock.lock();
}

void SharedUiTimer::Wake() {
  // The count rises before mSleeping is read, while Loop sets mSleeping before it rereads the
  // count. With sequentially consistent order at least one side sees the other: either the futex
  // wake is sent or the loop skips its wait.
  mWakeCount.fetch_add(1, std::memory_order_seq_cst);
  if (mSleeping.load(std::memory_order_seq_cst) != 0)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&mWakeCount), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void SharedUiTimer::Loop() {
  std::unique_lock<std::mutex> lock(mMutex);
  while (!mStop) {
    // Read before looking at the flags: a wake after this makes the sleep
    // below return at once.
    const uint32_t seen = mWakeCount.load(std::memory_order_seq_cst);
    const Clock::time_point now = Clock::now();
    Clock::time_point earliest = Clock::time_point::max();
    UiTimerClient* due = nullptr;
    const size_t n = mClients.size();
    for (size_t k = 0; k < n && due == nullptr; ++k) {
      // With three clients and mNext at 2 the order is 2, 0, 1; if client 0 is due (k = 1), mNext
      // becomes (2 + 1 + 1) % 3 = 1, so a busy client cannot starve the others.
      UiTimerClient* c = mClients[(mNext + k) % n];
      Clock::time_point at = Clock::time_point::max();
      if (c->mUrgent.load(std::memory_order_acquire)) at = now;
      else if (c->mTicking || c->mWoken.load(std::memory_order_acquire)) at = c->mLastTick + kPeriod;
      if (at <= now) {
        due = c;
        mNext = (mNext + k + 1) % n;
      } else if (at < earliest) {
        earliest = at;
      }
    }
    if (due != nullptr) {
      mServing = due;
      const bool urgent = due->mUrgent.exchange(false, std::memory_order_acq_rel);
      // An urgent request alone does not bring a tick forward: with the last tick at 100 ms, an
      // urgent call at 110 ms runs by itself and a wanted tick waits until 120 ms.
      const bool tick = (due->mTicking || due->mWoken.load(std::memory_order_acquire)) && now >= due->mLastTick + kPeriod;
      lock.unlock();
      if (urgent) due->TimerUrgent();
      bool more = false;
      if (tick) {
        // Taken before the tick: work that arrives during it wakes again.
        due->mWoken.store(false, std::memory_order_seq_cst);
        more = due->TimerTick();
        mTicks.fetch_add(1, std::memory_order_relaxed);
      }
      lock.lock();
      if (tick) {
        due->mTicking = more;
        // This is the time taken before the callback, so periods run from start to start.
        due->mLastTick = now;
      }
      mServing = nullptr;
      mServed.notify_all();
      continue;
    }
    if (earliest == Clock::time_point::max()) {
      mRestingAt = seen;
      mRested.notify_all();
    }
    lock.unlock();
    mSleeping.store(1, std::memory_order_seq_cst);
    if (mWakeCount.load(std::memory_order_seq_cst) == seen) {
      timespec until{};
      const timespec* timeout = nullptr;
      if (earliest != Clock::time_point::max()) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(earliest.time_since_epoch()).count();
        until = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        timeout = &until;
      }
      // Steady clock and the futex's absolute timeout are both CLOCK_MONOTONIC.
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(&mWakeCount), FUTEX_WAIT_BITSET_PRIVATE, seen, timeout, nullptr,
              FUTEX_BITSET_MATCH_ANY);
      mThreadWakes.fetch_add(1, std::memory_order_relaxed);
    }
    mSleeping.store(0, std::memory_order_seq_cst);
    lock.lock();
    mRestingAt.reset();
  }
  mRestingAt.reset();
}

bool SharedUiTimer::WaitUntilResting(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mMutex);
  const auto resting = [&] {
    return mRestingAt.has_value() && *mRestingAt == mWakeCount.load(std::memory_order_seq_cst);
  };
  // A wake after the thread went to rest makes it serve the work and rest
  // again, which notifies.
  return mRested.wait_until(lock, Clock::now() + bound, resting);
}

}  // namespace qrvn::vst3
