/*
 * Writes time-stamped lines to a log file that is opened on demand, folds long runs of equal lines
 * and starts a new file at a size limit. Log formats on the stack, takes the mutex, opens the file
 * if needed and passes the text to WriteLocked, which decides between counting, writing and
 * rotating. The mutex guards the names, counters and folding state. The descriptor and the UTC
 * offset are atomic because LogFatal also reads them without the lock. A descriptor of -1 means
 * closed, and the next Log then tries to open again.
 */
#include "platform/logger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

#include "platform/files.h"
#include "platform/temp_folder.h"

namespace qrvn {

namespace {

constexpr std::size_t kMessageSize = 1024;
constexpr std::size_t kTimeSize = 64;
// The 8 spare bytes cover the brackets, space, newline and terminator, so a message cut to 1023
// characters still fits whole.
constexpr std::size_t kLineSize = kMessageSize + kTimeSize + 8;

int64_t NowUnits() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Counts ticks of 100 nanoseconds, the unit FormatLogTimeAt divides up.
  return std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(now).count();
}

// "[time] message\n" into line; the length written.
std::size_t FormatLine(char* line, const char* time, const char* message) {
  // snprintf returns the length the full line would have had, so the result is capped at what the
  // buffer holds; otherwise WriteAll would read past its end.
  const int n = std::snprintf(line, kLineSize, "[%s] %s\n", time, message);
  if (n < 0) return 0;
  return static_cast<std::size_t>(n) < kLineSize ? static_cast<std::size_t>(n) : kLineSize - 1;
}

void WriteAll(int fd, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    // write may take only part of the data, so the loop goes on from there. An error or a zero
    // result drops the rest silently.
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Keeps the last run's log as the previous one, but only when both names
// hold our own regular files (or nothing): anything planted there is
// neither followed nor replaced.
void RotateLog(const std::string& path, const std::string& previous) {
  if (!platform::IsOwnRegularFile(path.c_str())) return;
  struct stat st {};
  if (::lstat(previous.c_str(), &st) == 0) {
    if (!platform::IsOwnRegularFile(previous.c_str())) return;
    ::unlink(previous.c_str());
  }
  std::error_code ec;
  platform::RenameNoReplace(path, previous, ec);
}

}  // namespace

void FormatLogTimeAt(char* buffer, std::size_t size, int64_t unitsSince1970) {
  if (buffer == nullptr || size == 0) return;
  // For 15000000 units this gives 1500 % 1000 = 500 milliseconds, and the next line gives 1
  // second.
  const int64_t milliseconds = (unitsSince1970 / 10000) % 1000;
  const auto seconds = static_cast<std::time_t>(unitsSince1970 / 10000000);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) local = std::tm{};
  std::snprintf(buffer, size, "%02d:%02d:%02d.%03lld", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<long long>(milliseconds));
}

void FormatLogTime(char* buffer, std::size_t size) { FormatLogTimeAt(buffer, size, NowUnits()); }

Logger& Logger::Instance() {
  static Logger instance;
  return instance;
}

Logger::~Logger() { Close(); }

void Logger::Open() {
  try {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mFd.load() < 0) OpenLocked();
  } catch (...) {
  }
}

void Logger::UseOwnContinuedFile(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return;
  std::lock_guard<std::mutex> lock(mMutex);
  mName = name;
  // "-prev" goes before the last extension: "run.log" gives "run-prev.log". A name with no dot, or
  // only a leading one, gets it at the end: ".run" gives ".run-prev".
  const std::size_t dot = name.rfind('.');
  mPreviousName = (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + "-prev" +
                  (dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot));
  mContinue = true;
}

// The folder must be empty or end in a slash, since the name is simply appended. The logger's
// state changes only once the open has succeeded.
bool Logger::OpenIn(const std::string& folder, bool fresh) {
  const std::string path = folder + mName;
  std::uint64_t earlier = 0;
  if (!fresh) {
    // A continued file that already holds the limit starts over, as it
    // would have on the line that filled it.
    struct stat st {};
    // lstat does not follow links, so only a regular file under this very name counts towards the
    // limit.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) earlier = static_cast<std::uint64_t>(st.st_size);
    if (earlier >= mMaxBytes) {
      fresh = true;
      earlier = 0;
    }
  }
  // The old file has to be moved before the open below, which truncates.
  if (fresh) RotateLog(path, folder + mPreviousName);
  const int fd = platform::OpenPrivateFile(path.c_str(), fresh ? platform::PrivateOpen::kTruncate
                                                               : platform::PrivateOpen::kAppend);
  if (fd < 0) return false;
  mPath = path;
  mFd.store(fd);
  // A continued file's existing bytes count, so the limit applies to the whole file and not just
  // to this run.
  mWritten = earlier;
  mHaveLast = false;
  mRepeats = 0;
  return true;
}

void Logger::WriteLineLocked(const char* message) {
  const int fd = mFd.load();
  if (fd < 0) return;
  char time[kTimeSize];
  FormatLogTime(time, sizeof time);
  char line[kLineSize];
  const std::size_t size = FormatLine(line, time, message);
  WriteAll(fd, line, size);
  mWritten += size;
}

void Logger::FlushRepeatsLocked() {
  if (mRepeats == 0) return;
  char message[kMessageSize];
  std::snprintf(message, sizeof message, "last line repeated %d times", mRepeats);
  // Cleared before writing, so the same repeats are not reported twice. Writing through
  // WriteLineLocked leaves mLastMessage alone, and folding of the same line carries on.
  mRepeats = 0;
  WriteLineLocked(message);
}

