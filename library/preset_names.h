#pragma once
// Name rules shared by the library and the imports: display names, preset
// extensions, file-safe names and unique import names.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qrvn {

// The file name without folder and last extension ("Bass/Deep Bass.qvv" ->
// "Deep Bass"; ".qvv" stays ".qvv"), as UTF-8; "Init" when empty.
std::string PresetDisplayName(const std::filesystem::path& file);

// The last extension with its dot (none for ".hidden", "." and ".."), its
// ASCII letters lower-cased.
std::string LowerCaseExtension(const std::filesystem::path& path);

// Gives the path the extension ".qvv" (voice) or ".qvp" (Performance) unless
// it already has it in any letter case.
void EnsurePresetExtension(std::filesystem::path& path, bool voice);

// Control bytes and " * / : < > ? \ | become '_'; trailing spaces and dots,
// then leading spaces, are removed; the fallback when nothing is left.
std::string SanitizeFileName(std::string_view name, std::string_view fallback);

// The 104 values of a voice, compared byte for byte.
using UniqueNameVoice = std::array<int32_t, 104>;
struct UniqueNameRecord {
  bool hasVoice = false;
  UniqueNameVoice voice{};
};
// Name key (A-Z folded to a-z) -> the names handed out under it.
using UniqueNameRegistry = std::unordered_map<std::string, std::vector<UniqueNameRecord>>;

// The name itself for the first of a key, then "Name (2)", "Name (3)", ...;
// a voice equal to one already registered under the key gives the name
// unchanged with reused set, and registers nothing.
std::string MakeUniqueVoiceName(UniqueNameRegistry& registry, const std::string& name,
                                const UniqueNameVoice* voice, bool& reused);

}  // namespace qrvn
