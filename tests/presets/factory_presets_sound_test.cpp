// Every factory document loads into a fresh instance and sounds: one held note
// is audible, finite and never above full scale. The factory voices are
// levelled: a full-velocity chord stays below -1 dBFS and the voices of one
// folder are about as loud as each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "library/factory_presets.h"
#include "library/factory_renames.h"
#include "library/file_helpers.h"
#include "plugin/quorvane_test_support.h"
#include "presets/performance_document.h"
#include "presets/voice_document.h"

namespace qrvn {
namespace {

using nlohmann::json;
using testing::NoteOff;
using testing::NoteOn;

struct Rendered {
  double peak = 0.0;
  bool finite = true;
};

Rendered RenderNote(Quorvane& p) {
  constexpr int kBlock = 64;
  constexpr int kBlocks = 48000 * 6 / 10 / kBlock;  // 0.6 s held
  Rendered r;
  for (int b = 0; b < kBlocks + 150; ++b) {
    std::vector<kit::IMidiMsg> midi;
    if (b == 0) midi.push_back(NoteOn(0, 60, 100));
    if (b == kBlocks) midi.push_back(NoteOff(0, 60));
    testing::StereoBlock out(kBlock);
    p.HostProcess(nullptr, out.ptrs, kBlock, midi);
    for (int i = 0; i < kBlock; ++i) {
      for (const double s : {out.left[static_cast<size_t>(i)], out.right[static_cast<size_t>(i)]}) {
        r.finite = r.finite && std::isfinite(s);
        r.peak = std::max(r.peak, std::abs(s));
      }
    }
  }
  return r;
}

class FactoryPresetSound : public testing::QuorvaneFixture {};

TEST_F(FactoryPresetSound, EveryDocumentLoadsAndSounds) {
  std::set<std::string> fingerprints;
  for (const FactoryPresetEntry& entry : kFactoryPresets) {
    SCOPED_TRACE(std::string(entry.path));
    const json doc = json::parse(entry.json);
    fingerprints.insert(SoundFingerprint(doc));
    auto p = MakePrepared();
    if (entry.path.starts_with("Voices/")) {
      ASSERT_TRUE(IsVoiceDocument(doc));
      AppliedValues applied = json::object();
      p->ApplyVoiceDocument(doc, applied);
    } else {
      PerformanceRecord record;
      ASSERT_TRUE(PerformanceFromJson(doc, record));
      // The document re-dumps to its own text.
      json again;
      ASSERT_TRUE(PerformanceToJson(record, again));
      for (const char* key : {"effects", "patch", "meta"}) {
        if (doc.contains(key)) again[key] = doc[key];
      }
      EXPECT_EQ(DumpJsonPretty(again), entry.json);
      p->InstallPerformance(record, std::string(entry.path), false);
      p->ApplyPerformanceEffects(EffectValuesFromJson(doc["effects"], {}), p->ReadPatchVolumeDb(doc), nullptr);
    }
    const Rendered r = RenderNote(*p);
    EXPECT_TRUE(r.finite);
    EXPECT_GT(20.0 * std::log10(r.peak), -30.0);
    EXPECT_LE(r.peak, 1.0);
  }
  EXPECT_EQ(fingerprints.size(), kFactoryPresets.size());
}

// Renders seconds of stereo output: the notes start at 0 and end at release.
struct Take {
  std::vector<double> left, right;
};

Take Play(Quorvane& p, const std::vector<int>& notes, int velocity, double release, double seconds) {
  constexpr int kBlock = 256;
  const int releaseBlock = static_cast<int>(release * 48000.0 / kBlock);
  const int blocks = static_cast<int>(seconds * 48000.0 / kBlock);
  Take t;
  for (int b = 0; b < blocks; ++b) {
    std::vector<kit::IMidiMsg> midi;
    for (int note : notes) {
      if (b == 0) midi.push_back(NoteOn(0, note, velocity));
      if (b == releaseBlock) midi.push_back(NoteOff(0, note));
    }
    testing::StereoBlock out(kBlock);
    p.HostProcess(nullptr, out.ptrs, kBlock, midi);
    t.left.insert(t.left.end(), out.left.begin(), out.left.end());
    t.right.insert(t.right.end(), out.right.begin(), out.right.end());
  }
  return t;
}

double PeakDb(const Take& t) {
  double peak = 1e-12;
  for (const auto* ch : {&t.left, &t.right})
    for (double s : *ch) peak = std::max(peak, std::abs(s));
  return 20.0 * std::log10(peak);
}

// RMS of both channels over [from, to) seconds, in dBFS.
double RmsDb(const Take& t, double from, double to) {
  const auto a = static_cast<size_t>(from * 48000.0);
  const auto b = std::min(static_cast<size_t>(to * 48000.0), t.left.size());
  double sum = 1e-24;
  for (size_t i = a; i < b; ++i) sum += t.left[i] * t.left[i] + t.right[i] * t.right[i];
  return 10.0 * std::log10(sum / (2.0 * static_cast<double>(b - a)));
}

// One note held 1.5 s: the RMS over its sustained part (0.5..1.5 s), or over
// its first second when it decays (its last half second more than 6 dB below
// that first second).
double NoteLoudnessDb(Quorvane& p) {
  const Take t = Play(p, {60}, 100, 1.5, 1.5);
  const double first = RmsDb(t, 0.0, 1.0);
  return RmsDb(t, 1.0, 1.5) < first - 6.0 ? first : RmsDb(t, 0.5, 1.5);
}

std::unique_ptr<Quorvane> WithVoice(const FactoryPresetEntry& entry) {
  auto p = std::make_unique<Quorvane>(kit::InstanceInfo{});
  const json doc = json::parse(entry.json);
  AppliedValues applied = json::object();
  p->ApplyVoiceDocument(doc, applied);
  p->HostReset(48000.0, 256);
  return p;
}

TEST_F(FactoryPresetSound, VoicesAreLevelledByTheirPatchVolumes) {
  constexpr double kChordCeilingDb = -1.0;
  constexpr double kSpreadDb = 6.0;
  std::map<std::string, std::vector<std::pair<std::string, double>>> loudness;  // by folder
  double loudestChord = -200.0;
  std::string loudestChordVoice;
  for (const FactoryPresetEntry& entry : kFactoryPresets) {
    if (!entry.path.starts_with("Voices/")) continue;
    const std::string path(entry.path);
    SCOPED_TRACE(path);
    // C3, C4, E4 and G4 at full velocity, held 1 s, with 0.5 s of tails.
    const double chord = PeakDb(Play(*WithVoice(entry), {48, 60, 64, 67}, 127, 1.0, 1.5));
    EXPECT_LT(chord, kChordCeilingDb);
    if (chord > loudestChord) {
      loudestChord = chord;
      loudestChordVoice = path;
    }
    const size_t slash = path.find('/', 7);
    loudness[path.substr(7, slash - 7)].emplace_back(path, NoteLoudnessDb(*WithVoice(entry)));
  }
  std::printf("highest chord peak: %.1f dBFS (%s)\n", loudestChord, loudestChordVoice.c_str());
  for (const auto& [folder, voices] : loudness) {
    std::vector<double> values;
    for (const auto& v : voices) values.push_back(v.second);
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    for (const auto& [path, db] : voices) EXPECT_NEAR(db, median, kSpreadDb) << path << " against its folder's median";
    std::printf("%-18s median %6.1f dBFS, from %+.1f to %+.1f dB\n", folder.c_str(), median, values.front() - median,
                values.back() - median);
  }
}

}  // namespace
}  // namespace qrvn
