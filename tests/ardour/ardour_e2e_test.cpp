// Quorvane.vst3 in a real host: Debian's Ardour 7.3, headless. The bundle is
// scanned, sessions with MIDI tracks holding Quorvane are built with
// ardour7-lua, rendered with ardour7-export, and the notes are measured.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ardour/ardour_tools.h"
#include "common/temp_home.h"
#include "common/tone_measure.h"
#include "formats/vst3/vst3_midi_params.h"
#include "plugin/quorvane_params.h"

namespace {

using qrvn::testing::ReadProcText;
using qrvn::testing::RunProgram;
using qrvn::testing::RunResult;
using qrvn::testing::Watch;

namespace fs = std::filesystem;

const fs::path kScanner = "/usr/lib/ardour7/ardour-vst3-scanner";
const fs::path kLua = "/usr/bin/ardour7-lua";
const fs::path kExport = "/usr/bin/ardour7-export";
const fs::path kBundle = QRVN_VST3_BUNDLE_PATH;
const fs::path kScripts = QRVN_ARDOUR_SCRIPTS;
constexpr int kRate = 48000;

struct Wav {
  int rate = 0;
  std::vector<float> left;
  std::vector<float> right;
};

Wav ReadWav(const fs::path& p) {
  Wav w;
  SF_INFO info{};
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
  if (f == nullptr) return w;
  std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  w.rate = info.samplerate;
  for (sf_count_t i = 0; i < info.frames; ++i) {
    w.left.push_back(frames[static_cast<size_t>(i * info.channels)]);
    w.right.push_back(frames[static_cast<size_t>(i * info.channels + (info.channels > 1 ? 1 : 0))]);
  }
  return w;
}

double ZeroCrossingHz(const std::vector<float>& x, size_t from, size_t to) {
  return qrvn::testing::ZeroCrossingHz(x, from, to, kRate);
}
using qrvn::testing::Peak;

// Amplitude of one frequency over [from, to) (Goertzel).
double ToneLevel(const std::vector<float>& x, size_t from, size_t to, double hz) {
  const double w = 2.0 * M_PI * hz / kRate;
  const double c = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (size_t i = from; i < to && i < x.size(); ++i) {
    const double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return 2.0 * std::sqrt(std::max(0.0, power)) / static_cast<double>(to - from);
}

// The first sample above the noise floor (the size when there is none).
size_t Onset(const std::vector<float>& x) {
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::fabs(x[i]) > 1e-4f) return i;
  }
  return x.size();
}

// Two exports of one session sound alike: aligned at their first sound,
// every 5 ms window's level agrees within 3 dB. Ardour runs a varying number
// of blocks before an export starts (more on a loaded machine), and the
// chip's clocks run on through them as the hardware's do, so two exports can
// differ below the sound's resolution (a fraction of a chip sample in where
// a note starts), and Ardour can shift a whole export by a few samples. A
// change that lands at another time, or a setting that did not come back,
// moves some window's level by several dB.
::testing::AssertionResult SoundAlike(const std::vector<float>& a, const std::vector<float>& b) {
  const size_t oa = Onset(a), ob = Onset(b);
  if (oa == a.size() || ob == b.size()) return ::testing::AssertionFailure() << "an export is silent";
  const long shift = static_cast<long>(ob) - static_cast<long>(oa);
  if (std::labs(shift) > 64) return ::testing::AssertionFailure() << "the sound starts " << shift << " samples apart";
  constexpr size_t kWindow = 240;
  const size_t n = std::min(a.size() - oa, b.size() - ob);
  for (size_t w = 0; w + kWindow <= n; w += kWindow) {
    double ea = 0.0, eb = 0.0;
    for (size_t i = w; i < w + kWindow; ++i) {
      ea += static_cast<double>(a[oa + i]) * a[oa + i];
      eb += static_cast<double>(b[ob + i]) * b[ob + i];
    }
    const double ra = std::sqrt(ea / kWindow), rb = std::sqrt(eb / kWindow);
    if (std::max(ra, rb) < 1e-3) continue;
    const double db = 20.0 * std::log10(std::max(ra, 1e-6) / std::max(rb, 1e-6));
    if (std::fabs(db) > 3.0) {
      return ::testing::AssertionFailure() << "the window at " << (oa + w) << " differs by " << db
                                           << " dB (levels " << ra << " and " << rb << ")";
    }
  }
  const bool identical = std::equal(a.begin() + static_cast<long>(oa), a.begin() + static_cast<long>(oa + n),
                                    b.begin() + static_cast<long>(ob));
  return ::testing::AssertionSuccess() << (identical ? "sample-identical" : "alike, not sample-identical")
                                       << " from the first sound on, shifted by " << shift;
}

