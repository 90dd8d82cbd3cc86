#include "platform/logger.h"

#include "common/temp_home.h"
#include "common/temp_log_folder.h"
#include "platform/temp_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qrvn {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> ReadLines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "hh:mm:ss.mmm"
bool IsTime(const std::string& t) {
  if (t.size() != 12) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    const bool ok = (i == 2 || i == 5) ? c == ':' : i == 8 ? c == '.' : (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// "[hh:mm:ss.mmm] " at the start of a line.
bool HasStamp(const std::string& line) {
  return line.size() >= 15 && line[0] == '[' && IsTime(line.substr(1, 12)) && line.substr(13, 2) == "] ";
}

// Each test logs into a fresh temporary folder.
class LoggerTest : public ::testing::Test {
 protected:
  fs::path LogPath() const { return log_.LogPath(); }
  fs::path PrevPath() const { return log_.PrevPath(); }

  // The home folder first: the logger's last fallback lies in it.
  testing::TempHome home_;
  testing::TempLogFolder log_{"qrvn-logger"};
  const fs::path& dir_ = log_.Dir();
};

TEST_F(LoggerTest, FirstMessageWritesOpenedLineThenTheMessage) {
  Logger::Instance().Log("ctor: %s %d", "hello", 42);
  const auto lines = ReadLines(LogPath());
  ASSERT_EQ(lines.size(), 2u);
  const std::string path = LogPath().string();
  EXPECT_TRUE(HasStamp(lines[0])) << lines[0];
  EXPECT_EQ(lines[0].substr(15), "===== Quorvane logger opened (" + path + ") =====");
  EXPECT_TRUE(HasStamp(lines[1])) << lines[1];
  EXPECT_EQ(lines[1].substr(15), "ctor: hello 42");
  EXPECT_EQ(Logger::Instance().GetPath(), path);
  // LF line ends only.
  EXPECT_EQ(ReadAll(LogPath()).find('\r'), std::string::npos);
}

TEST_F(LoggerTest, OutsideTextIsOnlyAnArgument) {
  const std::string outside = "MidiPortIo: port %s%n%x";
  Logger::Instance().Log("%s", outside.c_str());
  const auto lines = ReadLines(LogPath());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(15), outside);
}

TEST_F(LoggerTest, LongMessagesAreCutToTheBuffer) {
  const std::string text(2000, 'a');
  Logger::Instance().Log("%s", text.c_str());
  Logger::Instance().Log("after");
  const auto lines = ReadLines(LogPath());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].substr(15), std::string(1023, 'a'));
  EXPECT_EQ(lines[2].substr(15), "after");
}

TEST_F(LoggerTest, PreviousLogIsRotatedWhenTheLogOpens) {
  Logger::Instance().Log("first run");
  Logger::Instance().Close();  // as if the process ended
  Logger::Instance().Log("second run");
  const std::string prev = ReadAll(PrevPath());
  const std::string current = ReadAll(LogPath());
  EXPECT_NE(prev.find("first run"), std::string::npos);
  EXPECT_EQ(prev.find("second run"), std::string::npos);
  EXPECT_NE(current.find("second run"), std::string::npos);
  EXPECT_EQ(current.find("first run"), std::string::npos);
  // A third start drops the oldest log.
  Logger::Instance().Close();
  Logger::Instance().Log("third run");
  EXPECT_NE(ReadAll(PrevPath()).find("second run"), std::string::npos);
  EXPECT_EQ(ReadAll(PrevPath()).find("first run"), std::string::npos);
}

