#pragma once
// Opening a file, folder or web address with the user's default program.
// On Linux that is `xdg-open` started with an argument vector: the target is
// one argument, never part of a shell command line. Tests install a fake.
#include <string>
#include <string_view>
#include <vector>

namespace qrvn::platform {

class ShellOpener {
 public:
  virtual ~ShellOpener() = default;
  // Hands the target to the desktop; true when the opener was started.
  virtual bool Open(const std::string& target) = 0;
};

// Starts `xdg-open <target>` (found on PATH) and reaps it in the background.
class XdgShellOpener : public ShellOpener {
 public:
  bool Open(const std::string& target) override;
  // The argument vector Open starts.
  static std::vector<std::string> Arguments(const std::string& target);
};

// Records every target instead of opening it.
class RecordingShellOpener : public ShellOpener {
 public:
  bool Open(const std::string& target) override {
    opened.push_back(target);
    return true;
  }
  std::vector<std::string> opened;
};

ShellOpener& CurrentShellOpener();
// Installs an opener (not owned); nullptr restores xdg-open.
void SetShellOpener(ShellOpener* opener);

class ScopedShellOpener {
 public:
  explicit ScopedShellOpener(ShellOpener& opener) { SetShellOpener(&opener); }
  ~ScopedShellOpener() { SetShellOpener(nullptr); }
  ScopedShellOpener(const ScopedShellOpener&) = delete;
  ScopedShellOpener& operator=(const ScopedShellOpener&) = delete;
};

// Opens a path or web address (UTF-8) with the current opener. An empty
// target, one holding a NUL, or one beginning with "-" (which xdg-open would
// read as an option) is refused. The result is for callers that care; the
// editor's callers do not check it.
bool ShellOpenPath(std::string_view target);

}  // namespace qrvn::platform
