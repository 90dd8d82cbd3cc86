/*
 * Checks that a scoped fake clock governs both time and sleeping, and gives way when its scope
 * ends.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace qrvn::platform {
namespace {

TEST(PlatformClock, FakeClockMovesOnlyWhenTold) {
  {
    ScopedFakeClock fake(1000);
    EXPECT_EQ(NowMs(), 1000);
    fake.clock.AdvanceMs(20);
    EXPECT_EQ(NowMs(), 1020);
    SleepMs(20);  // advances instead of waiting
    EXPECT_EQ(NowMs(), 1040);
    EXPECT_EQ(NowNs(), 1040 * 1000000LL);
  }
  const int64_t a = NowNs();
  const int64_t b = NowNs();
  EXPECT_LE(a, b);
  // Would fail if the fake clock, left at 1040 ms, still answered.
  EXPECT_GT(a, 1040 * 1000000LL);
}

}  // namespace
}  // namespace qrvn::platform
