#include "library/preset_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <system_error>

#include "library/path_text.h"
#include "library/preset_names.h"

namespace qrvn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReservedPerformanceFolder = "- Initialize/";

std::string FolderKey(const fs::path& folder) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(folder, ec);
  return PathToUtf8String(ec ? folder : canonical);
}

struct FolderRecord {
  fs::path path;
  std::string prefix;
};

// Owns an open directory stream.
struct DirCloser {
  void operator()(DIR* dir) const {
    if (dir != nullptr) ::closedir(dir);
  }
};

}  // namespace

bool HasListedExtension(const fs::path& path, const std::vector<std::string>& extensions) {
  const std::string ext = LowerCaseExtension(path);
  if (ext.empty()) return false;
  return std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

std::string JoinRelativeName(std::string_view prefix, const fs::path& name) {
  const std::string text = PathToUtf8String(name);
  if (prefix.empty()) return text;
  std::string joined(prefix);
  joined += '/';
  joined += text;
  return joined;
}

bool MarkFolderVisited(VisitedFolderSet& visited, const fs::path& folder) {
  return visited.insert(FolderKey(folder)).second;
}

std::vector<PresetScanEntry> ScanPresetFolder(const fs::path& folder, const std::vector<std::string>& extensions,
                                              bool stampsWanted) {
  std::vector<PresetScanEntry> result;
  VisitedFolderSet visited;
  std::deque<FolderRecord> queue;
  MarkFolderVisited(visited, folder);
  queue.push_back({folder, {}});
  int32_t taken = 0;
  while (!queue.empty() && taken < kScanFolderLimit) {
    const FolderRecord record = std::move(queue.front());
    queue.pop_front();
    ++taken;
    // One stat per entry through the open folder gives the kind (links
    // followed) and the stamp together.
    std::unique_ptr<DIR, DirCloser> dir(::opendir(record.path.c_str()));
    if (!dir) continue;
    const int dirFd = ::dirfd(dir.get());
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) break;  // the end, or an error that ends this folder
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::fstatat(dirFd, entry->d_name, &st, 0) != 0) continue;
      const fs::path entryPath = record.path / entry->d_name;
      if (S_ISDIR(st.st_mode)) {
        if (MarkFolderVisited(visited, entryPath)) {
          queue.push_back({entryPath, JoinRelativeName(record.prefix, fs::path(entry->d_name))});
        }
      } else if (S_ISREG(st.st_mode) && HasListedExtension(fs::path(entry->d_name), extensions)) {
        PresetScanEntry found;
        found.path = entryPath;
        found.relativeName = JoinRelativeName(record.prefix, fs::path(entry->d_name));
        if (stampsWanted) {
          found.stamp.size = static_cast<uint64_t>(st.st_size);
          found.stamp.ticks = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
          found.stampValid = true;
        }
        result.push_back(std::move(found));
      }
    }
  }
  return result;
}

std::vector<PresetScanEntry> ListVoiceFiles(const fs::path& voicesDir, bool stampsWanted) {
  return ScanPresetFolder(voicesDir, {".qvv"}, stampsWanted);
}

std::vector<PresetScanEntry> ListPerformanceFiles(const LibraryRoot& root, bool stampsWanted) {
  std::vector<PresetScanEntry> entries = ScanPresetFolder(root.performancesDir, {".qvp"}, stampsWanted);
  std::erase_if(entries, [](const PresetScanEntry& e) {
    return std::string_view(e.relativeName).starts_with(kReservedPerformanceFolder);
  });
  return entries;
}

}  // namespace qrvn
