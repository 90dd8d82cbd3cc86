#pragma once
// The processes a test's host started, read from /proc: children by name and
// the CPU time of a process tree (the editor helper and WebKit's processes).
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qrvn::testing {

inline std::string ReadProcText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Live children of a process, of one name when given.
inline std::vector<pid_t> Children(pid_t parent, const std::string& comm = {}) {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadProcText(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || (!comm.empty() && stat.find("(" + comm + ")") == std::string::npos)) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state != 'Z') pids.push_back(std::stoi(name));
  }
  return pids;
}

// The voluntary context switches in a /proc status file: how many times the
// thread went to sleep and was woken since it started.
inline long long VoluntarySwitches(const std::filesystem::path& status) {
  const std::string text = ReadProcText(status);
  const std::string key = "\nvoluntary_ctxt_switches:";
  const size_t at = text.find(key);
  return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + key.size());
}

// How many times a process's main thread went to sleep and was woken since
// it started: a process at rest that wakes on a timer counts one a tick.
inline long long MainThreadWakes(pid_t pid) { return VoluntarySwitches("/proc/" + std::to_string(pid) + "/status"); }

// The same for each live thread of a process, by thread id.
inline std::map<pid_t, long long> ThreadWakes(pid_t pid) {
  std::map<pid_t, long long> wakes;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const long long n = VoluntarySwitches(task.path() / "status");
    if (n >= 0) wakes[std::atoi(task.path().filename().c_str())] = n;
  }
  return wakes;
}

// How many times the threads of a process woke between two readings; a
// thread that started between them counts from its start.
inline long long WakesBetween(const std::map<pid_t, long long>& before, const std::map<pid_t, long long>& after) {
  long long wakes = 0;
  for (const auto& [tid, n] : after) {
    const auto was = before.find(tid);
    wakes += n - (was == before.end() ? 0 : was->second);
  }
  return wakes;
}

// What each open descriptor of a process refers to ("socket:[123]", a path).
inline std::vector<std::string> OpenDescriptorTargets(pid_t pid) {
  std::vector<std::string> targets;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code linkEc;
    const auto target = std::filesystem::read_symlink(fd.path(), linkEc);
    if (!linkEc) targets.push_back(target.string());
  }
  return targets;
}

// Every live descendant of a process.
inline void Descendants(pid_t pid, std::vector<pid_t>& out) {
  for (pid_t child : Children(pid)) {
    out.push_back(child);
    Descendants(child, out);
  }
}

// The CPU time (user and system, in clock ticks) of a process and of each of
// its descendants, by process name.
inline void TreeCpuTicks(pid_t pid, std::map<std::string, long long>& ticks) {
  const std::string stat = ReadProcText("/proc/" + std::to_string(pid) + "/stat");
  const size_t open = stat.find('('), close = stat.rfind(')');
  if (open != std::string::npos && close != std::string::npos) {
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    long long own = 0;
    // Fields 3.. after the name; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i >= 14) own += std::atoll(field.c_str());
    }
    ticks[stat.substr(open + 1, close - open - 1)] += own;
  }
  for (pid_t child : Children(pid)) TreeCpuTicks(child, ticks);
}
inline std::map<std::string, long long> TreeCpuTicks(pid_t pid) {
  std::map<std::string, long long> ticks;
  TreeCpuTicks(pid, ticks);
  return ticks;
}

// The share of a core each process name of the tree used between two
// readings `seconds` apart, and their total; `parts` lists them.
inline double TreeCpuShare(const std::map<std::string, long long>& before,
                           const std::map<std::string, long long>& after, double seconds, std::string& parts) {
  double total = 0;
  parts.clear();
  for (const auto& [name, ticks] : after) {
    const auto was = before.find(name);
    const double share = static_cast<double>(ticks - (was == before.end() ? 0 : was->second)) /
                         static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
    total += share;
    parts += " " + name + " " + std::to_string(share * 100.0).substr(0, 5) + "%";
  }
  return total;
}

}  // namespace qrvn::testing