// A host that saves and restores its state all the time must not fill the
// disk: repeats are folded and the file is rotated at its size limit.
TEST_F(LoggerTest, TheLogStaysBoundedWhileRunning) {
  Logger& logger = Logger::Instance();
  // The first hundred of a run are written (sources that cap themselves
  // stay whole), the rest counted.
  const struct {
    const char* text;
    int times;
  } runs[] = {{"getState: 1234 bytes", Logger::kRepeatsWritten + 4}, {"setState: 1234 bytes", 2},
              {"getState: 1234 bytes", Logger::kRepeatsWritten + 1}, {"setState: 1234 bytes", 1}};
  std::vector<std::string> expected = {"===== Quorvane logger opened (" + LogPath().string() + ") ====="};
  for (const auto& run : runs) {
    for (int i = 0; i < run.times; ++i) logger.Log("%s", run.text);
    for (int i = 0; i < std::min(run.times, Logger::kRepeatsWritten); ++i) expected.push_back(run.text);
  }
  expected.insert(expected.begin() + 1 + Logger::kRepeatsWritten, "last line repeated 4 times");
  expected.insert(expected.end() - 1, "last line repeated 1 times");
  std::vector<std::string> texts;
  for (const std::string& line : ReadLines(LogPath())) {
    EXPECT_TRUE(HasStamp(line)) << line;
    texts.push_back(line.substr(15));
  }
  EXPECT_EQ(texts, expected);

  constexpr std::uint64_t kLimit = 16 << 10;
  logger.SetMaxBytes(kLimit);
  for (int i = 0; i < 5000; ++i) logger.Log("setState: restoring part %d of the state", i);
  logger.SetMaxBytes(0);
  const std::string current = ReadAll(LogPath());
  const std::string previous = ReadAll(PrevPath());
  EXPECT_LE(current.size(), kLimit + 1100);
  EXPECT_GE(previous.size(), kLimit);
  EXPECT_LE(previous.size(), kLimit + 1100);
  EXPECT_NE(current.find("setState: restoring part 4999 of the state"), std::string::npos);
  const auto lines = ReadLines(LogPath());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].substr(15), "===== Quorvane log continued (the earlier lines are in " + PrevPath().string() + ") =====");
  for (const std::string& line : lines) EXPECT_TRUE(HasStamp(line)) << line;
}

// A program of many short runs continues a log of its own name: a run adds
// to the file, the program's log beside it stays, and only the size limit
// moves the file aside, at a run's start as while it runs. The name is the
// process's for good, so the runs happen in a child process.
TEST_F(LoggerTest, ShortRunsContinueALogOfTheirOwn) {
  const fs::path own = dir_ / "quorvane-shell.log";
  const fs::path ownPrev = dir_ / "quorvane-shell-prev.log";
  { std::ofstream(LogPath()) << "the program's log\n"; }
  { std::ofstream(own) << "an earlier run\n"; }
  const auto runs = [&] {
    Logger& logger = Logger::Instance();
    logger.Close();
    logger.UseOwnContinuedFile("quorvane-shell.log");
    logger.Log("second run");
    logger.Close();  // as if the process ended
    logger.Log("third run");
    const std::string third = ReadAll(own);
    const bool continued = third.rfind("an earlier run\n", 0) == 0 && third.find("second run") != std::string::npos &&
                           third.find("third run") != std::string::npos && !fs::exists(ownPrev) &&
                           ReadAll(LogPath()) == "the program's log\n" && !fs::exists(PrevPath());
    // A file that holds the limit is moved aside when the next run opens it.
    logger.Close();
    logger.SetMaxBytes(third.size());
    logger.Log("fourth run");
    const bool rotated = ReadAll(ownPrev) == third && ReadAll(own).find("fourth run") != std::string::npos &&
                         ReadAll(own).find("third run") == std::string::npos;
    std::exit(continued && rotated ? 0 : 1);
  };
  EXPECT_EXIT(runs(), ::testing::ExitedWithCode(0), "");
}

TEST_F(LoggerTest, WithTempUnsetTheLogIsInTheTmpFolder) {
  const fs::path tmp = dir_ / "tmp";
  fs::create_directories(tmp);
  ::unsetenv("TEMP");
  ::setenv("TMP", tmp.c_str(), 1);
  ::setenv("TMPDIR", (dir_ / "tmpdir").c_str(), 1);
  Logger::Instance().Log("in tmp");
  EXPECT_EQ(Logger::Instance().GetPath(), (tmp / "quorvane.log").string());
  EXPECT_NE(ReadAll(tmp / "quorvane.log").find("in tmp"), std::string::npos);
}

