/*
 * Turns names into the forms the library works with: text to show, extensions to compare, file
 * names that can be written, and import names that stay apart. The functions keep no state of
 * their own; the numbering of import names lives in the registry that the caller passes to each
 * call. Case is folded by hand for A-Z only, so results do not depend on the locale.
 */
#include "library/preset_names.h"

#include <cstring>

#include "library/path_text.h"

namespace qrvn {

namespace fs = std::filesystem;

std::string PresetDisplayName(const fs::path& file) {
  // ':' is an ordinary character on Linux: there are no stream suffixes.
  const std::string name = DisplayNameText(file.filename().stem().native());
  return name.empty() ? "Init" : name;
}

std::string LowerCaseExtension(const fs::path& path) {
  std::string ext = path.extension().native();
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

void EnsurePresetExtension(fs::path& path, bool voice) {
  const std::string ext = LowerCaseExtension(path);
  const char* wanted = voice ? ".qvv" : ".qvp";
  if (ext != wanted) path.replace_extension(wanted);
}

std::string SanitizeFileName(std::string_view name, std::string_view fallback) {
  std::string out(name);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    // The unsigned value keeps UTF-8 bytes (0x80 and up) out of the control range, where a signed
    // char would fall.
    if (b < 0x20 || std::strchr("\"*/:<>?\\|", c) != nullptr) c = '_';
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  const size_t first = out.find_first_not_of(' ');
  out.erase(0, first == std::string::npos ? out.size() : first);
  if (out.empty()) return std::string(fallback);
  return out;
}

std::string MakeUniqueVoiceName(UniqueNameRegistry& registry, const std::string& name,
                                const UniqueNameVoice* voice, bool& reused) {
  std::string key = name;
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto& list = registry[key];
  reused = false;
  if (voice != nullptr) {
    for (const auto& r : list) {
      if (r.hasVoice && std::memcmp(r.voice.data(), voice->data(), sizeof(UniqueNameVoice)) == 0) {
        reused = true;
        return name;
      }
    }
  }
  UniqueNameRecord rec;
  rec.hasVoice = voice != nullptr;
  if (voice != nullptr) rec.voice = *voice;
  list.push_back(rec);
  if (list.size() == 1) return name;
  // The count includes the record just added, so a second, different "Pad" becomes "Pad (2)".
  return name + " (" + std::to_string(list.size()) + ")";
}

}  // namespace qrvn
