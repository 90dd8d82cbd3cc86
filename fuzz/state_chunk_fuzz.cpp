// Feeds any bytes to a plug-in instance as a state chunk the host hands back.
// Whatever it reads, the instance must save again without failing, and that
// saved chunk must restore in full.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

#include "plugin/quorvane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(std::numeric_limits<int>::max())) return 0;
  // One instance for every input, as a host restores states into a live one.
  static const std::unique_ptr<qrvn::Quorvane> plugin = [] {
    auto p = std::make_unique<qrvn::Quorvane>(qrvn::kit::InstanceInfo{});
    p->HostReset(48000.0, 64);
    p->HostActivate(true);
    return p;
  }();
  qrvn::kit::IByteChunk chunk;
  chunk.Assign(data, static_cast<int>(size));
  const int end = plugin->UnserializeState(chunk, 0);
  if (end > static_cast<int>(size)) std::abort();
  qrvn::kit::IByteChunk saved;
  if (!plugin->SerializeState(saved)) std::abort();
  if (plugin->UnserializeState(saved, 0) != saved.Size()) std::abort();
  return 0;
}
