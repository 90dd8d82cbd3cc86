#pragma once
// Keys the page forwards reach the main window's own accelerators: the
// program's window is the target of the editor's key forwarding, and a
// forwarded Ctrl+comma opens the Preferences as the menu's accelerator does.
// Key messages carry no modifier state, so the poster follows the Ctrl key's
// own down and up messages.
#include <cstdint>
#include <functional>

#include "platform/key_poster.h"

namespace qrvn::app {

class AcceleratorKeyPoster : public platform::KeyPoster {
 public:
  enum class Command { kPreferences };
  explicit AcceleratorKeyPoster(std::function<void(Command)> run) : mRun(std::move(run)) {}

  void* FindTargetWindow(void* editorWindow) override { return editorWindow; }
  uint32_t ScanCode(uint16_t) override { return 0; }
  void Post(void* window, uint32_t message, uint16_t virtualKey, uint32_t lParam) override;

 private:
  std::function<void(Command)> mRun;
  bool mCtrlDown = false;
};

}  // namespace qrvn::app
