/*
 * Range-checks Performance records, stores and reads back their fixed-size source strings, and
 * converts between pan and output assign. IsPerformanceRecordValid is the outermost check: it runs
 * the block and effect checks first, then tests the fields that belong to the record alone. The
 * checks only read, and stop at the first value out of range without telling which it was.
 */
#include "tx81z/performance_record.h"

#include <algorithm>
#include <cstring>

namespace qrvn {
namespace {

bool IsValidPcedPart(const PcedPart& part) {
  return part.maxNotes <= kPerformanceMaxVoices && part.voiceNumber <= 159 &&
         part.receiveChannel <= 16 && part.lowNote <= 127 && part.highNote <= 127 &&
         part.detune <= 14 && part.noteShift <= 48 && part.volume <= 99 && part.output <= 3 &&
         part.lfoSelect <= 3;
}

// Highest accepted value of each position of EffectData in stored order; the
// chord values follow.
constexpr std::array<uint8_t, kEffectChordBase> kEffectValueMax = {127, 48, 7, 99, 1, 3, 99};

// The search is bounded by capacity, so a field without a terminator yields a view of the whole
// field. The view points into the caller's record and must not outlive it.
std::string_view TerminatedView(const char* data, std::size_t capacity) {
  const void* end = std::memchr(data, '\0', capacity);
  const std::size_t length = end == nullptr ? capacity : static_cast<std::size_t>(static_cast<const char*>(end) - data);
  return {data, length};
}

}  // namespace

bool IsValidPcedData(const PcedData& pced, int32_t voiceLimit) {
  if (voiceLimit < kPerformanceMinVoiceLimit || voiceLimit > kPerformanceMaxVoices) return false;
  int32_t total = 0;
  for (const PcedPart& part : pced.parts) {
    if (!IsValidPcedPart(part) || part.maxNotes > voiceLimit) return false;
    total += part.maxNotes;
  }
  // Parts can pass one by one and still fail here: with a limit of 8, two parts of 5 notes make
  // 10.
  if (total > voiceLimit) return false;
  if (pced.microTuneTable > 12 || pced.effectSelect > 3 || pced.microTuneKey > 11) return false;
  return std::all_of(pced.name.begin(), pced.name.end(), [](char c) {
    const auto byte = static_cast<uint8_t>(c);
    return byte >= 32 && byte <= 127;
  });
}

bool IsValidEffectData(const EffectData& effectData) {
  for (int32_t i = 0; i < kEffectChordBase; ++i) {
    if (effectData[i] > kEffectValueMax[static_cast<std::size_t>(i)]) return false;
  }
  for (int32_t i = kEffectChordBase; i < kEffectDataSize; ++i) {
    if (effectData[i] > kChordEmpty) return false;
  }
  return true;
}

bool IsPerformanceRecordValid(const PerformanceRecord& record) {
  if (!IsValidPcedData(record.pced, kPerformanceMaxVoices)) return false;
  if (!IsValidEffectData(record.effectData)) return false;
  if (record.controllerReceive > kReceiveSettingMax || record.pitchBendReceive > kReceiveSettingMax) {
    return false;
  }
  for (int8_t pan : record.pans) {
    if (pan < -kPerformancePanMax || pan > kPerformancePanMax) return false;
  }
  for (uint8_t program : record.programTable) {
    if (program > kProgramNumberMax) return false;
  }
  // A sounding micro-tuned part reads the user table the Performance selects;
  // the built-in and equal-tempered tables need nothing from the record.
  const uint8_t table = record.pced.microTuneTable;
  for (const PcedPart& part : record.pced.parts) {
    if (part.maxNotes == 0 || part.microTune == 0) continue;
    if (table == 0 && !record.tuning.octavePresent) return false;
    if (table == 1 && !record.tuning.fullPresent) return false;
  }
  return true;
}

bool StorePartSourcePath(PartSource& source, std::string_view path) {
  // Equality is refused too, to keep a byte for the terminator: 223 characters fit the 224-byte
  // field, 224 do not.
  if (path.size() >= source.path.size()) return false;
  // The defaulted operator== compares the whole array, so leftovers of a longer old path would
  // make equal sources differ. For the same reason path must not be a view of this very field: it
  // would be wiped before the copy.
  source.path.fill('\0');
  std::copy(path.begin(), path.end(), source.path.begin());
  return true;
}

bool StorePartSourceHardwareName(PartSource& source, std::string_view name) {
  if (name.size() >= source.hardwareName.size()) return false;
  source.hardwareName.fill('\0');
  std::copy(name.begin(), name.end(), source.hardwareName.begin());
  return true;
}

std::string_view PartSourcePath(const PartSource& source) {
  return TerminatedView(source.path.data(), source.path.size());
}

std::string_view PartSourceHardwareName(const PartSource& source) {
  return TerminatedView(source.hardwareName.data(), source.hardwareName.size());
}

bool HasPartSource(const PartSource& source) {
  return source.path[0] != '\0' || source.hardwareName[0] != '\0';
}

uint8_t OutAssignFromPan(int32_t pan) {
  if (pan <= -50) return kOutputLeft;
  if (pan >= 50) return kOutputRight;
  return kOutputBoth;
}

// Not a full inverse of OutAssignFromPan: a pan of -60 becomes left and comes back as -100, and
// off gives 0, which maps to both.
int32_t PanFromOutAssign(int32_t output) {
  if (output == kOutputLeft) return -kPerformancePanMax;
  if (output == kOutputRight) return kPerformancePanMax;
  return 0;
}

}  // namespace qrvn
