// Every factory document loads into a fresh instance and sounds: one held note
// is audible, finite and never above full scale. The factory voices play like
// instruments: levelled by their own operators (every chord of a spread at
// full velocity below -1 dBFS, a folder's voices within 3 dB of its median,
// Patch Volume only a trim), answering velocity (with their effects too),
// clean (noise floor far below the note), steady and starting on pitch. The
// factory Performances' parts are in balance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <numbers>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/sanitizer_build.h"
#include "effects/effect_base.h"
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
      p->Patch().ApplyVoiceDocument(doc, applied);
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
      p->Patch().ApplyPerformanceEffects(EffectValuesFromJson(doc["effects"], {}), p->Patch().ReadPatchVolumeDb(doc),
                                         nullptr);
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

// A note played from start to end seconds at a velocity, on a MIDI channel.
struct Played {
  int note = 60, velocity = 100;
  double start = 0.0, end = 1.0;
  int channel = 0;
};

// Plays the notes for seconds and hands each block of output to `each`.
template <class Each>
void Render(Quorvane& p, const std::vector<Played>& notes, double seconds, Each&& each) {
  constexpr int kBlock = 256;
  const int blocks = static_cast<int>(seconds * 48000.0 / kBlock);
  const auto blockOf = [](double t) { return static_cast<int>(t * 48000.0 / kBlock); };
  testing::StereoBlock out(kBlock);
  std::vector<kit::IMidiMsg> midi;
  for (int b = 0; b < blocks; ++b) {
    midi.clear();
    for (const Played& n : notes) {
      const auto status = static_cast<uint8_t>(n.channel);
      if (b == blockOf(n.end)) midi.emplace_back(0, 0x80 | status, static_cast<uint8_t>(n.note), 0);
      if (b == blockOf(n.start))
        midi.emplace_back(0, 0x90 | status, static_cast<uint8_t>(n.note), static_cast<uint8_t>(n.velocity));
    }
    std::fill(out.left.begin(), out.left.end(), 0.0);
    std::fill(out.right.begin(), out.right.end(), 0.0);
    p.HostProcess(nullptr, out.ptrs, kBlock, midi);
    each(out.left, out.right);
  }
}

// The notes struck together at 0 and released at release.
std::vector<Played> Chord(const std::vector<int>& notes, int velocity, double release) {
  std::vector<Played> out;
  for (int note : notes) out.push_back({note, velocity, 0.0, release});
  return out;
}

Take Play(Quorvane& p, const std::vector<Played>& notes, double seconds) {
  Take t;
  const auto samples = static_cast<size_t>(seconds * 48000.0);
  t.left.reserve(samples);
  t.right.reserve(samples);
  Render(p, notes, seconds, [&](const auto& l, const auto& r) {
    t.left.insert(t.left.end(), l.begin(), l.end());
    t.right.insert(t.right.end(), r.begin(), r.end());
  });
  return t;
}

Take Play(Quorvane& p, const std::vector<int>& notes, int velocity, double release, double seconds) {
  return Play(p, Chord(notes, velocity, release), seconds);
}

