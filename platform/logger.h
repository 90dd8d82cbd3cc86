#pragma once

// Logger: the one log writer of the process. A plain text file
// "quorvane.log" in the temporary folder, rotated to "quorvane-prev.log" once
// per process start (when the first line is written), one flushed line per
// message so it survives a crash. A program of many short runs (the command
// line) keeps a log of its own instead, continued by each run. Any thread may log, except the audio thread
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

  // A program whose runs are short and many writes to a file of its own name
  // ("quorvane-shell.log") in the same folder, and continues it: a run adds
  // its lines to the end, and the file is moved to "<name>-prev.log" only
  // when it holds the size limit. So a batch of runs neither pushes the
  // program's or the plug-in's log aside nor keeps only its last run's.
  // Call before the first line is logged; a name with a folder in it is
  // ignored.
  void UseOwnContinuedFile(const std::string& name);

  // Full path of the log file once opened (empty before).
  std::string GetPath() const;

  // The log stays bounded however long the process runs: a line that
  // repeats the one before more than kRepeatsWritten times in a row is
  // counted instead of written ("last line repeated N times" follows when
  // another line comes, at most every kFoldedRepeatMax repeats; sources that
  // cap themselves, such as the 100 dropped-SysEx lines, stay whole), and
  // once the file holds the size limit it is moved to "quorvane-prev.log"
  // and a new one begun.
  static constexpr std::uint64_t kDefaultMaxBytes = std::uint64_t{8} << 20;
  static constexpr int kRepeatsWritten = 100;
  static constexpr int kFoldedRepeatMax = 100000;
  // For tests: a smaller limit (0 restores the default).
  void SetMaxBytes(std::uint64_t maxBytes) noexcept;

  // For fatal-error handlers: writes one line without ever waiting for the
  // logger's lock (the crashing thread may hold it): when the lock is free it
  // is taken (and the file opened if need be), otherwise the line goes to the
  // open file with one plain write. The time stamp uses the local time offset
  // of the last opening, so no time-zone lock is taken either.
  void LogFatal(const char* message) noexcept;

private:
  Logger() = default;
  void OpenLocked();  // mMutex held
  // Opens the log in folder; fresh: the earlier file becomes the previous
  // log and a new one begins, else the earlier file is continued.
  bool OpenIn(const std::string& folder, bool fresh);  // mMutex held
  // The rest of Log with mMutex held: folding, writing, rotating.
  void WriteLocked(const char* message);
  void WriteLineLocked(const char* message);
  void FlushRepeatsLocked();
  void RotateLocked();

  std::atomic<int> mFd{-1};
  std::atomic<long> mUtcOffsetSeconds{0};
  std::string mPath;
  std::string mName = "quorvane.log";
  std::string mPreviousName = "quorvane-prev.log";
  bool mContinue = false;  // each run adds to the file (UseOwnContinuedFile)
  std::string mLastMessage;  // the last line written, for folding
  bool mHaveLast = false;
  int mSameRun = 0;          // lines equal to mLastMessage after it, written or not
  int mRepeats = 0;          // lines equal to mLastMessage not written yet
  std::uint64_t mWritten = 0;  // bytes in the current file
  std::uint64_t mMaxBytes = kDefaultMaxBytes;
  mutable std::mutex mMutex;
};

// Writes the current local time as "%02d:%02d:%02d.%03lld".
void FormatLogTime(char* buffer, std::size_t size);
// The same for a time in 100-nanosecond units since 1970.
void FormatLogTimeAt(char* buffer, std::size_t size, int64_t unitsSince1970);

}  // namespace qrvn
