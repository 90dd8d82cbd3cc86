/*
 * Ends the process through abort, after flushing the message, when the calling thread does not own
 * the mutex.
 */
#include "plugin/state_mutex.h"

#include <cstdio>
#include <cstdlib>

namespace qrvn {

void StateMutex::CheckHeld(const char* function) const {
  if (HeldByThisThread()) return;
  std::fprintf(stderr, "Quorvane: %s called without the state mutex held\n", function);
  std::fflush(stderr);
  std::abort();
}

}  // namespace qrvn
