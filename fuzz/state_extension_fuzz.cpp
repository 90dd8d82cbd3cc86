// Feeds any bytes to a live instance as the JSON extension of a state chunk
// the host hands back (the values and other blocks as a fresh instance saves
// them). Whatever it takes from it, the instance saves; from that save on, a
// restore and a save again must give the same chunk. (The first save may
// differ from the next: a member the reader refuses can leave parts of the
// instance's previous state in place, such as an active Performance beside
// the chunk's program change table, which a restore then brings into line.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_instance.h"
#include "plugin/state/state_chunk.h"

namespace {

// The chunk of a fresh instance up to its extension block.
std::vector<uint8_t> ChunkStart(qrvn::Quorvane& plugin) {
  qrvn::kit::IByteChunk fresh;
  if (!plugin.HostSaveState(fresh)) std::abort();
  const qrvn::StateChunkContent content = qrvn::ReadStateChunk(fresh.GetData(), fresh.Size(), 0);
  if (!content.extension) std::abort();
  const auto extensionAt = static_cast<size_t>(content.end) - content.extension->size() - 4;
  return std::vector<uint8_t>(fresh.GetData(), fresh.GetData() + extensionAt);
}

bool Same(const qrvn::kit::IByteChunk& a, const qrvn::kit::IByteChunk& b) {
  return a.Size() == b.Size() && std::memcmp(a.GetData(), b.GetData(), static_cast<size_t>(a.Size())) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static qrvn::fuzz::FuzzInstance& instance = qrvn::fuzz::FuzzInstance::Get();
  qrvn::Quorvane& plugin = instance.Begin();
  static const std::vector<uint8_t> start = ChunkStart(plugin);
  std::vector<uint8_t> bytes = start;
  const auto length = static_cast<int32_t>(size);
  const auto* lengthBytes = reinterpret_cast<const uint8_t*>(&length);
  bytes.insert(bytes.end(), lengthBytes, lengthBytes + 4);
  bytes.insert(bytes.end(), data, data + size);
  qrvn::kit::IByteChunk chunk;
  chunk.Assign(bytes.data(), static_cast<int>(bytes.size()));
  if (plugin.HostRestoreState(chunk) != chunk.Size()) std::abort();
  qrvn::kit::IByteChunk saved;
  if (!plugin.HostSaveState(saved)) std::abort();
  if (plugin.HostRestoreState(saved) != saved.Size()) std::abort();
  qrvn::kit::IByteChunk first;
  if (!plugin.HostSaveState(first)) std::abort();
  // Where the instance's own save already came back unchanged, that restore
  // and save were the round trip checked below, on the same bytes: a third
  // would only repeat it.
  if (!Same(saved, first)) {
    if (plugin.HostRestoreState(first) != first.Size()) std::abort();
    qrvn::kit::IByteChunk second;
    if (!plugin.HostSaveState(second) || !Same(first, second)) std::abort();
  }
  instance.End();
  return 0;
}
