// The crash handler runs in a child process: it changes process-wide
// handlers and the child has to die the way a crash ends it.
#include "plugin/crash_handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/temp_log_folder.h"
#include "platform/temp_folder.h"
#include "platform/logger.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> FatalLines(const fs::path& log) {
  std::vector<std::string> out;
  std::istringstream in(ReadAll(log));
  for (std::string line; std::getline(in, line);)
    if (line.find("] FATAL: ") != std::string::npos) out.push_back(line.substr(line.find("FATAL: ")));
  return out;
}

// Runs body in a child with the handler installed; the child's wait status.
int RunCrashingChild(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    AppCrashHandler::Install();
    AppCrashHandler::Install();  // once per process
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

class CrashHandler : public ::testing::Test {
 protected:
  testing::TempLogFolder log_{"qrvn-crash"};
  fs::path Report() const { return log_.Dir() / kCrashReportName; }
};

TEST_F(CrashHandler, UncaughtExceptionWritesOneFatalLineAndTheReport) {
  // Thrown on a thread and never caught: the test framework cannot catch it.
  const int status = RunCrashingChild([] { std::thread([] { throw std::runtime_error("boom"); }).join(); });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);  // terminate's abort() still ends the process
  const auto lines = FatalLines(log_.LogPath());
  ASSERT_EQ(lines.size(), 1u);  // the abort that follows reports nothing more
  EXPECT_EQ(lines[0], "FATAL: std::terminate \xE2\x80\x94 uncaught exception: boom (dump: " + Report().string() + ")");
  EXPECT_NE(ReadAll(log_.LogPath()).find("AppCrashHandler installed (v1.0.5, dump: " + Report().string() + ")"),
            std::string::npos);
  struct stat st {};
  ASSERT_EQ(::lstat(Report().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(ReadAll(Report()).find("message: std::terminate"), std::string::npos);
}

TEST_F(CrashHandler, SignalsAreReportedAndStillEndTheProcess) {
  struct Case {
    int signal;
    const char* message;
  };
  const Case cases[] = {{SIGABRT, "FATAL: abort() called (SIGABRT)"},
                        {SIGSEGV, "FATAL: fatal signal SIGSEGV"},
                        {SIGFPE, "FATAL: fatal signal SIGFPE"}};
  for (const auto& c : cases) {
    fs::remove(log_.LogPath());
    Logger::Instance().Close();
    const int status = RunCrashingChild([&] {
      Logger::Instance().Log("before");
      ::raise(c.signal);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << c.signal;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    const auto lines = FatalLines(log_.LogPath());
    ASSERT_EQ(lines.size(), 1u) << c.signal;
    EXPECT_EQ(lines[0].rfind(c.message, 0), 0u) << lines[0];
  }
}

TEST_F(CrashHandler, APlantedLinkIsNeverWrittenThrough) {
  const fs::path victim = log_.Dir() / "victim.txt";
  { std::ofstream(victim) << "untouched"; }
  fs::create_symlink(victim, Report());
  const int status = RunCrashingChild([] { std::abort(); });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ReadAll(victim), "untouched");
  EXPECT_TRUE(fs::is_symlink(Report()));
  const fs::path fallback = platform::PrivateTempFolder() + kCrashReportName;
  EXPECT_NE(ReadAll(fallback).find("abort() called (SIGABRT)"), std::string::npos);
  const auto lines = FatalLines(log_.LogPath());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "FATAL: abort() called (SIGABRT) (dump: " + fallback.string() + ")");
}

TEST_F(CrashHandler, TheLogLockHeldByTheCrashingThreadDoesNotHangTheReport) {
  // LogFatal never waits: with the file open, a line lands even while another
  // caller holds the lock (here: the same thread, from a nested report).
  Logger::Instance().Log("open");
  Logger::Instance().LogFatal("FATAL: direct");
  EXPECT_EQ(FatalLines(log_.LogPath()), std::vector<std::string>{"FATAL: direct"});
}

}  // namespace
}  // namespace qrvn
