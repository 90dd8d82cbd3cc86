#pragma once
// The one restore point of an instance: the live sound of the mode it was
// captured in. UI thread only.
#include <string>

#include <nlohmann/json.hpp>

#include "effects/effect_chain.h"
#include "tx81z/performance_record.h"

namespace qrvn {

// Parameter index (decimal text) -> normalised value of every parameter an
// operation that applies a sound set; returned to the page as "values".
using AppliedValues = nlohmann::json;

struct SoundSnapshot {
  bool valid = false;
  bool isPerformance = false;
  // Single mode.
  nlohmann::json voiceDocument;  // null when empty
  std::string voiceName;
  std::string voicePath;
  // Performance mode.
  PerformanceRecord performance{};
  dsp::EffectValues performanceEffects{};
  double performancePatchVolumeDb = 0.0;
  std::string performancePath;
  bool performanceDirty = false;
  bool performanceEffectsEdited = false;
};

}  // namespace qrvn
