#include "plugin/state/state_chunk.h"

#include <cstring>
#include <iterator>

namespace qrvn {

namespace {

// A cursor over the chunk's bytes. Every position is computed in 64 bits and
// nothing is read outside data[0, size).
struct ChunkCursor {
  const uint8_t* data;
  int64_t size;
  int64_t p;

  // One float64 value.
  bool Value(double& out) {
    if (p > size || size - p < 8) return false;
    std::memcpy(&out, data + p, 8);
    p += 8;
    return true;
  }
  // One string block: a count that does not fit, is negative or claims more
  // bytes than remain is a missing block. Without text the block is skipped.
  bool String(std::string* text) {
    if (p < 0 || size - p < 4) return false;
    int32_t count = 0;
    std::memcpy(&count, data + p, 4);
    if (count < 0 || static_cast<int64_t>(count) > size - p - 4) return false;
    if (text != nullptr) text->assign(reinterpret_cast<const char*>(data + p + 4), static_cast<size_t>(count));
    p += 4 + static_cast<int64_t>(count);
    return true;
  }
};

// The string blocks in the order the versions appended them: the version
// after kStateValues added the first, and so on.
constexpr std::optional<std::string> StateChunkContent::* kAppendedBlocks[] = {
    &StateChunkContent::bankState, &StateChunkContent::midiIn, &StateChunkContent::midiOut,
    &StateChunkContent::extension};
static_assert(std::size(kAppendedBlocks) == kLatestStateVersion - kStateValues, "one block per version");

// Each version's reader: the reader of the version before it, then the block
// its version appended. The version was derived first, so every block a
// reader asks for is whole.
template <int32_t Version>
void ReadVersion(ChunkCursor& at, StateChunkContent& c) {
  if constexpr (Version == kStateIncomplete) {
    for (; c.valueCount < kChunkParamCount; ++c.valueCount)
      if (!at.Value(c.values[static_cast<size_t>(c.valueCount)])) return;
  } else {
    ReadVersion<Version - 1>(at, c);
    if constexpr (Version > kStateValues) {
      std::optional<std::string>& block = c.*kAppendedBlocks[Version - kStateValues - 1];
      block.emplace();
      at.String(&*block);
    }
    c.end = at.p;
  }
}

using VersionReader = void (*)(ChunkCursor&, StateChunkContent&);
// By version, kStateIncomplete to kLatestStateVersion.
constexpr VersionReader kVersionReaders[] = {ReadVersion<kStateIncomplete>, ReadVersion<kStateValues>,
                                             ReadVersion<kStateBankState>,  ReadVersion<kStateLinkIn>,
                                             ReadVersion<kStateLinkOut>,    ReadVersion<kStateExtension>};
static_assert(std::size(kVersionReaders) == kLatestStateVersion + 1, "one reader per version");

}  // namespace

int32_t StateChunkVersion(const uint8_t* data, int64_t size, int64_t start) {
  if (data == nullptr || size < 0 || start < 0) return kStateIncomplete;
  ChunkCursor at{data, size, start};
  for (int32_t i = 0; i < kChunkParamCount; ++i) {
    double value = 0.0;
    if (!at.Value(value)) return kStateIncomplete;
  }
  // The string blocks in the order their versions appended them: the
  // version is the latest whose block is whole.
  int32_t version = kStateValues;
  while (version < kLatestStateVersion && at.String(nullptr)) ++version;
  return version;
}

StateChunkContent ReadStateChunk(const uint8_t* data, int64_t size, int64_t start) {
  StateChunkContent c;
  if (data == nullptr || size < 0 || start < 0) return c;
  c.version = StateChunkVersion(data, size, start);
  ChunkCursor at{data, size, start};
  kVersionReaders[c.version](at, c);
  return c;
}

}  // namespace qrvn
