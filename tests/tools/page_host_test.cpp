// Drives the built quorvane-page-host as a browser test's client would: JSON
// lines in, script lines out.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/temp_home.h"
#include "kit/recording_web_view.h"
#include "kit/script_text.h"

namespace qrvn {
namespace {

struct HostRun {
  int status = -1;
  std::vector<std::string> lines;
  std::string err;
};

std::string ReadAllFrom(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return text;
}

// Starts the host with an argument vector, writes the input, closes it and
// reads everything the host writes until it exits.
HostRun RunHost(const std::vector<std::string>& args, const std::string& input) {
  int in[2], out[2], err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    std::string exe = QRVN_PAGE_HOST_PATH;
    std::vector<std::string> copy = args;
    std::vector<char*> argv{exe.data()};
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // The input is small enough for the pipe's buffer.
  EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(in[1]);
  HostRun r;
  std::istringstream lines(ReadAllFrom(out[0]));
  for (std::string l; std::getline(lines, l);) r.lines.push_back(l);
  r.err = ReadAllFrom(err[0]);
  close(out[0]);
  close(err[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return r;
}

std::string Samfui(int tag, const std::string& payload) {
  return R"({"msg":"SAMFUI","msgTag":)" + std::to_string(tag) + R"(,"ctrlTag":-1,"data":")" +
         kit::Base64Encode(payload.data(), payload.size()) + "\"}\n";
}

TEST(PageHost, AnswersThePagesMessagesAndEndsWithItsInput) {
  testing::TempHome home;
  const std::string input = Samfui(202, "") + "this is not json\n" + Samfui(216, "") +
                            R"({"msg":"SKPFUI","keyCode":65})" "\n" +
                            Samfui(202, R"({"operation":"noSuchThing"})");
  const HostRun r = RunHost({}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<kit::RecordingWebView::ArbitraryMsg> msgs;
  for (const auto& l : r.lines) {
    kit::RecordingWebView::ArbitraryMsg m;
    if (kit::RecordingWebView::ParseArbitraryMsg(l, m)) msgs.push_back(m);
  }
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0].tag, 203);
  EXPECT_EQ(msgs[0].Text(), R"({"message":"Preset action payload is empty","operation":"unknown","status":"error"})");
  EXPECT_EQ(msgs[1].tag, 217);
  EXPECT_EQ(msgs[1].length, 0);
  EXPECT_EQ(msgs[2].Text(),
            R"({"message":"Unsupported preset action: noSuchThing","operation":"noSuchThing","status":"error"})");
}

// A page host left running: lines go in one at a time, and what it writes
// is read as it comes.
class LiveHost {
 public:
  LiveHost() {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    mPid = fork();
    if (mPid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      const int devNull = open("/dev/null", O_WRONLY);
      dup2(devNull, 2);
      for (int fd : {in[0], in[1], out[0], out[1], devNull}) close(fd);
      std::string exe = QRVN_PAGE_HOST_PATH;
      char* argv[] = {exe.data(), nullptr};
      execv(exe.c_str(), argv);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    mIn = in[1];
    mOut = out[0];
  }
  ~LiveHost() {
    close(mIn);
    ReadAllFrom(mOut);
    close(mOut);
    int status = 0;
    waitpid(mPid, &status, 0);
  }
  void Send(const std::string& line) { EXPECT_EQ(write(mIn, line.data(), line.size()), static_cast<ssize_t>(line.size())); }
  // Waits (at most 20 s) for a message of the tag that satisfies the test.
  template <typename Test>
  bool WaitFor(int tag, Test&& test) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      size_t end;
      while ((end = mBuffered.find('\n')) != std::string::npos) {
        const std::string line = mBuffered.substr(0, end);
        mBuffered.erase(0, end + 1);
        kit::RecordingWebView::ArbitraryMsg m;
        if (kit::RecordingWebView::ParseArbitraryMsg(line, m) && m.tag == tag && test(m.Text())) return true;
      }
      pollfd p{mOut, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(mOut, buf, sizeof buf);
      if (n <= 0) return false;
      mBuffered.append(buf, static_cast<size_t>(n));
    }
    return false;
  }

 private:
  pid_t mPid = -1;
  int mIn = -1;
  int mOut = -1;
  std::string mBuffered;
};

// Two editors open at once (two instances, or the program and a plug-in),
// each adding a favourite: the file keeps both, and each editor is sent the
// list with both, the one that saved first when it sees the other's change.
TEST(PageHost, FavouritesFromTwoEditorsAreMergedAndSeenByBoth) {
  testing::TempHome home;
  LiveHost a, b;
  const auto add = [](const std::string& path) {
    return Samfui(205, R"({"listEdits":[{"key":"favoriteVoices","add":")" + path + R"("}]})");
  };
  const auto holdsBoth = [](const std::string& text) {
    const nlohmann::json prefs = nlohmann::json::parse(text, nullptr, false);
    return prefs.is_object() && prefs.value("favoriteVoices", nlohmann::json::array()) ==
                                    nlohmann::json::array({"Bass/A.qvv", "Lead/B.qvv"});
  };
  a.Send(add("Bass/A.qvv"));
  ASSERT_TRUE(a.WaitFor(205, [](const std::string& text) { return text.find("Bass/A.qvv") != std::string::npos; }));
  b.Send(add("Lead/B.qvv"));
  EXPECT_TRUE(b.WaitFor(205, holdsBoth));
  EXPECT_TRUE(a.WaitFor(205, holdsBoth));
  std::ifstream file(home.root / ".config" / "Quorvane" / "preferences.json");
  const nlohmann::json saved = nlohmann::json::parse(file, nullptr, false);
  EXPECT_TRUE(holdsBoth(saved.dump()));
}

TEST(PageHost, BadArgumentsAreOneLineAndStatus2) {
  testing::TempHome home;
  for (const auto& args : std::vector<std::vector<std::string>>{{"--rate"}, {"--rate", "abc"}, {"--rate", "100"}, {"-x"}, {"--dialog"}, {"--rate", "48000", "--dialog"}}) {
    const HostRun r = RunHost(args, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "usage: quorvane-page-host [--rate HZ] [--dialog PATH]... [--tx81z]  (HZ 8000..384000)\n");
    EXPECT_TRUE(r.lines.empty());
  }
}

}  // namespace
}  // namespace qrvn