// The peak of both channels of what Play would give, in dBFS, without
// keeping the samples.
double PlayPeakDb(Quorvane& p, const std::vector<int>& notes, int velocity, double release, double seconds) {
  double peak = 1e-12;
  Render(p, Chord(notes, velocity, release), seconds, [&](const auto& l, const auto& r) {
    for (const auto* ch : {&l, &r})
      for (double s : *ch) peak = std::max(peak, std::abs(s));
  });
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

// The loudness of a note, one rule for held and decaying sounds: the
// loudest 400 ms window (in steps of 100 ms) of a note held 1.5 s, RMS of
// both channels in dBFS. A held sound is measured on its sustain, a
// decaying one on its attack and the start of its decay.
double LoudnessDb(const Take& t, double from = 0.0, double to = -1.0) {
  double loudest = -200.0;
  const double seconds = to < 0.0 ? static_cast<double>(t.left.size()) / 48000.0 : to;
  for (double at = from; at + 0.4 <= seconds + 1e-9; at += 0.1) loudest = std::max(loudest, RmsDb(t, at, at + 0.4));
  return loudest;
}

double NoteLoudnessDb(Quorvane& p, int note = 60, int velocity = 100) {
  return LoudnessDb(Play(p, {note}, velocity, 1.5, 1.5));
}

std::unique_ptr<Quorvane> WithVoice(const FactoryPresetEntry& entry) {
  auto p = std::make_unique<Quorvane>(kit::InstanceInfo{});
  const json doc = json::parse(entry.json);
  AppliedValues applied = json::object();
  p->Patch().ApplyVoiceDocument(doc, applied);
  p->HostReset(48000.0, 256);
  return p;
}

std::string FolderOf(std::string_view path) {
  const size_t slash = path.find('/', 7);
  return std::string(path.substr(7, slash - 7));
}

std::vector<const FactoryPresetEntry*> VoicesIn(const std::string& folder) {
  std::vector<const FactoryPresetEntry*> out;
  for (const FactoryPresetEntry& entry : kFactoryPresets) {
    if (entry.path.starts_with("Voices/") && FolderOf(entry.path) == folder) out.push_back(&entry);
  }
  return out;
}

const char* const kVoiceFolders[] = {"Bass",          "Bowed String",   "Brass & Poly",     "Keyboard",
                                     "Lead",          "Mallet & Bell",  "Pad & Strings",    "Plucked String",
                                     "SE & Percussions", "Woodwinds"};

// Four-note chords from C3 to C6: close, seventh, open and clustered
// voicings on roots across the range, the top note at most C6; then the
// eight notes of the unit at once: spread C3..E5, close C4..C5, open F4..C6.
std::vector<std::vector<int>> ChordSpread() {
  const std::vector<std::vector<int>> shapes = {
      {0, 4, 7, 12}, {0, 3, 7, 10}, {0, 4, 7, 11}, {0, 7, 12, 16}, {0, 2, 4, 7}, {0, 12, 16, 19}};
  std::vector<std::vector<int>> chords = {{48, 60, 64, 67}, {60, 64, 67, 71}, {48, 52, 55, 59}, {81, 82, 83, 84}};
  for (int root : {48, 55, 60, 65, 72}) {
    for (const auto& shape : shapes) {
      if (root + shape.back() > 84) continue;
      std::vector<int> chord;
      for (int step : shape) chord.push_back(root + step);
      chords.push_back(chord);
    }
  }
  chords.push_back({48, 52, 55, 60, 64, 67, 72, 76});
  chords.push_back({60, 62, 64, 65, 67, 69, 71, 72});
  chords.push_back({65, 69, 72, 76, 77, 79, 81, 84});
  return chords;
}

class FactoryVoiceFolder : public testing::QuorvaneFixture, public ::testing::WithParamInterface<const char*> {};

// Every voice, as any four-note chord of the spread at full velocity, peaks
// below -1 dBFS; within its folder its loudness lies within 3 dB of the
// folder's median.
TEST_P(FactoryVoiceFolder, IsLevelled) {
  constexpr double kChordCeilingDb = -1.0;
  constexpr double kSpreadDb = 3.0;
  const std::string folder = GetParam();
  const auto voices = VoicesIn(folder);
  ASSERT_FALSE(voices.empty());
  auto chords = ChordSpread();
  // Under a sanitizer every voice plays the first four chords (low, middle
  // and the top cluster) and its held note: the same code paths, a fifth of
  // the rendering. The Release pass plays the whole spread.
  if (qrvn::testing::kSanitizerBuild) chords.resize(4);
  double loudestChord = -200.0;
  std::string loudestChordVoice;
  std::vector<std::pair<std::string, double>> loudness;
  std::map<std::string, double> chordPeak;
  for (const FactoryPresetEntry* entry : voices) {
    const std::string path(entry->path);
    SCOPED_TRACE(path);
    double highest = -200.0;
    size_t at = 0;
    for (size_t c = 0; c < chords.size(); ++c) {
      const double peak = PlayPeakDb(*WithVoice(*entry), chords[c], 127, 1.0, 1.4);
      if (peak > highest) {
        highest = peak;
        at = c;
      }
    }
    EXPECT_LT(highest, kChordCeilingDb) << "chord of " << chords[at].size() << " notes from " << chords[at].front()
                                        << " to " << chords[at].back();
    chordPeak[path] = highest;
    if (highest > loudestChord) {
      loudestChord = highest;
      loudestChordVoice = path;
    }
    loudness.emplace_back(path, NoteLoudnessDb(*WithVoice(*entry)));
  }
  std::vector<double> values;
  for (const auto& v : loudness) values.push_back(v.second);
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
  for (const auto& [path, db] : loudness) {
    EXPECT_NEAR(db, median, kSpreadDb) << path << " against its folder's median";
    std::printf("voice %-40s chord peak %6.2f dBFS, loudness %6.2f dBFS (%+.1f dB)\n", path.c_str(), chordPeak[path],
                db, db - median);
  }
  std::printf("%-18s highest chord peak %.1f dBFS (%s); loudness median %.1f dBFS, from %+.1f to %+.1f dB\n",
              folder.c_str(), loudestChord, loudestChordVoice.c_str(), median, values.front() - median,
              values.back() - median);
}

// A factory voice is levelled by its own operators: its Patch Volume, which
// a Performance's part and a TX81Z never play, only trims it by at most 3 dB.
TEST_F(FactoryPresetSound, VoicesAreLevelledByTheirOperators) {
  std::vector<std::string> beyond;
  for (const FactoryPresetEntry& entry : kFactoryPresets) {
    if (!entry.path.starts_with("Voices/")) continue;
    const double db = json::parse(entry.json)["patch"]["volumeDb"].get<double>();
    if (std::abs(db) > 3.0) beyond.push_back(std::string(entry.path) + " " + std::to_string(db));
  }
  EXPECT_TRUE(beyond.empty()) << beyond.size() << " voices lean on Patch Volume, the first " << beyond.front();
}

// Spectrum of a stretch of one channel: power per bin of a Hann-windowed
// transform of 2^k samples.
std::vector<double> PowerSpectrum(const std::vector<double>& x, size_t from, size_t size) {
  std::vector<std::complex<double>> a(size);
  for (size_t i = 0; i < size; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(size));
    a[i] = from + i < x.size() ? x[from + i] * w : 0.0;
  }
  for (size_t i = 1, j = 0; i < size; ++i) {
    size_t bit = size >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= size; len <<= 1) {
    const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < size; i += len) {
      std::complex<double> w(1.0);
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
  std::vector<double> power(size / 2);
  for (size_t i = 0; i < size / 2; ++i) power[i] = std::norm(a[i]);
  return power;
}

// Two takes differ when their loudness differs by 1 dB or more, or their
// spectral centroids by 5% or more.
double CentroidHz(const Take& t) {
  const auto power = PowerSpectrum(t.left, 0, 16384);
  double sum = 0.0, weighted = 0.0;
  for (size_t i = 1; i < power.size(); ++i) {
    sum += power[i];
    weighted += power[i] * static_cast<double>(i) * 48000.0 / 16384.0;
  }
  return sum > 0.0 ? weighted / sum : 0.0;
}

// Under a sanitizer the whole-library sound loops below take every fourth
// voice: the same code paths and checks, a quarter of the rendering. The
// Release pass takes every voice.
bool TakenUnderSanitizer(size_t index) { return !qrvn::testing::kSanitizerBuild || index % 4 == 0; }

// Every factory voice answers the hand: a note at velocity 40 differs from
// one at 127 in level or brightness.
TEST_F(FactoryPresetSound, EveryVoiceAnswersVelocity) {
  std::vector<std::string> deaf;
  size_t index = 0;
  for (const FactoryPresetEntry& entry : kFactoryPresets) {
    if (!entry.path.starts_with("Voices/")) continue;
    if (!TakenUnderSanitizer(index++)) continue;
    const Take soft = Play(*WithVoice(entry), {60}, 40, 0.6, 0.6);
    const Take hard = Play(*WithVoice(entry), {60}, 127, 0.6, 0.6);
    const double level = LoudnessDb(hard) - LoudnessDb(soft);
    const double brightness = CentroidHz(hard) / std::max(CentroidHz(soft), 1.0);
    std::printf("velocity %-40s 40 -> 127: %+5.1f dB, centroid x%.2f\n", std::string(entry.path).c_str(), level,
                brightness);
    if (std::abs(level) < 1.0 && std::abs(brightness - 1.0) < 0.05) deaf.emplace_back(entry.path);
  }
  EXPECT_TRUE(deaf.empty()) << deaf.size() << " voices ignore velocity, the first " << deaf.front();
}

// Struck, plucked and mallet instruments brighten when they are played
// harder; their voices' modulators answer velocity, so each of them is at
// least 5% brighter (spectral centroid) at velocity 127 than at 40.
TEST_F(FactoryPresetSound, StruckAndPluckedVoicesBrightenWhenPlayedHarder) {
  const std::set<std::string> folders = {"Mallet & Bell", "Plucked String"};
  const std::set<std::string> others = {"Voices/Bass/Pluck Bass.qvv",     "Voices/Bass/Slap Wire.qvv",
                                        "Voices/Bass/Wood Pick.qvv",      "Voices/Keyboard/Tine Piano.qvv",
                                        "Voices/Keyboard/Soft Grand.qvv", "Voices/Keyboard/Toy Piano.qvv",
                                        "Voices/Keyboard/Clav Snap.qvv",  "Voices/Keyboard/Harpsicrd.qvv",
                                        "Voices/SE & Percussions/Kick Drum.qvv",
                                        "Voices/SE & Percussions/Tom Tom.qvv",
                                        "Voices/SE & Percussions/Cowbell.qvv"};
  size_t checked = 0;
  std::vector<std::string> dull;
  for (const FactoryPresetEntry& entry : kFactoryPresets) {
    const std::string path(entry.path);
    if (!path.starts_with("Voices/") || (!folders.contains(FolderOf(path)) && !others.contains(path))) continue;
    ++checked;
    const double soft = CentroidHz(Play(*WithVoice(entry), {60}, 40, 0.6, 0.6));
    const double hard = CentroidHz(Play(*WithVoice(entry), {60}, 127, 0.6, 0.6));
    std::printf("brightness %-40s 40 -> 127: centroid x%.2f\n", path.c_str(), hard / std::max(soft, 1.0));
    if (hard < 1.05 * soft) dull.push_back(path);
  }
  EXPECT_EQ(checked, 2 * 10 + others.size());
  EXPECT_TRUE(dull.empty()) << dull.size() << " struck or plucked voices do not brighten, the first " << dull.front();
}

// Level difference between the channels of a take, right against left, in
// dB over its whole length.
double ChannelDifferenceDb(const Take& t) {
  double left = 1e-30, right = 1e-30;
  for (size_t i = 0; i < t.left.size(); ++i) {
    left += t.left[i] * t.left[i];
    right += t.right[i] * t.right[i];
  }
  return 10.0 * std::log10(right / left);
}

// Every Delay setting a factory voice uses keeps a held note in the middle:
// a sine held 4 s anywhere from F2 to C5 through it differs by at most 3 dB
// between the channels.
TEST_F(FactoryPresetSound, FactoryDelaySettingsKeepHeldNotesCentred) {
  constexpr int kDelay = static_cast<int>(dsp::EffectType::Delay);
  std::set<std::vector<double>> settings;
  for (const FactoryPresetEntry& entry : kFactoryPresets) {
    if (!entry.path.starts_with("Voices/")) continue;
    const json effects = json::parse(entry.json)["effects"];
    for (int slot = 1; slot <= dsp::kNumFxSlots; ++slot) {
      const std::string prefix = "fx" + std::to_string(slot) + ".";
      if (std::lround(effects[prefix + "type"].get<double>() * 15.0) != kDelay) continue;
      std::vector<double> knobs;
      for (int k = 0; k < dsp::kNumFxParams; ++k) knobs.push_back(effects[prefix + "p" + std::to_string(k)]);
      settings.insert(knobs);
    }
  }
  ASSERT_FALSE(settings.empty());
  for (const auto& knobs : settings) {
    json doc = {{"effects", {{"fx1.type", kDelay / 15.0}}}};
    for (int k = 0; k < dsp::kNumFxParams; ++k) doc["effects"]["fx1.p" + std::to_string(k)] = knobs[static_cast<size_t>(k)];
    double worst = 0.0;
    int worstNote = 0;
    for (int note = 41; note <= 72; note += qrvn::testing::kSanitizerBuild ? 10 : 1) {
      auto p = MakePrepared();
      AppliedValues applied = json::object();
      p->Patch().ApplyVoiceDocument(doc, applied);
      const double difference = ChannelDifferenceDb(Play(*p, {note}, 100, 4.0, 4.0));
      if (std::abs(difference) > std::abs(worst)) {
        worst = difference;
        worstNote = note;
      }
    }
    EXPECT_LE(std::abs(worst), 3.0) << "note " << worstNote << " through the Delay " << doc["effects"].dump();
  }
}

// The folders sit together: each folder's median loudness lies within 4 dB
// of the whole set's median, so moving between folders never calls for the
// volume knob. That holds for the percussion folder too, although a chord of
// four identical fixed-pitch hits adds up in phase and caps how loud a hit
// may start.
TEST_F(FactoryPresetSound, FolderMediansLieNearTheSetsMedian) {
  std::map<std::string, std::vector<double>> byFolder;
  std::vector<double> all;
  for (const FactoryPresetEntry& entry : kFactoryPresets) {
    if (!entry.path.starts_with("Voices/")) continue;
    const double loudness = NoteLoudnessDb(*WithVoice(entry));
    byFolder[FolderOf(entry.path)].push_back(loudness);
    all.push_back(loudness);
  }
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
  };
  const double set = median(all);
  for (const auto& [folder, values] : byFolder) {
    const double m = median(values);
    std::printf("folder %-18s median loudness %6.1f dBFS (%+.1f dB against the set's %.1f)\n", folder.c_str(), m,
                m - set, set);
    EXPECT_NEAR(m, set, 4.0) << folder;
  }
}

