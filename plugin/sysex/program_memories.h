#pragma once
// What a Program Change selects: the program numbers of a TX81Z (0..31 the
// internal voices I01..I32, 32..159 the preset banks A..D, 160..183 the
// Performance memories PF01..PF24) and what the plug-in holds behind each.
// The internal voices and Performance memories received from a unit play as
// received; until then, and for the preset banks, the plug-in's memories are
// its factory presets in library order: the voices from I01 on, the
// Performances from PF01 on. A memory with nothing behind it selects nothing.
// Pure lookups over the factory table, any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "library/factory_presets.h"

namespace qrvn {

inline constexpr int32_t kProgramCount = 184;
inline constexpr int32_t kFirstPerformanceProgram = 160;

// "I05", "A01", "D32", "PF03"; empty outside 0..183.
std::string ProgramSlotLabel(int32_t program);

// The factory preset a program holds (voices for 0..159, Performances for
// 160..183), or null.
const FactoryPresetEntry* FactoryPresetOfProgram(int32_t program);

// A factory preset's library-relative path ("Bass/Round Sub.qvv") and name
// ("Round Sub").
std::string_view FactoryRelativePath(const FactoryPresetEntry& entry);
std::string_view FactoryPresetName(const FactoryPresetEntry& entry);

// "005 Synth Bras": the Program Change number from 1, three digits so text
// order is number order, and the sound's name (the slot when it has none).
std::string ProgramListName(int32_t changeNumber, std::string_view soundName, int32_t program);

}  // namespace qrvn
