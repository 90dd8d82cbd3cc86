/*
 * Holds the process-wide poster in an atomic pointer; while it is null, callers share one static
 * poster that does nothing.
 */
#include "platform/key_poster.h"

#include <atomic>

namespace qrvn::platform {

namespace {
std::atomic<KeyPoster*> gPoster{nullptr};
}  // namespace

KeyPoster& CurrentKeyPoster() {
  static NullKeyPoster none;
  KeyPoster* installed = gPoster.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : none;
}

void SetKeyPoster(KeyPoster* poster) { gPoster.store(poster, std::memory_order_release); }

}  // namespace qrvn::platform
