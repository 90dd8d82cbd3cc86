#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <cerrno>
#include <ctime>

#include "platform/clock.h"

namespace qrvn::platform {

namespace fs = std::filesystem;

namespace {
std::atomic<uint32_t> gTempCounter{0};

std::error_code Errno(int e) { return std::error_code(e, std::generic_category()); }

enum FilesError { kReadOnly = 1, kNotRegular = 2 };

class FilesErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "qrvn.files"; }
  std::string message(int code) const override {
    return code == kNotRegular ? "not a regular file" : "the file is read-only";
  }
};

const FilesErrorCategory& FilesCategory() {
  static const FilesErrorCategory category;
  return category;
}

// The permission bits of a regular file at target, -1 when there is none.
int RegularFileMode(const fs::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

bool WriteAll(int fd, std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

bool RenameReplace(const fs::path& from, const fs::path& to, std::error_code& ec) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    ec = Errno(errno);
    return false;
  }
  ec.clear();
  return true;
}

bool RenameNoReplace(const fs::path& from, const fs::path& to, std::error_code& ec) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    ec.clear();
    return true;
  }
  const int e = errno;
  if (e != EINVAL && e != ENOSYS) {
    ec = Errno(e);
    return false;
  }
  // The file system cannot rename without replacing: link() refuses an
  // existing name just the same (files only).
  if (::link(from.c_str(), to.c_str()) != 0) {
    ec = Errno(errno == EPERM ? e : errno);
    return false;
  }
  ::unlink(from.c_str());
  ec.clear();
  return true;
}

bool GetFileStamp(const fs::path& path, FileStamp& stamp) {
  stamp = FileStamp{};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  stamp.exists = true;
  stamp.isRegularFile = S_ISREG(st.st_mode);
  stamp.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.size = static_cast<uint64_t>(st.st_size);
  return true;
}

std::error_code WriteProtectedError() { return std::error_code(kReadOnly, FilesCategory()); }
std::error_code NotRegularFileError() { return std::error_code(kNotRegular, FilesCategory()); }

bool IsWriteProtected(const fs::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return false;
  if (::geteuid() == 0) return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  return ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

namespace {
// What lies at target may be replaced by a new regular file: nothing, or a
// regular file that is not write-protected. A folder, a device, a FIFO or a
// socket is refused: renaming over a device node (a user typing /dev/null
// as a file name) would put a file where the device was.
bool MayReplace(const fs::path& target, std::error_code& ec) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return true;
  if (S_ISDIR(st.st_mode)) {
    ec = Errno(EISDIR);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    ec = NotRegularFileError();
    return false;
  }
  if (IsWriteProtected(target)) {
    ec = WriteProtectedError();
    return false;
  }
  return true;
}
}  // namespace

namespace {
// A writer holds an advisory lock on its temporary file or folder from its
// creation to its end, so a leftover of a killed writer (no holder) is told
// from one still being written. False when the entry was taken meanwhile (a
// cleaner that found it unlocked in the instant before): the caller then
// tries another name.
bool HoldTemp(int fd, const fs::path& temp) {
  struct stat held {};
  struct stat there {};
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::lstat(temp.c_str(), &there) == 0 &&
         held.st_dev == there.st_dev && held.st_ino == there.st_ino;
}

// The real time this process started, near enough: a temporary entry last
// changed before it cannot belong to a write of this process.
int64_t Nanoseconds(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }
const int64_t gProcessStartNs = [] {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}();
}  // namespace

