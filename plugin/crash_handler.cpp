/*
 * Turns the first fatal signal or std::terminate of the process into a report file and a log line.
 * Install prepares the paths, the unwinder and the alternate stack in advance, since little can be
 * relied on once a handler runs. Both handlers compose a message in a stack buffer and hand it to
 * WriteReport, where an atomic flag lets one report through. OnTerminate then aborts, which enters
 * OnFatalSignal through SIGABRT; the flag keeps that second pass from replacing the first message.
 */
#include "plugin/crash_handler.h"

#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "platform/temp_folder.h"
#include "platform/logger.h"
#include "quorvane_build_info.h"

namespace qrvn {

namespace {

constexpr const char* kVersionText = build_info::kVersion;
constexpr int kFatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr std::size_t kPathSize = 4096;
constexpr std::size_t kMessageSize = 512;
constexpr std::size_t kExceptionTextSize = 256;

std::atomic<bool> gInstalled{false};
std::atomic<bool> gReported{false};
// Paths are built at installation: a signal handler must not allocate.
char gSharedPath[kPathSize] = {};
char gPrivateFolder[kPathSize] = {};
char gPrivatePath[kPathSize] = {};
// A stack overflow leaves no stack for the handler: it runs on its own.
alignas(16) char gAltStack[65536];

void CopyText(char* out, std::size_t size, const std::string& text) {
  std::snprintf(out, size, "%s", text.c_str());
}

void WriteText(int fd, const char* text) noexcept {
  std::size_t size = std::strlen(text);
  // write may take fewer bytes than asked, so the rest goes out in further rounds.
  while (size > 0) {
    const ssize_t n = ::write(fd, text, size);
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGABRT: return "SIGABRT";
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    default: return "signal";
  }
}

// The report file: the shared name when it is free or our own, else the
// user's private folder. The path used, or null.
const char* OpenReport(int& fd) noexcept {
  fd = platform::OpenPrivateFile(gSharedPath, platform::PrivateOpen::kExclusive);
  if (fd >= 0) return gSharedPath;
  // Before Install the path buffers are empty: the shared open fails, this test skips the private
  // one, and WriteReport is left with its log line.
  if (gPrivatePath[0] != '\0' && platform::MakePrivateFolder(gPrivateFolder)) {
    fd = platform::OpenPrivateFile(gPrivatePath, platform::PrivateOpen::kExclusive);
    if (fd >= 0) return gPrivatePath;
  }
  return nullptr;
}

}  // namespace

void AppCrashHandler::Install() {
  if (gInstalled.exchange(true)) return;
  CopyText(gSharedPath, sizeof gSharedPath, platform::TempFolder() + kCrashReportName);
  const std::string folder = platform::PrivateTempFolder();
  // The trailing slash is cut because lstat in MakePrivateFolder would follow a link through it:
  // "/tmp/quorvane-1000/" is stored as "/tmp/quorvane-1000".
  CopyText(gPrivateFolder, sizeof gPrivateFolder, folder.substr(0, folder.size() - 1));
  CopyText(gPrivatePath, sizeof gPrivatePath, folder + kCrashReportName);

  // The first back trace loads the unwinder; do it now, not in a handler.
  void* frames[2];
  ::backtrace(frames, 2);

  stack_t ss{};
  ss.ss_sp = gAltStack;
  ss.ss_size = sizeof gAltStack;
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = &AppCrashHandler::OnFatalSignal;
  // SA_ONSTACK moves the handler to the stack registered above; SA_SIGINFO selects the
  // three-argument handler, which receives the fault address.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int s : kFatalSignals) ::sigaction(s, &sa, nullptr);
  std::set_terminate(&AppCrashHandler::OnTerminate);

  Logger::Instance().Log("AppCrashHandler installed (v%s, dump: %s)", kVersionText, gSharedPath);
}

void AppCrashHandler::WriteReport(const char* message, int signal) noexcept {
  bool expected = false;
  // When two threads fail at the same time, the exchange succeeds for one of them and the other
  // leaves the file alone.
  if (!gReported.compare_exchange_strong(expected, true)) return;

  int fd = -1;
  const char* path = OpenReport(fd);
  if (fd >= 0) {
    char head[kMessageSize + 128];
    std::snprintf(head, sizeof head, "Quorvane %s crash report\nmessage: %s\nsignal: %d\npid: %ld\n\nback trace:\n",
                  kVersionText, message, signal, static_cast<long>(::getpid()));
    WriteText(fd, head);
    void* frames[64];
    const int n = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, n, fd);
    ::close(fd);
  }
  char line[kMessageSize + kPathSize + 16];
  std::snprintf(line, sizeof line, "FATAL: %s (dump: %s)", message, path != nullptr ? path : gSharedPath);
  Logger::Instance().LogFatal(line);
}

void AppCrashHandler::OnTerminate() noexcept {
  char message[kMessageSize];
  std::snprintf(message, sizeof message, "%s", "std::terminate (no active exception)");
  // Rethrowing is the way to reach the type and text of the exception in flight. When terminate
  // was called without one, the pointer is null and the message above stands.
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      // The text is cut to 255 characters first, so the message with its prefix fits in 512 bytes.
      char text[kExceptionTextSize];
      std::snprintf(text, sizeof text, "%s", e.what());
      std::snprintf(message, sizeof message, "std::terminate \xE2\x80\x94 uncaught exception: %s", text);
    } catch (...) {
      std::snprintf(message, sizeof message, "%s", "std::terminate \xE2\x80\x94 uncaught non-std exception");
    }
  }
  WriteReport(message);
  std::abort();
}

void AppCrashHandler::OnFatalSignal(int signal, siginfo_t* info, void* context) noexcept {
  (void)context;
  char message[kMessageSize];
  if (signal == SIGABRT) {
    std::snprintf(message, sizeof message, "%s", "abort() called (SIGABRT)");
  } else {
    std::snprintf(message, sizeof message, "fatal signal %s addr=%p", SignalName(signal),
                  info != nullptr ? info->si_addr : nullptr);
  }
  WriteReport(message, signal);
  // Let the signal do what it would have done without us: end the process.
  struct sigaction sa {};
  // The signal is blocked while its handler runs, so the one raised below stays pending until this
  // function returns, and then the default action ends the process. Without the reset it would
  // enter this handler again.
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(signal, &sa, nullptr);
  ::raise(signal);
}

}  // namespace qrvn
