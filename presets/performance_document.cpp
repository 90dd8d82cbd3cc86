/*
 * Turns a PerformanceRecord into its JSON document and back, and stores that document in or reads
 * it from a state object. Writing encodes the record into the data block first and sets the layer
 * and program table beside it. Reading goes the other way: format number, block, program table,
 * then layer, each step overwriting fields of a local record that is assigned to the caller's only
 * at the end. The state functions wrap these two and pick the key that says whether the
 * Performance is active. The last two functions use no JSON.
 */
#include "presets/performance_document.h"

#include <algorithm>
#include <string>

#include "tx81z/performance_data_block.h"

namespace qrvn {

namespace {

using json = nlohmann::json;

// An integer of either kind within lo..hi; floating-point numbers are refused
// even when they hold a whole number.
bool IntegerIn(const json& v, int64_t lo, int64_t hi, int64_t& out) {
  // Unsigned numbers need their own branch because is_number_integer is true for them too, and a
  // value above the int64_t range would turn negative on conversion. Comparing in uint64_t refuses
  // 18446744073709551615 against a limit of 255 instead of reading it as -1. The hi < 0 test comes
  // first, since a negative limit would become a huge one in the cast.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (hi < 0 || u > static_cast<uint64_t>(hi)) return false;
    out = static_cast<int64_t>(u);
    return out >= lo;
  }
  if (!v.is_number_integer()) return false;
  out = v.get<int64_t>();
  return out >= lo && out <= hi;
}

// An array of exactly count elements.
bool ArrayOf(const json& v, size_t count) { return v.is_array() && v.size() == count; }

// A member's string of at most maxBytes, or the empty text when it is missing.
bool OptionalString(const json& object, const char* key, size_t maxBytes, std::string& out) {
  const auto it = object.find(key);
  if (it == object.end()) {
    out.clear();
    return true;
  }
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return out.size() <= maxBytes;
}

// Overwrites only what the layer names; an absent key leaves the value decoded from the block.
// Fields are stored as they are read, so a refusal can leave the record half changed: pass a
// scratch record, as PerformanceFromJson does.
bool ReadLayer(const json& layer, PerformanceRecord& record) {
  if (!layer.is_object()) return false;
  if (const auto it = layer.find("pan"); it != layer.end()) {
    if (!ArrayOf(*it, kPerformancePartCount)) return false;
    for (size_t p = 0; p < kPerformancePartCount; ++p) {
      int64_t pan = 0;
      if (!IntegerIn((*it)[p], -kPerformancePanMax, kPerformancePanMax, pan)) return false;
      record.pans[p] = static_cast<int8_t>(pan);
    }
  }
  if (const auto it = layer.find("voices"); it != layer.end()) {
    if (!ArrayOf(*it, kPerformancePartCount)) return false;
    for (size_t p = 0; p < kPerformancePartCount; ++p) {
      const json& entry = (*it)[p];
      if (!entry.is_object()) return false;
      std::string path, name;
      if (!OptionalString(entry, "path", kPartSourcePathSize - 1, path)) return false;
      if (!OptionalString(entry, "hardwareName", kHardwareNameLength, name)) return false;
      bool edited = false;
      if (const auto e = entry.find("edited"); e != entry.end()) {
        if (!e->is_boolean()) return false;
        edited = e->get<bool>();
      }
      // Built afresh for each part, so a missing member becomes an empty text or false rather than
      // keeping an earlier value.
      PartSource source{};
      StorePartSourcePath(source, path);
      StorePartSourceHardwareName(source, name);
      source.edited = edited;
      record.sources[p] = source;
    }
  }
  if (const auto it = layer.find("multiTimbral"); it != layer.end()) {
    if (!it->is_boolean()) return false;
    record.multiTimbral = it->get<bool>();
  }
  if (const auto it = layer.find("lfoOwn"); it != layer.end()) {
    if (!ArrayOf(*it, kPerformancePartCount)) return false;
    for (size_t p = 0; p < kPerformancePartCount; ++p) {
      if (!(*it)[p].is_boolean()) return false;
      record.lfoOwn[p] = (*it)[p].get<bool>();
    }
  }
  if (const auto it = layer.find("maxNotes"); it != layer.end()) {
    if (!ArrayOf(*it, kPerformancePartCount)) return false;
    for (size_t p = 0; p < kPerformancePartCount; ++p) {
      int64_t notes = 0;
      if (!IntegerIn((*it)[p], 0, kPerformanceMaxVoices, notes)) return false;
      record.pced.parts[p].maxNotes = static_cast<uint8_t>(notes);
    }
    // The loop checks one count at a time. The record as a whole can be judged only after all the
    // counts are in place.
    if (!IsPerformanceRecordValid(record)) return false;
  }
  return true;
}

}  // namespace

