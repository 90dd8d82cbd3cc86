// Runs the built quorvane-shell as a user would.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/sysex_bank_fixture.h"
#include "common/temp_home.h"
#include "library/factory_presets.h"
#include "plugin/quorvane_params.h"
#include "presets/builtin_performances.h"
#include "quorvane_build_info.h"
#include "presets/performance_document.h"
#include "presets/voice_document.h"
#include "tools/wav_format.h"
#include "tx81z/sysex_file.h"
#include "tx81z/sysex_messages.h"
#include "tx81z/voice_formats.h"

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

// Runs a program with an argument vector (argv[0] is its path), in the
// folder dir, its standard output going to stdoutTo when given.
RunResult RunProgram(std::vector<std::string> argv, const fs::path& dir, const fs::path& stdoutTo = {}) {
  const fs::path outPath = stdoutTo.empty() ? dir / "stdout.txt" : stdoutTo;
  const fs::path errPath = dir / "stderr.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    std::FILE* o = std::freopen(outPath.c_str(), "wb", stdout);
    std::FILE* e = std::freopen(errPath.c_str(), "wb", stderr);
    if (o == nullptr || e == nullptr || chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  RunResult r;
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  if (stdoutTo.empty()) r.out = ReadText(outPath);
  r.err = ReadText(errPath);
  return r;
}

// Runs the shell with an argument vector (no shell in between).
RunResult RunShell(const std::vector<std::string>& args, const fs::path& dir, const fs::path& stdoutTo = {}) {
  std::vector<std::string> argv = {QRVN_SHELL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(std::move(argv), dir, stdoutTo);
}

using Bytes = std::vector<uint8_t>;

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void PutVarLen(Bytes& out, uint32_t v) {
  Bytes groups;
  do {
    groups.push_back(static_cast<uint8_t>(v & 0x7F));
    v >>= 7;
  } while (v != 0);
  for (size_t i = groups.size(); i-- > 1;) out.push_back(groups[i] | 0x80);
  out.push_back(groups[0]);
}

void PutBigEndian32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

struct TimedBytes {
  double seconds;
  Bytes bytes;  // a channel message
};

// A format 0 file at 480 ticks per quarter note and 120 BPM (960 ticks a second).
Bytes MidiFile(const std::vector<TimedBytes>& events, bool endOfTrack = true) {
  Bytes track;
  uint32_t last = 0;
  for (const TimedBytes& e : events) {
    const auto tick = static_cast<uint32_t>(std::llround(e.seconds * 960.0));
    PutVarLen(track, tick - last);
    last = tick;
    track.insert(track.end(), e.bytes.begin(), e.bytes.end());
  }
  if (endOfTrack) track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
  PutBigEndian32(file, static_cast<uint32_t>(track.size()));
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

Bytes NoteOnBytes(int channel, int note) { return {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(note), 100}; }
Bytes NoteOffBytes(int channel, int note) { return {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(note), 0}; }

// A type-0 file: note 69 from 0 s to noteSeconds.
void WriteNoteFile(const fs::path& path, double noteSeconds) {
  WriteBytes(path, MidiFile({{0.0, NoteOnBytes(0, 69)}, {noteSeconds, NoteOffBytes(0, 69)}}));
}

// Amplitude of the left channel at hz over [from, to) seconds (Goertzel).
double ToneAmplitude(const std::vector<float>& frames, int rate, double hz, double from, double to) {
  const auto a = static_cast<size_t>(from * rate);
  const auto b = static_cast<size_t>(to * rate);
  const double w = 2.0 * M_PI * hz / rate;
  const double c = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (size_t i = a; i < b; ++i) {
    const double s0 = frames[2 * i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(b - a);
}

double NoteHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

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

// Root mean square of both channels over [from, to) seconds.
double Rms(const Wav& w, double from, double to) {
  const auto a = static_cast<size_t>(from * w.rate);
  const auto b = std::min(static_cast<size_t>(to * w.rate), w.frames.size() / 2);
  double sum = 0.0;
  for (size_t i = a; i < b; ++i) sum += w.frames[2 * i] * w.frames[2 * i] + w.frames[2 * i + 1] * w.frames[2 * i + 1];
  return b > a ? std::sqrt(sum / (2.0 * static_cast<double>(b - a))) : 0.0;
}

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Frequency of the left channel from its rising zero crossings over [from, to) seconds.
double ZeroCrossingHz(const Wav& w, double from, double to) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (size_t i = static_cast<size_t>(from * w.rate) + 1; i < static_cast<size_t>(to * w.rate); ++i) {
    const double a = w.frames[2 * (i - 1)];
    const double b = w.frames[2 * i];
    if (a < 0.0 && b >= 0.0) {
      const double t = (i - 1) + a / (a - b);
      if (first < 0.0) first = t;
      else ++crossings;
      last = t;
    }
  }
  return crossings > 10 ? crossings * static_cast<double>(w.rate) / (last - first) : 0.0;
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
  EXPECT_NEAR(ZeroCrossingHz(w, 0.2, 0.8), 440.0, 1.0);
  float peak = 0.0f;
  for (float v : w.frames) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.05f);
}

// The demo that scripts/run plays into the program: the factory voice it
// names, exported as a TX81Z voice dump and sent before resources/demo.mid,
// as the script does. It is that voice, not the bare Init sine (it has
// overtones), and it does not clip: its loudest moment, the held four-note
// chord, stays below -1 dBFS.
TEST_F(ShellTest, TheDemoPlaysAFactoryVoiceBelowMinusOneDbfs) {
  const std::string script = ReadText(fs::path(QRVN_SOURCE_ROOT) / "scripts" / "run");
  const std::string key = "\ndemo_voice=\"";
  const size_t at = script.find(key);
  ASSERT_NE(at, std::string::npos) << "scripts/run names its demo voice";
  const std::string voice = script.substr(at + key.size(), script.find('"', at + key.size()) - at - key.size());
  const std::string name = voice.substr(voice.rfind('/') + 1);
  const RunResult e = RunShell({"action", R"({"operation":"refreshLibrary"})",
                                R"({"operation":"loadVoice","path":")" + voice + R"(.qvv"})",
                                R"({"operation":"exportSysExFile","what":"voice","name":")" + name + R"("})",
                                "--dialog", (dir / "demo-voice.mid").string()},
                               dir);
  ASSERT_EQ(e.status, 0) << e.err << e.out;
  const struct {
    std::vector<std::string> sound;
    bool factory;
  } cases[] = {{{"--sysex", (dir / "demo-voice.mid").string()}, true}, {{}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.factory ? voice : "Init");
    const fs::path wav = dir / "demo.wav";
    const RunResult r =
        RunShell(Joined({"render", "--out", wav.string(), "--midi", QRVN_DEMO_MID, "--tail", "2"}, c.sound), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav w = ReadWav(wav);
    ASSERT_EQ(w.rate, 48000);
    float peak = 0.0f;
    for (float v : w.frames) peak = std::max(peak, std::fabs(v));
    const double dbfs = 20.0 * std::log10(static_cast<double>(peak));
    EXPECT_LT(dbfs, -1.0);
    // The factory voices are levelled for chords: a melody of one voice
    // sits well below full scale.
    EXPECT_GT(dbfs, -20.0) << "the demo is barely heard";
    // The demo's first note, A4, over its first 0.4 s: the octave and the
    // twelfth above it against the fundamental.
    const double fundamental = ToneAmplitude(w.frames, w.rate, 440.0, 0.05, 0.45);
    const double overtones =
        ToneAmplitude(w.frames, w.rate, 880.0, 0.05, 0.45) + ToneAmplitude(w.frames, w.rate, 1320.0, 0.05, 0.45);
    if (c.factory) EXPECT_GT(overtones, 0.1 * fundamental);
    else EXPECT_LT(overtones, 0.01 * fundamental);
  }
}

// scripts/run says how many xruns JACK reported while the demo recorded:
// the server's XRun lines between the player's marks in JACK's log, not
// those of the server's start or the program's shutdown, nor its harmless
// start-up messages. A recording that never ended counts to the end.
TEST_F(ShellTest, TheDemosXrunsAreCountedBetweenTheRecordingMarks) {
  const std::string start =
      "Cannot connect to server socket err = No such file or directory\n"
      "jack server is not running or cannot be started\n"
      "JackTimedDriver::Process XRun = 311 usec\n";
  const std::string during =
      "JackEngine::XRun: client = Quorvane was not finished, state = Triggered\n"
      "JackTimedDriver::Process XRun = 1045 usec\n"
      "JackEngine::XRun: client = quorvane-jack-demo was not finished, state = Running\n";
  const std::string shutdown = "JackEngine::XRun: client = Quorvane was not finished, state = Finished\n";
  const struct {
    std::string log;
    std::string count;
  } cases[] = {
      {start + "quorvane-jack-demo: recording\n" + during + "quorvane-jack-demo: recording ended\n" + shutdown, "3"},
      {start + "quorvane-jack-demo: recording\nquorvane-jack-demo: recording ended\n" + shutdown, "0"},
      {start + "quorvane-jack-demo: recording\n" + during, "3"},
      {start + during, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    { std::ofstream(dir / "jack.log") << c.log; }
    const RunResult r =
        RunProgram({(fs::path(QRVN_SOURCE_ROOT) / "scripts" / "count-xruns").string(), (dir / "jack.log").string()}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.count + "\n");
  }
  // scripts/run reports what the helper counts, beside the recording.
  const std::string script = ReadText(fs::path(QRVN_SOURCE_ROOT) / "scripts" / "run");
  EXPECT_NE(script.find("xruns=$(scripts/count-xruns \"$jacklog\")"), std::string::npos);
  EXPECT_NE(script.find("JACK reported $xruns xruns while it played"), std::string::npos);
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
  // Every row's parameter (161 today, more once rows are added), then a
  // controller-map entry for each.
  ASSERT_GE(j.size(), 322u);
  ASSERT_EQ(j.size() % 2, 0u);
  const size_t map = j.size() / 2;
  EXPECT_EQ(j[151]["name"], "FX 5 P7");
  EXPECT_EQ(j[160]["name"], "FX Master Bypass");
  EXPECT_EQ(j[map]["name"], "CC Map: OP1 On/Off");
  EXPECT_EQ(j[map]["group"], "MIDI Learn");
  EXPECT_EQ(j[104]["min"], -30.0);
  EXPECT_EQ(j[104]["step"], 0.5);
  EXPECT_EQ(j[159]["default"], 1.0);
  for (size_t i = 0; i < j.size(); ++i) {
    EXPECT_EQ(j[i]["index"], i);
    for (const char* key : {"name", "group", "min", "max", "default", "step"}) EXPECT_TRUE(j[i].contains(key));
  }
}

TEST_F(ShellTest, BadInputExitsWithStatus2AndOneLine) {
  const auto table = nlohmann::json::parse(RunShell({"params"}, dir).out, nullptr, false);
  ASSERT_TRUE(table.is_array());
  const std::string pastTheTable = std::to_string(table.size()) + "=1";
  const fs::path wav = (dir / "x.wav").string();
  const fs::path junk = dir / "junk.mid";
  { std::ofstream(junk) << "not midi at all"; }
  const fs::path noSysex = dir / "empty.syx";
  { std::ofstream(noSysex) << "abc"; }
  const Bytes good = MidiFile({{0.0, NoteOnBytes(0, 60)}, {0.5, NoteOffBytes(0, 60)}});
  const fs::path truncated = dir / "truncated.mid";
  WriteBytes(truncated, Bytes(good.begin(), good.end() - 3));
  const fs::path cutHeader = dir / "cut-header.mid";
  WriteBytes(cutHeader, Bytes(good.begin(), good.begin() + 12));
  const fs::path noEnd = dir / "no-end-of-track.mid";
  WriteBytes(noEnd, MidiFile({{0.0, NoteOnBytes(0, 60)}}, false));
  const fs::path noStatus = dir / "no-status.mid";
  WriteBytes(noStatus, MidiFile({{0.0, {60, 100}}}));
  // One delta of 0x0FFFFFFF ticks: about 78 hours at 120 BPM.
  const fs::path tooLong = dir / "too-long.mid";
  Bytes longTrack = {0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 100, 0x00, 0xFF, 0x2F, 0x00};
  Bytes longFile = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
  PutBigEndian32(longFile, static_cast<uint32_t>(longTrack.size()));
  longFile.insert(longFile.end(), longTrack.begin(), longTrack.end());
  WriteBytes(tooLong, longFile);
  const fs::path folder = dir / "a-folder";
  fs::create_directories(folder);
  const fs::path badPerformance = dir / "bad.qvp";
  { std::ofstream(badPerformance) << R"({"format": 1, "data": [1, 2, 3]})"; }
  const fs::path notJson = dir / "not-json.qvp";
  { std::ofstream(notJson) << "{ nope"; }
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"dance"},
      {"render"},
      {"render", "--out"},
      {"render", "--out", wav.string(), "--bogus", "1"},
      {"render", "--out", wav.string(), "--param", pastTheTable},
      {"render", "--out", wav.string(), "--param", "-1=0"},
      {"render", "--out", wav.string(), "--param", "7=abc"},
      {"render", "--out", wav.string(), "--param", "7=100"},
      {"render", "--out", wav.string(), "--param", "7"},
      {"render", "--out", wav.string(), "--midi", (dir / "missing.mid").string()},
      {"render", "--out", wav.string(), "--midi", junk.string()},
      {"render", "--out", wav.string(), "--sysex", (dir / "missing.syx").string()},
      {"render", "--out", wav.string(), "--sysex", noSysex.string()},
      {"render", "--out", wav.string(), "--sysex", folder.string()},
      {"render", "--out", wav.string(), "--midi", folder.string()},
      {"render", "--out", wav.string(), "--midi", truncated.string()},
      {"render", "--out", wav.string(), "--midi", cutHeader.string()},
      {"render", "--out", wav.string(), "--midi", noEnd.string()},
      {"render", "--out", wav.string(), "--midi", noStatus.string()},
      {"render", "--out", wav.string(), "--midi", tooLong.string()},
      {"render", "--out", wav.string(), "--performance", "Init NOTHING"},
      {"render", "--out", wav.string(), "--performance", badPerformance.string()},
      {"render", "--out", wav.string(), "--performance", notJson.string()},
      {"render", "--out", wav.string(), "--performance", folder.string()},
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

TEST_F(ShellTest, MidiFileChannelsReachTheirPartsInInitMono8) {
  // Channel 1 (part 1, one note): 69 then 76 overlapping, so 76 takes the
  // part's only voice; channel 2 (part 2): 60 throughout.
  const fs::path mid = dir / "mono8.mid";
  const fs::path wav = dir / "mono8.wav";
  WriteBytes(mid, MidiFile({{0.0, NoteOnBytes(0, 69)},
                            {0.0, NoteOnBytes(1, 60)},
                            {0.5, NoteOnBytes(0, 76)},
                            {1.0, NoteOffBytes(0, 69)},
                            {1.2, NoteOffBytes(0, 76)},
                            {1.2, NoteOffBytes(1, 60)}}));
  const RunResult r = RunShell(
      {"render", "--out", wav.string(), "--midi", mid.string(), "--performance", "Init MONO8", "--tail", "0.1"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const Wav w = ReadWav(wav);
  ASSERT_EQ(w.rate, 48000);
  const double firstA = ToneAmplitude(w.frames, w.rate, NoteHz(69), 0.1, 0.45);
  const double firstC = ToneAmplitude(w.frames, w.rate, NoteHz(60), 0.1, 0.45);
  const double laterA = ToneAmplitude(w.frames, w.rate, NoteHz(69), 0.65, 1.0);
  const double laterE = ToneAmplitude(w.frames, w.rate, NoteHz(76), 0.65, 1.0);
  const double laterC = ToneAmplitude(w.frames, w.rate, NoteHz(60), 0.65, 1.0);
  EXPECT_GT(firstA, 0.01);
  EXPECT_GT(firstC, 0.01);
  EXPECT_GT(laterE, 0.01);
  EXPECT_GT(laterC, 0.01);
  // One after the other: the second note replaced the first.
  EXPECT_LT(laterA, firstA * 0.05);
  EXPECT_LT(ToneAmplitude(w.frames, w.rate, NoteHz(76), 0.1, 0.45), laterE * 0.05);
}

TEST_F(ShellTest, InitSplitPlaysAKeyAboveAndAKeyBelowTheSplit) {
  const fs::path mid = dir / "split.mid";
  const fs::path wav = dir / "split.wav";
  WriteBytes(mid, MidiFile({{0.0, NoteOnBytes(0, 72)},
                            {0.0, NoteOnBytes(0, 48)},
                            {0.6, NoteOffBytes(0, 72)},
                            {0.6, NoteOffBytes(0, 48)}}));
  const RunResult r = RunShell(
      {"render", "--out", wav.string(), "--midi", mid.string(), "--performance", "Init SPLIT", "--tail", "0"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const Wav w = ReadWav(wav);
  const double high = ToneAmplitude(w.frames, w.rate, NoteHz(72), 0.1, 0.5);
  const double low = ToneAmplitude(w.frames, w.rate, NoteHz(48), 0.1, 0.5);
  EXPECT_GT(high, 0.01);
  EXPECT_GT(low, 0.01);
  EXPECT_NEAR(high / low, 1.0, 0.5);
}

TEST_F(ShellTest, PerformanceDocumentFileIsInstalled) {
  // Init SINGLE with part 1 shifted up an octave: note 69 sounds at 880 Hz.
  const auto entry = qrvn::FindBuiltinPerformance("builtin:init");
  ASSERT_TRUE(entry);
  qrvn::PerformanceRecord record;
  ASSERT_TRUE(qrvn::PerformanceFromJson(nlohmann::json::parse(entry->document), record));
  record.pced.parts[0].noteShift = 36;
  nlohmann::json doc;
  ASSERT_TRUE(qrvn::PerformanceToJson(record, doc));
  const fs::path qvp = dir / "octave up.qvp";
  { std::ofstream(qvp) << doc.dump(); }
  const fs::path mid = dir / "n.mid";
  WriteNoteFile(mid, 0.5);
  const fs::path wav = dir / "up.wav";
  const RunResult r =
      RunShell({"render", "--out", wav.string(), "--midi", mid.string(), "--performance", qvp.string(), "--tail", "0"},
               dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const Wav w = ReadWav(wav);
  const double up = ToneAmplitude(w.frames, w.rate, 880.0, 0.1, 0.4);
  EXPECT_GT(up, 0.01);
  EXPECT_LT(ToneAmplitude(w.frames, w.rate, 440.0, 0.1, 0.4), up * 0.05);
}

TEST(WavFormat, Rf64PastFourGibibytesOfData) {
  EXPECT_EQ(qrvn::tools::WavFormatFor(48000LL * 60, 2), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  const int64_t limitFrames = static_cast<int64_t>(qrvn::tools::kWavDataLimit / 8);
  EXPECT_EQ(qrvn::tools::WavFormatFor(limitFrames, 2), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  EXPECT_EQ(qrvn::tools::WavFormatFor(limitFrames + 1, 2), SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
  // An hour at 384 kHz is over 11 GB.
  EXPECT_EQ(qrvn::tools::WavFormatFor(3600LL * 384000, 2), SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 2;
  info.format = SF_FORMAT_RF64 | SF_FORMAT_FLOAT;
  EXPECT_TRUE(sf_format_check(&info));
}

}  // namespace

namespace {

// Note 57 from 0.1 s to 0.3 s: it starts after the 40 ms fade of a voice load.
void WriteLateNoteFile(const fs::path& path) {
  WriteBytes(path, MidiFile({{0.1, NoteOnBytes(0, 57)}, {0.3, NoteOffBytes(0, 57)}}));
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

TEST_F(ShellTest, VoiceDocumentsAndSysExFilesAreChecked) {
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
       "quorvane-shell: Failed to open file: " + (dir / "a.syx").string() + "\n"},
      {{"voice"}, "quorvane-shell: voice needs --out FILE.qvv\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = RunShell(c.args, dir);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(fs::exists(dir / "v.qvv"));
}

// A TX81Z single-voice dump as the unit sends it (ACED then VCED): the Init
// voice transposed an octave up.
Bytes OctaveUpVoiceDump() {
  qrvn::VoiceParams voice = qrvn::kInitVoiceParams;
  voice[qrvn::kVpTranspose] = 36;
  uint8_t vced[qrvn::kVcedSize];
  uint8_t aced[qrvn::kAcedSize];
  qrvn::EncodeVcedAced(voice, "OCTAVE UP ", vced, aced);
  Bytes dump = qrvn::BuildAcedBulk(0, aced);
  const Bytes v = qrvn::BuildVcedBulk(0, vced);
  dump.insert(dump.end(), v.begin(), v.end());
  return dump;
}

// A TX81Z single-voice dump as the unit sends it (ACED then VCED, 142 bytes)
// becomes the voice that plays; a VCED parameter change after it changes it.
TEST_F(ShellTest, VoiceDumpSentAsHostSysExIsTheVoiceThatPlays) {
  const Bytes dump = OctaveUpVoiceDump();
  ASSERT_EQ(dump.size(), 142u);
  WriteBytes(dir / "voice.syx", dump);
  WriteBytes(dir / "down.syx", qrvn::BuildVcedParamChange(0, 62, 12));  // transpose: an octave down
  const fs::path mid = dir / "a440.mid";
  WriteNoteFile(mid, 1.0);
  struct Case {
    std::vector<std::string> files;
    double hz;
  };
  const Case cases[] = {{{}, 440.0}, {{"voice.syx"}, 880.0}, {{"voice.syx", "down.syx"}, 220.0}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", "--out", (dir / "out.wav").string(), "--midi", mid.string(), "--tail", "0"};
    for (const auto& f : c.files) args.insert(args.end(), {"--sysex", (dir / f).string()});
    const RunResult r = RunShell(args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(ZeroCrossingHz(ReadWav(dir / "out.wav"), 0.2, 0.8), c.hz, 1.0) << c.files.size();
  }
}

// voice --sysex keeps what the dump set: the written document plays it.
TEST_F(ShellTest, VoiceWritesTheVoiceASysExDumpSet) {
  const Bytes dump = OctaveUpVoiceDump();
  WriteBytes(dir / "voice.syx", dump);
  const RunResult w = RunShell({"voice", "--out", "Up.qvv", "--sysex", (dir / "voice.syx").string()}, dir);
  ASSERT_EQ(w.status, 0) << w.err;
  const nlohmann::json doc = nlohmann::json::parse(ReadText(dir / "Up.qvv"));
  EXPECT_EQ(doc["voice"]["voice.transpose"], 36);
  const fs::path mid = dir / "a440.mid";
  WriteNoteFile(mid, 1.0);
  const RunResult r = RunShell(
      {"render", "--out", (dir / "out.wav").string(), "--midi", mid.string(), "--voice", (dir / "Up.qvv").string()},
      dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NEAR(ZeroCrossingHz(ReadWav(dir / "out.wav"), 0.2, 0.8), 880.0, 1.0);
}

// The usage on request, relative output names in the current folder, and an
// output that cannot be written is an error.
TEST_F(ShellTest, HelpRelativeNamesAndUnwritableOutput) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"render", "--help"}, {"render", "--out", "x.wav", "--help"}, {"voice", "--help"},
           {"action", "--help"}, {"params", "--help"}}) {
    SCOPED_TRACE(args[0] + " " + args.back());
    const RunResult r = RunShell(args, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Usage: quorvane-shell render --out FILE.wav", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("quorvane-shell action JSON"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(fs::exists(dir / "x.wav"));

  const RunResult bare = RunShell({"render", "--out", "r.wav", "--seconds", "0.1", "--state-out", "st.out"}, dir);
  EXPECT_EQ(bare.status, 0) << bare.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "r.wav"));
  EXPECT_GT(fs::file_size(dir / "st.out"), 2000u);
  const RunResult voice = RunShell({"voice", "--out", "Bare.qvv"}, dir);
  EXPECT_EQ(voice.status, 0) << voice.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "Bare.qvv"));

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"params"}, {"--help"}, {"action", R"({"operation":"refreshLibrary"})"}}) {
    SCOPED_TRACE(args[0]);
    const RunResult r = RunShell(args, dir, "/dev/full");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "quorvane-shell: cannot write the output\n");
  }
}

// Peaks of the left channel per 5 ms over the first 60 ms.
std::vector<float> FirstPeaks(const Wav& w) {
  std::vector<float> peaks;
  const size_t window = static_cast<size_t>(w.rate) / 200;
  for (size_t start = 0; start < 12 * window; start += window) {
    float peak = 0.0f;
    for (size_t i = start; i < start + window && 2 * i < w.frames.size(); ++i) peak = std::max(peak, std::fabs(w.frames[2 * i]));
    peaks.push_back(peak);
  }
  return peaks;
}

// What the options load is in place at the first sample: a voice or
// Performance loaded by option sounds from the start as the same sound
// restored from a state chunk does, without a hole in its first notes.
TEST_F(ShellTest, TheFirstNotesSoundAsTheSameSoundFromAState) {
  const fs::path mid = dir / "chord.mid";
  WriteBytes(mid, MidiFile({{0.0, NoteOnBytes(0, 60)}, {0.0, NoteOnBytes(0, 64)}, {0.3, NoteOffBytes(0, 60)},
                            {0.3, NoteOffBytes(0, 64)}}));
  ASSERT_EQ(RunShell({"voice", "--out", (dir / "Soft.qvv").string(), "--param", "106=-3"}, dir).status, 0);
  const std::vector<std::vector<std::string>> loads = {{"--voice", (dir / "Soft.qvv").string()},
                                                       {"--performance", "Init SINGLE"}};
  for (const auto& load : loads) {
    SCOPED_TRACE(load[0]);
    const std::string st = (dir / "st").string();
    std::vector<std::string> args = {"render", "--out", "loaded.wav", "--midi", mid.string(), "--state-out", st};
    args.insert(args.end(), load.begin(), load.end());
    const RunResult l = RunShell(args, dir);
    ASSERT_EQ(l.status, 0) << l.err;
    const RunResult s = RunShell({"render", "--out", "state.wav", "--midi", mid.string(), "--state-in", st}, dir);
    ASSERT_EQ(s.status, 0) << s.err;
    const std::vector<float> loaded = FirstPeaks(ReadWav(dir / "loaded.wav"));
    const std::vector<float> state = FirstPeaks(ReadWav(dir / "state.wav"));
    ASSERT_EQ(loaded.size(), state.size());
    for (size_t i = 0; i < loaded.size(); ++i) {
      EXPECT_GT(state[i], 0.05f) << i;
      EXPECT_NEAR(loaded[i], state[i], 0.1 * state[i]) << "window " << i;
    }
  }
}

// A render never reads the standalone program's port file nor opens a port.
TEST_F(ShellTest, ARenderLeavesTheStandalonesMidiPortsAlone) {
  fs::create_directories(dir / ".config" / "Quorvane");
  std::ofstream(dir / ".config" / "Quorvane" / "standalone-midi.json") << R"({"in": "TX81Z 1", "out": "TX81Z 2"})";
  const RunResult r = RunShell({"render", "--out", "r.wav", "--seconds", "0.2"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string log = ReadText(dir / "tmp" / "quorvane-shell.log");
  EXPECT_NE(log.find("ctor: Quorvane v"), std::string::npos) << log;
  EXPECT_NE(log.find(" CLI\n"), std::string::npos) << log;
  for (const char* line : {"StandaloneMidi", "MidiPortRestore", "HardwareLink"})
    EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(ShellTest, AnOversizedSysExMessageIsDroppedNotFatal) {
  Bytes huge(5000, 0x01);
  huge.front() = 0xF0;
  huge.back() = 0xF7;
  WriteBytes(dir / "huge.syx", huge);
  const fs::path mid = dir / "a440.mid";
  WriteNoteFile(mid, 0.5);
  const RunResult r = RunShell({"render", "--out", (dir / "out.wav").string(), "--midi", mid.string(), "--sysex",
                                (dir / "huge.syx").string()},
                               dir);
  EXPECT_EQ(r.status, 0) << r.err;
}


TEST_F(ShellTest, AStateSavedAfterARenderRestoresTheSameSound) {
  const fs::path mid = dir / "late.mid";
  WriteLateNoteFile(mid);
  const fs::path state = dir / "saved.state";
  const RunResult s = RunShell({"render", "--out", (dir / "first.wav").string(), "--midi", mid.string(), "--param",
                                "76=4", "--param", "26=80", "--param", "106=-4.5", "--param", "107=3",
                                "--state-out", state.string()},
                               dir);
  ASSERT_EQ(s.status, 0) << s.err;
  const RunResult r = RunShell(
      {"render", "--out", (dir / "again.wav").string(), "--midi", mid.string(), "--state-in", state.string()}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const Wav a = ReadWav(dir / "first.wav");
  const Wav b = ReadWav(dir / "again.wav");
  ASSERT_GT(a.frames.size(), 48000u);
  float peak = 0.0f;
  for (float v : a.frames) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.01f);
  EXPECT_EQ(a.frames, b.frames);

  // Fewer bytes than the parameter values: one line, status 2, no output.
  const std::string text = ReadText(state);
  WriteBytes(dir / "cut.state", Bytes(text.begin(), text.begin() + 2527));
  const RunResult bad = RunShell(
      {"render", "--out", (dir / "bad.wav").string(), "--state-in", (dir / "cut.state").string()}, dir);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "quorvane-shell: cannot read the state chunk " + (dir / "cut.state").string() + "\n");
  EXPECT_FALSE(fs::exists(dir / "bad.wav"));
}

// Bytes that are not a state are refused like a cut one: random 4 KB and a
// voice document given as a state.
TEST_F(ShellTest, RandomBytesAndAVoiceDocumentAreNotAState) {
  uint32_t seed = 99;
  Bytes junk(4096);
  for (auto& b : junk) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  WriteBytes(dir / "junk", junk);
  const RunResult voice = RunShell({"voice", "--out", "Doc.qvv"}, dir);
  ASSERT_EQ(voice.status, 0) << voice.err;
  ASSERT_GT(fs::file_size(dir / "Doc.qvv"), 2528u);
  for (const std::string name : {"junk", "Doc.qvv"}) {
    const std::string path = (dir / name).string();
    const RunResult r = RunShell({"render", "--out", (dir / "bad.wav").string(), "--state-in", path}, dir);
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_EQ(r.err, "quorvane-shell: cannot read the state chunk " + path + "\n");
    EXPECT_FALSE(fs::exists(dir / "bad.wav"));
  }
}

// ---- action ----

std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

TEST_F(ShellTest, ActionSavesAVoiceIntoTheLibraryThatRendersAgain) {
  const fs::path voices = home.root / "Documents" / "Quorvane" / "Voices";
  const RunResult r = RunShell({"action", R"({"operation":"loadVoice","path":"builtin:init"})",
                                R"({"operation":"saveVoice","path":")" + (voices / "Shell" / "Mine.qvv").string() + R"("})",
                                R"({"operation":"setNavScope","kind":"voice","paths":[]})",
                                R"({"operation":"loadVoice","path":"Shell/Mine.qvv"})"},
                               dir);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const auto lines = JsonLines(r.out);
  std::vector<std::string> operations;
  for (const auto& line : lines) {
    if (line.contains("operation")) {
      operations.push_back(line["operation"]);
      EXPECT_EQ(line["status"], "ok") << line;
    }
  }
  EXPECT_EQ(operations, (std::vector<std::string>{"loadVoice", "saveVoice", "loadVoice"}));
  // The save sent a library snapshot that lists the new voice.
  bool listed = false;
  for (const auto& line : lines) {
    if (!line.contains("voices")) continue;
    for (const auto& item : line["voices"]) listed = listed || item["path"] == "Shell/Mine.qvv";
  }
  EXPECT_TRUE(listed);
  const RunResult render = RunShell({"render", "--out", (dir / "mine.wav").string(), "--voice",
                                     (voices / "Shell" / "Mine.qvv").string(), "--seconds", "0.1"},
                                    dir);
  EXPECT_EQ(render.status, 0) << render.err;
}

TEST_F(ShellTest, ActionImportsA32VoiceBankThatRenders) {
  const fs::path bank = dir / "Factory A.syx";
  {
    const std::vector<uint8_t> bytes = qrvn::testing::VmemBankBulk({"E.PIANO 1", "Brass"});
    std::ofstream(bank, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
  }
  const fs::path folder = home.root / "Documents" / "Quorvane" / "Voices" / "Factory A";
  const RunResult r = RunShell({"action", R"({"operation":"importSysExFile","what":"voices","path":")" +
                                              bank.string() + R"(","folder":")" + folder.string() + R"("})"},
                               dir);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const auto lines = JsonLines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0]["operation"], "importSysExFile");
  EXPECT_EQ(lines[0]["voicesWritten"], 32);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  EXPECT_EQ(names.size(), 32u);
  EXPECT_TRUE(names.count("I01 E.PIANO 1.qvv"));
  EXPECT_TRUE(names.count("I02 Brass.qvv"));
  EXPECT_TRUE(names.count("I32 BANK 32.qvv"));
  const RunResult render = RunShell({"render", "--out", (dir / "brass.wav").string(), "--voice",
                                     (folder / "I02 Brass.qvv").string(), "--seconds", "0.1"},
                                    dir);
  EXPECT_EQ(render.status, 0) << render.err;
}

// A dump recorded from a live cable carries the sender's clock (F8) and
// active sensing (FE) inside its SysEx messages, as MIDI allows: the
// real-time bytes are left out and the voice is read, from a raw file and
// from a MIDI file (its F0 event and an F7 continuation packet), and the
// library import takes it too.
TEST_F(ShellTest, RealTimeBytesInsideADumpAreSkipped) {
  const Bytes dump = OctaveUpVoiceDump();
  Bytes clocked;
  for (size_t i = 0; i < dump.size(); ++i) {
    clocked.push_back(dump[i]);
    if (dump[i] != 0xF7 && i % 9 == 0) clocked.push_back(0xF8);
    if (i == 60) clocked.push_back(0xFE);
  }
  WriteBytes(dir / "clock.syx", clocked);
  // The MIDI file: the first message in one F0 event, the second split over
  // an F0 event and an F7 continuation packet.
  const auto second = std::find(clocked.begin() + 1, clocked.end(), 0xF0);
  const Bytes first(clocked.begin(), second);
  const Bytes rest(second, clocked.end());
  const size_t half = rest.size() / 2;
  Bytes track;
  const auto sysexEvent = [&](uint8_t kind, const uint8_t* data, size_t n) {
    track.push_back(0x00);
    track.push_back(kind);
    PutVarLen(track, static_cast<uint32_t>(n));
    track.insert(track.end(), data, data + n);
  };
  sysexEvent(0xF0, first.data() + 1, first.size() - 1);
  sysexEvent(0xF0, rest.data() + 1, half - 1);
  sysexEvent(0xF7, rest.data() + half, rest.size() - half);
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  Bytes mid = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
  PutBigEndian32(mid, static_cast<uint32_t>(track.size()));
  mid.insert(mid.end(), track.begin(), track.end());
  WriteBytes(dir / "clock.mid", mid);
  for (const char* file : {"clock.syx", "clock.mid"}) {
    SCOPED_TRACE(file);
    fs::remove(dir / "Up.qvv");
    const RunResult w = RunShell({"voice", "--out", "Up.qvv", "--sysex", file}, dir);
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(nlohmann::json::parse(ReadText(dir / "Up.qvv"))["voice"]["voice.transpose"], 36);
    const fs::path folder = home.root / "Documents" / "Quorvane" / "Voices" / file;
    const RunResult r = RunShell({"action", R"({"operation":"importSysExFile","what":"voices","path":")" +
                                                (dir / file).string() + R"(","folder":")" + folder.string() + R"("})"},
                                 dir);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const auto lines = JsonLines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0]["status"], "ok") << lines[0].dump();
    EXPECT_EQ(lines[0]["voicesWritten"], 1) << lines[0].dump();
  }
}

// The library's Tunings folder keeps its tables when a voice file is put
// among them: the next library listing leaves the folder where it is, and the
// table still loads from where it was saved.
TEST_F(ShellTest, AVoiceAmongTheTablesLeavesTheTuningsFolderInPlace) {
  const fs::path tunings = home.root / "Documents" / "Quorvane" / "Tunings";
  const fs::path table = tunings / "Just.qvocttune";
  const std::string init = R"({"operation":"loadPerformance","path":"- Initialize/Init SINGLE.qvp"})";
  const RunResult saved = RunShell({"action", init, R"({"operation":"initPerformanceTable","table":"octave"})",
                                    R"({"operation":"saveTableFile","table":"octave"})", "--dialog", table.string()},
                                   dir);
  ASSERT_EQ(saved.status, 0) << saved.err;
  ASSERT_TRUE(fs::exists(table));
  ASSERT_EQ(RunShell({"voice", "--out", (tunings / "Stray.qvv").string()}, dir).status, 0);
  ASSERT_EQ(RunShell({"action", R"({"operation":"refreshLibrary"})"}, dir).status, 0);
  EXPECT_TRUE(fs::exists(table));
  EXPECT_TRUE(fs::exists(tunings / "Stray.qvv"));
  const RunResult loaded = RunShell(
      {"action", init, R"({"operation":"loadTableFile","table":"octave","path":")" + table.string() + R"("})"}, dir);
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  bool ok = false;
  for (const auto& line : JsonLines(loaded.out))
    ok = ok || (line.value("operation", "") == "loadTableFile" && line.value("status", "") == "ok");
  EXPECT_TRUE(ok) << loaded.out;
}

// Re-importing a bank over a user's own edit of a slot: the reply names it.
TEST_F(ShellTest, ActionImportNamesTheFilesItReplaced) {
  const fs::path bank = dir / "Bank.syx";
  WriteBytes(bank, qrvn::testing::VmemBankBulk({"E.PIANO 1"}));
  const fs::path folder = home.root / "Documents" / "Quorvane" / "Voices" / "Mine";
  fs::create_directories(folder);
  std::ofstream(folder / "I01 My Edit.qvv") << R"({"format":"com.quorvane.voice","kind":"voice","name":"My Edit"})";
  const RunResult r = RunShell({"action", R"({"operation":"importSysExFile","what":"voices","path":")" +
                                              bank.string() + R"(","folder":")" + folder.string() + R"("})"},
                               dir);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const auto lines = JsonLines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0]["replacedFiles"], nlohmann::json::array({"I01 My Edit.qvv"}));
  EXPECT_TRUE(fs::exists(folder / "I01 E.PIANO 1.qvv"));
}

