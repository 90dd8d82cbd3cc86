#include "app/ui_timer_pace.h"

#include <gtest/gtest.h>

namespace qrvn::app {
namespace {

TEST(UiTimerPace, SlowsOnlyWhileHiddenWithNoLinkWorkAndIsBackAtOnce) {
  struct Step {
    bool shown, work;
    bool changed;
    unsigned interval;
  };
  const Step steps[] = {
      {true, false, false, kUiTimerShownMs},  // starts at the shown pace
      {false, true, false, kUiTimerShownMs},  // hidden, but a transfer runs
      {false, false, true, kUiTimerHiddenMs},
      {false, false, false, kUiTimerHiddenMs},  // no new timer for the same pace
      {false, true, true, kUiTimerShownMs},     // link work while hidden
      {false, false, true, kUiTimerHiddenMs},
      {true, false, true, kUiTimerShownMs},  // shown again
  };
  UiTimerPace pace;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pace.Update(steps[i].shown, steps[i].work), steps[i].changed);
    EXPECT_EQ(pace.IntervalMs(), steps[i].interval);
  }
  // Hidden, the program wakes ten times less often than shown.
  EXPECT_GE(kUiTimerHiddenMs, 10 * kUiTimerShownMs);
}

}  // namespace
}  // namespace qrvn::app