// Both channels of two exports sound alike; says so when they are also
// sample-identical (what a host running the same blocks before each export
// gets).
void ExpectSoundAlike(const Wav& a, const Wav& b, const char* what) {
  const ::testing::AssertionResult left = SoundAlike(a.left, b.left);
  const ::testing::AssertionResult right = SoundAlike(a.right, b.right);
  EXPECT_TRUE(left) << what << ", left";
  EXPECT_TRUE(right) << what << ", right";
  std::cout << what << ": left " << left.message() << "; right " << right.message() << std::endl;
}

// The same samples from the first to the last, in files that Ardour itself
// may have placed 16 samples apart: under load it sometimes starts a whole
// export that much later. Any other shift, or any sample that differs, is
// the plug-in's.
::testing::AssertionResult SameSamples(const std::vector<float>& a, const std::vector<float>& b) {
  const size_t oa = Onset(a), ob = Onset(b);
  if (oa == a.size() || ob == b.size()) return ::testing::AssertionFailure() << "an export is silent";
  const long shift = static_cast<long>(ob) - static_cast<long>(oa);
  if (shift != 0 && std::labs(shift) != 16) return ::testing::AssertionFailure() << "shifted by " << shift;
  const size_t fromA = shift < 0 ? static_cast<size_t>(-shift) : 0, fromB = shift > 0 ? static_cast<size_t>(shift) : 0;
  const size_t n = std::min(a.size() - fromA, b.size() - fromB);
  for (size_t i = 0; i < n; ++i) {
    if (a[fromA + i] != b[fromB + i])
      return ::testing::AssertionFailure() << "sample " << (fromA + i) << " differs (shifted by " << shift << ")";
  }
  return ::testing::AssertionSuccess();
}

// Two exports of one session are the same samples from the first to the
// last: the instance is silent when the transport starts, so its clocks
// start from the same positions however many blocks Ardour ran before.
void ExpectSampleIdentical(const Wav& a, const Wav& b, const char* what) {
  ExpectSoundAlike(a, b, what);
  EXPECT_TRUE(SameSamples(a.left, b.left)) << what << ", left";
  EXPECT_TRUE(SameSamples(a.right, b.right)) << what << ", right";
}

// The plug-in state Ardour saved in a session file (the processor's chunk).
std::string SavedChunk(const fs::path& session) {
  const std::string xml = ReadProcText(session);
  const size_t from = xml.find("<chunk>");
  const size_t to = xml.find("</chunk>", from);
  if (from == std::string::npos || to == std::string::npos) return {};
  return xml.substr(from, to - from);
}

class ArdourTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const fs::path& p : {kScanner, kLua, kExport}) {
      if (!fs::exists(p)) GTEST_SKIP() << "Ardour 7 is not installed (" << p << " missing; apt-get install ardour)";
    }
    // Ardour's headless tools read only its scan cache, and only bundles in
    // ~/.vst3; a cache written in the same second as the module is stale.
    const fs::path installed = home.root / ".vst3" / "Quorvane.vst3";
    fs::create_directories(installed.parent_path());
    fs::copy(kBundle, installed, fs::copy_options::recursive);
    const auto past = fs::file_time_type::clock::now() - std::chrono::seconds(30);
    for (const auto& e : fs::recursive_directory_iterator(installed)) fs::last_write_time(e.path(), past);
    fs::last_write_time(installed, past);
    bundle = installed;
    const fs::path scripts = home.root / ".config" / "ardour7" / "scripts";
    fs::create_directories(scripts);
    for (const char* script : {"quorvane_test_notes.lua", "quorvane_test_midi_tracer.lua"})
      fs::copy_file(kScripts / script, scripts / script);
    ScanBundle();
  }

  void ScanBundle() {
    const RunResult r = RunProgram({kScanner.string(), "-f", bundle.string()}, {"LD_LIBRARY_PATH=/usr/lib/ardour7"},
                            home.root / "scan.log", 60);
    ASSERT_EQ(r.status, 0) << r.output;
    // The scanner exits 0 for a module it rejects too: the text decides.
    const size_t found = r.output.find("Found Plugin: Quorvane");
    ASSERT_NE(found, std::string::npos) << r.output;
    scanLine = r.output.substr(found, r.output.find('\n', found) - found);
    for (const auto& e : fs::recursive_directory_iterator(home.root / ".cache" / "ardour7")) {
      if (e.path().extension() == ".v3i") scanCache = ReadProcText(e.path());
    }
  }

  // Ardour 7.3's headless tools now and then abort or hang (seen with
  // Ardour's own ACE Reasonable Synth as well; an export stalls about one
  // time in four on a loaded machine, see Watch): a run that did not finish
  // cleanly is tried again, up to eight times, each stall costing about 14 s.
  RunResult RunArdour(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& logName, const std::function<bool(const RunResult&)>& done,
                      const std::function<void()>& before = {}, const Watch& watch = {}) {
    RunResult r;
    for (int attempt = 1; attempt <= 8; ++attempt) {
      if (before) before();
      const auto started = std::chrono::steady_clock::now();
      r = RunProgram(argv, env, home.root / (logName + "-" + std::to_string(attempt) + ".log"), 90, watch);
      const auto took =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      if (!r.cut.empty()) {
        std::cout << logName << ": attempt " << attempt << " " << r.cut << " (" << took.count() << " ms)" << std::endl;
      }
      if (done(r)) return r;
      std::cout << logName << ": attempt " << attempt << " ended with status " << r.status << std::endl;
    }
    return r;
  }

  // Builds and saves a session; tracks as build_session.lua reads them.
  void BuildSession(const fs::path& dir, const std::string& name, const std::string& tracks,
                    const std::string& sysExAt = "", const std::string& dumpAt = "",
                    const std::vector<std::string>& moreEnv = {}) {
    std::vector<std::string> env = {"QRVN_SESSION_DIR=" + dir.string(), "QRVN_SESSION_NAME=" + name,
                                    "QRVN_TRACKS=" + tracks, "QRVN_SYSEX_AT=" + sysExAt, "QRVN_DUMP_AT=" + dumpAt};
    env.insert(env.end(), moreEnv.begin(), moreEnv.end());
    const RunResult r = RunArdour(
        {kLua.string(), (kScripts / "build_session.lua").string()}, env,
        name + "-build",
        [](const RunResult& run) { return run.output.find("QRVN-SESSION-SAVED") != std::string::npos; },
        [&dir] { fs::remove_all(dir); }, Watch{"QRVN-SESSION-SAVED", {}});
    ASSERT_NE(r.output.find("QRVN-SESSION-SAVED"), std::string::npos) << r.status << "\n" << r.output;
    // A new session has no session range, and the export renders that range:
    // 0 to 3 s (in Ardour's superclock units of 1/282240000 s).
    const fs::path file = dir / (name + ".ardour");
    std::string xml = ReadProcText(file);
    const std::string empty = "<Locations/>";
    const size_t at = xml.find(empty);
    ASSERT_NE(at, std::string::npos);
    xml.replace(at, empty.size(),
                "<Locations><Location id=\"900001\" name=\"session\" start=\"a0\" end=\"a846720000\" "
                "flags=\"IsSessionRange\" locked=\"0\" timestamp=\"1\" cue=\"0\"/></Locations>");
    std::ofstream(file, std::ios::trunc) << xml;
  }

  void ReopenSession(const fs::path& dir, const std::string& name) {
    const RunResult r = RunArdour(
        {kLua.string(), (kScripts / "reopen_session.lua").string()},
        {"QRVN_SESSION_DIR=" + dir.string(), "QRVN_SESSION_NAME=" + name}, name + "-reopen",
        [](const RunResult& run) { return run.output.find("QRVN-SESSION-REOPENED") != std::string::npos; }, {},
        Watch{"QRVN-SESSION-REOPENED", {}});
    ASSERT_NE(r.output.find("QRVN-SESSION-REOPENED"), std::string::npos) << r.output;
  }

  // Plays a saved session in real time until the transport passes the given
  // seconds, then saves it; the saved file is kept before each attempt, so a
  // retried run starts from the same session.
  RunResult RollAndSave(const fs::path& dir, const std::string& name, const std::string& seconds) {
    const fs::path file = dir / (name + ".ardour");
    const std::string saved = ReadProcText(file);
    const RunResult r = RunArdour(
        {kLua.string(), (kScripts / "roll_and_save.lua").string()},
        {"QRVN_SESSION_DIR=" + dir.string(), "QRVN_SESSION_NAME=" + name, "QRVN_ROLL_UNTIL=" + seconds},
        name + "-roll",
        [](const RunResult& run) { return run.output.find("QRVN-SESSION-ROLLED") != std::string::npos; },
        [&] { std::ofstream(file, std::ios::trunc) << saved; }, Watch{"QRVN-SESSION-ROLLED", {}});
    EXPECT_NE(r.output.find("QRVN-SESSION-ROLLED"), std::string::npos) << r.output;
    return r;
  }

  Wav Export(const fs::path& dir, const std::string& name, const std::string& out) {
    const fs::path wav = home.root / out;
    const RunResult r =
        RunArdour({kExport.string(), "-b", "32", "-o", wav.string(), dir.string(), name}, {}, out,
                  [](const RunResult& run) { return run.status == 0; }, [&wav] { fs::remove(wav); },
                  Watch{"", wav});
    EXPECT_EQ(r.status, 0) << r.output;
    Wav w = ReadWav(wav);
    EXPECT_EQ(w.rate, kRate) << r.output;
    EXPECT_EQ(w.left.size(), 3u * kRate) << r.output;
    return w;
  }

  // Plays a saved session in real time from one time to another, stops,
  // waits with the transport stopped, locates to the start and exports the
  // session range in the same run (32-bit float WAV), as a user
  // exports after listening to part of it. The session is not saved.
  Wav RollThenExport(const fs::path& dir, const std::string& name, const std::string& from,
                     const std::string& until, const std::string& stopped, const std::string& out) {
    // A preset of Ardour's own 32-bit float format, for the run to name.
    const std::string presetId = "6d1b2f3e-8a47-4c59-9e1d-2b7c4a0f5e31";
    const fs::path presets = home.root / ".config" / "ardour7" / "export";
    fs::create_directories(presets);
    std::ofstream(presets / "quorvane-test-float.preset", std::ios::trunc)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ExportPreset id=\"" << presetId
        << "\" name=\"Quorvane test float\">\n  <ExportFormat id=\"20b4ab09-6452-4cb3-bd66-b921cdbd2942\"/>\n"
           "  <ExportFilename>\n    <Folder relative=\"1\" path=\"export\"/>\n"
           "    <Field name=\"label\" enabled=\"1\"/>\n  </ExportFilename>\n</ExportPreset>\n";
    const fs::path folder = home.root / out;
    const RunResult r = RunArdour(
        {kLua.string(), (kScripts / "roll_then_export.lua").string()},
        {"QRVN_SESSION_DIR=" + dir.string(), "QRVN_SESSION_NAME=" + name, "QRVN_ROLL_FROM=" + from,
         "QRVN_ROLL_UNTIL=" + until, "QRVN_STOPPED=" + stopped, "QRVN_EXPORT_PRESET=" + presetId,
         "QRVN_EXPORT_DIR=" + folder.string(), "QRVN_EXPORT_NAME=" + out},
        out, [](const RunResult& run) { return run.output.find("QRVN-SESSION-EXPORTED") != std::string::npos; },
        [&folder] {
          fs::remove_all(folder);
          fs::create_directories(folder);
        },
        Watch{"QRVN-SESSION-EXPORTED", {}});
    EXPECT_NE(r.output.find("QRVN-SESSION-EXPORTED"), std::string::npos) << r.output;
    Wav w;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().extension() == ".wav") w = ReadWav(e.path());
    }
    EXPECT_EQ(w.rate, kRate) << r.output;
    EXPECT_EQ(w.left.size(), 3u * kRate) << r.output;
    return w;
  }

  qrvn::testing::TempHome home;
  fs::path bundle;
  std::string scanLine;
  std::string scanCache;
};