// Two programs importing into one folder at the same moment, as two windows
// or a window and a script might: neither loses the other's voice, and a
// bank arrives whole, never mixed with the other bank.
TEST_F(ShellTest, TwoImportsAtOnceEachKeepTheirWholeResult) {
  const auto writeFile = [&](const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  const auto bankVoices = qrvn::testing::BankVoices();
  for (int k : {3, 4}) {  // two different voices, both named LEAD
    std::array<uint8_t, qrvn::kVcedSize> vced{};
    std::array<uint8_t, qrvn::kAcedSize> aced{};
    qrvn::EncodeVcedAced(bankVoices[static_cast<size_t>(k)], qrvn::testing::NameOf("LEAD"), vced.data(), aced.data());
    writeFile(dir / ("lead" + std::to_string(k) + ".syx"), qrvn::BuildVcedBulk(0, vced.data()));
  }
  writeFile(dir / "bankA.syx", qrvn::testing::VmemBankBulk({"A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8"}));
  writeFile(dir / "bankB.syx", qrvn::testing::VmemBankBulk({"B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8"}));
  const auto request = [](const fs::path& file, const fs::path& folder) {
    return nlohmann::json({{"operation", "importSysExFile"}, {"path", file.string()}, {"folder", folder.string()}})
        .dump();
  };
  // Both started before either is waited for; the replies each go to a file.
  const auto runBoth = [&](const fs::path& a, const fs::path& b, const fs::path& folder) {
    std::vector<pid_t> pids;
    for (const fs::path& file : {a, b}) {
      const fs::path out = dir / (file.stem().string() + ".out");
      const pid_t pid = fork();
      if (pid == 0) {
        std::FILE* o = std::freopen(out.c_str(), "wb", stdout);
        std::FILE* e = std::freopen((dir / (file.stem().string() + ".err")).c_str(), "wb", stderr);
        if (o == nullptr || e == nullptr) _exit(127);
        execl(QRVN_SHELL_PATH, QRVN_SHELL_PATH, "action", request(file, folder).c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      pids.push_back(pid);
    }
    std::vector<nlohmann::json> replies;
    for (size_t i = 0; i < pids.size(); ++i) {
      int status = 0;
      waitpid(pids[i], &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      const auto lines = JsonLines(ReadText(dir / ((i == 0 ? a : b).stem().string() + ".out")));
      replies.push_back(lines.empty() ? nlohmann::json() : lines[0]);
    }
    return replies;
  };
  const fs::path voices = home.root / "Documents" / "Quorvane" / "Voices";
  constexpr int kVoiceTrials = 40;
  for (int trial = 0; trial < kVoiceTrials; ++trial) {
    const fs::path folder = voices / ("v" + std::to_string(trial));
    const auto replies = runBoth(dir / "lead3.syx", dir / "lead4.syx", folder);
    for (const auto& reply : replies) EXPECT_EQ(reply["voicesWritten"], 1) << reply;
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    ASSERT_EQ(names, (std::set<std::string>{"LEAD.qvv", "LEAD (2).qvv"})) << "trial " << trial;
    // The two files hold the two voices.
    std::set<int> algorithms;
    for (const auto& name : names) {
      const auto doc = nlohmann::json::parse(ReadText(folder / name));
      algorithms.insert(qrvn::VoiceValuesFromJson(doc["voice"])[76]);
    }
    EXPECT_EQ(algorithms.size(), 2u) << "trial " << trial;
  }
  constexpr int kBankTrials = 10;
  for (int trial = 0; trial < kBankTrials; ++trial) {
    const fs::path folder = voices / ("b" + std::to_string(trial));
    const auto replies = runBoth(dir / "bankA.syx", dir / "bankB.syx", folder);
    for (const auto& reply : replies) EXPECT_EQ(reply["voicesWritten"], 32) << reply;
    std::set<char> banks;
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      ++files;
      if (name.size() > 4 && (name[4] == 'A' || name[4] == 'B') && std::isdigit(static_cast<unsigned char>(name[5])))
        banks.insert(name[4]);
    }
    EXPECT_EQ(files, 32u) << "trial " << trial;
    EXPECT_EQ(banks.size(), 1u) << "trial " << trial << ": the two banks were mixed";
  }
}

TEST_F(ShellTest, ActionAnswersDialogsInOrderAndReportsErrors) {
  const fs::path picked = dir / "Picked Perf.qvp";
  std::ofstream(picked) << qrvn::FindBuiltinPerformance(qrvn::kBuiltinInitSingleName)->document;
  const RunResult r = RunShell({"action", R"({"operation":"loadPerformance"})", "--dialog", picked.string(),
                                R"({"operation":"loadPerformance"})"},
                               dir);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = JsonLines(r.out);
  std::vector<std::string> statuses;
  for (const auto& line : lines)
    if (line.contains("operation")) statuses.push_back(line["status"]);
  EXPECT_EQ(statuses, (std::vector<std::string>{"ok", "cancelled"}));

  const RunResult failed = RunShell({"action", R"({"operation":"loadVoice","path":"../x.qvv"})"}, dir);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(JsonLines(failed.out).back()["message"], "Invalid patch path");

  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"action"}, {"action", "not json"}, {"action", "[1]"}, {"action", R"({"path":"x"})"},
           {"action", R"({"operation":"refreshLibrary"})", "--dialog"}}) {
    const RunResult b = RunShell(bad, dir);
    EXPECT_EQ(b.status, 2) << bad.back();
    EXPECT_TRUE(b.out.empty()) << bad.back();
  }
}