// A voice named Saw sounds like one: at C4 its harmonics 2 to 8 lie within
// 3 dB of a sawtooth's 1/n against the fundamental.
TEST_F(FactoryPresetSound, VoicesNamedSawHaveASawtoothsHarmonics) {
  constexpr size_t kSize = 32768;
  const double f0 = 440.0 * std::pow(2.0, -9.0 / 12.0);
  std::vector<std::string> saws;
  for (const FactoryPresetEntry& entry : kFactoryPresets) {
    const std::string path(entry.path);
    if (!path.starts_with("Voices/") || path.substr(path.rfind('/')).find("Saw") == std::string::npos) continue;
    saws.push_back(path);
    const Take t = Play(*WithVoice(entry), {60}, 100, 2.0, 2.0);
    std::vector<double> mono(t.left.size());
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5 * (t.left[i] + t.right[i]);
    const auto power = PowerSpectrum(mono, 24000, kSize);
    const auto harmonicDb = [&](int n) {
      const double bin = n * f0 * kSize / 48000.0, span = 0.3 * f0 * kSize / 48000.0;
      double strongest = 1e-30;
      for (auto i = static_cast<size_t>(bin - span); i <= static_cast<size_t>(bin + span); ++i)
        strongest = std::max(strongest, power[i]);
      return 10.0 * std::log10(strongest);
    };
    const double fundamental = harmonicDb(1);
    for (int n = 2; n <= 8; ++n) {
      const double level = harmonicDb(n) - fundamental;
      std::printf("%-36s harmonic %d: %6.1f dB (1/n: %6.1f)\n", path.c_str(), n, level, -20.0 * std::log10(n));
      EXPECT_NEAR(level, -20.0 * std::log10(n), 3.0) << path << " harmonic " << n;
    }
  }
  // Saw Lead, Acid Saw and Saw Poly at least.
  EXPECT_GE(saws.size(), 3u);
}

