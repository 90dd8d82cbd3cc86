// Every factory document loads into a fresh instance and sounds: one held note
// is audible, finite and never above full scale.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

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

}  // namespace
}  // namespace qrvn
