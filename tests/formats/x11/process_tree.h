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

// How many times a process's main thread went to sleep and was woken since
// it started (its voluntary context switches): a process at rest that wakes
// on a timer counts one a tick.
inline long long MainThreadWakes(pid_t pid) {
  const std::string status = ReadProcText("/proc/" + std::to_string(pid) + "/status");
  const std::string key = "\nvoluntary_ctxt_switches:";
  const size_t at = status.find(key);
  return at == std::string::npos ? -1 : std::atoll(status.c_str() + at + key.size());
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