// The noise floor of every voice (the median power per bin of a held note's
// spectrum, 20 Hz to 20 kHz) lies at least 50 dB below its strongest
// partial, at C3, C4 and C6; the voices meant as noise are left out.
TEST_F(FactoryPresetSound, NoiseFloorsLieFarBelowTheNotes) {
  const std::set<std::string> noises = {"Voices/SE & Percussions/Snare Crak.qvv",
                                        "Voices/SE & Percussions/Hi Hat.qvv",
                                        "Voices/SE & Percussions/Wind Noise.qvv"};
  constexpr size_t kSize = 16384;
  size_t index = 0;
  for (const FactoryPresetEntry& entry : kFactoryPresets) {
    if (!entry.path.starts_with("Voices/") || noises.contains(std::string(entry.path))) continue;
    if (!TakenUnderSanitizer(index++)) continue;
    const std::string path(entry.path);
    double worst = -300.0;
    for (int note : {48, 60, 84}) {
      const Take t = Play(*WithVoice(entry), {note}, 100, 0.5, 0.5);
      const auto power = PowerSpectrum(t.left, 2400, kSize);  // from 50 ms on
      const size_t lo = 20 * kSize / 48000, hi = 20000 * kSize / 48000;
      std::vector<double> band(power.begin() + static_cast<long>(lo), power.begin() + static_cast<long>(hi));
      const double strongest = *std::max_element(band.begin(), band.end());
      std::nth_element(band.begin(), band.begin() + static_cast<long>(band.size() / 2), band.end());
      const double floorDb = 10.0 * std::log10(band[band.size() / 2] / strongest + 1e-30);
      EXPECT_LT(floorDb, -50.0) << path << " at note " << note;
      worst = std::max(worst, floorDb);
    }
    std::printf("noise floor %-40s %6.1f dB\n", path.c_str(), worst);
  }
}

