// One test at a time on the shared dummy JACK server that scripts/test
// starts (QRVN_JACK_SERVER). The MIDI library opens a port by its number in
// the server's list at that moment, so clients of tests running beside it
// renumber the list under an opening one; and a test that holds a client's
// process thread stalls every client of the server (it runs in synchronous
// mode). The lock is a file beside the server's name, held until the test
// ends.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

namespace qrvn::testing {

class JackServerTurn {
 public:
  explicit JackServerTurn(const std::string& server)
      : mFd(server.empty() ? -1 : open(("/tmp/qrvn-jack-" + server + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
    if (mFd >= 0) flock(mFd, LOCK_EX);
  }
  ~JackServerTurn() {
    if (mFd >= 0) close(mFd);  // closing lets go of the lock
  }
  JackServerTurn(const JackServerTurn&) = delete;
  JackServerTurn& operator=(const JackServerTurn&) = delete;

 private:
  int mFd;
};

}  // namespace qrvn::testing
