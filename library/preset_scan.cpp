#include "library/preset_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <system_error>

#include "library/library_paths.h"
#include "library/path_text.h"
#include "platform/files.h"
#include "platform/logger.h"

namespace qrvn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReservedPerformanceFolder = "- Initialize/";

// The visited-set key of a folder, and whether it is the folder's canonical
// path (then the keys of its plain subfolders follow from it without asking
// the file system again).
std::string FolderKey(const fs::path& folder, bool& canonical) {
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(folder, ec);
  canonical = !ec;
  return PathToUtf8String(ec ? folder : resolved);
}

void AppendUtf8Name(std::string& out, std::string_view name) { out += EscapeNameBytes(name); }

// The rule of the path's extension on a bare file name: the last "." and what
// follows, none when the only dot starts the name.
bool HasListedNameExtension(std::string_view fileName, const std::vector<std::string>& extensions) {
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || fileName == "..") return false;
  const std::string_view ext = fileName.substr(dot);
  return std::any_of(extensions.begin(), extensions.end(), [ext](const std::string& wanted) {
    return wanted.size() == ext.size() && std::equal(ext.begin(), ext.end(), wanted.begin(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
  });
}

std::string JoinUtf8Name(std::string_view prefix, std::string_view name) {
  std::string joined;
  joined.reserve(prefix.size() + 1 + name.size());
  if (!prefix.empty()) {
    joined += prefix;
    joined += '/';
  }
  AppendUtf8Name(joined, name);
  return joined;
}

// A name the actions would load as this entry: no "\" (which they read as
// a separator), and a relative path their rules accept. A name that is not
// UTF-8 is listed by its text (EscapeNameBytes), which leads back to it.
bool IsLoadableName(std::string_view prefix, std::string_view name) {
  if (name.find('\\') != std::string_view::npos) return false;
  return !prefix.empty() || IsAcceptedRelativeText(EscapeNameBytes(name));
}

// key lies strictly below the folder whose canonical path is root.
bool IsBelow(std::string_view key, std::string_view root) {
  if (root == "/") return key.size() > 1 && key.front() == '/';
  return key.size() > root.size() + 1 && key.starts_with(root) && key[root.size()] == '/';
}

// Entries left out of one scan, reported in one log line.
class LeftOut {
 public:
  void Add(const std::string& path, const char* why) {
    if (mCount++ == 0) {
      mFirst = ReplaceInvalidUtf8(path);
      mWhy = why;
    }
  }
  void Log(const fs::path& folder) const {
    if (mCount == 0) return;
    Logger::Instance().Log("PresetLibrary scan: left out %d entries that cannot be loaded under %s (first: %s: %s)",
                           mCount, PathToUtf8(folder).c_str(), mFirst.c_str(), mWhy);
  }

 private:
  int mCount = 0;
  std::string mFirst;
  const char* mWhy = "";
};

struct FolderRecord {
  fs::path path;
  std::string prefix;
  std::string key;  // the canonical path as UTF-8; empty when it is not known
};

// Owns an open directory stream.
struct DirCloser {
  void operator()(DIR* dir) const {
    if (dir != nullptr) ::closedir(dir);
  }
};

FileStamp StampOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

bool HasListedExtension(const fs::path& path, const std::vector<std::string>& extensions) {
  return HasListedNameExtension(path.filename().native(), extensions);
}

std::string JoinRelativeName(std::string_view prefix, const fs::path& name) {
  return JoinUtf8Name(prefix, name.native());
}

bool MarkFolderVisited(VisitedFolderSet& visited, const fs::path& folder) {
  bool canonical = false;
  return visited.insert(FolderKey(folder, canonical)).second;
}

std::vector<PresetScanEntry> ScanPresetFolder(const fs::path& folder, const std::vector<std::string>& extensions,
                                              bool stampsWanted) {
  std::vector<PresetScanEntry> result;
  VisitedFolderSet visited;
  std::deque<FolderRecord> queue;
  {
    bool canonical = false;
    std::string key = FolderKey(folder, canonical);
    visited.insert(key);
    queue.push_back({folder, {}, canonical ? std::move(key) : std::string()});
  }
  // Reused for every entry: the full path is built here and moved into the
  // path object once, so a file costs no more allocations than its results.
  std::string fullPath;
  std::string childKey;
  LeftOut leftOut;
  const std::string rootKey = queue.front().key;
  int32_t taken = 0;
  while (!queue.empty() && taken < kScanFolderLimit) {
    const FolderRecord record = std::move(queue.front());
    queue.pop_front();
    ++taken;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(record.path.c_str()));
    if (!dir) continue;
    const int dirFd = ::dirfd(dir.get());
    const std::string& base = record.path.native();
    const bool baseNeedsSeparator = !base.empty() && base.back() != '/';
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) break;  // the end, or an error that ends this folder
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // A temporary file of ours that a killed writer left is removed once
      // it is old enough; a fresh one belongs to a write still running.
      if (name[0] == '.' && platform::IsOwnTempName(name)) {
        fullPath.assign(base);
        if (baseNeedsSeparator) fullPath += '/';
        fullPath += name;
        platform::RemoveStaleTemp(fs::path(fullPath));
        continue;
      }
      // The listing's type settles folders and plain files; links and file
      // systems that give no type need one status call, following links.
      bool isFolder = false;
      bool isFile = false;
      bool haveStat = false;
      bool isLink = entry->d_type == DT_LNK;
      struct stat st {};
      switch (entry->d_type) {
        case DT_DIR:
          isFolder = true;
          break;
        case DT_REG:
          isFile = true;
          break;
        case DT_UNKNOWN:
          if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
          isLink = S_ISLNK(st.st_mode);
          [[fallthrough]];
        case DT_LNK:
          if ((isLink || entry->d_type != DT_UNKNOWN) && ::fstatat(dirFd, entry->d_name, &st, 0) != 0) continue;
          haveStat = true;
          isFolder = S_ISDIR(st.st_mode);
          isFile = S_ISREG(st.st_mode);
          break;
        default:
          continue;
      }
      if (isFile && !HasListedNameExtension(name, extensions)) continue;
      if (!isFolder && !isFile) continue;
      fullPath.assign(base);
      if (baseNeedsSeparator) fullPath += '/';
      fullPath += name;
      // What is listed must load: a name the actions refuse or would read as
      // another path, and a link that leads out of the scanned folder, are
      // left out (the actions refuse links out of the library).
      if (!IsLoadableName(record.prefix, name)) {
        leftOut.Add(fullPath, "not a name the library can load");
        continue;
      }
      if (isLink) {
        bool linkCanonical = false;
        childKey = FolderKey(fs::path(fullPath), linkCanonical);
        if (rootKey.empty() || !linkCanonical || !IsBelow(childKey, rootKey)) {
          leftOut.Add(fullPath, "a link that leads out of the library");
          continue;
        }
      }
      if (isFolder) {
        // A plain subfolder of a folder whose canonical path is known has
        // that path plus its own name; a link needs the file system's answer.
        bool childCanonical = isLink;  // a link's key was taken above
        if (!haveStat && !record.key.empty()) {
          childKey.assign(record.key);
          if (childKey.back() != '/') childKey += '/';
          AppendUtf8Name(childKey, name);
          childCanonical = true;
        } else if (!isLink) {
          childKey = FolderKey(fs::path(fullPath), childCanonical);
        }
        if (visited.find(childKey) != visited.end()) continue;
        visited.insert(childKey);
        queue.push_back({fs::path(fullPath), JoinUtf8Name(record.prefix, name),
                         childCanonical ? childKey : std::string()});
        continue;
      }
      PresetScanEntry& found = result.emplace_back();
      found.path = fs::path(fullPath);
      found.relativeName = JoinUtf8Name(record.prefix, name);
      if (stampsWanted) {
        if (!haveStat) haveStat = ::fstatat(dirFd, entry->d_name, &st, 0) == 0;
        if (haveStat) {
          found.stamp = StampOf(st);
          found.stampValid = true;
        }
      }
    }
  }
  leftOut.Log(folder);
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
