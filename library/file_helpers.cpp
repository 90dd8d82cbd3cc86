#include "library/file_helpers.h"

#include <fstream>
#include <iterator>

#include "library/library_paths.h"
#include "library/path_text.h"
#include "library/preset_tags.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/json_text.h"

namespace qrvn {

namespace fs = std::filesystem;

namespace {
enum class ReadFailure { None, Open, Size, TooLarge, Read };

// Reads a whole regular file of at most maxBytes into out (a byte vector or a
// string). Only regular files: opening a FIFO or a device would block or never
// end. The size is checked before reading, and the read stops at the limit in
// case the file grows meanwhile.
template <typename Buffer>
ReadFailure ReadBounded(const fs::path& path, Buffer& out, uint64_t maxBytes) {
  // The stream library throws for some read errors (a folder opened as a
  // file); those count as read failures.
  try {
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(path, ec))) return ReadFailure::Open;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in.is_open()) return ReadFailure::Open;
    const std::streamoff size = in.tellg();
    if (size < 0) return ReadFailure::Size;
    if (static_cast<uint64_t>(size) > maxBytes) return ReadFailure::TooLarge;
    in.seekg(0);
    out.assign(static_cast<size_t>(size), 0);
    if (size > 0) in.read(reinterpret_cast<char*>(out.data()), size);
    if (!in) return ReadFailure::Read;
    if (in.peek() != std::ifstream::traits_type::eof()) return ReadFailure::TooLarge;  // grew while being read
    return ReadFailure::None;
  } catch (...) {
  }
  return ReadFailure::Read;
}

const char* FailureText(ReadFailure failure) {
  switch (failure) {
    case ReadFailure::Open: return "Failed to open file: ";
    case ReadFailure::Size: return "Failed to get file size: ";
    case ReadFailure::TooLarge: return "File too large: ";
    default: return "Failed to read file: ";
  }
}
}  // namespace

bool ReadFileBytes(const fs::path& path, std::vector<uint8_t>& bytes, std::string& error, uint64_t maxBytes) {
  const ReadFailure failure = ReadBounded(path, bytes, maxBytes);
  if (failure == ReadFailure::None) return true;
  error = FailureText(failure) + PathToUtf8(path);
  return false;
}

bool ReadFileText(const fs::path& path, std::string& text, uint64_t maxBytes) {
  return ReadBounded(path, text, maxBytes) == ReadFailure::None;
}

bool ReadJsonFile(const fs::path& path, nlohmann::json& value, std::string& error, uint64_t maxBytes) {
  std::string text;
  const ReadFailure failure = ReadBounded(path, text, maxBytes);
  if (failure != ReadFailure::None) {
    error = (failure == ReadFailure::TooLarge ? "File too large: " : "Failed to open file: ") + PathToUtf8(path);
    return false;
  }
  nlohmann::json parsed = ParseJsonText(text);
  if (parsed.is_discarded()) {
    error = "Failed to parse JSON: " + PathToUtf8(path);
    return false;
  }
  value = std::move(parsed);
  return true;
}

