// The demo player's wait for the program's ports: a change announced while
// the state is being checked is not missed.
#include "tools/change_waiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qrvn::tools {
namespace {

using namespace std::chrono_literals;

// Generous: only a missed announcement waits this long.
std::chrono::steady_clock::time_point Later() { return std::chrono::steady_clock::now() + 60s; }

TEST(ChangeWaiter, AChangeAnnouncedWhileTheStateIsCheckedIsNotMissed) {
  ChangeWaiter waiter;
  bool there = false;
  int checks = 0;
  // The ports appear, and their callback runs, just after the check looked:
  // no other change follows.
  const bool found = waiter.WaitFor(
      [&] {
        ++checks;
        const bool seen = there;
        there = true;
        waiter.Announce();
        return seen;
      },
      Later());
  EXPECT_TRUE(found);
  EXPECT_EQ(checks, 2);
}

TEST(ChangeWaiter, AChangeFromAnotherThreadEndsTheWait) {
  ChangeWaiter waiter;
  std::atomic<bool> there{false};
  std::atomic<int> checks{0};
  std::thread other([&] {
    while (checks.load() == 0) std::this_thread::sleep_for(1ms);
    there.store(true);
    waiter.Announce();
  });
  EXPECT_TRUE(waiter.WaitFor(
      [&] {
        checks.fetch_add(1);
        return there.load();
      },
      Later()));
  other.join();
}

TEST(ChangeWaiter, NoChangeByTheDeadlineIsAFailure) {
  ChangeWaiter waiter;
  int checks = 0;
  EXPECT_FALSE(waiter.WaitFor(
      [&] {
        ++checks;
        return false;
      },
      std::chrono::steady_clock::now()));
  EXPECT_EQ(checks, 1);
}

// JACK announces a connection before readers of its graph see it: a state
// that changes without an announcement is still found.
TEST(ChangeWaiter, AStateThatChangesUnannouncedIsFoundByLookingAgain) {
  ChangeWaiter waiter;
  int checks = 0;
  EXPECT_TRUE(waiter.WaitFor([&] { return ++checks == 3; }, Later(), 1ms));
  EXPECT_EQ(checks, 3);
}

}  // namespace
}  // namespace qrvn::tools
