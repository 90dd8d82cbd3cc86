#pragma once
// One running program per user: the first start takes a lock in the user's
// runtime folder ($XDG_RUNTIME_DIR, else a private 0700 folder in the
// temporary folder) and listens on a Unix socket beside it; a later start
// finds the lock taken, sends "activate" over the socket and exits, and the
// first one brings its window to the front. The listener accepts the request
// only from a peer of the same user id.
#include <string>

namespace qrvn::app {

class SingleInstance {
 public:
  SingleInstance() = default;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The folder the lock and socket live in: $XDG_RUNTIME_DIR when it is this
  // user's private folder, else the private folder in the temporary folder
  // when it is this user's and nobody else may enter it, else a private
  // folder in the user's local data folder; empty when none can be made
  // (the program then runs without the rule).
  static std::string RuntimeFolder();

  // True when this process is the first: it holds the lock and listens.
  // False when another holds it, or when the folder is unusable (then the
  // program runs on without the rule).
  bool Acquire(const std::string& folder);
  // Acquire failed because another process holds the lock.
  bool HeldElsewhere() const { return mHeldElsewhere; }
  // The listening socket's descriptor (non-blocking), -1 when none.
  int ListenFd() const { return mListenFd; }

  // The second start: asks the first to show its window. True when sent.
  static bool SendActivate(const std::string& folder);

  // The first start, when the socket is readable: takes every waiting
  // connection; true when at least one was an "activate" request of this user.
  bool TakeActivateRequests();

 private:
  int mLockFd = -1;
  int mListenFd = -1;
  bool mHeldElsewhere = false;
  std::string mSocketPath;
};

}  // namespace qrvn::app