TEST_F(LoggerTest, LogFileIsPrivateAndNeverFollowsALink) {
  Logger::Instance().Log("private");
  struct stat st {};
  ASSERT_EQ(::stat(LogPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Logger::Instance().Close();

  // Make the rotation fail (the previous name is a non-empty folder) and plant
  // a link under the log's name: the logger must not write through it.
  fs::remove(PrevPath());
  fs::remove(LogPath());
  fs::create_directories(PrevPath() / "keep");
  const fs::path victim = dir_ / "victim.txt";
  { std::ofstream(victim) << "untouched"; }
  fs::create_symlink(victim, LogPath());
  Logger::Instance().Log("must not land in the victim");
  EXPECT_EQ(ReadAll(victim), "untouched");
  EXPECT_TRUE(fs::is_symlink(LogPath()));
  // The line went to the user's private folder instead.
  const std::string fallback = platform::PrivateTempFolder() + "quorvane.log";
  EXPECT_EQ(Logger::Instance().GetPath(), fallback);
  EXPECT_NE(ReadAll(fallback).find("must not land in the victim"), std::string::npos);

  // Once the link is gone, the next opening uses the shared name again.
  Logger::Instance().Close();
  fs::remove(LogPath());
  Logger::Instance().Log("recovered");
  EXPECT_NE(ReadAll(LogPath()).find("recovered"), std::string::npos);
}

TEST_F(LoggerTest, UnopenableFolderLosesLinesWithoutFailing) {
  ::setenv("TEMP", (dir_ / "missing").c_str(), 1);
  Logger::Instance().Log("lost");
  fs::create_directories(dir_ / "missing");
  Logger::Instance().Log("kept");
  const auto lines = ReadLines(dir_ / "missing" / "quorvane.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(15), "kept");
}

TEST_F(LoggerTest, ThreadSafetyConcurrentWritersWriteWholeLines) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  const std::string padding(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &padding] {
      for (int i = 0; i < kLines; ++i) Logger::Instance().Log("T%02d L%04d %s end", t, i, padding.c_str());
    });
  }
  for (auto& th : threads) th.join();

  const auto lines = ReadLines(LogPath());
  ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
  std::set<std::pair<int, int>> seen;
  std::vector<int> lastPerThread(kThreads, -1);
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    int t = -1, i = -1;
    ASSERT_TRUE(HasStamp(line)) << "line " << k;
    ASSERT_EQ(std::sscanf(line.c_str() + 15, "T%2d L%4d", &t, &i), 2) << "line " << k;
    ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLines) << "line " << k;
    char expected[400];
    std::snprintf(expected, sizeof expected, "T%02d L%04d %s end", t, i, padding.c_str());
    ASSERT_EQ(line.substr(15), expected) << "line " << k;
    EXPECT_TRUE(seen.insert({t, i}).second);
    EXPECT_GT(i, lastPerThread[static_cast<std::size_t>(t)]);  // each writer's lines stay in order
    lastPerThread[static_cast<std::size_t>(t)] = i;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST(LoggerTime, FormatsHoursMinutesSecondsAndMilliseconds) {
  const char* savedTz = std::getenv("TZ");
  const std::string saved = savedTz ? savedTz : "";
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  char buffer[64];
  const int64_t units = (int64_t{9 * 3600 + 5 * 60 + 3} * 1000 + 7) * 10000 + 9999;
  FormatLogTimeAt(buffer, sizeof buffer, units);
  EXPECT_STREQ(buffer, "09:05:03.007");
  FormatLogTimeAt(buffer, sizeof buffer, (int64_t{86399} * 1000 + 999) * 10000);
  EXPECT_STREQ(buffer, "23:59:59.999");
  FormatLogTime(buffer, sizeof buffer);
  EXPECT_TRUE(IsTime(buffer)) << buffer;
  if (savedTz) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace qrvn

namespace qrvn {
namespace {

// Names planted in the shared folder by someone else: the logger neither
// blocks on them, nor writes to them, nor rotates over them.
TEST_F(LoggerTest, PlantedNamesAreLeftAloneAndTheLogMovesToAPrivateFolder) {
  const std::string fallback = platform::PrivateTempFolder() + "quorvane.log";
  // A FIFO would block a plain open for writing until a reader comes.
  ASSERT_EQ(::mkfifo(LogPath().c_str(), 0666), 0);
  Logger::Instance().Log("past the fifo");
  EXPECT_EQ(Logger::Instance().GetPath(), fallback);
  EXPECT_NE(ReadAll(fallback).find("past the fifo"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(platform::PrivateTempFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  Logger::Instance().Close();
  fs::remove(LogPath());

  // A link at the previous name: the rotation neither follows nor replaces it.
  const fs::path victim = dir_ / "victim.txt";
  { std::ofstream(victim) << "untouched"; }
  { std::ofstream(LogPath()) << "our last run\n"; }
  fs::create_symlink(victim, PrevPath());
  Logger::Instance().Log("rotation skipped");
  EXPECT_EQ(ReadAll(victim), "untouched");
  EXPECT_TRUE(fs::is_symlink(PrevPath()));
  EXPECT_EQ(Logger::Instance().GetPath(), LogPath().string());
}

TEST_F(LoggerTest, AFileOfAnotherUserIsNeverWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a file of another user";
  { std::ofstream(LogPath()) << "theirs\n"; }
  ASSERT_EQ(::chown(LogPath().c_str(), 65534, 65534), 0);
  Logger::Instance().Log("ours");
  EXPECT_EQ(ReadAll(LogPath()), "theirs\n");
  EXPECT_FALSE(fs::exists(PrevPath()));  // not rotated away either
  EXPECT_EQ(Logger::Instance().GetPath(), platform::PrivateTempFolder() + "quorvane.log");

  // A private folder that is not ours (or open to others) is refused too.
  Logger::Instance().Close();
  const std::string folder = platform::PrivateTempFolder();
  fs::remove_all(folder);
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  Logger::Instance().Log("lost");
  EXPECT_FALSE(fs::exists(folder + "quorvane.log"));
}

// Another user holds both names in the shared folder, the log's and the
// per-user folder's (a link, a FIFO or a folder at each): the log goes to a
// private folder in the home directory instead of nowhere, and nothing
// planted is followed or changed.
TEST_F(LoggerTest, PlantedNamesAtBothPlacesMoveTheLogToTheHomeFolder) {
  const std::string privateFolder = platform::PrivateTempFolder();
  const fs::path privatePath = privateFolder.substr(0, privateFolder.size() - 1);
  const fs::path victim = dir_ / "victim";
  const fs::path homeLog = home_.root / ".local" / "share" / "quorvane" / "log" / "quorvane.log";
  const struct {
    const char* what;
    std::function<void(const fs::path&)> plant;
  } kinds[] = {
      {"link", [&](const fs::path& p) { fs::create_symlink(victim, p); }},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }},
      {"folder", [](const fs::path& p) { fs::create_directories(p); }},
  };
  for (const auto& k : kinds) {
    Logger::Instance().Close();
    fs::remove_all(homeLog.parent_path());
    k.plant(LogPath());
    k.plant(privatePath);
    Logger::Instance().Log("still logged");
    EXPECT_EQ(Logger::Instance().GetPath(), homeLog.string()) << k.what;
    EXPECT_NE(ReadAll(homeLog).find("still logged"), std::string::npos) << k.what;
    struct stat st {};
    ASSERT_EQ(::stat(homeLog.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << k.what;
    EXPECT_FALSE(fs::exists(victim)) << k.what << ": a planted link was followed";
    Logger::Instance().Close();
    fs::remove_all(LogPath());
    fs::remove_all(privatePath);
  }
}

}  // namespace
}  // namespace qrvn
