#pragma once
// Where forwarded editor keys go: the host's main window. On Windows that is
// a posted key message; a Linux plug-in build has no host window to post to,
// so the default poster drops the message (the standalone app will map keys
// onto its own accelerators). Tests install a recording fake.
#include <cstdint>
#include <vector>

namespace qrvn::platform {

class KeyPoster {
 public:
  virtual ~KeyPoster() = default;
  // The window that should receive keys typed in the editor window: the
  // host's main window, else the nearest visible top-level ancestor, else
  // the editor window itself.
  virtual void* FindTargetWindow(void* editorWindow) = 0;
  // The keyboard scan code of a virtual-key code (0 when unknown).
  virtual uint32_t ScanCode(uint16_t virtualKey) = 0;
  // Posts a key message; the result is not reported.
  virtual void Post(void* window, uint32_t message, uint16_t virtualKey, uint32_t lParam) = 0;
};

// Linux plug-in builds: no host window; scan codes 0; nothing is posted.
class NullKeyPoster : public KeyPoster {
 public:
  void* FindTargetWindow(void* editorWindow) override { return editorWindow; }
  uint32_t ScanCode(uint16_t) override { return 0; }
  void Post(void*, uint32_t, uint16_t, uint32_t) override {}
};

// Records every posted message; the target and scan codes are set by the test.
class RecordingKeyPoster : public KeyPoster {
 public:
  struct Posted {
    void* window = nullptr;
    uint32_t message = 0;
    uint16_t virtualKey = 0;
    uint32_t lParam = 0;
  };
  void* FindTargetWindow(void* editorWindow) override { return target != nullptr ? target : editorWindow; }
  uint32_t ScanCode(uint16_t virtualKey) override { return virtualKey < 256 ? scanCodes[virtualKey] : 0; }
  void Post(void* window, uint32_t message, uint16_t virtualKey, uint32_t lParam) override {
    posted.push_back({window, message, virtualKey, lParam});
  }
  void* target = nullptr;
  uint32_t scanCodes[256] = {};
  std::vector<Posted> posted;
};

KeyPoster& CurrentKeyPoster();
// Installs a poster (not owned); nullptr restores the default.
void SetKeyPoster(KeyPoster* poster);

class ScopedKeyPoster {
 public:
  explicit ScopedKeyPoster(KeyPoster& poster) { SetKeyPoster(&poster); }
  ~ScopedKeyPoster() { SetKeyPoster(nullptr); }
  ScopedKeyPoster(const ScopedKeyPoster&) = delete;
  ScopedKeyPoster& operator=(const ScopedKeyPoster&) = delete;
};

}  // namespace qrvn::platform