// The encoder is the only step that can refuse, and it runs before any JSON is built.
bool PerformanceToJson(const PerformanceRecord& record, json& out) {
  PerformanceDataBlock block{};
  if (!EncodePerformanceDataBlock(record, block)) return false;
  json doc = json::object();
  doc["format"] = kPerformanceDocumentFormat;
  doc["data"] = block;
  json pans = json::array(), voices = json::array(), lfoOwn = json::array(), maxNotes = json::array();
  for (size_t p = 0; p < kPerformancePartCount; ++p) {
    pans.push_back(record.pans[p]);
    const PartSource& source = record.sources[p];
    voices.push_back({{"path", std::string(PartSourcePath(source))},
                      {"hardwareName", std::string(PartSourceHardwareName(source))},
                      {"edited", source.edited}});
    lfoOwn.push_back(record.lfoOwn[p]);
    // Stored beside the block although the block has its own counts, because ReadLayer lets these
    // replace the decoded ones.
    maxNotes.push_back(record.pced.parts[p].maxNotes);
  }
  doc["layer"] = {{"pan", pans},
                  {"voices", voices},
                  {"multiTimbral", record.multiTimbral},
                  {"lfoOwn", lfoOwn},
                  {"maxNotes", maxNotes}};
  doc["programTable"] = record.programTable;
  out = std::move(doc);
  return true;
}

bool PerformanceFromJson(const json& value, PerformanceRecord& out) {
  if (!value.is_object()) return false;
  const auto format = value.find("format");
  int64_t formatNumber = 0;
  // Using the same number for both bounds makes the range check a test for equality: 1 passes,
  // while 2, "1" and 1.0 are refused.
  if (format == value.end() || !IntegerIn(*format, kPerformanceDocumentFormat, kPerformanceDocumentFormat, formatNumber))
    return false;
  const auto data = value.find("data");
  if (data == value.end() || !ArrayOf(*data, kPerformanceDataBlockSize)) return false;
  PerformanceDataBlock block{};
  for (size_t i = 0; i < block.size(); ++i) {
    int64_t byte = 0;
    if (!IntegerIn((*data)[i], 0, 255, byte)) return false;
    block[i] = static_cast<uint8_t>(byte);
  }
  PerformanceRecord record;
  if (!DecodePerformanceDataBlock(block, record)) return false;
  if (const auto it = value.find("programTable"); it != value.end()) {
    if (!ArrayOf(*it, kProgramTableSize)) return false;
    for (size_t i = 0; i < kProgramTableSize; ++i) {
      int64_t program = 0;
      if (!IntegerIn((*it)[i], 0, kProgramNumberMax, program)) return false;
      record.programTable[i] = static_cast<uint8_t>(program);
    }
  }
  // The layer comes last because its maxNotes check looks at the finished record. A document
  // without a layer is accepted as decoded.
  if (const auto it = value.find("layer"); it != value.end() && !ReadLayer(*it, record)) return false;
  out = record;
  return true;
}

bool WritePerformanceState(const PerformanceRecord& record, bool active, json& stateObject) {
  json doc;
  if (!PerformanceToJson(record, doc)) return false;
  // Anything other than an object is replaced by an empty one, but only after the record has
  // proved encodable.
  if (!stateObject.is_object()) stateObject = json::object();
  stateObject[active ? "performance" : "dormantPerformance"] = std::move(doc);
  // ReadPerformanceState looks at "performance" first, so a leftover one would hide a newly
  // written dormant document.
  stateObject.erase(active ? "dormantPerformance" : "performance");
  return true;
}

// A "performance" that is present but broken gives Invalid; the dormant document is not tried in
// its place.
int32_t ReadPerformanceState(const json& stateObject, PerformanceRecord& out) {
  if (!stateObject.is_object()) return kPerformanceStateNone;
  if (const auto it = stateObject.find("performance"); it != stateObject.end())
    return PerformanceFromJson(*it, out) ? kPerformanceStateActive : kPerformanceStateInvalid;
  if (const auto it = stateObject.find("dormantPerformance"); it != stateObject.end())
    return PerformanceFromJson(*it, out) ? kPerformanceStateDormant : kPerformanceStateInvalid;
  return kPerformanceStateNone;
}

// With 16 voices, counts of 8 and 8 fit, while 8, 8 and 1 add up to 17 and do not. A negative
// voiceCount fails at the first part, even with a count of 0.
bool MaxNotesFitPolyphony(const std::array<PcedPart, kPerformancePartCount>& parts, int32_t voiceCount) {
  int32_t sum = 0;
  for (const PcedPart& p : parts) {
    if (p.maxNotes > voiceCount) return false;
    sum += p.maxNotes;
  }
  return sum <= voiceCount;
}

int32_t PerformancePartPan(const PerformanceRecord& record, int32_t part) {
  if (part < 0 || part >= kPerformancePartCount) return 0;
  const int32_t pan = std::clamp<int32_t>(record.pans[static_cast<size_t>(part)], -kPerformancePanMax,
                                          kPerformancePanMax);
  const uint8_t output = record.pced.parts[static_cast<size_t>(part)].output;
  // With the output off there is no side to disagree with, so the stored pan stands. Otherwise it
  // stands only while it maps to the same output; a left pan on a part assigned to the right gives
  // way to the position derived from the output.
  if (output == kOutputOff || OutAssignFromPan(pan) == output) return pan;
  return PanFromOutAssign(output);
}

}  // namespace qrvn