// A factory voice's first note starts at its own pitch: no glide in from
// wherever the portamento last was.
TEST_F(FactoryPresetSound, FirstNotesDoNotGlide) {
  for (const FactoryPresetEntry& entry : kFactoryPresets) {
    if (!entry.path.starts_with("Voices/")) continue;
    SCOPED_TRACE(std::string(entry.path));
    auto p = WithVoice(entry);
    testing::StereoBlock out(256);
    const std::vector<kit::IMidiMsg> first = {NoteOn(0, 84, 100)};
    p->HostProcess(nullptr, out.ptrs, 256, first);
    p->HostProcess(nullptr, out.ptrs, 256, {});
    int sounding = 0;
    for (int v = 0; v < 32; ++v) {
      const VoiceSlot& s = p->Renderer().SingleVoice().Slot(v);
      if (!s.Busy()) continue;
      ++sounding;
      EXPECT_NEAR(s.currentPitch, s.targetPitch, 1e-9);
    }
    EXPECT_GE(sounding, 1);
  }
}

// Every part of a factory Performance, alone (the others' outputs off) at
// the middle of its key range within C2..C6 on its own channel, with the
// Performance's effects and Patch Volume, lies within 3 dB of the others: a
// split's hands, a layer's sounds and a band's players are heard alike.
TEST_F(FactoryPresetSound, PerformancePartsAreInBalance) {
  size_t performances = 0;
  for (const FactoryPresetEntry& entry : kFactoryPresets) {
    if (!entry.path.starts_with("Performances/")) continue;
    ++performances;
    const json doc = json::parse(entry.json);
    PerformanceRecord record;
    ASSERT_TRUE(PerformanceFromJson(doc, record)) << entry.path;
    std::vector<std::pair<int, double>> levels;
    for (int part = 0; part < 8; ++part) {
      const PcedPart& pp = record.pced.parts[static_cast<size_t>(part)];
      if (pp.maxNotes == 0) continue;
      PerformanceRecord alone = record;
      for (int other = 0; other < 8; ++other)
        if (other != part) alone.pced.parts[static_cast<size_t>(other)].output = 0;
      const int low = std::max<int>(pp.lowNote, 36), high = std::min<int>(pp.highNote, 84);
      const int note = low <= high ? (low + high) / 2 : pp.lowNote;
      auto p = MakePrepared(48000.0, 256);
      p->InstallPerformance(alone, std::string(entry.path), false);
      p->Patch().ApplyPerformanceEffects(EffectValuesFromJson(doc["effects"], {}), p->Patch().ReadPatchVolumeDb(doc),
                                         nullptr);
      const int channel = std::min<int>(pp.receiveChannel, 15);
      levels.emplace_back(part + 1, LoudnessDb(Play(*p, {{note, 100, 0.0, 1.5, channel}}, 1.5)));
    }
    ASSERT_FALSE(levels.empty()) << entry.path;
    const auto [quietest, loudest] = std::minmax_element(levels.begin(), levels.end(),
                                                         [](const auto& a, const auto& b) { return a.second < b.second; });
    std::printf("parts %-40s", std::string(entry.path).c_str());
    for (const auto& [part, db] : levels) std::printf(" %d: %6.1f", part, db);
    std::printf(" dBFS\n");
    EXPECT_LE(loudest->second - quietest->second, 3.0)
        << entry.path << ": part " << loudest->first << " against part " << quietest->first;
  }
  EXPECT_GE(performances, 9u);
}

