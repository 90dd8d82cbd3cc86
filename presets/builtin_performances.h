#pragma once
// The five Init Performances carried in the program. They load like files,
// are listed after the library's own files and are never written to disk.

#include <optional>
#include <span>
#include <string_view>

namespace qrvn {

struct BuiltinPerformanceEntry {
  std::string_view name;      // "- Initialize/Init ....qvp"
  std::string_view document;  // a complete Performance document, compact JSON
};

inline constexpr std::string_view kBuiltinInitFolder = "- Initialize";
inline constexpr std::string_view kBuiltinInitSingleName = "- Initialize/Init SINGLE.qvp";

// DUAL, MONO8, POLY4, SINGLE, SPLIT, in that order.
std::span<const BuiltinPerformanceEntry> BuiltinInitPerformances();

// The entry of a table name; "builtin:init" and "- Initialize/Init.qvp" name
// Init SINGLE. Case matters.
std::optional<BuiltinPerformanceEntry> FindBuiltinPerformance(std::string_view name);

}  // namespace qrvn
