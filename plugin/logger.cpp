/*
 * Writes time-stamped lines to a fixed-name log in the temp folder through one process-wide
 * instance. The file opens lazily: Open, or the first Log without an open file, calls OpenLocked,
 * which moves the existing log to the previous name and starts an empty one. OpenLocked takes no
 * lock itself, so its callers must hold mMutex, which guards mFile and mPath. Close only drops the
 * handle; a later Log opens, and so rotates, again.
 */
#include "plugin/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <ctime>

namespace qrvn {

namespace {

constexpr std::size_t kMessageSize = 1024;
constexpr std::size_t kTimeSize = 64;
constexpr const char* kLogName = "quorvane.log";
constexpr const char* kPreviousLogName = "quorvane-prev.log";

}  // namespace

void FormatLogTimeAt(char* buffer, std::size_t size, int64_t unitsSince1970) {
  if (buffer == nullptr || size == 0) return;
  // The unit is 100 ns: 10,000 make a millisecond and 10,000,000 a second. 12,345,678 units give 1
  // second and 1234 % 1000 = 234 ms.
  const int64_t milliseconds = (unitsSince1970 / 10000) % 1000;
  const auto seconds = static_cast<std::time_t>(unitsSince1970 / 10000000);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) local = std::tm{};
  std::snprintf(buffer, size, "%02d:%02d:%02d.%03lld", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<long long>(milliseconds));
}

void FormatLogTime(char* buffer, std::size_t size) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto units = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(now);
  FormatLogTimeAt(buffer, size, units.count());
}

Logger& Logger::Instance() {
  static Logger instance;
  return instance;
}

Logger::~Logger() { Close(); }

std::string Logger::TempFolder() {
  std::string folder = "/tmp";
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') {
      folder = value;
      break;
    }
  }
  // folder is never empty here, since empty variables are skipped and the default is "/tmp", so
  // back() is valid.
  if (folder.back() != '/') folder += '/';
  return folder;
}

void Logger::Open() {
  try {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mFile == nullptr) OpenLocked();
  } catch (...) {
  }
}

void Logger::OpenLocked() {
  try {
    const std::string folder = TempFolder();
    const std::string path = folder + kLogName;
    const std::string previous = folder + kPreviousLogName;
    // Set before the file is opened, so GetPath names the intended file even when opening fails.
    mPath = path;
    // Keep the last run's log; failures (for example a file held by another
    // process) are ignored and the current log is simply truncated.
    ::unlink(previous.c_str());
    ::rename(path.c_str(), previous.c_str());

    // The name is fixed and the folder shared: never follow a planted link, and
    // keep the log private to the user.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600);
    // On success the stream owns fd and fclose releases it; on failure fd is still ours to close.
    std::FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) {
      ::close(fd);
      return;
    }
    mFile = file;
    char time[kTimeSize];
    FormatLogTime(time, sizeof time);
    std::fprintf(mFile, "[%s] ===== Quorvane logger opened (%s) =====\n", time, mPath.c_str());
    std::fflush(mFile);
  } catch (...) {
    // Logging never fails its caller.
  }
}

void Logger::Log(const char* format, ...) noexcept {
  if (format == nullptr) return;
  char message[kMessageSize];
  va_list args;
  va_start(args, format);
  // Formatted before the lock is taken, into a fixed buffer: text beyond 1023 characters is cut
  // off.
  const int written = std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (written < 0) message[0] = '\0';

  try {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mFile == nullptr) OpenLocked();
    // Opening failed: this line is dropped, and the next Log tries again.
    if (mFile == nullptr) return;
    char time[kTimeSize];
    FormatLogTime(time, sizeof time);
    std::fprintf(mFile, "[%s] %s\n", time, message);
    // Flushed per line, so what was logged survives a crash of the process.
    std::fflush(mFile);
  } catch (...) {
    // Logging never fails its caller.
  }
}

void Logger::Close() noexcept {
  try {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mFile != nullptr) {
      std::fclose(mFile);
      mFile = nullptr;
    }
  } catch (...) {
  }
}

std::string Logger::GetPath() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mPath;
}

}  // namespace qrvn