// The voices whose effects sweep (a chorus, a phaser, a flanger) play a
// phrase of C4 at velocity 100, 127, 40, 100, 127, 40, a note every 2 s, in
// one take: two notes of one velocity come out within 1 dB of each other
// wherever the sweep meets them, and a harder note is never quieter.
TEST_F(FactoryPresetSound, SweptVoicesRepeatNotesAlikeAndAnswerVelocity) {
  const int velocities[] = {100, 127, 40, 100, 127, 40};
  const std::set<int> sweeping = {static_cast<int>(dsp::EffectType::SynthChorus),
                                  static_cast<int>(dsp::EffectType::StudioChorus),
                                  static_cast<int>(dsp::EffectType::Phaser), static_cast<int>(dsp::EffectType::Flanger)};
  size_t checked = 0, index = 0;
  for (const FactoryPresetEntry& entry : kFactoryPresets) {
    if (!entry.path.starts_with("Voices/")) continue;
    const json effects = json::parse(entry.json)["effects"];
    bool sweeps = false;
    for (int slot = 1; slot <= dsp::kNumFxSlots; ++slot)
      sweeps = sweeps || sweeping.contains(static_cast<int>(std::lround(
                             effects["fx" + std::to_string(slot) + ".type"].get<double>() * 15.0)));
    if (!sweeps || !TakenUnderSanitizer(index++)) continue;
    ++checked;
    std::vector<Played> phrase;
    for (size_t n = 0; n < std::size(velocities); ++n)
      phrase.push_back({60, velocities[n], 2.0 * static_cast<double>(n), 2.0 * static_cast<double>(n) + 0.8});
    const Take t = Play(*WithVoice(entry), phrase, 12.0);
    std::map<int, std::vector<double>> by;
    for (size_t n = 0; n < std::size(velocities); ++n)
      by[velocities[n]].push_back(LoudnessDb(t, 2.0 * static_cast<double>(n), 2.0 * static_cast<double>(n + 1)));
    const std::string path(entry.path);
    std::printf("phrase %-40s", path.c_str());
    std::map<int, double> mean;
    for (const auto& [velocity, values] : by) {
      EXPECT_LE(std::abs(values[0] - values[1]), 1.0) << path << " at velocity " << velocity;
      mean[velocity] = 0.5 * (values[0] + values[1]);
      std::printf(" v%d %6.1f %6.1f", velocity, values[0], values[1]);
    }
    std::printf("\n");
    EXPECT_GE(mean[100], mean[40] - 0.5) << path;
    EXPECT_GE(mean[127], mean[100] - 0.5) << path;
  }
  EXPECT_GE(checked, qrvn::testing::kSanitizerBuild ? 3u : 12u);
}

