#include "app/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <system_error>

#include "platform/folders.h"
#include "platform/temp_folder.h"

namespace qrvn::app {

namespace {

constexpr const char* kLockName = "quorvane.lock";
constexpr const char* kSocketName = "quorvane.sock";
constexpr char kActivate[] = "activate\n";

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

SingleInstance::~SingleInstance() {
  if (mListenFd >= 0) {
    ::close(mListenFd);
    ::unlink(mSocketPath.c_str());
  }
  if (mLockFd >= 0) ::close(mLockFd);  // releases the lock
}

std::string SingleInstance::RuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    struct stat st{};
    if (::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0)
      return WithSlash(runtime);
  }
  // The temporary folder is shared with every user: a folder of our name
  // there that another user made (or that others may enter) is never used,
  // or whoever holds a lock in it could keep the program from starting.
  const std::string folder = platform::PrivateTempFolder();
  if (platform::MakePrivateFolder(folder.substr(0, folder.size() - 1).c_str())) return folder;
  return platform::PrivateHomeFolder("run");
}

bool SingleInstance::Acquire(const std::string& folderIn) {
  if (folderIn.empty()) return false;
  const std::string folder = WithSlash(folderIn);
  const std::string lockPath = folder + kLockName;
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    mHeldElsewhere = errno == EWOULDBLOCK;
    ::close(fd);
    return false;
  }
  mLockFd = fd;
  mSocketPath = folder + kSocketName;
  sockaddr_un addr{};
  if (!FillAddress(mSocketPath, addr)) return true;
  // A socket left by a run that died: the lock proves nobody listens on it.
  ::unlink(mSocketPath.c_str());
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return true;
  const mode_t old = ::umask(077);
  const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::umask(old);
  if (!bound || ::listen(s, 4) != 0) {
    ::close(s);
    return true;
  }
  mListenFd = s;
  return true;
}

bool SingleInstance::SendActivate(const std::string& folderIn) {
  sockaddr_un addr{};
  if (!FillAddress(WithSlash(folderIn) + kSocketName, addr)) return false;
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  bool sent = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::send(s, kActivate, sizeof kActivate - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kActivate - 1);
  ::close(s);
  return sent;
}

bool SingleInstance::TakeActivateRequests() {
  if (mListenFd < 0) return false;
  bool activate = false;
  for (;;) {
    const int c = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) break;
    ucred cred{};
    socklen_t len = sizeof cred;
    const bool sameUser = ::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
    char buf[sizeof kActivate] = {};
    ssize_t got = 0;
    if (sameUser) {
      // The sender writes its few bytes before closing; wait briefly for them
      // without ever blocking the window for long.
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 200) > 0) got = ::recv(c, buf, sizeof buf - 1, MSG_DONTWAIT);
    }
    if (sameUser && got == static_cast<ssize_t>(sizeof kActivate - 1) && std::memcmp(buf, kActivate, got) == 0)
      activate = true;
    ::close(c);
  }
  return activate;
}

}  // namespace qrvn::app
