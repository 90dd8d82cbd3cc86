#pragma once
// The program's own JSON form of a PerformanceRecord: the TX81Z data of the
// eight parts with their voices and tunings as one 1281-byte block ("data"),
// plus what only this program keeps ("layer": pans, where each part's voice
// came from, multi-timbral mode, per-part LFOs, note counts beyond the unit's
// 8 voices; "programTable"). Performance files add "effects" and "patch"; the
// state extension carries the document as "performance" or
// "dormantPerformance".
//
// Documents come from files and are read defensively: any violation refuses
// the whole document and leaves the output record as it was. The part voice
// paths in "layer" are untrusted text: they are kept as data and never opened
// here.

#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "tx81z/performance_record.h"

namespace qrvn {

inline constexpr int32_t kPerformanceDocumentFormat = 1;

// False, out untouched, when the record is not valid.
bool PerformanceToJson(const PerformanceRecord& record, nlohmann::json& out);

// True and out replaced when every rule holds; false, out untouched, otherwise.
bool PerformanceFromJson(const nlohmann::json& value, PerformanceRecord& out);

// Sets "performance" (active) or "dormantPerformance" to the record's document
// and erases the other. False, object unchanged, when the record is not valid.
bool WritePerformanceState(const PerformanceRecord& record, bool active, nlohmann::json& stateObject);

inline constexpr int32_t kPerformanceStateNone = 0;
inline constexpr int32_t kPerformanceStateInvalid = 1;
inline constexpr int32_t kPerformanceStateActive = 2;
inline constexpr int32_t kPerformanceStateDormant = 3;

// "performance" wins over "dormantPerformance"; out changes only on success.
int32_t ReadPerformanceState(const nlohmann::json& stateObject, PerformanceRecord& out);

// Every part's max notes, and their sum, are at most voiceCount.
bool MaxNotesFitPolyphony(const std::array<PcedPart, kPerformancePartCount>& parts, int32_t voiceCount);

// The part's pan as the editor shows it: the stored pan, unless an output
// assign of left, right or both disagrees with its side.
int32_t PerformancePartPan(const PerformanceRecord& record, int32_t part);

}  // namespace qrvn