std::optional<nlohmann::json> ReadJsonObjectFile(const fs::path& path, uint64_t maxBytes) {
  std::string text;
  if (!ReadFileText(path, text, maxBytes)) return std::nullopt;
  nlohmann::json parsed = ParseJsonText(text);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

nlohmann::json JsonObjectMember(const nlohmann::json& value, std::string_view key) {
  if (value.is_object()) {
    const auto it = value.find(key);
    if (it != value.end() && it->is_object()) return *it;
  }
  return nlohmann::json::object();
}

std::string JsonStringMember(const nlohmann::json& value, std::string_view key, std::string_view defaultText) {
  if (value.is_object()) {
    const auto it = value.find(key);
    if (it != value.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(defaultText);
}

nlohmann::json MergeJsonPatch(nlohmann::json base, const nlohmann::json& patch) {
  if (!base.is_object()) base = nlohmann::json::object();
  if (!patch.is_object()) return base;
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    if (it.value().is_null()) {
      base.erase(it.key());
    } else {
      base[it.key()] = it.value();
    }
  }
  return base;
}

bool MergeSaveJsonFile(const fs::path& path, const nlohmann::json& patch, const nlohmann::json& defaultObject,
                       nlohmann::json& merged, std::string& error, const std::function<void(nlohmann::json&)>& edit) {
  // Read, merged and written back under the file's lock, so what another
  // program merged in meanwhile is never overwritten with an older object.
  platform::TargetFileLock lock;
  lock.Lock(path);
  std::error_code ec;
  nlohmann::json base = nlohmann::json::object();
  if (fs::exists(fs::status(path, ec))) {
    auto existing = ReadJsonObjectFile(path, kMaxSettingsFileBytes);
    base = existing ? std::move(*existing) : defaultObject;
  }
  merged = MergeJsonPatch(std::move(base), patch);
  if (edit) edit(merged);

  const fs::path parent = path.parent_path();
  ec.clear();
  if (parent.empty() || (fs::create_directories(parent, ec), ec)) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    error = "Failed to create folder: " + PathToUtf8String(parent) + " (" + ErrorCodeText(ec) + ")";
    return false;
  }
  const std::string text = DumpJsonPretty(merged);
  if (ReplaceFileAtomically(path, text, ec)) return true;
  platform::SleepMs(20);
  if (ReplaceFileAtomically(path, text, ec)) return true;
  error = "Failed to write file: " + PathToUtf8String(path) + " (" + ErrorCodeText(ec) + ")";
  return false;
}

std::string DumpJsonPretty(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string DumpJsonCompact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool ReplaceFileAtomically(const fs::path& target, std::string_view text, std::error_code& ec) {
  return platform::ReplaceFileAtomically(target, text, ec);
}

std::string ErrorCodeText(const std::error_code& ec) { return platform::ErrorCodeText(ec); }

namespace {
bool PrepareFolder(const fs::path& path, std::string& error) {
  const fs::path parent = path.parent_path();
  std::error_code ec;
  if (parent.empty()) {
    error = "Failed to create destination folder: ";
    return false;
  }
  fs::create_directories(parent, ec);
  if (ec) {
    error = "Failed to create destination folder: " + PathToUtf8(parent) + " (" + ErrorCodeText(ec) + ")";
    return false;
  }
  return true;
}

bool WriteWhole(const fs::path& path, const char* data, size_t size, std::string& error,
                platform::TempWriteMode mode = platform::TempWriteMode::Replace, bool* nameTaken = nullptr) {
  if (!PrepareFolder(path, error)) return false;
  // A new file beside the target and one rename: a write that fails half-way
  // leaves the old file whole.
  std::error_code ec;
  platform::TempWriteStep step = platform::TempWriteStep::None;
  if (platform::WriteFileThroughTemp(path, std::string_view(data == nullptr ? "" : data, size), ec, step, mode)) {
    return true;
  }
  if (nameTaken != nullptr) *nameTaken = ec == std::errc::file_exists;
  // The cause (a full disk, a quota, a read-only file) is what the user can act on.
  error = (step == platform::TempWriteStep::Open ? "Failed to open file for writing: " : "Failed to write file: ") +
          PathToUtf8(path) + " (" + ErrorCodeText(ec) + ")";
  return false;
}
}  // namespace

bool WriteBytesFile(const fs::path& path, const void* bytes, size_t count, std::string& error) {
  if (count > 0 && bytes == nullptr) count = 0;
  return WriteWhole(path, static_cast<const char*>(bytes), count, error);
}

bool WriteBytesFile(const fs::path& path, const std::vector<uint8_t>& bytes, std::string& error) {
  return WriteBytesFile(path, bytes.data(), bytes.size(), error);
}

bool WriteJsonFile(const fs::path& path, const nlohmann::json& value, std::string& error) {
  const std::string text = DumpJsonPretty(value);
  return WriteWhole(path, text.data(), text.size(), error);
}

bool WriteNewJsonFile(const fs::path& path, const nlohmann::json& value, std::string& error, bool& nameTaken) {
  nameTaken = false;
  const std::string text = DumpJsonPretty(value);
  return WriteWhole(path, text.data(), text.size(), error, platform::TempWriteMode::NoReplace, &nameTaken);
}

namespace {
// Keeps the tags of the file at target and writes the document there, both
// under the target's lock: a tag edit of another program lands either
// before the tags are read (and is kept) or after the new file is in place.
bool WriteKeepingTags(const fs::path& target, nlohmann::json& document, std::string& error) {
  platform::TargetFileLock lock;
  const bool held = lock.Lock(target);
  KeepExistingTagsOnSave(document, target);
  const std::string text = DumpJsonPretty(document);
  return WriteWhole(target, text.data(), text.size(), error,
                    held ? platform::TempWriteMode::ReplaceLocked : platform::TempWriteMode::Replace);
}
}  // namespace

bool WritePresetDocument(const fs::path& path, nlohmann::json document, std::string& error,
                         const fs::path& linkRoot) {
  fs::path file;
  if (!ResolveWriteThroughLink(path, linkRoot, file, error)) return false;
  return WriteKeepingTags(file, document, error);
}

std::error_code RemoveOtherSlotFiles(const fs::path& folder, std::string_view slotPrefix, std::string_view keepName,
                                     std::string_view extension, std::vector<std::string>* kept,
                                     std::vector<std::string>* removed) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return ec;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entryEc;
    // Only files of our own: a link is the user's and is never removed.
    if (!it->is_regular_file(entryEc) || it->is_symlink(entryEc)) continue;
    const std::string name = PathToUtf8(it->path().filename());
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || std::string_view(name).substr(dot) != extension) continue;
    if (name == keepName || name.compare(0, slotPrefix.size(), slotPrefix) != 0) continue;
    // The user protected this file: an import never takes it away.
    if (platform::IsWriteProtected(it->path())) {
      if (kept != nullptr) kept->push_back(name);
      continue;
    }
    // A file that cannot go is left; the new one is already written.
    if (fs::remove(it->path(), entryEc) && removed != nullptr) removed->push_back(name);
  }
  return ec;
}