// The most a 100 ms window of a held note comes back above the quietest
// window before it, after the attack (0.3 s); windows 40 dB under the
// note's loudest are its tail.
double RiseAfterDipDb(const Take& t) {
  std::vector<double> windows;
  for (double at = 0.0; at + 0.1 <= static_cast<double>(t.left.size()) / 48000.0 + 1e-9; at += 0.1)
    windows.push_back(RmsDb(t, at, at + 0.1));
  const double floor = *std::max_element(windows.begin(), windows.end()) - 40.0;
  double worst = 0.0, quietest = 1e9;
  for (size_t i = 3; i < windows.size(); ++i) {
    if (windows[i] < floor) continue;
    worst = std::max(worst, windows[i] - quietest);
    quietest = std::min(quietest, windows[i]);
  }
  return worst;
}

// Bells and mallets ring out without swelling up to the top of their range:
// C6 held 4 s never comes back 6 dB above a dip (their reverb included).
TEST_F(FactoryPresetSound, MalletsAndBellsStaySteadyAtC6) {
  for (const FactoryPresetEntry* entry : VoicesIn("Mallet & Bell")) {
    const double rise = RiseAfterDipDb(Play(*WithVoice(*entry), {84}, 100, 4.0, 4.0));
    std::printf("steadiness %-40s C6: %4.1f dB\n", std::string(entry->path).c_str(), rise);
    EXPECT_LE(rise, 6.0) << entry->path;
  }
}

