#pragma once

// Logger: the one log writer of the process. A plain text file
// "quorvane.log" in the temporary folder, rotated to "quorvane-prev.log" once
// per process start (when the first line is written), one flushed line per
// message so it survives a crash. Any thread may log, except the audio thread
// inside ProcessBlock. Logging never fails its caller and never throws.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace qrvn {

class Logger {
public:
  // The process-wide instance; construction opens nothing.
  static Logger& Instance();

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  ~Logger();

  // printf-style; outside text must only ever be an argument ("%s"), never the
  // format. Messages longer than 1023 characters are cut.
  void Log(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));

  // Opens (and rotates) the log when it is not open; Log does this by itself on
  // its first line. Failures leave the file closed; the next Log tries again.
  void Open();

  // Closes the file so that the next Log opens it again from the current
  // environment, rotating the previous log. For tests that point the temporary
  // folder somewhere else within one process.
  void Close() noexcept;

  // Full path of the log file once opened (empty before).
  std::string GetPath() const;

  // For fatal-error handlers: writes one line without ever waiting for the
  // logger's lock (the crashing thread may hold it): when the lock is free it
  // is taken (and the file opened if need be), otherwise the line goes to the
  // open file with one plain write. The time stamp uses the local time offset
  // of the last opening, so no time-zone lock is taken either.
  void LogFatal(const char* message) noexcept;

private:
  Logger() = default;
  void OpenLocked();  // mMutex held
  bool OpenIn(const std::string& folder);  // mMutex held

  std::atomic<int> mFd{-1};
  std::atomic<long> mUtcOffsetSeconds{0};
  std::string mPath;
  mutable std::mutex mMutex;
};

// Writes the current local time as "%02d:%02d:%02d.%03lld".
void FormatLogTime(char* buffer, std::size_t size);
// The same for a time in 100-nanosecond units since 1970.
void FormatLogTimeAt(char* buffer, std::size_t size, int64_t unitsSince1970);

}  // namespace qrvn