TEST_F(ArdourTest, ScansPlaysSavesAndReopensOneTrack) {
  std::cout << "scanner: " << scanLine << "\n" << scanCache << std::endl;
  EXPECT_NE(scanCache.find("category=\"Instrument|Synth\""), std::string::npos) << scanCache;
  EXPECT_NE(scanCache.find("n_outputs=\"2\""), std::string::npos) << scanCache;
  EXPECT_NE(scanCache.find("n_midi_inputs=\"1\""), std::string::npos) << scanCache;
  // The MIDI output bus: thru, echoed program changes, the SysEx it sends.
  EXPECT_NE(scanCache.find("n_midi_outputs=\"1\""), std::string::npos) << scanCache;

  const fs::path dir = home.root / "one";
  // Analog Out (parameter 158) off: a setting the reopened session has only
  // if Quorvane's state came back.
  BuildSession(dir, "one", "69,158,0");
  const Wav first = Export(dir, "one", "one-a.wav");
  ASSERT_EQ(first.left.size(), 3u * kRate);
  // Silence until the note at 0.5 s; A4 at 440 Hz while it is held.
  EXPECT_LT(Peak(first.left, 0, kRate / 2 - 512), 1e-6);
  const double hz = ZeroCrossingHz(first.left, kRate * 7 / 10, kRate * 13 / 10);
  const double level = Peak(first.left, kRate * 6 / 10, kRate * 14 / 10);
  std::cout << "Ardour A4: " << hz << " Hz, peak " << level << std::endl;
  EXPECT_NEAR(hz, 440.0, 1.0);
  EXPECT_GT(level, 0.1);
  EXPECT_LT(level, 1.0);
  EXPECT_LT(Peak(first.left, kRate * 2, kRate * 3), 1e-3);  // released by 2 s

  // Opened again (every plug-in restores its state) and saved: Quorvane
  // gives back the state it was given, byte for byte, and sounds the same.
  const std::string saved = SavedChunk(dir / "one.ardour");
  ASSERT_FALSE(saved.empty());
  ReopenSession(dir, "one");
  EXPECT_EQ(SavedChunk(dir / "one.ardour"), saved);
  const Wav second = Export(dir, "one", "one-b.wav");
  ExpectSampleIdentical(first, second, "reopened");

  // Every render loads the session, so a state that did not come back would
  // leave both at the defaults: a session left at the defaults sounds different.
  const fs::path baseDir = home.root / "base";
  BuildSession(baseDir, "base", "69,-1,0");
  const Wav base = Export(baseDir, "base", "base.wav");
  EXPECT_FALSE(SoundAlike(base.left, first.left));
}

