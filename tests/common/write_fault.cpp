/*
 * Puts a write() in front of the C library's that can be made to fail for one folder. A
 * ScopedWriteFault sets the shared folder, error and failure count under the mutex and arms the
 * flag; write() then compares the descriptor's path with the folder and fails or passes the call
 * on. The state is global, so it holds one folder at a time.
 */
#include "common/write_fault.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);

std::atomic<bool> gArmed{false};
std::mutex gMutex;
std::string gFolder;  // canonical, with a trailing "/"
int gError = 0;
int gFailures = 0;

WriteFn RealWrite() {
  static const auto real = reinterpret_cast<WriteFn>(::dlsym(RTLD_NEXT, "write"));
  return real;
}

std::string PathOf(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  // readlink adds no terminator, hence the explicit length; on failure the empty path matches no
  // folder.
  const ssize_t n = ::readlink(link, target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  if (gArmed.load()) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (PathOf(fd).starts_with(gFolder)) {
      ++gFailures;
      errno = gError;
      return -1;
    }
  }
  return RealWrite()(fd, data, size);
}

namespace qrvn::testing {

ScopedWriteFault::ScopedWriteFault(const std::filesystem::path& folder, int error) {
  std::lock_guard<std::mutex> lock(gMutex);
  // The links under /proc show resolved paths, so the folder is resolved too; the slash keeps
  // /tmp/a from matching /tmp/ab/x.
  gFolder = std::filesystem::canonical(folder).string() + "/";
  gError = error;
  gFailures = 0;
  gArmed.store(true);
}

ScopedWriteFault::~ScopedWriteFault() { gArmed.store(false); }

int ScopedWriteFault::Failures() const {
  std::lock_guard<std::mutex> lock(gMutex);
  return gFailures;
}

}  // namespace qrvn::testing
