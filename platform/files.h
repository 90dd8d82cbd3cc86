#pragma once
// File-system operations the program needs beyond std::filesystem: renames
// that replace or refuse to replace, the atomic replacement of a file's
// content, file stamps and English error texts. Nothing here throws.
#include <cstdint>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace qrvn::platform {

// Moves from onto to, replacing a file there (one rename on one volume).
bool RenameReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);
// Moves from to to only when nothing exists at to (renameat2 with
// RENAME_NOREPLACE; on file systems without it, a hard link and unlink for
// files). ec is "file exists" when to is taken.
bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// Modification time and size of what lies at a path (links followed).
struct FileStamp {
  bool exists = false;
  bool isRegularFile = false;
  int64_t mtimeNs = 0;  // nanoseconds since the epoch
  uint64_t size = 0;
};
// False (exists false) when nothing is there or it cannot be examined.
bool GetFileStamp(const std::filesystem::path& path, FileStamp& stamp);

// A file the user made read-only is never replaced: what lies at target
// (links followed) is write-protected when its mode bits give this process no
// write permission. The superuser may write anything, so for it the bits are
// checked directly: a file without any write bit counts as protected.
bool IsWriteProtected(const std::filesystem::path& target);
// The error of a write refused for that reason; its text is "the file is
// read-only".
std::error_code WriteProtectedError();
// The error of a write refused because a device, FIFO or socket lies at the
// target; its text is "not a regular file".
std::error_code NotRegularFileError();

// Replaces the whole content of target with text so that readers see either
// the old or the new file: the text is written to "content" inside a new
// folder ".qrvn-tags-" + steady nanoseconds + "-" + a process-wide counter
// beside the target, moved onto the target with one rename, and the folder
// removed. The target's folder must exist. Failures: the error of creating
// the temporary folder; "file exists" after 20 names that were all taken;
// the error of writing the content (for example "No space left on device"),
// "io error" (EIO) when there is none; the rename's error.
// The target is unchanged after any failure; a write-protected target is
// refused with WriteProtectedError(), a device, FIFO or socket with
// NotRegularFileError(). The new file keeps the old one's permission bits.
bool ReplaceFileAtomically(const std::filesystem::path& target, std::string_view text, std::error_code& ec);

// Which step of WriteFileThroughTemp failed.
enum class TempWriteStep { None, Open, Write };
// Whether the finished file may replace what is at the target, or takes the
// name only while nothing (not even a dangling link) is there. ReplaceLocked
// replaces as Replace does for a caller that already holds the target's
// TargetFileLock (it read the old file under it and writes back under it).
enum class TempWriteMode { Replace, NoReplace, ReplaceLocked };
// Writes text into a new temporary file beside target (hidden, unique per
// process and call) and moves it onto target with one rename (under the
// target's TargetFileLock when replacing), so target holds
// either its old or its whole new content at any moment. The target's folder
// must exist. On failure the temporary file is removed, target is unchanged,
// ec holds the error and step says whether the file could not be opened (also
// when target is a folder or, when replacing, write-protected or not a
// regular file) or not be
// written and moved. A replaced file keeps its permission bits.
bool WriteFileThroughTemp(const std::filesystem::path& target, std::string_view text, std::error_code& ec,
                          TempWriteStep& step, TempWriteMode mode = TempWriteMode::Replace);
// The same for content made as it is written (a long render): write fills
// the open temporary file through its descriptor (which it may seek in and
// must not close) and answers false with errno saying why it stopped.
bool WriteFileThroughTemp(const std::filesystem::path& target, const std::function<bool(int fd)>& write,
                          std::error_code& ec, TempWriteStep& step, TempWriteMode mode = TempWriteMode::Replace);

// An advisory lock (flock) on a file or folder that exists, held until
// Unlock or the object's end. Programs that share a state (several plug-in
// hosts starting together) serialise their work on it with this lock.
class ExclusiveFileLock {
 public:
  ExclusiveFileLock() = default;
  ~ExclusiveFileLock() { Unlock(); }
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

