#pragma once
// Whole-file readers and writers, JSON member accessors and the merge-save
// of settings files. None throws: each reports failure by its result and,
// where it has one, an error text naming the step and the path (the error
// texts are written only on failure).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

namespace qrvn {

// The largest file each kind of reader takes. The size is checked before a
// byte is read, so a huge (or sparse) file in a watched folder costs neither
// time nor memory.
// Voice, Performance and table documents, MIDI maps (the program writes them
// under 100 KiB).
inline constexpr uint64_t kMaxDocumentFileBytes = uint64_t{4} << 20;
// Preference files: preferences.json, window-state.json, the link-port file,
// factory-presets.json, settings.ini.
inline constexpr uint64_t kMaxSettingsFileBytes = uint64_t{1} << 20;
// SysEx files and Standard MIDI Files, which may carry whole collections.
inline constexpr uint64_t kMaxSysExFileBytes = uint64_t{32} << 20;

// "Failed to open file: ", "Failed to get file size: ", "File too large: " or
// "Failed to read file: " + path.
bool ReadFileBytes(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string& error,
                   uint64_t maxBytes = kMaxDocumentFileBytes);
// False also for a file larger than maxBytes.
bool ReadFileText(const std::filesystem::path& path, std::string& text, uint64_t maxBytes = kMaxDocumentFileBytes);
// Any JSON value nested at most kMaxJsonDepth levels; "Failed to open file: ",
// "File too large: " or "Failed to parse JSON: " + path.
bool ReadJsonFile(const std::filesystem::path& path, nlohmann::json& value, std::string& error,
                  uint64_t maxBytes = kMaxDocumentFileBytes);
// The file's value when it is a JSON object.
std::optional<nlohmann::json> ReadJsonObjectFile(const std::filesystem::path& path,
                                                 uint64_t maxBytes = kMaxDocumentFileBytes);

// A copy of value[key] when both are objects, else an empty object.
nlohmann::json JsonObjectMember(const nlohmann::json& value, std::string_view key);
// value[key] when value is an object and the member a string, else the default.
std::string JsonStringMember(const nlohmann::json& value, std::string_view key, std::string_view defaultText);

// Top-level merge: null members of the patch erase, others replace whole. A
// base that is not an object starts empty; a patch that is not an object
// changes nothing.
nlohmann::json MergeJsonPatch(nlohmann::json base, const nlohmann::json& patch);
// Reads the object at path (the default when something unreadable is there,
// empty when nothing is), merges the patch, hands the result back in merged
// and replaces the file atomically (one retry after 20 ms), all under the
// file's lock; edit, when given, changes the merged object before it is written.
bool MergeSaveJsonFile(const std::filesystem::path& path, const nlohmann::json& patch,
                       const nlohmann::json& defaultObject, nlohmann::json& merged, std::string& error,
                       const std::function<void(nlohmann::json&)>& edit = {});

// Indented by 2, keys sorted, UTF-8 unescaped, invalid UTF-8 replaced by
// U+FFFD, one final line feed.
std::string DumpJsonPretty(const nlohmann::json& value);
// Compact, invalid UTF-8 replaced by U+FFFD; for messages.
std::string DumpJsonCompact(const nlohmann::json& value);

// See platform::ReplaceFileAtomically.
bool ReplaceFileAtomically(const std::filesystem::path& target, std::string_view text, std::error_code& ec);
// The English text of an error code, "unknown error" when there is none.
std::string ErrorCodeText(const std::error_code& ec);

// Writers of whole files, creating missing folders. The content goes into a
// new file beside the target, which then replaces the target with one rename,
// so a failed write leaves the old file as it was. Errors:
// "Failed to create destination folder: " + folder, "Failed to open file for
// writing: " + path, "Failed to write file: " + path, each followed by the
// cause in parentheses (" (No space left on device)").
bool WriteBytesFile(const std::filesystem::path& path, const void* bytes, size_t count, std::string& error);
bool WriteBytesFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, std::string& error);
// DumpJsonPretty of the value.
bool WriteJsonFile(const std::filesystem::path& path, const nlohmann::json& value, std::string& error);
// WriteJsonFile for a file that must not exist yet: the finished file takes
// the name only while nothing is there, so two writers never replace each
// other's file. When the name was taken, false with nameTaken set.
bool WriteNewJsonFile(const std::filesystem::path& path, const nlohmann::json& value, std::string& error,
                      bool& nameTaken);
// Keeps the tags of the voice or Performance document it replaces, then
// WriteJsonFile. A link at path is written through to the file it leads to
// when that lies inside linkRoot (the library), else refused
// (ResolveWriteThroughLink): a save never puts a copy in a link's place.
bool WritePresetDocument(const std::filesystem::path& path, nlohmann::json document, std::string& error,
                         const std::filesystem::path& linkRoot = {});
// What a slot write left in place: the slot's write-protected files, which
// are never replaced or removed (file names). When the target itself is
// write-protected nothing is written and written stays false.
struct SlotWriteReport {
  bool written = false;
  std::vector<std::string> kept;
  // The files the slot's new file took the place of: the target when a file
  // was there, and the slot's other files removed (file names).
  std::vector<std::string> replaced;
};
// An imported document in a numbered slot ("I05 ", "PF12 "): writes
// folder / (fileStem + extension), keeping the old file's tags, and then
// deletes the folder's other regular files with exactly that extension whose
// names begin with slotPrefix, except write-protected ones (see
// SlotWriteReport). The stem begins with the prefix. A link in the target's
// name is written through to a file inside linkRoot (the library) and
// refused otherwise (ResolveWriteThroughLink); links are never removed.
bool WriteSlotDocument(const std::filesystem::path& folder, std::string_view slotPrefix, std::string_view fileStem,
                       std::string_view extension, nlohmann::json document, std::string& error,
                       SlotWriteReport* report = nullptr, const std::filesystem::path& linkRoot = {});
// The deletion step of WriteSlotDocument; keepName, links and write-protected
// files are spared (the latter named in kept); the files deleted are named in
// removed. The error of listing the folder, if any (files that cannot be
// deleted are left quietly).
std::error_code RemoveOtherSlotFiles(const std::filesystem::path& folder, std::string_view slotPrefix,
                                     std::string_view keepName, std::string_view extension,
                                     std::vector<std::string>* kept = nullptr,
                                     std::vector<std::string>* removed = nullptr);

}  // namespace qrvn