// Strongest partial (Hz) of a hit's first 170 ms, from 20 ms on.
double StrongestHz(const Take& t) {
  const auto power = PowerSpectrum(t.left, 960, 8192);
  const auto at = std::max_element(power.begin() + 1, power.end()) - power.begin();
  return static_cast<double>(at) * 48000.0 / 8192.0;
}

// The toms sit above the bass drum.
TEST_F(FactoryPresetSound, TomTomSoundsAboveKickDrum) {
  double kick = 0.0, tom = 0.0;
  for (const FactoryPresetEntry& entry : kFactoryPresets) {
    if (entry.path == "Voices/SE & Percussions/Kick Drum.qvv") kick = StrongestHz(Play(*WithVoice(entry), {60}, 100, 0.5, 0.5));
    if (entry.path == "Voices/SE & Percussions/Tom Tom.qvv") tom = StrongestHz(Play(*WithVoice(entry), {60}, 100, 0.5, 0.5));
  }
  std::printf("strongest partial: Kick Drum %.0f Hz, Tom Tom %.0f Hz\n", kick, tom);
  ASSERT_GT(kick, 0.0);
  EXPECT_GE(tom, 1.5 * kick);
}

INSTANTIATE_TEST_SUITE_P(Factory, FactoryVoiceFolder, ::testing::ValuesIn(kVoiceFolders),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param; *c; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace qrvn