  // Waits up to timeoutMs (real time: the holder is another program) for the
  // lock. False, holding nothing, when the path cannot be opened or another
  // holder kept it that long.
  bool Lock(const std::filesystem::path& path, int timeoutMs);
  // The same on a lock file of this user's own at path, created with mode
  // 0600 when missing, so nobody else can open it and hold the lock. A
  // link, or anything that is not a regular file of this user, is refused
  // at once, without waiting: then unusable (when given) says what lies
  // there ("a folder", "a FIFO", "a symbolic link", "a file of another
  // user", ...), since no holder will ever let it go. An optional cancel flag
  // ends the wait early (false).
  bool LockPrivateFile(const std::filesystem::path& path, int timeoutMs, const std::atomic<bool>* cancel = nullptr,
                       std::string* unusable = nullptr);
  void Unlock();

 private:
  bool WaitForLock(int fd, int timeoutMs, const std::atomic<bool>* cancel);
  int mFd = -1;
};

// The program's writers of one file take turns on it: a read-modify-write
// (tags read, changed and written back) holds this lock on the file from the
// read to the rename that replaces it, and every replacing writer takes it
// just before its rename, so no save lands between such a read and its write
// (where the write would put the old content back). The lock is an advisory
// lock (flock) on the file that lies at the path when it is taken; a file
// replaced while the lock was awaited is let go and its successor locked.
class TargetFileLock {
 public:
  TargetFileLock() = default;
  ~TargetFileLock() { Unlock(); }
  TargetFileLock(const TargetFileLock&) = delete;
  TargetFileLock& operator=(const TargetFileLock&) = delete;

  // Waits up to timeoutMs (real time) for the regular file at path (links
  // followed). False, holding nothing, when no regular file is there, it
  // cannot be opened or the wait ran out; writers then go on unlocked.
  bool Lock(const std::filesystem::path& path, int timeoutMs = kWaitMs);
  void Unlock();

  // Holders keep it for one small write; far longer means a holder that hangs.
  static constexpr int kWaitMs = 2000;

 private:
  int mFd = -1;
};

// Temporary names of our own writers: "." + a file name + ".qrvn-tmp-" + ...
// (WriteFileThroughTemp's files) and ".qrvn-tags-" + ... (ReplaceFileAtomically's
// folders). A process killed between creating and renaming one leaves it behind.
bool IsOwnTempName(std::string_view fileName);
// How old a leftover made since this process started must be before it is
// taken for stale: well beyond the few milliseconds a write takes, so a
// writer of an older release (which takes no lock) is never disturbed.
inline constexpr int64_t kStaleTempSeconds = 300;
// Removes entry when its name is one of our temporary names, it belongs to
// this user, it is a regular file or a folder (links are never followed), no
// writer holds it (writers lock their temporary files and folders while they
// use them) and it was last changed before this process started or more than
// maxAgeSeconds ago. So the leftovers of a writer killed in an earlier run go
// at the next start. True when removed.
bool RemoveStaleTemp(const std::filesystem::path& entry, int64_t maxAgeSeconds = kStaleTempSeconds);
// RemoveStaleTemp for every entry directly in folder; the number removed.
int RemoveStaleTempFiles(const std::filesystem::path& folder, int64_t maxAgeSeconds = kStaleTempSeconds);
// RemoveStaleTempFiles the first time this process writes into a folder:
// the writers below call it for the folder of every target, so what a
// writer killed in an earlier run left anywhere (beside a render's output,
// an export in the library's root) goes when a later run writes there.
void RemoveStaleTempFilesOnce(const std::filesystem::path& folder);

// The English text of an errno value, "unknown error" when there is none.
std::string ErrorText(int errnum);
// The English text of an error code (system or generic category; others use
// the category's own message), "unknown error" when there is none.
std::string ErrorCodeText(const std::error_code& ec);

}  // namespace qrvn::platform