bool WriteSlotDocument(const fs::path& folder, std::string_view slotPrefix, std::string_view fileStem,
                       std::string_view extension, nlohmann::json document, std::string& error,
                       SlotWriteReport* report, const fs::path& linkRoot) {
  const std::string fileName = std::string(fileStem) + std::string(extension);
  // The name stays one entry of the folder, whatever an imported name held.
  const fs::path name = Utf8ToPath(fileName);
  const fs::path target = folder / name;
  if (name.empty() || name.has_parent_path() || name == "." || name == "..") {
    error = "Failed to open file for writing: " + PathToUtf8(target);
    return false;
  }
  // A link in the slot's name is written through to the file it leads to.
  fs::path file;
  if (!ResolveWriteThroughLink(target, linkRoot, file, error)) return false;
  // A write-protected file in the slot's own name keeps the slot: nothing
  // of it is replaced or removed.
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(file, ec)) && platform::IsWriteProtected(file)) {
    if (report != nullptr) report->kept.push_back(fileName);
    return true;
  }
  // The new file first: the slot's older files go only once it is safely written.
  const bool replacing = fs::is_regular_file(fs::status(file, ec));
  if (!WriteKeepingTags(file, document, error)) return false;
  if (report != nullptr) {
    report->written = true;
    if (replacing) report->replaced.push_back(fileName);
  }
  RemoveOtherSlotFiles(folder, slotPrefix, fileName, extension, report != nullptr ? &report->kept : nullptr,
                       report != nullptr ? &report->replaced : nullptr);
  return true;
}

}  // namespace qrvn