// Two tracks, the second with its voice transposed up a fifth: both sound.
TEST_F(ArdourTest, TwoTracksWithDifferentVoicesRenderBoth) {
  const fs::path dir = home.root / "two";
  // Parameter 100 is "Transpose Middle C" (24 = none); Ardour takes the
  // value in the parameter's own steps.
  BuildSession(dir, "two", "69,-1,0;69,100,31");
  const Wav w = Export(dir, "two", "two.wav");
  ASSERT_EQ(w.left.size(), 3u * kRate);
  const size_t from = kRate * 7 / 10, to = kRate * 13 / 10;
  const double a4 = ToneLevel(w.left, from, to, 440.0);
  const double e5 = ToneLevel(w.left, from, to, 659.26);
  const double between = ToneLevel(w.left, from, to, 550.0);
  std::cout << "two tracks: 440 Hz " << a4 << ", 659 Hz " << e5 << ", 550 Hz " << between << std::endl;
  EXPECT_GT(a4, 0.02);
  EXPECT_GT(e5, 0.02);
  EXPECT_LT(between, 0.1 * std::min(a4, e5));
}

// SysEx from the track (a TX81Z parameter change, OP1 Output to 70, at
// 1.0 s while the note sounds) takes effect in every export alike: three
// exports are sample-identical, however many blocks Ardour runs before
// each, and the note is softer after it.
TEST_F(ArdourTest, SysExFromTheTrackRendersAlikeInEveryExport) {
  const fs::path dir = home.root / "sx";
  BuildSession(dir, "sx", "69,-1,0", "1.0");
  const Wav a = Export(dir, "sx", "sx-a.wav");
  const Wav b = Export(dir, "sx", "sx-b.wav");
  const Wav c = Export(dir, "sx", "sx-c.wav");
  ASSERT_EQ(a.left.size(), 3u * kRate);
  ExpectSampleIdentical(a, b, "second export");
  ExpectSampleIdentical(a, c, "third export");
  // The note held from 0.5 s to 1.5 s is softer once OP1 Output is 70.
  const double before = Peak(a.left, kRate * 7 / 10, kRate * 95 / 100);
  const double after = Peak(a.left, kRate * 105 / 100, kRate * 14 / 10);
  std::cout << "SysEx at 1.0 s: peak before " << before << ", after " << after << std::endl;
  EXPECT_GT(before, 0.05);
  EXPECT_LT(after, 0.8 * before);
}

// A single-voice dump at 0.8 s and a note at 0.9 s, silence as the
// transport starts: every export is the same samples. (Ardour now and then
// starts an export with a pre-roll block of 272 samples instead of 256, and
// then hands the track's events to Quorvane 16 samples later: SameSamples
// allows that whole-file shift and nothing else.)
TEST_F(ArdourTest, ExportsOfASessionWithAVoiceDumpAreTheSame) {
  const fs::path dir = home.root / "dump";
  BuildSession(dir, "dump", "69,-1,0", "", "0.8", {"QRVN_ON_AT=0.9"});
  const Wav first = Export(dir, "dump", "dump-1.wav");
  ASSERT_EQ(first.left.size(), 3u * kRate);
  // The dump's voice (an octave up) plays the note.
  EXPECT_NEAR(ZeroCrossingHz(first.left, kRate, kRate * 14 / 10), 880.0, 2.0);
  for (int i = 2; i <= 5; ++i) {
    const std::string what = "export " + std::to_string(i);
    ExpectSampleIdentical(first, Export(dir, "dump", "dump-" + std::to_string(i) + ".wav"), what.c_str());
  }
}

// A session played from 0.3 s to 1.8 s (its notes sound from 0.5 s to
// 1.5 s), stopped until what it played has fallen silent, located to the
// start and exported: the same samples as an export of the session as it
// was loaded. The voices' envelopes run down far below hearing for seconds
// after that (slow releases, EG Shift on the modulators): at the export's
// start nothing is heard of them, yet they are still running.
TEST_F(ArdourTest, AnExportAfterPlayingPartOfTheSessionIsTheSameAsAFreshOne) {
  const fs::path dir = home.root / "played";
  // OP2 Output 80, OP1 RR 5, OP2 RR 4; the second track also EG Shift 12 dB on OP2-OP4.
  BuildSession(dir, "played", "57,26,80,13,5,32,4;64,26,80,13,5,32,4,33,3,52,3,71,3");
  const Wav fresh = RollThenExport(dir, "played", "0", "0", "0", "played-fresh");
  ASSERT_EQ(fresh.left.size(), 3u * kRate);
  EXPECT_GT(Peak(fresh.left, kRate / 2, kRate * 3 / 2), 0.01);
  const Wav after = RollThenExport(dir, "played", "0.3", "1.8", "4", "played-after");
  ExpectSampleIdentical(fresh, after, "exported after playing");
}

