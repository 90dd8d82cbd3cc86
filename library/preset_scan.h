#pragma once
// The list of preset files under one library folder: a breadth-first walk
// that follows links, never walks a folder twice and stops after 4096
// folders, with each file's size and modification time on request. It reads
// no file contents, never writes and never logs.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "library/library_root.h"

namespace qrvn {

inline constexpr int32_t kScanFolderLimit = 4096;

// One state of a file: its size and its modification time in ticks of
// FileTimeUnitText() (nanoseconds since 1970 here).
struct FileStamp {
  uint64_t size = 0;
  int64_t ticks = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct PresetScanEntry {
  std::filesystem::path path;  // the scanned folder joined with the names on the way
  std::string relativeName;    // "/"-joined, UTF-8 ("Bass/Deep Bass.qvv")
  FileStamp stamp;
  bool stampValid = false;
};

using VisitedFolderSet = std::unordered_set<std::string>;

std::vector<PresetScanEntry> ScanPresetFolder(const std::filesystem::path& folder,
                                              const std::vector<std::string>& extensions, bool stampsWanted);
std::vector<PresetScanEntry> ListVoiceFiles(const std::filesystem::path& voicesDir, bool stampsWanted);
// The ".qvp" files of the Performances folder, without the reserved folder of
// the built-in Performances ("- Initialize/", case-sensitive).
std::vector<PresetScanEntry> ListPerformanceFiles(const LibraryRoot& root, bool stampsWanted);

// Adds the folder's weakly canonical path (its own when that fails); true when new.
bool MarkFolderVisited(VisitedFolderSet& visited, const std::filesystem::path& folder);
// The lower-cased last extension of the name is one of the listed texts.
bool HasListedExtension(const std::filesystem::path& path, const std::vector<std::string>& extensions);
std::string JoinRelativeName(std::string_view prefix, const std::filesystem::path& name);

}  // namespace qrvn
