#pragma once
// The system clipboard's text, behind a seam. The plug-in builds on Linux
// have no window-system clipboard of their own (the standalone app brings its
// GTK one), so the process keeps a private in-memory clipboard by default;
// tests install their own.
#include <optional>
#include <string>
#include <string_view>

namespace qrvn::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's Unicode text as UTF-8. False, with out emptied, when it
  // holds no text or cannot be opened.
  virtual bool ReadText(std::string& out) = 0;
  // Replaces the clipboard's content with the text (an empty text is still
  // text). False when the clipboard cannot be written.
  virtual bool WriteText(std::string_view text) = 0;
};

// A clipboard held in memory: no text until written; SetNonText() stands for
// content of another kind (a picture).
class MemoryClipboard : public Clipboard {
 public:
  bool ReadText(std::string& out) override;
  bool WriteText(std::string_view text) override;
  void SetNonText() { mText.reset(); }
  const std::optional<std::string>& Text() const { return mText; }

 private:
  std::optional<std::string> mText;
};

// The installed clipboard, else the process's in-memory one.
Clipboard& CurrentClipboard();
// Installs a clipboard (not owned); nullptr restores the default.
void SetClipboard(Clipboard* clipboard);

class ScopedClipboard {
 public:
  explicit ScopedClipboard(Clipboard& clipboard) { SetClipboard(&clipboard); }
  ~ScopedClipboard() { SetClipboard(nullptr); }
  ScopedClipboard(const ScopedClipboard&) = delete;
  ScopedClipboard& operator=(const ScopedClipboard&) = delete;
};

// The editor's clipboard helpers, on the current clipboard.
bool ReadClipboardText(std::string& out);
bool WriteClipboardText(std::string_view text);

}  // namespace qrvn::platform
