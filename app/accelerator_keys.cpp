/*
 * Turns forwarded key messages into a Preferences command by remembering, between calls, whether
 * Ctrl was last seen going down.
 */
#include "app/accelerator_keys.h"

#include "editor/protocol/key_forwarding.h"

namespace qrvn::app {

namespace {
constexpr uint16_t kVkControl = 0x11, kVkLControl = 0xA2, kVkRControl = 0xA3, kVkComma = 0xBC;
}

void AcceleratorKeyPoster::Post(void*, uint32_t message, uint16_t virtualKey, uint32_t) {
  const bool down = message == kWmKeyDown || message == kWmSysKeyDown;
  const bool up = message == kWmKeyUp || message == kWmSysKeyUp;
  if (virtualKey == kVkControl || virtualKey == kVkLControl || virtualKey == kVkRControl) {
    if (down) mCtrlDown = true;
    if (up) mCtrlDown = false;
    return;
  }
  // Just the comma's down message counts, so its release does not run the command again.
  if (down && mCtrlDown && virtualKey == kVkComma && mRun) mRun(Command::kPreferences);
}

}  // namespace qrvn::app
