#pragma once
// How often the main window's UI timer runs. Shown, the editor's values
// move at the timer's 20 ms. Hidden or minimised with no work of the
// hardware link under way, nothing on screen follows the timer and only the
// MIDI and SysEx rings and the link's ports are looked after: the timer
// slows to 200 ms so that a program left in the background barely wakes.
// Shown again, or with link work started, it is back at 20 ms at once.
namespace qrvn::app {

inline constexpr unsigned kUiTimerShownMs = 20;
inline constexpr unsigned kUiTimerHiddenMs = 200;

class UiTimerPace {
 public:
  unsigned IntervalMs() const { return mIntervalMs; }
  // The window's visibility and the link's work as they are now; true when
  // the timer has to be set to a new interval.
  bool Update(bool windowShown, bool workUnderWay) {
    const unsigned wanted = windowShown || workUnderWay ? kUiTimerShownMs : kUiTimerHiddenMs;
    if (wanted == mIntervalMs) return false;
    mIntervalMs = wanted;
    return true;
  }

 private:
  unsigned mIntervalMs = kUiTimerShownMs;
};

}  // namespace qrvn::app
