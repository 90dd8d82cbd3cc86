// The command line among other programs and users: two programs writing one
// library file at once, as a window and a script (or two hosts) might (one
// saves, tags or imports over and over while the other makes one change in
// the middle of it: whatever lands last, nothing the other wrote may be
// lost), what a killed writer or a leftover lock left behind, and names
// another user planted in the shared temporary folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/sanitizer_build.h"
#include "common/sysex_bank_fixture.h"
#include "common/temp_home.h"

namespace shell_two_writers {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kRounds = 20;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The shell with these arguments, its standard output going to out.
pid_t StartShell(std::vector<std::string> argv, const fs::path& out) {
  argv.insert(argv.begin(), QRVN_SHELL_PATH);
  const pid_t pid = fork();
  if (pid == 0) {
    if (std::freopen(out.c_str(), "wb", stdout) == nullptr) _exit(127);
    if (std::freopen((out.string() + ".err").c_str(), "wb", stderr) == nullptr) _exit(127);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// The shell's `action` with these requests, its replies going to out.
pid_t StartActions(const std::vector<json>& requests, const fs::path& out) {
  std::vector<std::string> argv = {"action"};
  for (const json& r : requests) argv.push_back(r.dump());
  return StartShell(std::move(argv), out);
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Running(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
}

ino_t Inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Waits (bounded) until the busy writer has replaced the file once, so the
// one change goes in while it is at work.
void WaitForReplacement(const fs::path& file, ino_t before, pid_t busy) {
  for (int i = 0; i < 3000 && Inode(file) == before && Running(busy); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::vector<json> Repeat(const json& request, int times) { return std::vector<json>(static_cast<size_t>(times), request); }

// A 32-voice bank (slots named "BANK 01" to "BANK 32").
fs::path WriteBank(const fs::path& path) {
  const std::vector<uint8_t> bytes = qrvn::testing::VmemBankBulk();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

json Tags(const fs::path& file) {
  const json doc = json::parse(ReadText(file), nullptr, false);
  if (!doc.is_object() || !doc.contains("meta") || !doc["meta"].is_object()) return nullptr;
  return doc["meta"].value("tags", json());
}

class ShellSharedFiles : public ::testing::Test {
 protected:
  qrvn::testing::TempHome home;
  fs::path dir = home.root;
  fs::path voices = home.root / "Documents" / "Quorvane" / "Voices";

  // The file as it is before a round: a voice document named "Old".
  void Reset(const fs::path& file, const json& voice) {
    json old = voice;
    old["name"] = "Old";
    old.erase("meta");
    std::ofstream(file, std::ios::binary) << old.dump(2);
  }
};

// A tag edit made while the same voice is saved over and over: the saves
// keep the file's tags, so the edit is in the file at the end. A save that
// read the tags before the edit and wrote after it would drop them.
TEST_F(ShellSharedFiles, TagsSetDuringSavesAreKept) {
  const fs::path file = voices / "Two" / "Shared.qvv";
  const json save = {{"operation", "saveVoice"}, {"path", file.string()}};
  ASSERT_EQ(Wait(StartActions({save}, dir / "first.out")), 0);
  const json voice = json::parse(ReadText(file));
  int lost = 0, overlapped = 0;
  for (int round = 0; round < kRounds; ++round) {
    Reset(file, voice);
    const ino_t before = Inode(file);
    const pid_t saver = StartActions(Repeat(save, 40), dir / "saves.out");
    WaitForReplacement(file, before, saver);
    const std::string tag = "R" + std::to_string(round);
    const pid_t tagger =
        StartActions({{{"operation", "setTags"}, {"path", "Two/Shared.qvv"}, {"tags", {tag}}}}, dir / "tags.out");
    EXPECT_EQ(Wait(tagger), 0) << ReadText(dir / "tags.out");
    if (Running(saver)) ++overlapped;
    EXPECT_EQ(Wait(saver), 0) << ReadText(dir / "saves.out.err");
    if (Tags(file) != json{tag}) ++lost;
    EXPECT_EQ(json::parse(ReadText(file)).value("name", ""), "Shared");
  }
  EXPECT_EQ(lost, 0) << "tag edits lost in " << kRounds << " rounds";
  EXPECT_GT(overlapped, 0) << "no tag edit landed while the saves ran";
  std::printf("tags during saves: %d rounds, %d overlapped, %d lost\n", kRounds, overlapped, lost);
}

// A save made while the same voice is tagged over and over: the tag edits
// rewrite what they read, so the save is in the file at the end, with the
// last tags set.
TEST_F(ShellSharedFiles, SavesDuringTagEditsAreKept) {
  const fs::path file = voices / "Two" / "Shared.qvv";
  const json save = {{"operation", "saveVoice"}, {"path", file.string()}};
  ASSERT_EQ(Wait(StartActions({save}, dir / "first.out")), 0);
  const json voice = json::parse(ReadText(file));
  constexpr int kEdits = 40;
  std::vector<json> edits;
  for (int n = 0; n < kEdits; ++n) {
    edits.push_back({{"operation", "setTags"}, {"path", "Two/Shared.qvv"}, {"tags", {"T" + std::to_string(n)}}});
  }
  int lost = 0, overlapped = 0;
  for (int round = 0; round < kRounds; ++round) {
    Reset(file, voice);
    const ino_t before = Inode(file);
    const pid_t tagger = StartActions(edits, dir / "tags.out");
    WaitForReplacement(file, before, tagger);
    const pid_t saver = StartActions({save}, dir / "save.out");
    EXPECT_EQ(Wait(saver), 0) << ReadText(dir / "save.out");
    if (Running(tagger)) ++overlapped;
    EXPECT_EQ(Wait(tagger), 0) << ReadText(dir / "tags.out.err");
    const json doc = json::parse(ReadText(file));
    if (doc.value("name", "") != "Shared") ++lost;
    EXPECT_EQ(Tags(file), json{"T" + std::to_string(kEdits - 1)});
  }
  EXPECT_EQ(lost, 0) << "saves lost in " << kRounds << " rounds";
  // Under the sanitizers a shell takes seconds to start, longer than the
  // other shell's 40 tag edits take: the rounds may not overlap there, and the
  // Release pass is where they must.
  if (!qrvn::testing::kSanitizerBuild) {
    EXPECT_GT(overlapped, 0) << "no save landed while the tag edits ran";
  }
  std::printf("saves during tags: %d rounds, %d overlapped, %d lost\n", kRounds, overlapped, lost);
}

// A bank imported over and over into one folder while another program tags
// one of its slot files, and while it saves a voice of its own there: the
// imports keep the slot's tags, and never touch the other file.
TEST_F(ShellSharedFiles, TagsAndSavesDuringImportsAreKept) {
  const fs::path bank = WriteBank(dir / "bank.syx");
  const fs::path folder = voices / "Imp";
  const json import = {{"operation", "importSysExFile"}, {"what", "voices"}, {"path", bank.string()},
                       {"folder", folder.string()}};
  ASSERT_EQ(Wait(StartActions({import}, dir / "first.out")), 0) << ReadText(dir / "first.out");
  const fs::path slot = folder / "I05 BANK 05.qvv";
  ASSERT_TRUE(fs::exists(slot));
  int tagsLost = 0, savesLost = 0, overlapped = 0;
  for (int round = 0; round < kRounds; ++round) {
    const bool tagging = round % 2 == 0;
    const ino_t before = Inode(slot);
    const pid_t importer = StartActions(Repeat(import, 3), dir / "imports.out");
    WaitForReplacement(slot, before, importer);
    const std::string tag = "R" + std::to_string(round);
    const fs::path mine = folder / ("Mine " + std::to_string(round) + ".qvv");
    const json change = tagging ? json{{"operation", "setTags"}, {"path", "Imp/I05 BANK 05.qvv"}, {"tags", {tag}}}
                                : json{{"operation", "saveVoice"}, {"path", mine.string()}};
    const pid_t other = StartActions({change}, dir / "other.out");
    EXPECT_EQ(Wait(other), 0) << ReadText(dir / "other.out");
    if (Running(importer)) ++overlapped;
    EXPECT_EQ(Wait(importer), 0) << ReadText(dir / "imports.out.err");
    if (tagging && Tags(slot) != json{tag}) ++tagsLost;
    if (!tagging && json::parse(ReadText(mine), nullptr, false).value("name", "") != "Mine " + std::to_string(round))
      ++savesLost;
    size_t slots = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("I", 0) != 0) continue;
      ++slots;
      EXPECT_FALSE(json::parse(ReadText(e.path()), nullptr, false).is_discarded()) << name;
    }
    EXPECT_EQ(slots, 32u) << "round " << round;
  }
  EXPECT_EQ(tagsLost, 0) << "tag edits lost in " << kRounds / 2 << " rounds";
  EXPECT_EQ(savesLost, 0) << "saves lost in " << kRounds / 2 << " rounds";
  EXPECT_GT(overlapped, 0);
  std::printf("tags during imports: %d rounds, %d lost; saves during imports: %d rounds, %d lost; %d overlapped\n",
              kRounds / 2, tagsLost, kRounds / 2, savesLost, overlapped);
}

// The command line meets a leftover import lock it cannot use as the program
// does: it names it and says what to do, instead of waiting for an import
// that is not running.
TEST_F(ShellSharedFiles, ALeftoverImportLockIsNamedNotWaitedFor) {
  const fs::path bank = WriteBank(dir / "bank.syx");
  const fs::path lock = home.root / ".config" / "Quorvane" / "sysex-import.lock";
  fs::create_directories(lock);  // a folder at the lock's name
  const json import = {{"operation", "importSysExFile"}, {"what", "voices"}, {"path", bank.string()},
                       {"folder", (voices / "Imp").string()}};
  EXPECT_EQ(Wait(StartActions({import}, dir / "import.out")), 1);
  const json reply = json::parse(ReadText(dir / "import.out"), nullptr, false);
  EXPECT_EQ(reply.value("message", ""),
            "The import lock " + lock.string() + " is a folder, not a lock file this program can use: remove it");
}

// The hidden temporary files of an import killed half-way (kill -9) are
// gone once the program starts again and lists the library, not only after
// the minutes a running writer is given.
TEST_F(ShellSharedFiles, WhatAKilledImportLeftGoesAtTheNextStart) {
  const fs::path bank = WriteBank(dir / "bank.syx");
  const fs::path folder = voices / "Killed";
  const json import = {{"operation", "importSysExFile"}, {"what", "voices"}, {"path", bank.string()},
                       {"folder", folder.string()}};
  ASSERT_EQ(Wait(StartActions({import}, dir / "first.out")), 0);
  const fs::path slot = folder / "I05 BANK 05.qvv";
  const auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (name[0] == '.' && name.find(".qrvn-") != std::string::npos) names.push_back(name);
    }
    return names;
  };
  // Killed at some point of its writes until one leaves a file behind.
  bool left = false;
  for (int round = 0; round < 60 && !left; ++round) {
    const ino_t before = Inode(slot);
    const pid_t importer = StartActions(Repeat(import, 20), dir / "imports.out");
    WaitForReplacement(slot, before, importer);
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 13));
    ::kill(importer, SIGKILL);
    Wait(importer);
    left = !leftovers().empty();
  }
  ASSERT_TRUE(left) << "no kill left a temporary file behind";
  ASSERT_EQ(Wait(StartActions({{{"operation", "refreshLibrary"}}}, dir / "start.out")), 0);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}
// What a writer killed in an earlier run leaves beside a render's output or
// an export in the library's root goes when a later run writes there; a
// temporary file whose writer is alive (it holds its lock) stays.
TEST_F(ShellSharedFiles, KilledWritersLeftoversGoWhereverTheyWereLeft) {
  const fs::path renders = dir / "renders";
  const fs::path root = home.root / "Documents" / "Quorvane";
  fs::create_directories(renders);
  fs::create_directories(root);
  const std::vector<fs::path> dead = {renders / ".take.wav.qrvn-tmp-1700000000000000000-3",
                                      root / ".bank.mid.qrvn-tmp-1700000000000000000-7",
                                      root / ".qrvn-tags-1700000000000000000-2"};
  for (const fs::path& p : dead) {
    if (p.filename().string().starts_with(".qrvn-tags-")) {
      fs::create_directories(p);
      std::ofstream(p / "content") << "half";
    } else {
      std::ofstream(p) << "half";
    }
  }
  const fs::path alive = renders / ".other.wav.qrvn-tmp-1700000000000000000-9";
  std::ofstream(alive) << "busy";
  const int held = ::open(alive.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // Left a minute before the runs below start, as a killed writer's are.
  for (const fs::path& p : dead) fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(1));
  fs::last_write_time(alive, fs::file_time_type::clock::now() - std::chrono::minutes(1));
  ASSERT_EQ(Wait(StartShell({"render", "--out", (renders / "take.wav").string(), "--seconds", "0.1"},
                            dir / "render.out")),
            0)
      << ReadText(dir / "render.out.err");
  const json bank = {{"operation", "exportVoiceBankFile"}, {"slots", json::array({"builtin:init"})},
                     {"path", (root / "bank.mid").string()}};
  ASSERT_EQ(Wait(StartActions({bank}, dir / "export.out")), 0) << ReadText(dir / "export.out.err");
  for (const fs::path& p : dead) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(alive));
  EXPECT_TRUE(fs::exists(renders / "take.wav"));
  EXPECT_TRUE(fs::exists(root / "bank.mid"));
  ::close(held);
}

// Another user planted names at the log's place in the shared temporary
// folder and at its per-user fallback there: the command line still logs,
// into a private folder in the home directory, and follows none of them.
TEST_F(ShellSharedFiles, PlantedLogNamesMoveTheLogToTheHomeFolder) {
  const fs::path tmp = home.root / "tmp";
  fs::create_directories(tmp);
  home.Set("TEMP", tmp.string());
  home.Set("TMP", std::nullopt);
  const fs::path victim = home.root / "victim.txt";
  std::ofstream(victim) << "untouched";
  fs::create_symlink(victim, tmp / "quorvane-shell.log");
  ASSERT_EQ(::mkfifo((tmp / ("quorvane-" + std::to_string(::geteuid()))).c_str(), 0666), 0);
  ASSERT_EQ(Wait(StartActions({{{"operation", "refreshLibrary"}}}, dir / "log.out")), 0);
  const fs::path log = home.root / ".local" / "share" / "quorvane" / "log" / "quorvane-shell.log";
  EXPECT_NE(ReadText(log).find("PresetLibrary snapshot"), std::string::npos) << log;
  struct stat st {};
  ASSERT_EQ(::stat(log.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(ReadText(victim), "untouched");
}

}  // namespace
}  // namespace shell_two_writers
