#pragma once

// The one record through which every change of the active Performance travels
// (from the page, a mapped controller, the unit or a rename), its range check
// and its effect on a PerformanceRecord. The same edit is applied on the UI
// thread and on the audio thread, so the record is plain and fixed-size and
// nothing here allocates, locks or logs.

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "tx81z/performance_record.h"
#include "tx81z/voice_params.h"

namespace qrvn {

// Kinds 0..16 change one part; 17..26 change the common settings.
enum class PerformanceEditKind : int32_t {
  PartVoiceParam = 0,
  Output = 1,
  Volume = 2,
  NoteShift = 3,
  Detune = 4,
  MicroTune = 5,
  LfoSelect = 6,
  ReceiveChannel = 7,
  LowNote = 8,
  HighNote = 9,
  MaxNotes = 10,
  VoiceNumber = 11,
  Pan = 12,
  Mute = 13,
  PartVoiceAndSource = 14,
  PartSourceOnly = 15,
  LfoOwn = 16,
  MicroTuneTable = 17,
  AssignMode = 18,
  EffectSelect = 19,
  MicroTuneKey = 20,
  EffectValue = 21,
  NameChar = 22,
  MultiTimbral = 23,
  MicroTuneOctave = 24,
  MicroTuneFull = 25,
  ProgramTable = 26,
};

inline constexpr int32_t kPerformanceEditKindCount = 27;
inline constexpr int32_t kFirstCommonEditKind = 17;

// The field name the editor page sends for a kind ("output", "effectData", ...);
// null for kinds 0, 14 and 15, which have none of their own, and unknown kinds.
const char* PerformanceEditFieldName(int32_t kind);

// The kind of a field name, or -1 when no kind has that name.
int32_t PerformanceEditKindOfField(std::string_view field);

struct PerformanceEdit {
  uint64_t generation = 0;  // the Performance the edit was made against; 0 is never valid
  int32_t part = -1;        // 0..7 for kinds 0..16; ignored by 17..26
  int32_t index = 0;        // voice parameter, effect value, name character or table entry
  int32_t value = 0;
  int32_t kind = 0;         // a PerformanceEditKind; kept wide so that any received number fits
  VoiceParams voice = kInitVoiceParams;  // kinds 11 and 14
  bool hasVoice = false;
  PartSource source{};                   // kinds 14 and 15

  PerformanceEdit() = default;

  // The part, index and value are within the rules of the kind. Every comparison
  // but kind 0's is unsigned, so negative values and indexes are refused.
  bool IsValid() const;

  // Applies the edit to the record; kinds outside 0..26 change nothing. Meant
  // for valid edits, but safe on any: an edit that did not pass IsValid never
  // overflows or writes outside the record.
  void ApplyTo(PerformanceRecord& record) const;
};

static_assert(std::is_trivially_copyable_v<PerformanceEdit>);

// Voice parameters a part may change on its own: all but poly_mono (94),
// portamento_foot_switch (97), sustain (98) and chorus (102).
bool IsPartVoiceParamEditable(int32_t index);

// Range of voice parameter 0..103 from the descriptor tables.
int32_t VoiceParamMin(int32_t index);
int32_t VoiceParamMax(int32_t index);

// Stores value clamped into the parameter's range. False for an index outside
// 0..103; otherwise true when the stored value changed.
bool SetVoiceParamClamped(VoiceParams& voice, int32_t index, int32_t value);

// Upper limit of an "effectData" edit value by its index in the unit's order
// (pan select at 4, pan direction at 5), or -1 for an index outside 0..54.
int32_t EffectEditValueMax(int32_t index);

// Replaces one effect value given by its index in the unit's order (pan select
// at 4, pan direction at 5). False, effect data unchanged, when the index is
// outside 0..54 or the resulting block does not pass the effect decoder.
bool SetEffectEditValue(EffectData& effectData, int32_t index, int32_t value);

}  // namespace qrvn
