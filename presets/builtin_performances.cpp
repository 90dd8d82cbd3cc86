#include "presets/builtin_performances.h"

#include <array>
#include <string>

#include "presets/performance_document.h"
#include "tx81z/performance_record.h"

namespace qrvn {

namespace {

constexpr std::string_view kBuiltinInitVoicePath = "builtin:init";

// What all five share: every part on its own channel with the Init voice, the
// full key range, centred detune and shift, both outputs, its own LFO, no
// notes; the first two parts drive the chip LFOs.
PerformanceRecord MakeInitBase(const char (&name)[11]) {
  PerformanceRecord r;
  for (size_t p = 0; p < kPerformancePartCount; ++p) {
    PcedPart& part = r.pced.parts[p];
    part = PcedPart{};
    part.receiveChannel = static_cast<uint8_t>(p);
    part.lfoSelect = p == 0 ? 1 : p == 1 ? 2 : 3;
    r.voices[p] = kInitVoiceParams;
    StorePartSourcePath(r.sources[p], kBuiltinInitVoicePath);
    r.lfoOwn[p] = true;
  }
  for (size_t i = 0; i < kHardwareNameLength; ++i) r.pced.name[i] = name[i];
  r.multiTimbral = false;
  return r;
}

PerformanceRecord MakeDual() {
  PerformanceRecord r = MakeInitBase("Init DUAL ");
  for (size_t p = 0; p < 2; ++p) {
    r.pced.parts[p].maxNotes = 4;
    r.pced.parts[p].receiveChannel = 0;
  }
  r.pced.parts[1].detune = 9;
  return r;
}

// MONO8 and POLY4 give every part its own channel and its own voice number;
// they only make sense with the channels honoured, so they are multi-timbral.
PerformanceRecord MakeChannelPerPart(const char (&name)[11], size_t parts, uint8_t notes) {
  PerformanceRecord r = MakeInitBase(name);
  for (size_t p = 0; p < kPerformancePartCount; ++p) {
    r.pced.parts[p].voiceNumber = static_cast<uint8_t>(p);
    if (p < parts) r.pced.parts[p].maxNotes = notes;
  }
  r.multiTimbral = true;
  return r;
}

PerformanceRecord MakeSingle() {
  PerformanceRecord r = MakeInitBase("Init      ");
  r.pced.parts[0].maxNotes = 8;
  return r;
}

PerformanceRecord MakeSplit() {
  PerformanceRecord r = MakeInitBase("Init SPLIT");
  for (size_t p = 0; p < 2; ++p) {
    r.pced.parts[p].maxNotes = 4;
    r.pced.parts[p].receiveChannel = 0;
  }
  r.pced.parts[0].lowNote = 60;
  r.pced.parts[1].highNote = 59;
  return r;
}

std::string Document(const PerformanceRecord& record) {
  nlohmann::json doc;
  PerformanceToJson(record, doc);
  return doc.dump();
}

struct BuiltinTable {
  std::array<std::string, 5> documents;
  std::array<BuiltinPerformanceEntry, 5> entries;

  BuiltinTable()
      : documents{Document(MakeDual()), Document(MakeChannelPerPart("Init MONO8", 8, 1)),
                  Document(MakeChannelPerPart("Init POLY4", 4, 2)), Document(MakeSingle()), Document(MakeSplit())},
        entries{{{"- Initialize/Init DUAL.qvp", documents[0]},
                 {"- Initialize/Init MONO8.qvp", documents[1]},
                 {"- Initialize/Init POLY4.qvp", documents[2]},
                 {kBuiltinInitSingleName, documents[3]},
                 {"- Initialize/Init SPLIT.qvp", documents[4]}}} {}
};

const BuiltinTable& Table() {
  static const BuiltinTable table;
  return table;
}

}  // namespace

std::span<const BuiltinPerformanceEntry> BuiltinInitPerformances() { return Table().entries; }

std::optional<BuiltinPerformanceEntry> FindBuiltinPerformance(std::string_view name) {
  if (name == "builtin:init" || name == "- Initialize/Init.qvp") name = kBuiltinInitSingleName;
  for (const BuiltinPerformanceEntry& e : Table().entries) {
    if (e.name == name) return e;
  }
  return std::nullopt;
}

}  // namespace qrvn
