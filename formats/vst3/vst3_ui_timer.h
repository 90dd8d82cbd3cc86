#pragma once
// One 20 ms timer thread for every instance of the module. An instance is
// ticked while it has work (HasUiWork after its tick says so) and rests
// otherwise; the thread sleeps without a timeout while every instance rests,
// so idle instances cost nothing. Work that arrives while an instance rests
// wakes it: the audio thread after a block that left something for the UI
// side, a host call into the UI side, the view closing.
//
// Waking is lock-free and allocates nothing (an atomic flag, a counter and,
// only when the thread sleeps, one futex wake), so the audio thread may wake.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qrvn::vst3 {

class UiTimerClient {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~UiTimerClient() = default;
  // On the timer thread. The instance's tick; true while work is left (it
  // is ticked again a period later), false to rest until woken.
  virtual bool TimerTick() = 0;
  // On the timer thread, as soon as woken urgently: what must not wait for
  // the next tick (host SysEx an offline block waits for).
  virtual void TimerUrgent() = 0;

  // Any thread, lock-free: tick within a period (at once when the last
  // tick is a period ago).
  void RequestTick();
  // Any thread, lock-free: TimerUrgent at once.
  void RequestUrgent();

 private:
  friend class SharedUiTimer;
  std::atomic<bool> mWoken{false};
  std::atomic<bool> mUrgent{false};
  // Timer thread only.
  bool mTicking = true;
  Clock::time_point mLastTick{};
};

class SharedUiTimer {
 public:
  using Clock = UiTimerClient::Clock;
  static constexpr std::chrono::milliseconds kPeriod{20};

  static SharedUiTimer& Instance();
  ~SharedUiTimer();

  // The first client starts the thread, the last one stops it. Remove
  // returns once no tick of the client runs.
  void Add(UiTimerClient& client);
  void Remove(UiTimerClient& client);
  // Any thread, lock-free.
  void Wake();
  // Ticks and wakes since the process started (for tests and benches).
  uint64_t Ticks() const { return mTicks.load(std::memory_order_relaxed); }
  // For tests: waits, at most `bound`, until every client rests and the
  // thread sleeps with no wake since; true when it does. A wake that
  // arrives while it sleeps counts as work until the thread has served it
  // and rests again.
  bool WaitUntilResting(std::chrono::milliseconds bound);
  uint64_t ThreadWakes() const { return mThreadWakes.load(std::memory_order_relaxed); }

 private:
  SharedUiTimer() = default;
  void Loop();
  void StopThread(std::unique_lock<std::mutex>& lock);

  std::mutex mMutex;
  std::condition_variable mServed;
  std::vector<UiTimerClient*> mClients;
  UiTimerClient* mServing = nullptr;
  std::thread mThread;
  bool mStop = false;
  size_t mNext = 0;  // where the next look for a due client starts (fairness)
  // The futex word: raised by every wake; the thread sleeps on it.
  alignas(4) std::atomic<uint32_t> mWakeCount{0};
  std::atomic<uint32_t> mSleeping{0};
  std::atomic<uint64_t> mTicks{0};
  std::atomic<uint64_t> mThreadWakes{0};
  // The wake count the thread last went to sleep at with no client due
  // (every one resting), or none; under mMutex.
  std::optional<uint32_t> mRestingAt;
  std::condition_variable mRested;
};

}  // namespace qrvn::vst3
