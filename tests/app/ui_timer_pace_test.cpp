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
    UiTimerState state;
    state.windowShown = steps[i].shown;
    state.linkWork = steps[i].work;
    EXPECT_EQ(pace.Update(state), steps[i].changed);
    EXPECT_EQ(pace.IntervalMs(), steps[i].interval);
  }
  // Hidden, the program wakes fifty times less often than shown.
  EXPECT_GE(kUiTimerHiddenMs, 50 * kUiTimerShownMs);
}

// Hidden, MIDI input brings back the fast pace for a while after its last
// message; an open link input keeps a middle pace; only at the slowest does
// the next input have to wake the loop. The clock is the caller's (milliseconds).
TEST(UiTimerPace, HiddenTheInputsAndTheLinksPortSetThePace) {
  struct Step {
    bool linkInOpen;
    uint64_t inputs;
    int64_t nowMs;
    unsigned interval;
    bool wakeOnInput;
  };
  const Step steps[] = {
      {false, 0, 0, kUiTimerHiddenMs, true},
      {false, 0, 5000, kUiTimerHiddenMs, true},  // nothing came: stays asleep
      {false, 3, 5100, kUiTimerShownMs, false},  // notes came in
      {false, 3, 5100 + kUiTimerInputHoldMs - 1, kUiTimerShownMs, false},
      {false, 9, 8000, kUiTimerShownMs, false},  // more: held from the latest
      {false, 9, 8000 + kUiTimerInputHoldMs, kUiTimerHiddenMs, true},
      {true, 9, 20000, kUiTimerLinkListeningMs, false},  // the unit may talk
      {true, 10, 20100, kUiTimerShownMs, false},
      {true, 10, 30000, kUiTimerLinkListeningMs, false},
      {false, 10, 30020, kUiTimerHiddenMs, true},
  };
  UiTimerPace pace;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    UiTimerState state;
    state.windowShown = false;
    state.linkInOpen = steps[i].linkInOpen;
    state.midiInputs = steps[i].inputs;
    state.nowMs = steps[i].nowMs;
    pace.Update(state);
    EXPECT_EQ(pace.IntervalMs(), steps[i].interval);
    EXPECT_EQ(pace.WakeOnInput(), steps[i].wakeOnInput);
  }
}

}  // namespace
}  // namespace qrvn::app
