/*
 * Child starts a process and owns it until its exit status has been collected, while ProgramUser
 * owns a folder tree and hands out the environment that points a process into it. A test makes a
 * ProgramUser, passes its Env() to Child, then follows the process through Wait or its log through
 * WaitForLog. Declare the user before the child: the child's destructor then ends the process
 * before the user's destructor deletes the folders it writes to.
 */
#pragma once
// Runs the built program as a user would: its own HOME, runtime folder and
// temporary folder, started with an argument vector and an environment,
// waited for through events (process exit, file changes) with generous
// deadlines instead of sleeps.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace qrvn::app::testing {

class Child {
 public:
  Child() = default;
  Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    std::vector<std::string> envText;
    std::map<std::string, std::string> all;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string kv = *e;
      const size_t eq = kv.find('=');
      if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // The caller's entries go in after the inherited ones, so a HOME in env replaces the test
    // process's own, while names it does not mention, such as PATH, stay.
    for (const auto& [k, v] : env) all[k] = v;
    for (const auto& [k, v] : all) envText.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // envp only borrows the text, so envText must be complete by now: a later push_back could move
    // the strings and leave these pointers dangling.
    for (const auto& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawn(&mPid, args[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) mPid = -1;
    // A pidfd turns readable when the process ends, which lets Wait poll for the exit with a
    // deadline.
    if (mPid > 0) mPidFd = static_cast<int>(::syscall(SYS_pidfd_open, mPid, 0));
  }
  Child(Child&& o) noexcept { *this = std::move(o); }
  Child& operator=(Child&& o) noexcept {
    // Swapping leaves the previous process with o, whose destructor then ends it.
    std::swap(mPid, o.mPid);
    std::swap(mPidFd, o.mPidFd);
    std::swap(mStatus, o.mStatus);
    return *this;
  }
  ~Child() {
    if (Running()) {
      ::kill(mPid, SIGKILL);
      Wait(std::chrono::seconds(10));
    }
    if (mPidFd >= 0) ::close(mPidFd);
  }
  bool Started() const { return mPid > 0; }
  // True until Wait has collected the exit status, even when the process itself has already ended.
  bool Running() const { return mPid > 0 && !mStatus; }
  pid_t Pid() const { return mPid; }
  void Signal(int sig) {
    if (Running()) ::kill(mPid, sig);
  }
  // The exit status once the process ended within the time; none otherwise.
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    // waitpid can collect a child only once, so later calls answer from the kept status.
    if (mStatus) return mStatus;
    if (mPid <= 0) return std::nullopt;
    pollfd p{mPidFd, POLLIN, 0};
    if (mPidFd >= 0 && ::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    int status = 0;
    if (::waitpid(mPid, &status, 0) != mPid) return std::nullopt;
    // As in a shell, death by a signal is 128 plus its number: SIGKILL (9) gives 137.
    mStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return mStatus;
  }

 private:
  pid_t mPid = -1;
  int mPidFd = -1;
  std::optional<int> mStatus;
};

inline std::string ReadText(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Waits until a file in folder holds text, woken by the folder's changes.
inline bool WaitForText(const std::filesystem::path& folder, const std::string& file, const std::string& text,
                        std::chrono::milliseconds limit) {
  // The watch is set before the first read, so a change made between a read and the poll is queued
  // and wakes it.
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ::inotify_add_watch(fd, folder.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool found = false;
  for (;;) {
    if (ReadText(folder / file).find(text) != std::string::npos) {
      found = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
      char buf[4096];
      // The events only wake the loop, and the file is then read again whole; left in the queue,
      // they would make the next poll return at once.
      while (::read(fd, buf, sizeof buf) > 0) {
      }
    }
  }
  ::close(fd);
  return found;
}

// A user of the program: HOME, XDG folders, runtime and temporary folders.
class ProgramUser {
 public:
  explicit ProgramUser(const std::string& name) {
    // The process id keeps test programs that run side by side out of each other's folders.
    root = std::filesystem::temp_directory_path() / ("qrvn-app-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    runtime = root / "run";
    temp = root / "tmp";
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(temp);
    ::chmod(runtime.c_str(), 0700);
  }
  ~ProgramUser() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::map<std::string, std::string> Env() const {
    return {{"HOME", root.string()},
            {"XDG_CONFIG_HOME", (root / ".config").string()},
            {"XDG_DATA_HOME", (root / ".local/share").string()},
            {"XDG_CACHE_HOME", (root / ".cache").string()},
            {"XDG_RUNTIME_DIR", runtime.string()},
            {"TMPDIR", temp.string()},
            {"TEMP", temp.string()},
            {"TMP", temp.string()}};
  }
  std::string Log() const { return ReadText(temp / "quorvane.log"); }
  bool WaitForLog(const std::string& text, std::chrono::milliseconds limit) const {
    return WaitForText(temp, "quorvane.log", text, limit);
  }
  std::filesystem::path SettingsPath() const { return root / ".local/share/Quorvane/settings.ini"; }
  std::filesystem::path WindowStatePath() const { return root / ".config/Quorvane/window-state.json"; }

  std::filesystem::path root, runtime, temp;
};

}  // namespace qrvn::app::testing
