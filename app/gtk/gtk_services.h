#pragma once
// The platform seams the program fills with GTK and GIO: the file chooser,
// the clipboard, opening files and web addresses, and the editor's window.
#include <gtk/gtk.h>

#include "platform/clipboard.h"
#include "platform/file_dialogs.h"
#include "platform/native_window.h"
#include "platform/shell_open.h"

namespace qrvn::app {

class GtkFileDialogs : public platform::DialogBackend {
 public:
  explicit GtkFileDialogs(GtkWindow* parent) : mParent(parent) {}
  std::vector<std::filesystem::path> Show(const platform::DialogRequest& request) override;

 private:
  GtkWindow* mParent;
};

class GtkTextClipboard : public platform::Clipboard {
 public:
  bool ReadText(std::string& out) override;
  bool WriteText(std::string_view text) override;
};

class GioShellOpener : public platform::ShellOpener {
 public:
  bool Open(const std::string& target) override;
};

// The main window seen from the editor: the client area is the web view.
class GtkEditorWindow : public platform::NativeWindow {
 public:
  GtkEditorWindow(GtkWindow* window, GtkWidget* client) : mWindow(window), mClient(client) {}
  bool GetClientRect(platform::WindowRect& rect) const override;
  bool GetWindowRect(platform::WindowRect& rect) const override;
  int GetDpi() const override;
  void SetWindowSize(int width, int height) override;
  void SetMinimumSizeSource(MinimumSizeSource source) override;
  // The work area of the monitor the window is on (of the display's first
  // monitor before it is shown) less the frame.
  bool GetClientRoom(platform::WindowSize& room) const override;
  // Applies the minimum size again (after the scale or the frame changed).
  void UpdateMinimumSize();

 private:
  int Scale() const;
  GtkWindow* mWindow;
  GtkWidget* mClient;
  MinimumSizeSource mMinimum;
};

}  // namespace qrvn::app
