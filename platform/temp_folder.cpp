/*
 * Works out the folders for the program's fixed-name files and opens such files only when they
 * prove to be the user's own. The path builders allocate strings, so a crash handler needs their
 * results beforehand.
 */
#include "platform/temp_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/folders.h"

namespace qrvn::platform {

std::string TempFolder() {
  std::string folder = "/tmp";
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] == '/') {
      folder = value;
      break;
    }
  }
  // An accepted value begins with a slash, so folder is never empty here and back() is valid.
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string PrivateTempFolder() {
  return TempFolder() + "quorvane-" + std::to_string(static_cast<unsigned long>(::geteuid())) + "/";
}

std::string PrivateHomeFolder(const char* name) {
  std::error_code ec;
  const std::filesystem::path parent = LocalDataFolder() / "quorvane";
  // The error is not checked: without the parent, mkdir in MakePrivateFolder fails and the result
  // is empty.
  std::filesystem::create_directories(parent, ec);
  const std::filesystem::path own = parent / name;
  if (!MakePrivateFolder(own.c_str())) return {};
  return own.string() + "/";
}

bool MakePrivateFolder(const char* folder) noexcept {
  if (::mkdir(folder, 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(folder, &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool IsOwnRegularFile(const char* path) noexcept {
  struct stat st {};
  return ::lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

int OpenPrivateFile(const char* path, PrivateOpen how) noexcept {
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  if (how == PrivateOpen::kExclusive) {
    // Only our own earlier file is removed; anything planted stays and makes
    // the exclusive open fail.
    if (IsOwnRegularFile(path)) ::unlink(path);
    flags |= O_EXCL;
  }
  if (how == PrivateOpen::kAppend) flags |= O_APPEND;
  const int fd = ::open(path, flags, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  // The descriptor is checked, not the path, so a name swapped after the open cannot mislead the
  // test.
  const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
  const int fl = ours ? ::fcntl(fd, F_GETFL) : -1;
  // The mode given to open counts only for new files, so fchmod brings a reused one to 0600.
  // Emptying comes last, because O_TRUNC at the open would wipe a file before its owner is known.
  if (!ours || fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0 || ::fchmod(fd, 0600) != 0 ||
      (how == PrivateOpen::kTruncate && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace qrvn::platform
