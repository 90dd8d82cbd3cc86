// A dummy JACK server of a test's own, under a name of its own: one the test
// may stop and start again, or run asynchronously (the shared server of
// scripts/test runs synchronously and is everyone's). Ok() is false where
// jackd is missing or does not start (the machine's registry of servers has
// room for eight); such a test skips.
#pragma once

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qrvn::testing {

class PrivateJackServer {
 public:
  PrivateJackServer(std::string name, unsigned period) : mName(std::move(name)), mPeriod(period) { Start(); }
  ~PrivateJackServer() { Stop(); }
  PrivateJackServer(const PrivateJackServer&) = delete;
  PrivateJackServer& operator=(const PrivateJackServer&) = delete;

  const std::string& Name() const { return mName; }
  // A client of this server (null with status set when it cannot be made).
  jack_client_t* Open(const std::string& client, jack_status_t& status) const {
    return jack_client_open(client.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                            mName.c_str());
  }
  bool Ok() const { return mPid > 0; }

  // Starts jackd and waits (bounded, generously) until it takes clients.
  bool Start() {
    if (mPid > 0) return true;
    const std::string period = std::to_string(mPeriod);
    std::vector<std::string> args = {"jackd", "--no-realtime", "-n", mName, "-d", "dummy", "-r", "48000", "-p", period};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "jackd", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    mPid = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(mPid, nullptr, WNOHANG) == mPid) {
        mPid = -1;  // it gave up (no room in the registry, a name in use)
        return false;
      }
      jack_status_t status{};
      jack_client_t* probe = Open("probe " + std::to_string(::getpid()), status);
      if (probe != nullptr) {
        jack_client_close(probe);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop();
    return false;
  }

  // Ends jackd and waits for it to be gone.
  void Stop() {
    if (mPid <= 0) return;
    ::kill(mPid, SIGTERM);
    waitpid(mPid, nullptr, 0);
    mPid = -1;
  }

 private:
  std::string mName;
  unsigned mPeriod;
  pid_t mPid = -1;
};

}  // namespace qrvn::testing