// ---- the README's examples ----

// Runs one command line through /bin/sh in dir, with the built shell first on
// PATH, as a reader pasting it would.
RunResult RunCommandLine(const std::string& line, const fs::path& dir) {
  const char* oldPath = std::getenv("PATH");
  const std::string path = fs::path(QRVN_SHELL_PATH).parent_path().string() + ":" + (oldPath ? oldPath : "/usr/bin:/bin");
  return RunProgram({"/usr/bin/env", "PATH=" + path, "/bin/sh", "-c", line}, dir);
}

// Every quorvane-shell example of the README (an indented line that is not a
// usage synopsis with "[--option" or "[WORD]...") runs as written, in order, in a fresh home
// folder and a folder that holds the demo MIDI files as the source folder does.
TEST_F(ShellTest, EveryReadmeExampleRunsAsWritten) {
  const fs::path source = QRVN_SOURCE_ROOT;
  const std::string readme = ReadText(source / "README.md");
  ASSERT_FALSE(readme.empty());
  const fs::path work = dir / "work";
  fs::create_directories(work / "resources");
  for (const char* file : {"demo.mid", "showcase.mid"})
    fs::copy_file(source / "resources" / file, work / "resources" / file);
  int examples = 0;
  size_t start = 0;
  while (start < readme.size()) {
    size_t end = readme.find('\n', start);
    if (end == std::string::npos) end = readme.size();
    const std::string line = readme.substr(start, end - start);
    start = end + 1;
    if (line.rfind("    quorvane-shell ", 0) != 0) continue;
    if (line.find("[--") != std::string::npos || line.find("]...") != std::string::npos) continue;
    SCOPED_TRACE(line);
    ++examples;
    const RunResult r = RunCommandLine(line.substr(4), work);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.out.find("\"status\":\"error\""), std::string::npos) << r.out;
  }
  EXPECT_GE(examples, 6);

  // The bank example gives back the two voices it exported, not the Init
  // voices that fill the bank's other 30 slots.
  std::set<std::string> imported;
  for (const auto& e : fs::directory_iterator(home.root / "Documents" / "Quorvane" / "Voices" / "Imported"))
    imported.insert(e.path().filename().string());
  EXPECT_EQ(imported, (std::set<std::string>{"I01 Round Sub.qvv", "I02 Tine Piano.qvv"}));

  // The brighter Init voice with a Reverb sounds like one: the Reverb rings
  // on after the demo's last notes end (at 3 s), where the same voice
  // without it is silent, and the louder modulator gives the Init sine
  // overtones (the octave of the demo's A4).
  ASSERT_TRUE(fs::exists(work / "bright.wav")) << "the README's Reverb example renders bright.wav";
  const std::vector<std::string> demo = {"--midi", "resources/demo.mid", "--seconds", "4"};
  ASSERT_EQ(RunShell(Joined({"render", "--out", "dry.wav", "--voice", "Bright.qvv", "--param", "107=0"}, demo), work).status, 0);
  ASSERT_EQ(RunShell(Joined({"render", "--out", "init.wav"}, demo), work).status, 0);
  const Wav bright = ReadWav(work / "bright.wav");
  const Wav dry = ReadWav(work / "dry.wav");
  const Wav init = ReadWav(work / "init.wav");
  EXPECT_GT(Rms(bright, 3.3, 4.0), 1e-3);
  EXPECT_GT(Rms(bright, 3.3, 4.0), 20.0 * Rms(dry, 3.3, 4.0));
  const auto octaveShare = [](const Wav& w) {
    return ToneAmplitude(w.frames, w.rate, 880.0, 0.1, 0.45) / ToneAmplitude(w.frames, w.rate, 440.0, 0.1, 0.45);
  };
  EXPECT_GT(octaveShare(dry), 0.1);
  EXPECT_GT(octaveShare(dry), 20.0 * octaveShare(init));
}