// Replaces what Ardour saved as Quorvane's state in a session file: text
// for the chunk's contents, or no chunk at all when text is empty.
void ReplaceSavedChunk(const fs::path& session, const std::string& text) {
  std::string xml = ReadProcText(session);
  const size_t from = xml.find("<chunk>");
  const size_t to = xml.find("</chunk>", from);
  ASSERT_NE(to, std::string::npos);
  if (text.empty()) {
    xml.erase(from, to + 8 - from);
  } else {
    xml.replace(from + 7, to - from - 7, text);
  }
  std::ofstream(session, std::ios::trunc) << xml;
}

// A4 within half a cent of 440 Hz however the instance starts in a session:
// restoring its state, with no state to restore, refusing the state it is
// given (Ardour then hands it the default from its own single-precision
// copy). Master Tune one step either way: a 64th of a semitone, as near as
// the chip's phase table comes (see the VST3 host test).
TEST_F(ArdourTest, AFreshInstancePlaysA4InTuneAndMasterTuneStepsAreSixtyFourths) {
  struct Case {
    const char* what;
    const char* tracks;
    const char* chunk;  // nullptr: as saved; "": none
    double cents;
    double within;
  };
  const Case cases[] = {
      {"restored", "69,-1,0", nullptr, 0.0, 0.5},
      {"no state", "69,-1,0", "", 0.0, 0.5},
      {"a state it refused", "69,-1,0", "AAAAAAAAAAAAAAAAAAAAAAAA", 0.0, 0.5},
      {"Master Tune -1", "69,105,-1", nullptr, -1.5625, 1.5},
      {"Master Tune +1", "69,105,1", nullptr, 1.5625, 1.5},
  };
  std::cout << "start | A4 Hz | cents | expected cents" << std::endl;
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "tune" + std::to_string(++n);
    const fs::path dir = home.root / name;
    BuildSession(dir, name, c.tracks);
    if (c.chunk != nullptr) ReplaceSavedChunk(dir / (name + ".ardour"), c.chunk);
    const Wav w = Export(dir, name, name + ".wav");
    ASSERT_EQ(w.left.size(), 3u * kRate) << c.what;
    const double hz = ZeroCrossingHz(w.left, kRate * 7 / 10, kRate * 13 / 10);
    const double cents = 1200.0 * std::log2(hz / 440.0);
    std::cout << c.what << " | " << hz << " | " << cents << " | " << c.cents << std::endl;
    EXPECT_NEAR(cents, c.cents, c.within) << c.what;
  }
}

