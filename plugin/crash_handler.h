#pragma once
// AppCrashHandler: the standalone application's report of a fatal error.
// Linux has no minidump, so the report is a short text file (message, signal,
// process, back trace) in the temporary folder, plus one "FATAL: ..." line in
// the log. Only the first fatal event of a process is reported; the process
// then ends the way it would have without the handler. The plug-ins leave
// crash handling to their host and never install it.
#include <csignal>

namespace qrvn {

inline constexpr const char* kCrashReportName = "quorvane-crash.txt";

class AppCrashHandler {
 public:
  // Once per process (later calls do nothing): std::set_terminate, and
  // sigaction for SIGABRT, SIGSEGV, SIGBUS, SIGFPE and SIGILL on an alternate
  // stack; then logs "AppCrashHandler installed (v1.0.5, dump: <path>)".
  static void Install();

  // Writes the report and the log line for the first call of the process;
  // every later call returns at once. Async-signal-safe apart from the log
  // file opening that the very first log line of a process needs.
  static void WriteReport(const char* message, int signal = 0) noexcept;

  [[noreturn]] static void OnTerminate() noexcept;
  static void OnFatalSignal(int signal, siginfo_t* info, void* context) noexcept;
};

}  // namespace qrvn