// ---- options in the order given, the effects of loaded sounds, names ----


// Later options override what earlier ones set, the files they load
// included: a voice's transpose (parameter 100) and feedback (77) as the
// command line reads. The voice has all four operators as carriers
// (algorithm 8), so the feedback of operator 4 is heard.
TEST_F(ShellTest, OptionsApplyInTheOrderGiven) {
  ASSERT_EQ(RunShell({"voice", "--out", "Up.qvv", "--param", "100=36", "--param", "76=7", "--param", "64=99"}, dir).status, 0);
  const std::string up = (dir / "Up.qvv").string();
  const fs::path mid = dir / "a440.mid";
  WriteNoteFile(mid, 1.0);
  const struct {
    std::vector<std::string> options;
    double hz;
  } cases[] = {
      {{"--voice", up}, 880.0},
      {{"--voice", up, "--param", "100=24"}, 440.0},
      {{"--param", "100=12", "--voice", up}, 880.0},
      {{"--param", "100=36", "--param", "100=24"}, 440.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.size() > 2 ? c.options[0] + " " + c.options[1] + " " + c.options[2] : c.options[0]);
    const RunResult r =
        RunShell(Joined({"render", "--out", "o.wav", "--midi", mid.string(), "--tail", "0"}, c.options), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(ZeroCrossingHz(ReadWav(dir / "o.wav"), 0.2, 0.8), c.hz, 1.0);
  }
  // Feedback 5, 6 and 7 after a voice: three different sounds.
  std::vector<std::vector<float>> renders;
  for (const char* fb : {"77=5", "77=6", "77=7"}) {
    const RunResult r = RunShell({"render", "--out", "fb.wav", "--midi", mid.string(), "--voice", up, "--param", fb}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    renders.push_back(ReadWav(dir / "fb.wav").frames);
  }
  EXPECT_NE(renders[0], renders[1]);
  EXPECT_NE(renders[1], renders[2]);

  // voice: SysEx and parameters in the order given too.
  WriteBytes(dir / "up.syx", OctaveUpVoiceDump());
  const struct {
    std::vector<std::string> options;
    int transpose;
  } voiceCases[] = {
      {{"--sysex", "up.syx", "--param", "100=24"}, 24},
      {{"--param", "100=12", "--sysex", "up.syx"}, 36},
  };
  for (const auto& c : voiceCases) {
    SCOPED_TRACE(c.options[0]);
    const RunResult r = RunShell(Joined({"voice", "--out", "V.qvv"}, c.options), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(ReadText(dir / "V.qvv"))["voice"]["voice.transpose"], c.transpose);
  }
}

// Choosing an effect type on the command line sets its knobs to the
// defaults the editor sets when the type is chosen; a knob set after the
// type keeps its value, one set before it is reset.
TEST_F(ShellTest, AnEffectTypeComesWithTheEditorsDefaults) {
  const struct {
    std::vector<std::string> options;
    double mix;
  } cases[] = {
      {{"--param", "107=10"}, 0.15},
      {{"--param", "107=10", "--param", "115=0.5"}, 0.5},
      {{"--param", "115=0.5", "--param", "107=10"}, 0.15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options[1] + " " + c.options.back());
    const RunResult r = RunShell(Joined({"voice", "--out", "R.qvv"}, c.options), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json fx = nlohmann::json::parse(ReadText(dir / "R.qvv"))["effects"];
    EXPECT_NEAR(fx["fx1.type"].get<double>(), 10.0 / 15.0, 1e-9);
    EXPECT_NEAR(fx["fx1.p0"].get<double>(), 0.5, 1e-3);    // Mode: Plate
    EXPECT_NEAR(fx["fx1.p2"].get<double>(), 0.6266, 1e-3);  // Decay
    EXPECT_NEAR(fx["fx1.p7"].get<double>(), c.mix, 1e-3);   // Mix
    EXPECT_EQ(fx["fx2.p7"].get<double>(), 0.0);             // other slots untouched
  }
}

// A Performance loaded by option brings its effects and Patch Volume, as
// the editor's load does, unless FX Chain Lock is on; the state saved after
// the render keeps them.
TEST_F(ShellTest, APerformanceBringsItsEffectsUnlessTheChainIsLocked) {
  nlohmann::json doc = nlohmann::json::parse(qrvn::FindBuiltinPerformance(qrvn::kBuiltinInitSingleName)->document);
  doc["effects"] = {{"fx1.type", 10.0 / 15.0}, {"fx1.p0", 0.0},   {"fx1.p2", 0.8}, {"fx1.p3", 0.3},
                    {"fx1.p4", 0.5},           {"fx1.p5", 0.5},   {"fx1.p6", 0.5}, {"fx1.p7", 0.5}};
  doc["patch"] = {{"volumeDb", -3.0}};
  { std::ofstream(dir / "Hall.qvp") << doc.dump(); }
  const fs::path mid = dir / "n.mid";
  WriteNoteFile(mid, 0.5);
  const std::vector<std::string> base = {"render", "--midi", mid.string(), "--seconds", "2"};
  ASSERT_EQ(RunShell(Joined(base, {"--out", "hall.wav", "--performance", "Hall.qvp", "--state-out", "st"}), dir).status, 0);
  ASSERT_EQ(RunShell(Joined(base, {"--out", "locked.wav", "--param", "152=1", "--performance", "Hall.qvp"}), dir).status, 0);
  ASSERT_EQ(RunShell(Joined(base, {"--out", "dry.wav", "--performance", "Init SINGLE"}), dir).status, 0);
  ASSERT_EQ(RunShell(Joined(base, {"--out", "again.wav", "--state-in", "st"}), dir).status, 0);
  const Wav hall = ReadWav(dir / "hall.wav");
  const Wav locked = ReadWav(dir / "locked.wav");
  const Wav dry = ReadWav(dir / "dry.wav");
  const Wav again = ReadWav(dir / "again.wav");
  // The note ends at 0.5 s and the Init voice's release is short: only the
  // Hall rings on.
  EXPECT_GT(Rms(hall, 0.9, 1.5), 30.0 * Rms(dry, 0.9, 1.5));
  EXPECT_GT(Rms(again, 0.9, 1.5), 30.0 * Rms(dry, 0.9, 1.5));
  EXPECT_EQ(locked.frames, dry.frames);
}

// A voice by its library or factory name, as a Performance by its
// built-in, library or factory name; the library's own file comes first.
TEST_F(ShellTest, VoicesAndPerformancesByName) {
  const fs::path mid = dir / "a440.mid";
  WriteNoteFile(mid, 0.5);
  const fs::path factory = fs::path(QRVN_SOURCE_ROOT) / "presets" / "factory";
  const std::vector<std::string> base = {"render", "--midi", mid.string(), "--tail", "0.2"};
  ASSERT_EQ(RunShell(Joined(base, {"--out", "name.wav", "--voice", "Round Sub"}), dir).status, 0);
  ASSERT_EQ(RunShell(Joined(base, {"--out", "file.wav", "--voice", (factory / "Voices/Bass/Round Sub.qvv").string()}), dir).status, 0);
  const Wav byName = ReadWav(dir / "name.wav");
  EXPECT_GT(Rms(byName, 0.1, 0.4), 1e-3);
  EXPECT_EQ(byName.frames, ReadWav(dir / "file.wav").frames);
  ASSERT_EQ(RunShell(Joined(base, {"--out", "p.wav", "--performance", "Bass+Piano"}), dir).status, 0);
  ASSERT_EQ(RunShell(Joined(base, {"--out", "pf.wav", "--performance", (factory / "Performances/Keyboard/Bass+Piano.qvp").string()}), dir).status, 0);
  EXPECT_EQ(ReadWav(dir / "p.wav").frames, ReadWav(dir / "pf.wav").frames);

  // The library's voice of that name (an octave up) plays instead, by name
  // and by its path in the library.
  const fs::path mine = home.root / "Documents" / "Quorvane" / "Voices" / "Mine";
  fs::create_directories(mine);
  ASSERT_EQ(RunShell({"voice", "--out", (mine / "Round Sub.qvv").string(), "--param", "100=36"}, dir).status, 0);
  for (const char* name : {"Round Sub", "Mine/Round Sub", "Mine/Round Sub.qvv"}) {
    SCOPED_TRACE(name);
    const RunResult r = RunShell({"render", "--out", "lib.wav", "--midi", mid.string(), "--voice", name}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(ZeroCrossingHz(ReadWav(dir / "lib.wav"), 0.1, 0.45), 880.0, 1.0);
  }
  // Two library voices of one name: refused, naming both.
  fs::create_directories(mine.parent_path() / "Other");
  fs::copy_file(mine / "Round Sub.qvv", mine.parent_path() / "Other" / "Round Sub.qvv");
  const RunResult twice = RunShell({"render", "--out", "x.wav", "--voice", "Round Sub"}, dir);
  EXPECT_EQ(twice.status, 2);
  EXPECT_NE(twice.err.find("Mine/Round Sub.qvv"), std::string::npos) << twice.err;
  EXPECT_NE(twice.err.find("Other/Round Sub.qvv"), std::string::npos) << twice.err;
}

// What cannot be played says why, in one line with status 2.
TEST_F(ShellTest, RefusalsSayWhatIsWrong) {
  const fs::path folder = dir / "a folder";
  fs::create_directories(folder);
  const std::string demo = QRVN_DEMO_MID;
  const struct {
    std::vector<std::string> options;
    std::string err;
  } cases[] = {
      {{"--voice", "Round Sub", "--performance", "Init MONO8"},
       "--voice and --performance both choose the sound that plays: give one of them"},
      {{"--midi", folder.string()}, folder.string() + " is a folder, not a MIDI file"},
      {{"--sysex", folder.string()}, folder.string() + " is a folder, not a SysEx file"},
      {{"--voice", folder.string()}, folder.string() + " is a folder, not a voice document"},
      {{"--performance", folder.string()}, folder.string() + " is a folder, not a Performance document"},
      {{"--state-in", folder.string()}, folder.string() + " is a folder, not a state chunk"},
      {{"--voice", demo}, "Not a Quorvane voice file (.qvv): " + demo},
      {{"--voice", "No Such Voice"},
       "no voice file, library voice or factory voice named No Such Voice; quorvane-shell list voices shows them all"},
      {{"--tail", "1"}, "render needs --midi FILE.mid to play (or --seconds SECONDS without notes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options[0] + " " + c.options[1]);
    const RunResult r = RunShell(Joined({"render", "--out", "x.wav"}, c.options), dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "quorvane-shell: " + c.err + "\n");
    EXPECT_FALSE(fs::exists(dir / "x.wav"));
  }
}

}  // namespace

// ---- what the command line says, lists and finds ----

namespace {

// The loudest sample of a file, in dBFS.
double PeakDbfs(const Wav& w) {
  float peak = 0.0f;
  for (float v : w.frames) peak = std::max(peak, std::fabs(v));
  return 20.0 * std::log10(static_cast<double>(peak));
}

// render and voice end with one line on standard output: what they wrote,
// its length, and for a render its peak level as the file holds it.
TEST_F(ShellTest, RenderAndVoiceSayWhatTheyWrote) {
  const fs::path mid = dir / "a440.mid";
  WriteNoteFile(mid, 1.0);
  const RunResult r = RunShell({"render", "--out", "tone.wav", "--midi", mid.string(), "--tail", "0.5"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string prefix = "wrote tone.wav: 1.50 s at 48000 Hz, stereo, peak ";
  ASSERT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 6), " dBFS\n") << r.out;
  const double said = std::stod(r.out.substr(prefix.size()));
  EXPECT_NEAR(said, PeakDbfs(ReadWav(dir / "tone.wav")), 0.06);
  EXPECT_LT(said, 0.0);

  const RunResult quiet = RunShell({"render", "--out", "quiet.wav", "--seconds", "0.25", "--rate", "44100"}, dir);
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "wrote quiet.wav: 0.25 s at 44100 Hz, stereo, silent\n");

  const RunResult v = RunShell({"voice", "--out", "Mine.qvv"}, dir);
  ASSERT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.out, "wrote Mine.qvv: the voice \"Mine\", " + std::to_string(fs::file_size(dir / "Mine.qvv")) + " bytes\n");
}

// The lines of a text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The first column of a listing: the name each line gives.
std::vector<std::string> ListedNames(const std::string& text) {
  std::vector<std::string> names;
  for (const std::string& line : Lines(text)) {
    const size_t gap = line.find("  ");
    names.push_back(line.substr(0, gap));
  }
  return names;
}

// The lists name voices and Performances as the other commands take them:
// every listed name finds its document, and a name two folders share is
// listed with its folder.
TEST_F(ShellTest, ListsNameWhatTheOtherCommandsTake) {
  const fs::path voices = home.root / "Documents" / "Quorvane" / "Voices";
  fs::create_directories(voices / "Mine");
  ASSERT_EQ(RunShell({"voice", "--out", (voices / "Mine" / "Round Sub.qvv").string(), "--param", "100=36"}, dir).status, 0);
  const RunResult v = RunShell({"list", "voices"}, dir);
  ASSERT_EQ(v.status, 0) << v.err;
  const std::vector<std::string> names = ListedNames(v.out);
  EXPECT_GT(names.size(), 90u);
  for (const char* name : {"Saw Lead", "Mine/Round Sub", "Bass/Round Sub"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << "\n" << v.out;
  }
  EXPECT_EQ(std::find(names.begin(), names.end(), "Round Sub"), names.end()) << "shared by two folders";
  // Each listed voice is found by the name the list gives (every tenth, to keep the run short).
  for (size_t i = 0; i < names.size(); i += 10) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(RunShell({"voice", "--out", "x.qvv", "--voice", names[i]}, dir).status, 0);
  }

  const RunResult p = RunShell({"list", "performances"}, dir);
  ASSERT_EQ(p.status, 0) << p.err;
  const std::vector<std::string> performances = ListedNames(p.out);
  for (const char* name : {"Init SINGLE", "Init MONO8", "Bass+Piano"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(std::find(performances.begin(), performances.end(), name), performances.end()) << p.out;
    EXPECT_EQ(RunShell({"render", "--out", "p.wav", "--seconds", "0.05", "--performance", name}, dir).status, 0);
  }

  // Every operation the plug-in's preset actions answer, and no other.
  std::set<std::string> answered;
  for (const auto& file : fs::directory_iterator(fs::path(QRVN_SOURCE_ROOT) / "plugin" / "presets")) {
    const std::string source = ReadText(file.path());
    const std::string key = "operation == \"";
    for (size_t at = source.find(key); at != std::string::npos; at = source.find(key, at + 1)) {
      const size_t from = at + key.size();
      answered.insert(source.substr(from, source.find('"', from) - from));
    }
  }
  const RunResult a = RunShell({"list", "actions"}, dir);
  ASSERT_EQ(a.status, 0) << a.err;
  const std::vector<std::string> listed = ListedNames(a.out);
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), answered);
  EXPECT_EQ(listed.size(), answered.size());

  // The parameters, one a line, by number and by the name --param takes.
  const RunResult params = RunShell({"list", "params", "--voice", "Saw Lead"}, dir);
  ASSERT_EQ(params.status, 0) << params.err;
  const std::vector<std::string> lines = Lines(params.out);
  const auto table = nlohmann::json::parse(RunShell({"params"}, dir).out, nullptr, false);
  ASSERT_TRUE(table.is_array());
  ASSERT_GE(table.size(), 322u);
  ASSERT_EQ(lines.size(), table.size());
  EXPECT_EQ(lines[77].rfind(" 77  Feedback ", 0), 0u) << lines[77];
  EXPECT_NE(lines[77].find("0..7, now 7"), std::string::npos) << lines[77];

  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"list"}, {"list", "songs"}, {"list", "voices", "--voice", "Saw Lead"}, {"list", "params", "--out", "x"}}) {
    SCOPED_TRACE(bad.back());
    const RunResult b = RunShell(bad, dir);
    EXPECT_EQ(b.status, 2);
    EXPECT_EQ(b.err.find('\n'), b.err.size() - 1) << b.err;
    EXPECT_TRUE(b.out.empty());
  }
}

