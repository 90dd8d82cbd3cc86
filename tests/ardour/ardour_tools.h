// Runs Ardour's command-line tools for the tests that use Ardour, watching
// for the ways its headless tools are known to stop.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "formats/x11/process_tree.h"

extern char** environ;

namespace qrvn::testing {

struct RunResult {
  int status = -1;
  std::string output;
  // Why the run was ended early, if it was.
  std::string cut;
};

// What a run of one of Ardour's tools is watched for, beside its time limit.
// Ardour 7.3's headless tools now and then stop for good, with their work
// done (while they shut down) or at the start of an export (its butler
// thread and the main thread each waiting for the other, seen under gdb; the
// file holds its header and nothing more). Either stop used to cost the
// whole time limit.
struct Watch {
  // Printed once the run's work is done and saved: from then on the
  // program has graceSeconds to end before it is ended.
  std::string doneMarker;
  // A file the run writes as it goes: once it is there, it must grow within
  // stallSeconds or the run is ended as stalled (and tried again). A healthy
  // export writes its first block within a second or two even on a loaded
  // machine; one ended wrongly costs only a retry.
  std::filesystem::path output;
  int graceSeconds = 10;
  int stallSeconds = 12;
};

inline std::uintmax_t SizeOr(const std::filesystem::path& p, std::uintmax_t none) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(p, error);
  return error ? none : size;
}

// Runs a program with arguments and extra environment entries; stdout and
// stderr go to one file. A run longer than timeoutSeconds is killed, as is
// one the watch finds stopped.
inline RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                            const std::filesystem::path& log, int timeoutSeconds = 180, const Watch& watch = {}) {
  // An extra entry replaces the inherited one of its name (a program reads
  // the first of two).
  const auto named = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (std::none_of(extraEnv.begin(), extraEnv.end(), [&](const std::string& x) { return named(x) == named(entry); }))
      env.push_back(entry);
  }
  for (const std::string& e : extraEnv) env.push_back(e);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  RunResult r;
  const int err = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return r;
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  auto deadline = started + std::chrono::seconds(timeoutSeconds);
  bool markerSeen = watch.doneMarker.empty();
  constexpr std::uintmax_t kNone = ~std::uintmax_t{0};
  std::uintmax_t firstSize = kNone;
  Clock::time_point firstSeen;
  bool growing = watch.output.empty();
  int status = 0;
  for (int tick = 0;; ++tick) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    const auto now = Clock::now();
    if (tick % 5 == 0 && !markerSeen && ReadProcText(log).find(watch.doneMarker) != std::string::npos) {
      markerSeen = true;
      deadline = std::min(deadline, now + std::chrono::seconds(watch.graceSeconds));
      r.cut = "ended " + std::to_string(watch.graceSeconds) + " s after its work was done";
    }
    if (tick % 5 == 0 && !growing) {
      const std::uintmax_t size = SizeOr(watch.output, kNone);
      if (size != kNone && firstSize == kNone) {
        firstSize = size;
        firstSeen = now;
      } else if (size != kNone && size != firstSize) {
        growing = true;
      } else if (size != kNone && now - firstSeen > std::chrono::seconds(watch.stallSeconds)) {
        r.cut = watch.output.filename().string() + " did not grow in " + std::to_string(watch.stallSeconds) + " s";
        deadline = now;
      }
    }
    if (now >= deadline) {
      if (now - started >= std::chrono::seconds(timeoutSeconds)) r.cut = "timed out";
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (WIFEXITED(status)) r.cut.clear();
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  r.output = ReadProcText(log);
  return r;
}

}  // namespace qrvn::testing
