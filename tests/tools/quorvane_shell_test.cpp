// Runs the built quorvane-shell as a user would.
#include <gtest/gtest.h>
#include <smf.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/temp_home.h"

namespace {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the shell with an argument vector (no shell in between).
RunResult RunShell(const std::vector<std::string>& args, const fs::path& dir) {
  const fs::path outPath = dir / "stdout.txt";
  const fs::path errPath = dir / "stderr.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    std::FILE* o = std::freopen(outPath.c_str(), "wb", stdout);
    std::FILE* e = std::freopen(errPath.c_str(), "wb", stderr);
    if (o == nullptr || e == nullptr) _exit(127);
    std::vector<char*> argv;
    std::string exe = QRVN_SHELL_PATH;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  RunResult r;
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  r.out = ReadText(outPath);
  r.err = ReadText(errPath);
  return r;
}

// A type-0 file: note 69 from 0 s to noteSeconds.
void WriteNoteFile(const fs::path& path, double noteSeconds) {
  smf_t* smf = smf_new();
  ASSERT_NE(smf, nullptr);
  smf_track_t* track = smf_track_new();
  smf_add_track(smf, track);
  smf_track_add_event_seconds(track, smf_event_new_from_bytes(0x90, 69, 100), 0.0);
  smf_track_add_event_seconds(track, smf_event_new_from_bytes(0x80, 69, 0), noteSeconds);
  ASSERT_EQ(smf_save(smf, path.c_str()), 0);
  smf_delete(smf);
}

struct Wav {
  int rate = 0;
  int channels = 0;
  int format = 0;
  std::vector<float> frames;  // interleaved
};

Wav ReadWav(const fs::path& path) {
  Wav w;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return w;
  w.rate = info.samplerate;
  w.channels = info.channels;
  w.format = info.format;
  w.frames.resize(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(f, w.frames.data(), info.frames);
  sf_close(f);
  return w;
}

class ShellTest : public ::testing::Test {
 protected:
  qrvn::testing::TempHome home;
  fs::path dir = home.root;
};

TEST_F(ShellTest, RendersTheInitVoiceAt440Hz) {
  const fs::path mid = dir / "a440.mid";
  const fs::path wav = dir / "a440.wav";
  WriteNoteFile(mid, 1.0);
  const RunResult r = RunShell({"render", "--out", wav.string(), "--midi", mid.string(), "--tail", "0.5"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const Wav w = ReadWav(wav);
  ASSERT_EQ(w.rate, 48000);
  ASSERT_EQ(w.channels, 2);
  EXPECT_EQ(w.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  ASSERT_EQ(w.frames.size(), 72000u * 2);  // 1 s of MIDI + 0.5 s tail

  // Frequency from rising zero crossings of the left channel over 0.2..0.8 s.
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (size_t i = 9600; i < 38400; ++i) {
    const double a = w.frames[2 * (i - 1)];
    const double b = w.frames[2 * i];
    if (a < 0.0 && b >= 0.0) {
      const double t = (i - 1) + a / (a - b);
      if (first < 0.0) first = t;
      else ++crossings;
      last = t;
    }
  }
  ASSERT_GT(crossings, 100);
  const double hz = crossings * 48000.0 / (last - first);
  EXPECT_NEAR(hz, 440.0, 1.0);
  float peak = 0.0f;
  for (float v : w.frames) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.05f);
}

TEST_F(ShellTest, SecondsGivesTheExactLengthAndParamsApply) {
  const fs::path wav = dir / "quiet.wav";
  const fs::path mid = dir / "n.mid";
  WriteNoteFile(mid, 0.2);
  // Operator 1 silent: nothing is heard.
  const RunResult r = RunShell({"render", "--out", wav.string(), "--midi", mid.string(), "--seconds", "0.25",
                                "--rate", "44100", "--block", "100", "--param", "7=0"},
                               dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const Wav w = ReadWav(wav);
  EXPECT_EQ(w.rate, 44100);
  ASSERT_EQ(w.frames.size(), static_cast<size_t>(std::llround(0.25 * 44100)) * 2);
  float peak = 0.0f;
  for (float v : w.frames) peak = std::max(peak, std::fabs(v));
  EXPECT_LT(peak, 1e-3f);
}

TEST_F(ShellTest, ParamsListsTheTable) {
  const RunResult r = RunShell({"params"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_array());
  ASSERT_EQ(j.size(), 322u);
  EXPECT_EQ(j[151]["name"], "FX 5 P7");
  EXPECT_EQ(j[161]["name"], "CC Map: OP1 On/Off");
  EXPECT_EQ(j[161]["group"], "MIDI Learn");
  EXPECT_EQ(j[104]["min"], -30.0);
  EXPECT_EQ(j[104]["step"], 0.5);
  EXPECT_EQ(j[159]["default"], 1.0);
  for (size_t i = 0; i < j.size(); ++i) {
    EXPECT_EQ(j[i]["index"], i);
    for (const char* key : {"name", "group", "min", "max", "default", "step"}) EXPECT_TRUE(j[i].contains(key));
  }
}

TEST_F(ShellTest, BadInputExitsWithStatus2AndOneLine) {
  const fs::path wav = (dir / "x.wav").string();
  const fs::path junk = dir / "junk.mid";
  { std::ofstream(junk) << "not midi at all"; }
  const fs::path noSysex = dir / "empty.syx";
  { std::ofstream(noSysex) << "abc"; }
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"dance"},
      {"render"},
      {"render", "--out"},
      {"render", "--out", wav.string(), "--bogus", "1"},
      {"render", "--out", wav.string(), "--param", "322=1"},
      {"render", "--out", wav.string(), "--param", "-1=0"},
      {"render", "--out", wav.string(), "--param", "7=abc"},
      {"render", "--out", wav.string(), "--param", "7=100"},
      {"render", "--out", wav.string(), "--param", "7"},
      {"render", "--out", wav.string(), "--midi", (dir / "missing.mid").string()},
      {"render", "--out", wav.string(), "--midi", junk.string()},
      {"render", "--out", wav.string(), "--sysex", (dir / "missing.syx").string()},
      {"render", "--out", wav.string(), "--sysex", noSysex.string()},
      {"render", "--out", wav.string(), "--rate", "0"},
      {"render", "--out", wav.string(), "--block", "0"},
      {"render", "--out", wav.string(), "--tail", "-1"},
      {"render", "--out", wav.string(), "--seconds", "nan"},
      {"render", "--out", (dir / "no-such-folder" / "x.wav").string(), "--seconds", "0.1"},
      {"params", "--extra"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    const RunResult r = RunShell(args, dir);
    EXPECT_EQ(r.status, 2);
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);  // exactly one line
    EXPECT_EQ(r.err.rfind("quorvane-shell: ", 0), 0u);
  }
}

}  // namespace

namespace {

// Note 57 from 0.1 s to 0.3 s: it starts after the 40 ms fade of a voice load.
void WriteLateNoteFile(const fs::path& path) {
  smf_t* smf = smf_new();
  ASSERT_NE(smf, nullptr);
  smf_track_t* track = smf_track_new();
  smf_add_track(smf, track);
  smf_track_add_event_seconds(track, smf_event_new_from_bytes(0x90, 57, 100), 0.1);
  smf_track_add_event_seconds(track, smf_event_new_from_bytes(0x80, 57, 0), 0.3);
  ASSERT_EQ(smf_save(smf, path.c_str()), 0);
  smf_delete(smf);
}

TEST_F(ShellTest, AVoiceSavedAndLoadedAgainRendersTheSameSamples) {
  const fs::path mid = dir / "late.mid";
  WriteLateNoteFile(mid);
  // Algorithm 4, a brighter modulator, a softer patch and a Digital Chorus in slot 1.
  const std::vector<std::string> params = {"--param", "76=4",  "--param", "26=80",  "--param", "27=2",
                                           "--param", "106=-4.5", "--param", "107=3", "--param", "108=0.6"};
  const fs::path qvv = dir / "Saved.qvv";
  std::vector<std::string> save = {"voice", "--out", qvv.string()};
  save.insert(save.end(), params.begin(), params.end());
  const RunResult s = RunShell(save, dir);
  ASSERT_EQ(s.status, 0) << s.err;
  const nlohmann::json doc = nlohmann::json::parse(ReadText(qvv));
  EXPECT_EQ(doc["name"], "Saved");
  EXPECT_EQ(doc["voice"]["voice.algorithm"], 4);
  EXPECT_EQ(doc["patch"]["volumeDb"], -4.5);

  std::vector<std::string> direct = {"render", "--out", (dir / "direct.wav").string(), "--midi", mid.string()};
  direct.insert(direct.end(), params.begin(), params.end());
  ASSERT_EQ(RunShell(direct, dir).status, 0);
  const RunResult l = RunShell(
      {"render", "--out", (dir / "loaded.wav").string(), "--midi", mid.string(), "--voice", qvv.string()}, dir);
  ASSERT_EQ(l.status, 0) << l.err;
  const Wav a = ReadWav(dir / "direct.wav");
  const Wav b = ReadWav(dir / "loaded.wav");
  ASSERT_GT(a.frames.size(), 48000u);
  float peak = 0.0f;
  for (float v : a.frames) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.01f);
  EXPECT_EQ(a.frames, b.frames);
}

TEST_F(ShellTest, VoiceDocumentsAreCheckedAndSysExIsRefused) {
  const fs::path wav = dir / "x.wav";
  std::ofstream(dir / "perf.qvv") << R"({"format": "com.quorvane.voice", "kind": "performance"})";
  std::ofstream(dir / "broken.qvv") << "{";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"render", "--out", wav.string(), "--voice", (dir / "perf.qvv").string()},
       "quorvane-shell: Not a Quorvane voice file (.qvv): " + (dir / "perf.qvv").string() + "\n"},
      {{"render", "--out", wav.string(), "--voice", (dir / "broken.qvv").string()},
       "quorvane-shell: Failed to parse JSON: " + (dir / "broken.qvv").string() + "\n"},
      {{"render", "--out", wav.string(), "--voice", (dir / "none.qvv").string()},
       "quorvane-shell: Failed to open file: " + (dir / "none.qvv").string() + "\n"},
      {{"voice", "--out", (dir / "v.qvv").string(), "--sysex", (dir / "a.syx").string()},
       "quorvane-shell: voice --sysex is not available: incoming TX81Z SysEx is not applied to the voice yet\n"},
      {{"voice"}, "quorvane-shell: voice needs --out FILE.qvv\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = RunShell(c.args, dir);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(fs::exists(dir / "v.qvv"));
}

}  // namespace