void Logger::RotateLocked() {
  const std::size_t slash = mPath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : mPath.substr(0, slash + 1);
  // A failed reopening leaves -1 here, so the next Log goes through OpenLocked and its fallback
  // folders.
  const int fd = mFd.exchange(-1);
  if (fd >= 0) ::close(fd);
  // The same folder again: the full file becomes the previous log.
  if (!OpenIn(folder, true)) return;
  char message[kMessageSize];
  std::snprintf(message, sizeof message, "===== Quorvane log continued (the earlier lines are in %s%s) =====",
                folder.c_str(), mPreviousName.c_str());
  // Written directly rather than through WriteLocked, which could rotate again from inside this
  // rotation.
  WriteLineLocked(message);
}

void Logger::WriteLocked(const char* message) {
  if (mHaveLast && mLastMessage == message) {
    // The first line sets mSameRun to 0 and the next 99 equal ones are written; from the 101st
    // equal line on they are only counted.
    if (++mSameRun >= kRepeatsWritten) {
      if (++mRepeats >= kFoldedRepeatMax) FlushRepeatsLocked();
      return;
    }
  } else {
    // The count belongs to the previous message, so it must be written before the new one.
    FlushRepeatsLocked();
    mSameRun = 0;
    mLastMessage.assign(message);
    mHaveLast = true;
  }
  WriteLineLocked(message);
  // The limit is checked after the write, so a file can exceed it by the last lines but no line is
  // split between files.
  if (mWritten >= mMaxBytes) RotateLocked();
}

void Logger::SetMaxBytes(std::uint64_t maxBytes) noexcept {
  std::lock_guard<std::mutex> lock(mMutex);
  mMaxBytes = maxBytes == 0 ? kDefaultMaxBytes : maxBytes;
}

void Logger::OpenLocked() {
  try {
    // The shared folder first; when its name is taken by something that is
    // not our own file, a private folder of the user there; when another
    // user holds that name too, a private folder in the user's home. (A
    // shared folder that is not there yet is tried again at the next line.)
    const std::string privateFolder = platform::PrivateTempFolder();
    // MakePrivateFolder gets the path without its last character, the trailing slash that OpenIn
    // needs.
    if (!OpenIn(platform::TempFolder(), !mContinue) &&
        !(platform::MakePrivateFolder(privateFolder.substr(0, privateFolder.size() - 1).c_str()) &&
          OpenIn(privateFolder, !mContinue))) {
      struct stat shared {};
      const bool taken = ::stat(platform::TempFolder().c_str(), &shared) == 0 && S_ISDIR(shared.st_mode);
      const std::string homeFolder = taken ? platform::PrivateHomeFolder("log") : std::string();
      if (homeFolder.empty() || !OpenIn(homeFolder, !mContinue)) {
        // Nothing could be opened: mPath still names the preferred place for GetPath, while mFd
        // stays -1.
        mPath = platform::TempFolder() + mName;
        return;
      }
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Kept for LogFatal, which must not look up the time zone itself.
    if (localtime_r(&now, &local) != nullptr) mUtcOffsetSeconds.store(local.tm_gmtoff);
    char time[kTimeSize];
    FormatLogTime(time, sizeof time);
    char message[kMessageSize];
    std::snprintf(message, sizeof message, "===== Quorvane logger opened (%s) =====", mPath.c_str());
    char line[kLineSize];
    const std::size_t size = FormatLine(line, time, message);
    WriteAll(mFd.load(), line, size);
    mWritten += size;
  } catch (...) {
    // Logging never fails its caller.
  }
}

void Logger::Log(const char* format, ...) noexcept {
  if (format == nullptr) return;
  char message[kMessageSize];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (written < 0) message[0] = '\0';

  try {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mFd.load() < 0) OpenLocked();
    // OpenLocked swallows its failures, so the descriptor is checked again; the line is dropped if
    // there is still none.
    if (mFd.load() < 0) return;
    WriteLocked(message);
  } catch (...) {
    // Logging never fails its caller.
  }
}

void Logger::LogFatal(const char* message) noexcept {
  if (message == nullptr) return;
  // Local time from the offset taken at opening: no time-zone lookup here.
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  const int64_t local = static_cast<int64_t>(ts.tv_sec) + mUtcOffsetSeconds.load();
  // The second modulo keeps times before 1970 in range: -3600 becomes 82800, which is 23:00:00.
  const int64_t day = ((local % 86400) + 86400) % 86400;
  char time[kTimeSize];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d.%03d", static_cast<int>(day / 3600),
                static_cast<int>(day / 60 % 60), static_cast<int>(day % 60), static_cast<int>(ts.tv_nsec / 1000000));
  char line[kLineSize];
  const std::size_t size = FormatLine(line, time, message);
  if (mMutex.try_lock()) {
    if (mFd.load() < 0) OpenLocked();
    const int fd = mFd.load();
    // Bypasses WriteLocked, so a fatal line is never folded and never starts a rotation.
    if (fd >= 0) WriteAll(fd, line, size);
    mMutex.unlock();
    return;
  }
  const int fd = mFd.load();
  if (fd >= 0) WriteAll(fd, line, size);
}

void Logger::Close() noexcept {
  try {
    std::lock_guard<std::mutex> lock(mMutex);
    // Pending repeats must be written while the descriptor is still open, or their count would be
    // lost.
    FlushRepeatsLocked();
    // Makes the first line after reopening count as new, even if it equals the last one here.
    mHaveLast = false;
    const int fd = mFd.exchange(-1);
    if (fd >= 0) ::close(fd);
  } catch (...) {
  }
}

std::string Logger::GetPath() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mPath;
}

}  // namespace qrvn
