/*
 * Starts the desktop's opener for a target that passed the checks, through whichever opener one
 * process-wide atomic pointer selects. A detached thread waits for the spawned child, so the
 * caller learns whether the start succeeded, not whether the target opened.
 */
#include "platform/shell_open.h"

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <thread>

extern char** environ;

namespace qrvn::platform {

namespace {
std::atomic<ShellOpener*> gOpener{nullptr};
}  // namespace

std::vector<std::string> XdgShellOpener::Arguments(const std::string& target) { return {"xdg-open", target}; }

bool XdgShellOpener::Open(const std::string& target) {
  std::vector<std::string> args = Arguments(target);
  std::vector<char*> argv;
  // These pointers reach into args, which must stay alive and unchanged until the spawn call
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  // Reaped on a thread of its own so that no zombie is left and the UI
  // thread never waits for the desktop.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

ShellOpener& CurrentShellOpener() {
  static XdgShellOpener xdg;
  ShellOpener* installed = gOpener.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : xdg;
}

// The release store pairs with the acquire load in CurrentShellOpener: a thread that sees the
// pointer also sees the opener's construction finished.
void SetShellOpener(ShellOpener* opener) { gOpener.store(opener, std::memory_order_release); }

bool ShellOpenPath(std::string_view target) {
  if (target.empty() || target.front() == '-' || target.find('\0') != std::string_view::npos) return false;
  return CurrentShellOpener().Open(std::string(target));
}

}  // namespace qrvn::platform