// An effect knob is named for the effect type its slot holds, in the table
// and wherever a parameter is given; a name works where a number does.
TEST_F(ShellTest, EffectKnobsAreNamedForTheirTypeAndNamesSetParameters) {
  const struct {
    std::string type;
    std::vector<std::pair<int, std::string>> names;
  } cases[] = {
      {"", {{108, "FX 1 P0"}, {151, "FX 5 P7"}}},
      {"FX 1 Type=10", {{107, "FX 1 Type"}, {108, "FX 1 Mode"}, {109, "FX 1 Pre-Delay"}, {110, "FX 1 Decay"}, {115, "FX 1 Mix"}}},
      {"FX 1 Type=4", {{109, "FX 1 Time (Sync)"}, {110, "FX 1 Time (Free)"}}},
      {"FX 2 Type=7", {{117, "FX 2 Low Gain"}, {123, "FX 2 P6"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const RunResult r = RunShell(c.type.empty() ? std::vector<std::string>{"params"}
                                                : std::vector<std::string>{"params", "--param", c.type},
                                 dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    for (const auto& [index, name] : c.names) EXPECT_EQ(j[index]["name"], name) << index;
  }

  ASSERT_EQ(RunShell({"voice", "--out", "R.qvv", "--param", "fx 1 type=10", "--param", "FX 1 Decay=0.8",
                      "--param", "FX 1 P7=0.4", "--param", "feedback=6"},
                     dir)
                .status,
            0);
  const nlohmann::json doc = nlohmann::json::parse(ReadText(dir / "R.qvv"));
  EXPECT_NEAR(doc["effects"]["fx1.p2"].get<double>(), 0.8, 1e-9);
  EXPECT_NEAR(doc["effects"]["fx1.p7"].get<double>(), 0.4, 1e-9);
  EXPECT_EQ(doc["voice"]["voice.feedback"], 6);

  const struct {
    std::vector<std::string> options;
    std::string err;
  } refusals[] = {
      // Slot 1 holds no Reverb yet: it has no Decay.
      {{"--param", "FX 1 Decay=0.8", "--param", "FX 1 Type=10"},
       "no parameter named FX 1 Decay (quorvane-shell list params shows them)"},
      {{"--param", "Wobble=1"}, "no parameter named Wobble (quorvane-shell list params shows them)"},
      {{"--param", "Feedback"}, "bad --param (NAME=VALUE or ID=VALUE): Feedback"},
      {{"--param", "Feedback=9"}, "value 9 outside the range of parameter 77"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.options[1]);
    const RunResult r = RunShell(Joined({"voice", "--out", "bad.qvv"}, c.options), dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "quorvane-shell: " + c.err + "\n");
    EXPECT_FALSE(fs::exists(dir / "bad.qvv"));
  }
}

// One rule finds voices and Performances: a name with or without its folder
// and extension, in any letter case, an import without its slot; a name
// that finds several is refused with all of them.
TEST_F(ShellTest, ANameIsFoundOneWayOrItsCandidatesAreListed) {
  const fs::path voices = home.root / "Documents" / "Quorvane" / "Voices";
  fs::create_directories(voices / "TX");
  ASSERT_EQ(RunShell({"voice", "--out", (voices / "TX" / "I08 AC Piano.8.qvv").string(), "--param", "100=36"}, dir).status, 0);
  const nlohmann::json piano = nlohmann::json::parse(ReadText(voices / "TX" / "I08 AC Piano.8.qvv"))["voice"];
  const nlohmann::json sub = nlohmann::json::parse(ReadText(fs::path(QRVN_SOURCE_ROOT) / "presets" / "factory" /
                                                            "Voices" / "Bass" / "Round Sub.qvv"))["voice"];
  const struct {
    std::string name;
    const nlohmann::json* voice;
  } voiceCases[] = {
      {"Round Sub", &sub},       {"round sub", &sub},           {"Round Sub.qvv", &sub},
      {"Bass/Round Sub", &sub},  {"BASS/round sub.QVV", &sub},  {"AC Piano.8", &piano},
      {"ac piano.8.qvv", &piano}, {"I08 AC Piano.8", &piano},   {"TX/I08 AC Piano.8", &piano},
      {"tx/AC Piano.8", &piano},
  };
  for (const auto& c : voiceCases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunShell({"voice", "--out", "found.qvv", "--voice", c.name}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(ReadText(dir / "found.qvv"))["voice"], *c.voice);
  }

  const fs::path mid = dir / "a440.mid";
  WriteNoteFile(mid, 0.3);
  const fs::path factory = fs::path(QRVN_SOURCE_ROOT) / "presets" / "factory";
  const std::vector<std::string> base = {"render", "--midi", mid.string(), "--tail", "0.1"};
  ASSERT_EQ(RunShell(Joined(base, {"--out", "ref.wav", "--performance", (factory / "Performances/Keyboard/Bass+Piano.qvp").string()}), dir).status, 0);
  ASSERT_EQ(RunShell(Joined(base, {"--out", "mono.wav", "--performance", "Init MONO8"}), dir).status, 0);
  const struct {
    std::string name;
    std::string reference;
  } performanceCases[] = {
      {"Bass+Piano.qvp", "ref.wav"}, {"bass+piano", "ref.wav"}, {"Keyboard/Bass+Piano", "ref.wav"},
      {"init mono8", "mono.wav"},    {"Init MONO8.qvp", "mono.wav"},
  };
  for (const auto& c : performanceCases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunShell(Joined(base, {"--out", "p.wav", "--performance", c.name}), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadWav(dir / "p.wav").frames, ReadWav(dir / c.reference).frames);
  }

  // Two imports of one name in two folders: the message lists both.
  fs::create_directories(voices / "Bank B");
  fs::copy_file(voices / "TX" / "I08 AC Piano.8.qvv", voices / "Bank B" / "I03 AC Piano.8.qvv");
  const RunResult twice = RunShell({"voice", "--out", "x.qvv", "--voice", "ac piano.8"}, dir);
  EXPECT_EQ(twice.status, 2);
  EXPECT_EQ(twice.err,
            "quorvane-shell: 2 voices are named ac piano.8: Bank B/I03 AC Piano.8.qvv, TX/I08 AC Piano.8.qvv; "
            "give one of these\n");
  // A folder given is the document's own: not a folder the name ends with
  // (the name alone is offered as the closest).
  for (const char* name : {"Missing.qvv", "Lead/Round Sub", "Voices/Bass/Round Sub", "ass/Round Sub"}) {
    const RunResult missing = RunShell({"voice", "--out", "x.qvv", "--voice", name}, dir);
    EXPECT_EQ(missing.status, 2);
    const std::string closest = std::string(name) == "Missing.qvv" ? "" : "the closest: Round Sub; ";
    EXPECT_EQ(missing.err, std::string("quorvane-shell: no voice file, library voice or factory voice named ") + name +
                               "; " + closest + "quorvane-shell list voices shows them all\n");
  }
}

// voice takes a voice to start from: a factory voice with one parameter
// changed is saved as a file of its own.
TEST_F(ShellTest, VoiceSavesAModifiedVoice) {
  const RunResult r = RunShell({"voice", "--out", "Saw Lead FB4.qvv", "--voice", "Saw Lead", "--param", "Feedback=4"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json saved = nlohmann::json::parse(ReadText(dir / "Saw Lead FB4.qvv"));
  nlohmann::json factory = nlohmann::json::parse(
      ReadText(fs::path(QRVN_SOURCE_ROOT) / "presets" / "factory" / "Voices" / "Lead" / "Saw Lead.qvv"));
  EXPECT_EQ(saved["name"], "Saw Lead F");  // ten characters, as a TX81Z shows it, and said
  EXPECT_EQ(r.out, "wrote Saw Lead FB4.qvv: the voice \"Saw Lead F\" (\"Saw Lead FB4\" cut to the 10 characters a "
                   "TX81Z shows), " +
                       std::to_string(fs::file_size(dir / "Saw Lead FB4.qvv")) + " bytes\n");
  EXPECT_EQ(saved["voice"]["voice.feedback"], 4);
  ASSERT_NE(factory["voice"]["voice.feedback"], 4);
  saved["voice"]["voice.feedback"] = factory["voice"]["voice.feedback"];
  EXPECT_EQ(saved["voice"], factory["voice"]);
  EXPECT_EQ(saved["effects"], factory["effects"]);
}

// The command line's runs continue a log of their own: the program's log
// stays where it is, and a batch of runs keeps every run's lines.
TEST_F(ShellTest, RunsContinueTheirOwnLogAndLeaveTheProgramsAlone) {
  const fs::path tmp = dir / "tmp";
  { std::ofstream(tmp / "quorvane.log") << "the program's log\n"; }
  for (int run = 0; run < 3; ++run) ASSERT_EQ(RunShell({"render", "--out", "r.wav", "--seconds", "0.05"}, dir).status, 0);
  EXPECT_EQ(ReadText(tmp / "quorvane.log"), "the program's log\n");
  EXPECT_FALSE(fs::exists(tmp / "quorvane-prev.log"));
  EXPECT_FALSE(fs::exists(tmp / "quorvane-shell-prev.log"));
  const std::string log = ReadText(tmp / "quorvane-shell.log");
  int opened = 0;
  for (size_t at = log.find("Quorvane logger opened"); at != std::string::npos; at = log.find("Quorvane logger opened", at + 1))
    ++opened;
  EXPECT_EQ(opened, 3) << log;
}

}  // namespace

// ---- the command line's own files ----

namespace {

// A small tmpfs mounted for the test's life, to fill a disk; unmounted
// before the home folder that holds it is removed.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, const char* size) : mAt(at) {
    fs::create_directories(at);
    mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    if (!mounted) why = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted) ::umount2(mAt.c_str(), MNT_DETACH);
  }
  bool mounted = false;
  std::string why;

 private:
  fs::path mAt;
};

// A render onto a disk that fills up leaves the file it would replace as
// it was, leaves no part of itself behind, and says why it failed.
TEST_F(ShellTest, ARenderOntoAFullDiskKeepsTheOldFile) {
  const fs::path disk = dir / "disk";
  const SmallDisk small(disk, "1m");
  if (!small.mounted) GTEST_SKIP() << "cannot mount a 1 MiB tmpfs to fill (" << small.why << "); needs root";
  const fs::path take = disk / "take.wav";
  const std::string old(40000, 'k');
  { std::ofstream(take, std::ios::binary) << old; }
  // 5 s of stereo floats at 48 kHz: 1.9 MB, twice the disk.
  const RunResult r = RunShell({"render", "--out", take.string(), "--seconds", "5"}, dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quorvane-shell: cannot write " + take.string() + ": No space left on device\n");
  const std::string kept = ReadText(take);
  EXPECT_TRUE(kept == old) << "the old file became " << kept.size() << " bytes";
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(disk)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"take.wav"});
  // With room, the same render replaces the file whole.
  fs::remove(take);
  { std::ofstream(take, std::ios::binary) << old; }
  const RunResult fits = RunShell({"render", "--out", take.string(), "--seconds", "1"}, dir);
  ASSERT_EQ(fits.status, 0) << fits.err;
  EXPECT_EQ(ReadWav(take).frames.size(), 2u * 48000u);
}

// What a MIDI file costs is bounded: one of more events than a render takes
// is refused with the limit, after one pass over it. (The figures of
// docs/limits.md come from such files: a format 0 track "90 3C 64" then n - 1
// running-status events "01 3C 00" / "01 3C 64", for n = 3,000,000 and
// n = 1,000,000.)
TEST_F(ShellTest, AMidiFileOfTooManyEventsIsRefused) {
  const auto write = [&](const fs::path& path, size_t events) {
    Bytes track = {0x00, 0x90, 0x3C, 0x64};
    track.reserve(events * 3 + 8);
    for (size_t i = 1; i < events; ++i) track.insert(track.end(), {0x01, 0x3C, static_cast<uint8_t>(i % 2 ? 0 : 100)});
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    PutBigEndian32(file, static_cast<uint32_t>(track.size()));
    file.insert(file.end(), track.begin(), track.end());
    WriteBytes(path, file);
  };
  write(dir / "many.mid", qrvn::kMaxMidiFileEvents + 1);
  const RunResult r = RunShell({"render", "--midi", "many.mid", "--out", "many.wav"}, dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quorvane-shell: the MIDI file holds more than 1000000 events, the most one may hold: many.mid\n");
  EXPECT_FALSE(fs::exists(dir / "many.wav"));
  // At the limit it is read (rendered here for a moment only).
  write(dir / "limit.mid", qrvn::kMaxMidiFileEvents);
  const RunResult ok = RunShell({"render", "--midi", "limit.mid", "--out", "limit.wav", "--seconds", "0.1"}, dir);
  EXPECT_EQ(ok.status, 0) << ok.err;
}

// The library listing's own message (the shell prints it among the replies).
nlohmann::json LibraryMessage(const RunResult& r) {
  for (const auto& line : JsonLines(r.out))
    if (line.contains("voices") && line.contains("presetRoot")) return line;
  return {};
}

size_t FilesBelow(const fs::path& folder, const std::string& extension) {
  size_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    n += it->path().extension() == extension ? 1 : 0;
  return n;
}

// Two file names that differ only in bytes that are not UTF-8 are two
// entries with readable names, and each loads and takes tags as itself.
TEST_F(ShellTest, NamesThatAreNotUtf8AreListedLoadedAndTaggedEachAsItself) {
  const fs::path voices = home.root / "Documents" / "Quorvane" / "Voices";
  fs::create_directories(voices);
  const std::string e9 = "caf\xe9.qvv", e8 = "caf\xe8.qvv";
  ASSERT_EQ(RunShell({"voice", "--out", (dir / "plain.qvv").string()}, dir).status, 0);
  nlohmann::json up = nlohmann::json::parse(ReadText(dir / "plain.qvv"));
  up["voice"]["voice.transpose"] = 36;
  std::ofstream(voices / e9) << up.dump(2);
  fs::copy_file(dir / "plain.qvv", voices / e8);
  const RunResult listed = RunShell({"action", R"({"operation":"refreshLibrary"})"}, dir);
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::map<std::string, std::string> pathOf;  // shown name -> path
  const nlohmann::json list = LibraryMessage(listed);
  for (const auto& item : list["voices"])
    if (item.value("path", "").starts_with("caf")) pathOf[item.value("name", "")] = item.value("path", "");
  ASSERT_EQ(pathOf.size(), 2u) << list.dump().substr(0, 300);
  ASSERT_TRUE(pathOf.count("caf\xc3\xa9") && pathOf.count("caf\xc3\xa8"));  // café, cafè
  for (const auto& [name, path] : pathOf) {
    SCOPED_TRACE(name);
    const RunResult r = RunShell(
        {"action", nlohmann::json{{"operation", "loadVoice"}, {"path", path}}.dump(),
         nlohmann::json{{"operation", "setTags"}, {"kind", "voice"}, {"path", path}, {"tags", {name}}}.dump()},
        dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto replies = JsonLines(r.out);
    for (const auto& reply : replies)
      if (reply.contains("operation")) {
        EXPECT_EQ(reply.value("status", ""), "ok") << reply.dump();
      }
  }
  const nlohmann::json withE9 = nlohmann::json::parse(ReadText(voices / e9));
  const nlohmann::json withE8 = nlohmann::json::parse(ReadText(voices / e8));
  EXPECT_EQ(withE9["meta"]["tags"], nlohmann::json::array({"caf\xc3\xa9"}));
  EXPECT_EQ(withE8["meta"]["tags"], nlohmann::json::array({"caf\xc3\xa8"}));
  EXPECT_EQ(withE9["voice"]["voice.transpose"], 36);
}

// A first run on a nearly full disk copies what fits of the factory set and
// says that the set is incomplete and why; a later run, once there is
// room, completes it.
TEST_F(ShellTest, AFactorySetCutShortByAFullDiskIsNamedAndCompletedLater) {
  const fs::path library = home.root / "Documents" / "Quorvane";
  const SmallDisk small(library, "4m");
  if (!small.mounted) GTEST_SKIP() << "cannot mount a small tmpfs to fill (" << small.why << "); needs root";
  struct statvfs st {};
  ASSERT_EQ(::statvfs(library.c_str(), &st), 0);
  const fs::path filler = library / "filler";
  {
    std::ofstream out(filler, std::ios::binary);
    out << std::string(static_cast<size_t>(st.f_bavail) * st.f_frsize - 300 * 1024, 'f');
  }
  const std::string refresh = R"({"operation":"refreshLibrary"})";
  const RunResult first = RunShell({"action", refresh}, dir);
  ASSERT_EQ(first.status, 0) << first.err;
  const size_t copied = FilesBelow(library / "Voices", ".qvv");
  EXPECT_GT(copied, 0u);
  EXPECT_LT(copied, 90u);
  const nlohmann::json incomplete = LibraryMessage(first).value("factorySetIncomplete", nlohmann::json::object());
  EXPECT_GT(incomplete.value("notWritten", 0), 0) << first.out.substr(0, 400);
  EXPECT_EQ(incomplete.value("reason", ""), "No space left on device");
  fs::remove(filler);
  const RunResult second = RunShell({"action", refresh}, dir);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_FALSE(LibraryMessage(second).contains("factorySetIncomplete"));
  size_t factoryVoices = 0;
  for (const qrvn::FactoryPresetEntry& e : qrvn::kFactoryPresets) factoryVoices += e.path.starts_with("Voices/") ? 1 : 0;
  EXPECT_EQ(FilesBelow(library / "Voices", ".qvv"), factoryVoices);
  EXPECT_GT(factoryVoices, copied);
}

// A new Documents folder (user-dirs.dirs changed, as Japanese desktops do)
// holds a new library that gets the whole factory set, while a preset
// deleted in the old one stays deleted there; a listing that changes
// nothing leaves the factory record's file as it was.
TEST_F(ShellTest, ANewDocumentsFolderGetsTheFactorySet) {
  const std::string refresh = R"({"operation":"refreshLibrary"})";
  const fs::path old = home.root / "Documents" / "Quorvane";
  ASSERT_EQ(RunShell({"action", refresh}, dir).status, 0);
  const size_t all = FilesBelow(old / "Voices", ".qvv");
  ASSERT_GT(all, 0u);
  const fs::path victim = old / "Voices" / "Bass" / "Acid Saw.qvv";
  ASSERT_TRUE(fs::remove(victim));
  ASSERT_EQ(RunShell({"action", refresh}, dir).status, 0);
  const fs::path record = home.root / ".config" / "Quorvane" / "factory-presets.json";
  const fs::file_time_type before = fs::last_write_time(record) - std::chrono::hours(1);
  fs::last_write_time(record, before);
  ASSERT_EQ(RunShell({"action", refresh}, dir).status, 0);
  EXPECT_EQ(fs::last_write_time(record), before);

  std::ofstream(home.root / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/ドキュメント\"\n";
  const RunResult moved = RunShell({"action", refresh}, dir);
  ASSERT_EQ(moved.status, 0) << moved.err;
  const fs::path fresh = home.root / "ドキュメント" / "Quorvane";
  EXPECT_EQ(LibraryMessage(moved).value("presetRoot", ""), fresh.string());
  EXPECT_EQ(FilesBelow(fresh / "Voices", ".qvv"), all);
  EXPECT_TRUE(fs::exists(fresh / "Voices" / "Bass" / "Acid Saw.qvv"));

  fs::remove(home.root / ".config" / "user-dirs.dirs");
  ASSERT_EQ(RunShell({"action", refresh}, dir).status, 0);
  EXPECT_FALSE(fs::exists(victim));
  EXPECT_EQ(FilesBelow(old / "Voices", ".qvv"), all - 1);
}

// The file with its checksum bytes (the byte before each F7) changed.
Bytes WithBadChecksums(Bytes bytes) {
  for (size_t i = 1; i < bytes.size(); ++i)
    if (bytes[i] == 0xF7) bytes[i - 1] ^= 0x01;
  return bytes;
}

// voice saves a voice only when its SysEx files bring one: a dump that
// fails its checksum, a bank or messages of no voice are refused with the
// reason, and nothing is written.
TEST_F(ShellTest, AVoiceFromASysExFileThatBringsNoneIsRefused) {
  WriteBytes(dir / "bad.syx", WithBadChecksums(OctaveUpVoiceDump()));
  WriteBytes(dir / "bank.syx", qrvn::testing::VmemBankBulk({"E.PIANO 1"}));
  WriteBytes(dir / "other.syx", {0xF0, 0x43, 0xF7, 0xF0, 0x7E, 0x00, 0xF7});
  const struct {
    const char* file;
    std::string reason;
  } cases[] = {
      {"bad.syx", "its voice dump failed its checksum"},
      {"bank.syx", "it holds a 32-voice bank, not one voice (the importSysExFile action puts a bank into the library)"},
      {"other.syx", "it holds no TX81Z voice dump (VCED or ACED) and no voice parameter change"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const RunResult r = RunShell({"voice", "--out", "v.qvv", "--sysex", c.file}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "quorvane-shell: no voice in " + std::string(c.file) + ": " + c.reason + "\n");
    EXPECT_FALSE(fs::exists(dir / "v.qvv"));
  }
  // A good dump after a bad one is the voice.
  Bytes both = WithBadChecksums(OctaveUpVoiceDump());
  const Bytes good = OctaveUpVoiceDump();
  both.insert(both.end(), good.begin(), good.end());
  WriteBytes(dir / "both.syx", both);
  ASSERT_EQ(RunShell({"voice", "--out", "v.qvv", "--sysex", "both.syx"}, dir).status, 0);
  EXPECT_EQ(nlohmann::json::parse(ReadText(dir / "v.qvv"))["voice"]["voice.transpose"], 36);
}

// A SysEx file as large as the program's import takes, of 3-byte messages,
// is read as that import reads it: within the memory the import needs (the
// file and the instance), where one allocation a message needed twenty
// times the file.
TEST_F(ShellTest, ASysExFileOfTinyMessagesIsReadWithinTheImportsMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit a data limit";
#endif
  Bytes bytes;
  const size_t messages = (31u << 20) / 3;
  bytes.reserve(messages * 3 + 200);
  for (size_t i = 0; i < messages; ++i) bytes.insert(bytes.end(), {0xF0, 0x43, 0xF7});
  const Bytes dump = OctaveUpVoiceDump();
  bytes.insert(bytes.end(), dump.begin(), dump.end());
  WriteBytes(dir / "tiny.syx", bytes);
  // 256 MiB of data, through prlimit so the limit holds only for the run.
  const RunResult r = RunProgram({"/usr/bin/prlimit", "--data=268435456", QRVN_SHELL_PATH, "voice", "--out", "v.qvv",
                                  "--sysex", "tiny.syx"},
                                 dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(ReadText(dir / "v.qvv"))["voice"]["voice.transpose"], 36);
}

// A relative path of an action that writes the user's files is taken from
// the current folder; one the action cannot use without asking in a dialog
// is an error that says why.
TEST_F(ShellTest, ActionPathsAreTakenFromTheCurrentFolder) {
  const fs::path voices = home.root / "Documents" / "Quorvane" / "Voices";
  fs::create_directories(voices / "Mine");
  const RunResult inside = RunShell({"action", R"({"operation":"saveVoice","path":"Rel.qvv"})"}, voices / "Mine");
  ASSERT_EQ(inside.status, 0) << inside.err << inside.out;
  EXPECT_TRUE(fs::is_regular_file(voices / "Mine" / "Rel.qvv"));
  EXPECT_EQ(JsonLines(inside.out).front()["fileRef"]["path"], "Mine/Rel.qvv");

  const RunResult outside = RunShell({"action", R"({"operation":"saveVoice","path":"Rel.qvv"})"}, dir);
  EXPECT_EQ(outside.status, 1);
  EXPECT_EQ(outside.err, "quorvane-shell: saveVoice did not use " + (dir / "Rel.qvv").string() +
                             ": a request writes only inside the library (" +
                             (home.root / "Documents" / "Quorvane").string() +
                             "), else it asks in a file dialog; give a path there, or the dialog's answer with "
                             "--dialog PATH\n");
  EXPECT_FALSE(fs::exists(dir / "Rel.qvv"));
  // Answered, the dialog writes where it says.
  const RunResult answered =
      RunShell({"action", R"({"operation":"saveVoice","path":"Rel.qvv"})", "--dialog", "Rel.qvv"}, dir);
  EXPECT_EQ(answered.status, 0) << answered.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "Rel.qvv"));
}

// ---- what the command line says of itself, and its parameters ----

TEST_F(ShellTest, VersionSaysTheBuildsVersion) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--version"}}) {
    const RunResult r = RunShell(args, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("quorvane-shell ") + qrvn::build_info::kVersion + "\n" + qrvn::build_info::kVersionNotice);
    EXPECT_NE(r.out.find(qrvn::build_info::kVendorUrl), std::string::npos);
  }
  const std::string help = RunShell({"--help"}, dir).out;
  EXPECT_NE(help.find("quorvane-shell --help | --version"), std::string::npos);
  EXPECT_NE(help.find(std::string("Report bugs to <") + qrvn::build_info::kVendorEmail + ">"), std::string::npos);
}

// The synopsis is written once, in the shell's command table: --help prints
// it, a form a line after "Usage: " or "  or:  ", and the reference page
// shows the same lines.
TEST_F(ShellTest, TheReferencePageShowsTheSynopsisHelpPrints) {
  const RunResult r = RunShell({"--help"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> printed;
  for (const std::string& line : Lines(r.out)) {
    if (!line.starts_with(printed.empty() ? "Usage: " : "  or:  ")) break;
    printed.push_back(line.substr(7));
  }
  // The page's block: the indented lines from the first synopsis line on.
  const std::vector<std::string> page = Lines(ReadText(fs::path(QRVN_SOURCE_ROOT) / "docs" / "command-line.md"));
  std::vector<std::string> shown;
  auto at = std::find_if(page.begin(), page.end(), [](const std::string& l) { return l.starts_with("    quorvane-shell "); });
  for (; at != page.end() && at->starts_with("    "); ++at) shown.push_back(at->substr(4));
  EXPECT_GE(printed.size(), 7u);
  EXPECT_EQ(shown, printed) << "docs/command-line.md's synopsis differs from quorvane-shell --help's";
}

// The first column of list params: the ID each line gives.
std::vector<int> ListedIds(const std::string& text) {
  std::vector<int> ids;
  for (const std::string& line : Lines(text)) ids.push_back(std::stoi(line));
  return ids;
}

// A line of list params by the ID it begins with.
std::string ParamLine(const std::string& text, int id) {
  for (const std::string& line : Lines(text))
    if (std::stoi(line) == id) return line;
  return "";
}

// A number on the command line is a parameter's host ID, which never moves
// when the table grows (an index would), so a script keeps its meaning after
// an update; list params and params show it. 238, Feedback's controller-map
// entry, is a shipped host ID: a promise, pinned as such.
TEST_F(ShellTest, ParametersAreAddressedByTheirFixedHostIds) {
  const auto table = nlohmann::json::parse(RunShell({"params"}, dir).out, nullptr, false);
  ASSERT_TRUE(table.is_array());
  std::vector<int> ids;
  for (const auto& row : table) {
    EXPECT_EQ(row["id"], qrvn::HostIdOfParam(row["index"])) << row;
    ids.push_back(row["id"]);
  }
  const RunResult list = RunShell({"list", "params"}, dir);
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(ListedIds(list.out), ids);

  const RunResult byId = RunShell({"list", "params", "--param", "238=21"}, dir);
  ASSERT_EQ(byId.status, 0) << byId.err;
  EXPECT_EQ(ParamLine(byId.out, 238).rfind("238  CC Map: Feedback  ", 0), 0u) << ParamLine(byId.out, 238);
  EXPECT_NE(ParamLine(byId.out, 238).find(", now 21"), std::string::npos) << ParamLine(byId.out, 238);
  const RunResult byName = RunShell({"list", "params", "--param", "CC Map: Feedback=21"}, dir);
  EXPECT_EQ(byName.out, byId.out);

  const RunResult none = RunShell({"list", "params", "--param", std::to_string(qrvn::kHostIdBypass) + "=1"}, dir);
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, "quorvane-shell: no parameter has the ID 322 (quorvane-shell list params shows them)\n");
}

// Every choice takes its value by the name list params shows beside the
// number, in any letter case, by name or by ID; a name that is none of its
// choices lists them.
TEST_F(ShellTest, AChoiceTakesTheNameListParamsShows) {
  const RunResult list = RunShell({"list", "params"}, dir);
  ASSERT_EQ(list.status, 0) << list.err;
  // Each choice set to the choice it shows, in capitals: nothing changes.
  std::vector<std::string> args = {"list", "params"};
  int choices = 0;
  for (const std::string& line : Lines(list.out)) {
    if (line.empty() || line.back() != ')') continue;
    std::string name = line.substr(line.rfind(" (") + 2);
    name.pop_back();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    args.insert(args.end(), {"--param", std::to_string(std::stoi(line)) + "=" + name});
    ++choices;
  }
  EXPECT_GE(choices, 13);  // the effect types, bypasses and switches at least
  const RunResult same = RunShell(args, dir);
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, list.out);

  const RunResult set = RunShell(
      {"list", "params", "--param", "fx 1 type=reverb", "--param", "Polyphony=32", "--param", "158=off"}, dir);
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_NE(ParamLine(set.out, 107).find(", now 10 (Reverb)"), std::string::npos) << ParamLine(set.out, 107);
  EXPECT_NE(ParamLine(set.out, 159).find(", now 3 (32)"), std::string::npos) << ParamLine(set.out, 159);
  EXPECT_NE(ParamLine(set.out, 158).find(", now 0 (Off)"), std::string::npos) << ParamLine(set.out, 158);

  const RunResult bad = RunShell({"render", "--out", "x.wav", "--seconds", "1", "--param", "FX 1 Type=Revreb"}, dir);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err.rfind("quorvane-shell: bad parameter value: Revreb (FX 1 Type takes a number or one of Off, "
                          "Synth Chorus, ",
                          0),
            0u)
      << bad.err;
  EXPECT_EQ(bad.err.find("reserved"), std::string::npos) << bad.err;

  // An effect knob that selects (the Reverb's Mode) takes its choice's name
  // as well as its value from 0 to 1, and the listing shows the choice.
  const RunResult mode =
      RunShell({"list", "params", "--param", "fx 1 type=reverb", "--param", "FX 1 Mode=room"}, dir);
  ASSERT_EQ(mode.status, 0) << mode.err;
  EXPECT_NE(ParamLine(mode.out, 108).find(", now 1 (Room)"), std::string::npos) << ParamLine(mode.out, 108);
  const RunResult byValue =
      RunShell({"list", "params", "--param", "fx 1 type=reverb", "--param", "FX 1 Mode=0.5"}, dir);
  ASSERT_EQ(byValue.status, 0) << byValue.err;
  EXPECT_NE(ParamLine(byValue.out, 108).find(", now 0.5 (Plate)"), std::string::npos) << ParamLine(byValue.out, 108);
  const RunResult badMode = RunShell({"list", "params", "--param", "fx 1 type=reverb", "--param", "FX 1 Mode=Cave"}, dir);
  EXPECT_EQ(badMode.status, 2);
  EXPECT_EQ(badMode.err, "quorvane-shell: bad parameter value: Cave (FX 1 Mode takes 0 to 1 or one of Hall, Plate, Room)\n");
}

// A voice saved outside the library's Voices folder, which alone list
// voices and the editor show, is said to be there, with where to save it;
// one saved in the library is listed.
TEST_F(ShellTest, AVoiceSavedOutsideTheLibrarySaysWhereItWouldBeListed) {
  const fs::path voices = home.root / "Documents" / "Quorvane" / "Voices";
  const RunResult outside = RunShell({"voice", "--out", "Mine.qvv"}, dir);
  ASSERT_EQ(outside.status, 0) << outside.err;
  EXPECT_EQ(outside.err, "quorvane-shell: Mine.qvv is outside the library: list voices and the editor show the voices in " +
                             voices.string() + " (voice --out \"" + (voices / "Mine.qvv").string() +
                             "\" saves it there)\n");
  const RunResult inside = RunShell({"voice", "--out", (voices / "Mine.qvv").string()}, dir);
  ASSERT_EQ(inside.status, 0) << inside.err;
  EXPECT_EQ(inside.err, "");
  const std::vector<std::string> listed = ListedNames(RunShell({"list", "voices"}, dir).out);
  EXPECT_NE(std::find(listed.begin(), listed.end(), "Mine"), listed.end());
}

// A voice or Performance name that finds nothing is answered with the
// nearest names the lists hold, and the list that shows them all.
TEST_F(ShellTest, ANameThatFindsNothingSuggestsTheClosest) {
  const struct {
    const char* option;
    const char* name;
    std::string err;
  } cases[] = {
      {"--voice", "piano",
       "no voice file, library voice or factory voice named piano; the closest: Tine Piano, Toy Piano; "
       "quorvane-shell list voices shows them all"},
      {"--voice", "saw lad",
       "no voice file, library voice or factory voice named saw lad; the closest: Saw Lead; quorvane-shell list "
       "voices shows them all"},
      {"--performance", "bras wal",
       "no Performance file, library Performance or factory Performance named bras wal; the closest: Brass Wall; "
       "quorvane-shell list performances shows them all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunShell({"render", "--out", "x.wav", "--seconds", "1", c.option, c.name}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "quorvane-shell: " + c.err + "\n");
  }
}

// An export asked for as "x.syx" is written as "x.mid", a Standard MIDI
// File: the reply names the file written and the command line says so.
TEST_F(ShellTest, AnExportSaysWhatFileItWrote) {
  const RunResult r =
      RunShell({"action", R"({"operation":"exportSysExFile","what":"voice","name":"x"})", "--dialog", "x.syx"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(JsonLines(r.out).front()["filePath"], (dir / "x.mid").string());
  EXPECT_EQ(r.err, "quorvane-shell: exportSysExFile wrote " + (dir / "x.mid").string() + ", not " +
                       (dir / "x.syx").string() + ": SysEx exports are Standard MIDI Files (.mid)\n");
  EXPECT_TRUE(fs::is_regular_file(dir / "x.mid"));
  EXPECT_FALSE(fs::exists(dir / "x.syx"));
  // Asked for as .mid, nothing more is said.
  const RunResult mid =
      RunShell({"action", R"({"operation":"exportSysExFile","what":"voice","name":"y"})", "--dialog", "y.mid"}, dir);
  EXPECT_EQ(mid.status, 0) << mid.err;
  EXPECT_EQ(mid.err, "");
}

}  // namespace