bool ReplaceFileAtomically(const fs::path& target, std::string_view text, std::error_code& ec) {
  if (!MayReplace(target, ec)) return false;
  const int keptMode = RegularFileMode(target);
  const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  RemoveStaleTempFilesOnce(parent);
  fs::path temp;
  bool created = false;
  int held = -1;  // the temporary folder, locked while it is in use
  for (int attempt = 0; attempt < 20 && !created; ++attempt) {
    const uint32_t n = gTempCounter.fetch_add(1, std::memory_order_relaxed);
    temp = parent / (".qrvn-tags-" + std::to_string(NowNs()) + "-" + std::to_string(n));
    if (::mkdir(temp.c_str(), 0700) == 0) {
      held = ::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      created = held >= 0 && HoldTemp(held, temp);
      if (held < 0) ::rmdir(temp.c_str());
      if (!created && held >= 0) ::close(held);
    } else if (errno != EEXIST) {
      ec = Errno(errno);
      return false;
    }
  }
  if (!created) {
    ec = Errno(EEXIST);
    return false;
  }
  ec.clear();
  const fs::path content = temp / "content";
  const int fd = ::open(content.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool written = fd >= 0 && (keptMode < 0 || ::fchmod(fd, static_cast<mode_t>(keptMode)) == 0) &&
                 WriteAll(fd, text) && ::fsync(fd) == 0;
  // The cause of a failed write (a full disk, a quota) is what the user needs to hear.
  int writeErrno = written ? 0 : errno;
  if (fd >= 0 && ::close(fd) != 0 && written) {
    written = false;
    writeErrno = errno;
  }
  if (!written) {
    ec = Errno(writeErrno != 0 ? writeErrno : EIO);
  } else {
    RenameReplace(content, target, ec);
  }
  std::error_code ignored;
  fs::remove_all(temp, ignored);
  ::close(held);
  return !ec;
}

bool WriteFileThroughTemp(const fs::path& target, std::string_view text, std::error_code& ec, TempWriteStep& step,
                          TempWriteMode mode) {
  return WriteFileThroughTemp(target, [text](int fd) { return WriteAll(fd, text); }, ec, step, mode);
}

bool WriteFileThroughTemp(const fs::path& target, const std::function<bool(int fd)>& write, std::error_code& ec,
                          TempWriteStep& step, TempWriteMode mode) {
  step = TempWriteStep::Open;
  const bool replacing = mode != TempWriteMode::NoReplace;
  if (replacing && !MayReplace(target, ec)) return false;
  struct stat st {};
  if (mode == TempWriteMode::NoReplace && ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    ec = Errno(EISDIR);
    return false;
  }
  const int keptMode = replacing ? RegularFileMode(target) : -1;
  const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  RemoveStaleTempFilesOnce(parent);
  // A long target name is shortened in the temporary name, which must stay
  // within the file system's name limit.
  const std::string stem = "." + target.filename().string().substr(0, 100) + ".qrvn-tmp-";
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 20 && fd < 0; ++attempt) {
    const uint32_t n = gTempCounter.fetch_add(1, std::memory_order_relaxed);
    temp = parent / (stem + std::to_string(NowNs()) + "-" + std::to_string(n));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
    if (fd >= 0 && !HoldTemp(fd, temp)) {
      ::close(fd);
      fd = -1;
      errno = EEXIST;
    }
  }
  if (fd < 0) {
    ec = Errno(errno);
    return false;
  }
  step = TempWriteStep::Write;
  errno = 0;
  bool ok = (keptMode < 0 || ::fchmod(fd, static_cast<mode_t>(keptMode)) == 0) && write(fd) && ::fsync(fd) == 0;
  if (!ok) ec = Errno(errno != 0 ? errno : EIO);
  // Closed only once the file has its name (the close lets go of the
  // temporary file's lock); it was synced, so nothing is left to report.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  if (ok && replacing) {
    // Not between another writer's read of the target and its write back.
    TargetFileLock lock;
    if (mode == TempWriteMode::Replace) lock.Lock(target);
    ok = RenameReplace(temp, target, ec);
  } else if (ok && !RenameNoReplace(temp, target, ec)) {
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  ec.clear();
  step = TempWriteStep::None;
  return true;
}

bool ExclusiveFileLock::Lock(const fs::path& path, int timeoutMs) {
  Unlock();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  return WaitForLock(fd, timeoutMs, nullptr);
}

namespace {
// What lies at path, for a message that asks the user to remove it.
std::string DescribeEntry(const fs::path& path, int openErrno) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "a file that cannot be opened (" + ErrorText(openErrno) + ")";
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (st.st_uid != ::geteuid()) return "a file of another user";
  return "a file that cannot be opened (" + ErrorText(openErrno) + ")";
}
}  // namespace

