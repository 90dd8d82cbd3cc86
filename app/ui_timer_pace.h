#pragma once
// How often the main window's UI timer runs. Shown, the editor's values
// move at the timer's 20 ms. Hidden or minimised, nothing on screen follows
// the timer and only the MIDI and SysEx rings and the link's ports are
// looked after, so a program left in the background barely wakes: once a
// second, or every 200 ms while the hardware link's input port is open (the
// unit may send at any time, and its messages wait in the port's own
// queue). MIDI from the program's inputs, link work under way, or the
// window shown again bring back the 20 ms at once (the inputs wake the main
// loop, see MidiInputRouter::ArmWake), and the fast pace stays for a while
// after the last MIDI message, so that what a played phrase leaves for the
// UI thread (program changes, SysEx, learn captures) is taken promptly.
#include <cstdint>

namespace qrvn::app {

inline constexpr unsigned kUiTimerShownMs = 20;
inline constexpr unsigned kUiTimerLinkListeningMs = 200;
inline constexpr unsigned kUiTimerHiddenMs = 1000;
inline constexpr int64_t kUiTimerInputHoldMs = 2000;

struct UiTimerState {
  bool windowShown = true;
  bool linkWork = false;
  bool linkInOpen = false;
  // How many messages the program's MIDI inputs have delivered so far.
  uint64_t midiInputs = 0;
  // Now, on a monotonic clock in milliseconds.
  int64_t nowMs = 0;
};

class UiTimerPace {
 public:
  unsigned IntervalMs() const { return mIntervalMs; }
  // At the slowest pace, the next MIDI input is to wake the main loop.
  bool WakeOnInput() const { return mIntervalMs == kUiTimerHiddenMs; }
  // The window, the link and the inputs as they are now; true when the
  // timer has to be set to a new interval.
  bool Update(const UiTimerState& s) {
    if (s.midiInputs != mMidiInputs) {
      mMidiInputs = s.midiInputs;
      mInputAtMs = s.nowMs;
      mHadInput = true;
    }
    const bool playing = mHadInput && s.nowMs - mInputAtMs < kUiTimerInputHoldMs;
    const unsigned wanted = s.windowShown || s.linkWork || playing ? kUiTimerShownMs
                            : s.linkInOpen                         ? kUiTimerLinkListeningMs
                                                                   : kUiTimerHiddenMs;
    if (wanted == mIntervalMs) return false;
    mIntervalMs = wanted;
    return true;
  }

 private:
  unsigned mIntervalMs = kUiTimerShownMs;
  uint64_t mMidiInputs = 0;
  int64_t mInputAtMs = 0;
  bool mHadInput = false;
};

}  // namespace qrvn::app
