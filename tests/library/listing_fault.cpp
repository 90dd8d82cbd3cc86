/*
 * Defines a readdir that this program's directory listings reach before the C library's, and
 * forwards to the real one. The scoped objects fill the globals under gMutex and raise an atomic
 * flag last; readdir tests the flag without the lock first, so unarmed calls stay cheap, and again
 * under it. That state exists once per process, so two objects of one type must not overlap: the
 * second would replace the folder and counts of the first.
 */
#include "listing_fault.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

using ReaddirFn = dirent* (*)(DIR*);

std::atomic<bool> gArmed{false};
std::mutex gMutex;
std::string gFolder;     // canonical path of the failing folder
int gAfter = 0;
int gGiven = 0;  // entries of the folder given so far
int gFailures = 0;
std::atomic<bool> gBlanking{false};
std::string gBlankRoot;  // canonical path of the tree whose entry types are hidden
int gBlanked = 0;

ReaddirFn RealReaddir() {
  // RTLD_NEXT finds the definition after this one in load order; calling readdir by name would
  // recurse into the function below.
  static const auto real = reinterpret_cast<ReaddirFn>(::dlsym(RTLD_NEXT, "readdir"));
  return real;
}

std::string FolderOf(DIR* dir) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", ::dirfd(dir));
  char target[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length. The link
  // gives a resolved absolute path, which is why the constructors store canonical paths.
  const ssize_t n = ::readlink(link, target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

bool IsFaultFolder(DIR* dir) { return FolderOf(dir) == gFolder; }

bool IsInBlankTree(DIR* dir) {
  const std::string folder = FolderOf(dir);
  // The slash test keeps siblings out: with root "/h/Voice", "/h/Voice/a" matches and "/h/Voices"
  // does not.
  return folder == gBlankRoot || (folder.size() > gBlankRoot.size() && folder.starts_with(gBlankRoot) &&
                                  folder[gBlankRoot.size()] == '/');
}

}  // namespace

extern "C" dirent* readdir(DIR* dir) {
  if (gArmed.load()) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gArmed.load() && IsFaultFolder(dir)) {
      // Tested before reading on: with gAfter 2, two real entries are given and the next call
      // fails, even if the folder has no more.
      if (gGiven == gAfter) {
        // This listing fails; later ones of the folder go through.
        gArmed.store(false);
        ++gFailures;
        // readdir returns null at the normal end too; only errno tells the caller that this is an
        // error.
        errno = EIO;
        return nullptr;
      }
      dirent* entry = RealReaddir()(dir);
      if (entry != nullptr && std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        ++gGiven;
      }
      return entry;
    }
  }
  dirent* entry = RealReaddir()(dir);
  if (entry != nullptr && gBlanking.load()) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gBlanking.load() && IsInBlankTree(dir)) {
      entry->d_type = DT_UNKNOWN;
      ++gBlanked;
    }
  }
  return entry;
}

namespace qrvn::testing {

ScopedListingFault::ScopedListingFault(const std::filesystem::path& folder, int after) {
  std::lock_guard<std::mutex> lock(gMutex);
  gFolder = std::filesystem::canonical(folder).string();
  gAfter = after;
  gGiven = 0;
  gFailures = 0;
  gArmed.store(true);
}

ScopedListingFault::~ScopedListingFault() {
  std::lock_guard<std::mutex> lock(gMutex);
  gArmed.store(false);
}

int ScopedListingFault::Failures() const {
  std::lock_guard<std::mutex> lock(gMutex);
  return gFailures;
}

ScopedUnknownEntryTypes::ScopedUnknownEntryTypes(const std::filesystem::path& root) {
  std::lock_guard<std::mutex> lock(gMutex);
  gBlankRoot = std::filesystem::canonical(root).string();
  gBlanked = 0;
  gBlanking.store(true);
}

ScopedUnknownEntryTypes::~ScopedUnknownEntryTypes() {
  std::lock_guard<std::mutex> lock(gMutex);
  gBlanking.store(false);
}

int ScopedUnknownEntryTypes::Blanked() const {
  std::lock_guard<std::mutex> lock(gMutex);
  return gBlanked;
}

}  // namespace qrvn::testing