// What Ardour saved for Quorvane in a session file: the <Processor> of type
// vst3, holding its <Port> values (Ardour's copy of each parameter, written
// back into the plug-in when the session is opened) and its <Controllable>
// values (the controls Ardour's mixer and automation use).
std::string QuorvaneProcessorXml(const std::string& xml) {
  const size_t at = xml.find("type=\"vst3\"");
  if (at == std::string::npos) return "";
  const size_t end = xml.find("</Processor>", at);
  return xml.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The value attribute of the first element that starts with prefix, or NaN.
double SavedValue(const std::string& xml, const std::string& prefix) {
  const size_t at = xml.find(prefix);
  if (at == std::string::npos) return std::nan("");
  const size_t value = xml.find("value=\"", at);
  const size_t close = xml.find('>', at);
  if (value == std::string::npos || value > close) return std::nan("");
  return std::strtod(xml.c_str() + value + 7, nullptr);
}

// Sets the value of every element (<Port> or <Controllable>) of the test
// notes script that starts with prefix.
void SetNotesValue(std::string& xml, const std::string& prefix, const std::string& value) {
  const size_t notes = xml.find("name=\"Quorvane Test Notes\"");
  ASSERT_NE(notes, std::string::npos);
  const size_t end = xml.find("</Processor>", notes);
  size_t at = xml.find(prefix, notes);
  ASSERT_LT(at, end) << prefix;
  for (; at < end; at = xml.find(prefix, at + 1)) {
    const size_t v = xml.find("value=\"", at) + 7;
    xml.replace(v, xml.find('"', v) - v, value);
  }
}

// A TX81Z parameter change (OP1 Output 70, at 1.0 s) and a single-voice dump
// (the Init voice an octave up, at 0.2 s) arrive from the track while the
// session plays in real time with no editor open; the session is saved,
// opened and saved again. What the SysEx changed is in Ardour's own copy of
// the values and controls, and comes back when the session is rendered with
// the SysEx switched off.
TEST_F(ArdourTest, SysExChangesWhilePlayingSurviveSaveAndReopen) {
  const fs::path dir = home.root / "rolled";
  BuildSession(dir, "rolled", "69,-1,0", "1.0", "0.2");
  ASSERT_NE(RollAndSave(dir, "rolled", "1.5").output.find("QRVN-SESSION-ROLLED"), std::string::npos);
  ReopenSession(dir, "rolled");
  const fs::path file = dir / "rolled.ardour";
  std::string xml = ReadProcText(file);
  const std::string quorvane = QuorvaneProcessorXml(xml);
  ASSERT_FALSE(quorvane.empty());
  // Parameter 7 is OP1 Output, 100 Transpose Middle C (24 = none, the dump
  // brings 36).
  EXPECT_DOUBLE_EQ(SavedValue(quorvane, "<Port id=\"7\""), 70.0);
  EXPECT_DOUBLE_EQ(SavedValue(quorvane, "<Port id=\"100\""), 36.0);
  EXPECT_DOUBLE_EQ(SavedValue(quorvane, "<Controllable name=\"OP1 Output\""), 70.0);
  EXPECT_DOUBLE_EQ(SavedValue(quorvane, "<Controllable name=\"Transpose Middle C\""), 36.0);

  SetNotesValue(xml, "<Port id=\"3\"", "-1");
  SetNotesValue(xml, "<Port id=\"4\"", "-1");
  SetNotesValue(xml, "<Controllable name=\"SysEx (s)\"", "-1");
  SetNotesValue(xml, "<Controllable name=\"Dump (s)\"", "-1");
  std::ofstream(file, std::ios::trunc) << xml;
  const Wav w = Export(dir, "rolled", "rolled.wav");
  ASSERT_EQ(w.left.size(), 3u * kRate);
  const fs::path baseDir = home.root / "base";
  BuildSession(baseDir, "base", "69,-1,0");
  const Wav base = Export(baseDir, "base", "base.wav");
  ASSERT_EQ(base.left.size(), 3u * kRate);
  // The note from 0.5 s: an octave up, and softer with OP1 Output at 70.
  const double hz = ZeroCrossingHz(w.left, kRate * 7 / 10, kRate * 13 / 10);
  const double level = Peak(w.left, kRate * 6 / 10, kRate * 14 / 10);
  const double baseLevel = Peak(base.left, kRate * 6 / 10, kRate * 14 / 10);
  std::cout << "after save and reopen: " << hz << " Hz, peak " << level << " (defaults " << baseLevel << ")"
            << std::endl;
  EXPECT_NEAR(hz, 880.0, 2.0);
  EXPECT_GT(level, 0.01);
  EXPECT_LT(level, 0.5 * baseLevel);
}

// Quorvane's MIDI output in Ardour: a tracer script after Quorvane on the
// same track keeps what reaches it while the session plays. It gets the
// notes Quorvane passes through, at their samples, and not the SysEx the
// track sends Quorvane (thru passes channel messages only), so what it sees
// is Quorvane's output and not the track's input (without an output bus
// the tracer gets the input: the Program Change and the SysEx as well).
// The track's Program Change (program 5 at 0.8 s) reaches Quorvane through
// its program-change parameter, the only way Ardour 7.3 hands one to a VST3
// plug-in, and comes out as the echo at its sample. Ardour does that only
// once it has listed the plug-in's programs (here: a program chosen from
// its preset list, "003 Fretless", kept in the session), and it always passes
// program 0, whatever the track sent (it reads the byte after the program
// number). The SysEx Quorvane sends needs its page or the link, which a
// headless session has not.
TEST_F(ArdourTest, QuorvanesMidiOutputReachesTheNextProcessor) {
  const fs::path dir = home.root / "midiout";
  BuildSession(dir, "midiout", "69,-1,0", "1.0", "",
               {"QRVN_PROGRAM_AT=0.8", "QRVN_TRACER=1", "QRVN_PROGRAM=003 Fretless"});
  const RunResult r = RollAndSave(dir, "midiout", "1.7");
  std::vector<std::string> kept;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("QRVN-MIDI ", 0) == 0) kept.push_back(line.substr(10));
  }
  for (const auto& k : kept) std::cout << "MIDI out: " << k << std::endl;
  // The note on at 0.5 s, the Program Change at 0.8 s (program 0, see
  // above) and the note off at 1.5 s (A4, velocity 100).
  const std::vector<std::string> expected = {"24000 90 45 64", "38400 C0 00", "72000 80 45 00"};
  EXPECT_EQ(kept, expected) << r.output;
}

