/*
 * Turns a program number into its slot label and the factory preset behind it, and builds the
 * names shown in a program list. The lookups share two lists of pointers into the factory table,
 * split by path prefix and built on first use. Path and name results are views into the entry's
 * path, while labels are new strings.
 */
#include "plugin/sysex/program_memories.h"

#include <cstdio>
#include <vector>

namespace qrvn {

namespace {

constexpr std::string_view kVoicesPrefix = "Voices/";
constexpr std::string_view kPerformancesPrefix = "Performances/";

// The factory voices and Performances, each in the table's (library) order.
struct FactoryPrograms {
  std::vector<const FactoryPresetEntry*> voices;
  std::vector<const FactoryPresetEntry*> performances;
};

// The static is initialised once, even when several threads arrive together, and is only read
// afterwards.
const FactoryPrograms& Programs() {
  static const FactoryPrograms programs = [] {
    FactoryPrograms p;
    for (const FactoryPresetEntry& e : kFactoryPresets) {
      if (e.path.starts_with(kVoicesPrefix)) p.voices.push_back(&e);
      else if (e.path.starts_with(kPerformancesPrefix)) p.performances.push_back(&e);
    }
    return p;
  }();
  return programs;
}

}  // namespace

std::string ProgramSlotLabel(int32_t program) {
  char text[8] = "";
  if (program >= 0 && program < 32) {
    std::snprintf(text, sizeof text, "I%02d", program + 1);
  } else if (program >= 32 && program < kFirstPerformanceProgram) {
    // Program 70 gives (70 - 32) / 32 = 1, so B, and 38 % 32 + 1 = 7: "B07".
    std::snprintf(text, sizeof text, "%c%02d", 'A' + (program - 32) / 32, (program - 32) % 32 + 1);
  } else if (program >= kFirstPerformanceProgram && program < kProgramCount) {
    std::snprintf(text, sizeof text, "PF%02d", program - kFirstPerformanceProgram + 1);
  }
  return text;
}

const FactoryPresetEntry* FactoryPresetOfProgram(int32_t program) {
  const FactoryPrograms& p = Programs();
  // A program beyond the number of factory voices has no preset and gives null.
  if (program >= 0 && program < kFirstPerformanceProgram)
    return static_cast<size_t>(program) < p.voices.size() ? p.voices[static_cast<size_t>(program)] : nullptr;
  const int32_t pf = program - kFirstPerformanceProgram;
  if (pf >= 0 && program < kProgramCount && static_cast<size_t>(pf) < p.performances.size())
    return p.performances[static_cast<size_t>(pf)];
  return nullptr;
}

std::string_view FactoryRelativePath(const FactoryPresetEntry& entry) {
  std::string_view path = entry.path;
  // Without a slash find gives npos, and npos + 1 wraps to 0, so the whole path stays.
  path.remove_prefix(path.find('/') + 1);
  return path;
}

std::string_view FactoryPresetName(const FactoryPresetEntry& entry) {
  std::string_view name = entry.path;
  name.remove_prefix(name.rfind('/') + 1);
  // A name without a dot is kept whole, since substr takes npos as the full length.
  return name.substr(0, name.rfind('.'));
}

std::string ProgramListName(int32_t changeNumber, std::string_view soundName, int32_t program) {
  char number[16];
  std::snprintf(number, sizeof number, "%03d ", changeNumber + 1);
  return number + (soundName.empty() ? ProgramSlotLabel(program) : std::string(soundName));
}

}  // namespace qrvn