bool ExclusiveFileLock::LockPrivateFile(const fs::path& path, int timeoutMs, const std::atomic<bool>* cancel,
                                        std::string* unusable) {
  Unlock();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  const int openErrno = errno;
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)) {
    if (unusable != nullptr) *unusable = DescribeEntry(path, fd < 0 ? openErrno : EPERM);
    if (fd >= 0) ::close(fd);
    return false;
  }
  return WaitForLock(fd, timeoutMs, cancel);
}

bool ExclusiveFileLock::WaitForLock(int fd, int timeoutMs, const std::atomic<bool>* cancel) {
  // Measured against the clock: each sleep may run over, and counting them
  // made a 20 s wait last 21 s.
  constexpr int kPollMs = 10;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      mFd = fd;
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if ((errno != EWOULDBLOCK && errno != EINTR) || now >= deadline) break;
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) break;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(kPollMs),
                                                                               deadline - now));
  }
  ::close(fd);
  return false;
}

void ExclusiveFileLock::Unlock() {
  if (mFd < 0) return;
  ::close(mFd);  // releases the lock
  mFd = -1;
}

bool TargetFileLock::Lock(const fs::path& path, int timeoutMs) {
  Unlock();
  const auto start = std::chrono::steady_clock::now();
  const auto timedOut = [&] { return std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeoutMs); };
  for (;;) {
    // Non-blocking open: a FIFO put there meanwhile must not hang the writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat locked {};
    if (::fstat(fd, &locked) != 0 || !S_ISREG(locked.st_mode)) {
      ::close(fd);
      return false;
    }
    bool held = false;
    while (!(held = ::flock(fd, LOCK_EX | LOCK_NB) == 0)) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || timedOut()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!held) {
      ::close(fd);
      return false;
    }
    // The holder may have replaced the file: then the new one is the file to lock.
    struct stat now {};
    if (::stat(path.c_str(), &now) == 0 && now.st_dev == locked.st_dev && now.st_ino == locked.st_ino) {
      mFd = fd;
      return true;
    }
    ::close(fd);
    if (timedOut()) return false;
  }
}

void TargetFileLock::Unlock() {
  if (mFd < 0) return;
  ::close(mFd);  // releases the lock
  mFd = -1;
}

bool IsOwnTempName(std::string_view name) {
  if (name.starts_with(".qrvn-tags-")) return true;
  return name.size() > 1 && name[0] == '.' && name.find(".qrvn-tmp-", 1) != std::string_view::npos;
}

bool RemoveStaleTemp(const fs::path& entry, int64_t maxAgeSeconds) {
  if (!IsOwnTempName(entry.filename().native())) return false;
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  // Last changed before this process started (a writer killed in an earlier
  // run), or long ago (a writer of an older release, which holds no lock).
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec - st.st_mtim.tv_sec <= maxAgeSeconds && Nanoseconds(st.st_mtim) >= gProcessStartNs) return false;
  // A writer at work holds its entry's lock: that one is never taken away.
  const int fd = ::open(entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened {};
  bool removed = false;
  if (::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    std::error_code ec;
    removed = S_ISDIR(st.st_mode) ? fs::remove_all(entry, ec) > 0 && !ec : ::unlink(entry.c_str()) == 0;
  }
  ::close(fd);
  return removed;
}

int RemoveStaleTempFiles(const fs::path& folder, int64_t maxAgeSeconds) {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (RemoveStaleTemp(it->path(), maxAgeSeconds)) ++removed;
  }
  return removed;
}

void RemoveStaleTempFilesOnce(const fs::path& folder) {
  static std::mutex mutex;
  static std::set<std::string> cleaned;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!cleaned.insert(folder.lexically_normal().native()).second) return;
  }
  RemoveStaleTempFiles(folder);
}

std::string ErrorText(int errnum) {
  const char* text = ::strerrordesc_np(errnum);
  if (text == nullptr || text[0] == '\0') return "unknown error";
  return text;
}

std::string ErrorCodeText(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return ErrorText(ec.value());
  }
  std::string text = ec.message();
  return text.empty() ? "unknown error" : text;
}

}  // namespace qrvn::platform