// The sustain pedal pressed on the sample of a note-off keeps the note: at
// one sample controllers come before notes, whatever the host's order (the
// notes script puts the pedal after the note-off).
TEST_F(ArdourTest, SustainAndNoteOffOnOneSampleSustain) {
  const fs::path dir = home.root / "sustain";
  BuildSession(dir, "sustain", "69,-1,0", "", "", {"QRVN_SUSTAIN_AT=1.5"});
  const Wav w = Export(dir, "sustain", "sustain.wav");
  ASSERT_EQ(w.left.size(), 3u * kRate);
  const double held = Peak(w.left, kRate * 7 / 10, kRate * 13 / 10);
  const double after = Peak(w.left, kRate * 2, kRate * 3);
  std::cout << "sustained: peak while held " << held << ", 2-3 s " << after << std::endl;
  // Released, the note is gone by 2 s (see ScansPlaysSavesAndReopensOneTrack).
  EXPECT_GT(after, 0.25 * held);
  EXPECT_NEAR(ZeroCrossingHz(w.left, kRate * 2, kRate * 3), 440.0, 1.0);
}

// Ardour has one queue of changes per parameter the plug-in lists and none
// beyond them; a controller it has no queue for would crash it. Of 640
// distinct controllers on one sample (its MIDI port carries 546 of them in a
// cycle), Quorvane takes as many as there is room for, and they come out of
// its MIDI output; the rest are dropped, the playing note is not touched.
// The room is the queues Ardour never fills itself: those of the MIDI
// parameters it is given (the short list) and of the controller-map
// entries, one per row parameter (401 with 161 of them), so it follows the
// parameter table.
TEST_F(ArdourTest, ABurstOfMoreDistinctControllersThanThereIsRoomForIsCutAtTheRoom) {
  const fs::path dir = home.root / "burst";
  BuildSession(dir, "burst", "69,-1,0", "", "", {"QRVN_BURST_AT=1.0", "QRVN_TRACER=1"});
  const RunResult r = RollAndSave(dir, "burst", "1.7");
  int controllers = 0;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("QRVN-MIDI ", 0) == 0 && line.find(" B") != std::string::npos) ++controllers;
  }
  EXPECT_EQ(controllers, qrvn::vst3::kShortMidiParamCount + (qrvn::kNumParams - qrvn::kParamCcMapFirst)) << r.output;
  const Wav w = Export(dir, "burst", "burst.wav");
  ASSERT_EQ(w.left.size(), 3u * kRate);
  const double before = Peak(w.left, kRate * 7 / 10, kRate * 9 / 10);
  const double after = Peak(w.left, kRate * 11 / 10, kRate * 13 / 10);
  std::cout << "burst: " << controllers << " controllers out; peak before " << before << ", after " << after
            << std::endl;
  EXPECT_GT(before, 0.0);
  EXPECT_NEAR(after, before, 0.25 * before);
}

// The watch on a run of Ardour's tools, with /bin/sh standing in for a tool
// that stops: each stop is cut by its own rule, and a run that keeps writing
// or ends by itself is left alone.
TEST(ArdourToolRun, TheWatchCutsARunThatStoppedAndLeavesOneThatWorks) {
  qrvn::testing::TempHome home;
  const fs::path out = home.root / "out.wav";
  const std::string file = out.string();
  struct Case {
    const char* what;
    std::string script;
    Watch watch;
    int status;
    std::string cut;
  };
  const Case cases[] = {
      {"done, then hangs", "echo QRVN-DONE; exec sleep 60", {"QRVN-DONE", {}, 1, 1}, 128 + SIGKILL,
       "ended 1 s after its work was done"},
      {"writes a header, then stalls", "printf RIFF > '" + file + "'; exec sleep 60", {"", out, 1, 1},
       128 + SIGKILL, "out.wav did not grow in 1 s"},
      {"keeps writing, then ends", "for i in 1 2 3 4 5 6 7 8 9 10; do printf x >> '" + file + "'; sleep 0.3; done",
       {"", out, 1, 3}, 0, ""},
      {"ends by itself after its marker", "echo QRVN-DONE; sleep 0.2; exit 3", {"QRVN-DONE", {}, 5, 1}, 3, ""},
  };
  for (const Case& c : cases) {
    fs::remove(out);
    const RunResult r = RunProgram({"/bin/sh", "-c", c.script}, {}, home.root / "run.log", 60, c.watch);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.output;
    EXPECT_EQ(r.cut, c.cut) << c.what;
  }
  // An extra environment entry replaces the inherited one of its name.
  const RunResult env = RunProgram({"/bin/sh", "-c", "echo \"$HOME\""}, {"HOME=/elsewhere"}, home.root / "env.log", 60);
  EXPECT_EQ(env.output, "/elsewhere\n");
}

}  // namespace
