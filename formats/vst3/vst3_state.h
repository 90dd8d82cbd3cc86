#pragma once
// The component state a VST3 host stores: the plug-in's state chunk followed
// by a 32-bit little-endian bypass flag (0 or 1). Reading checks the whole
// stream before anything is applied, so junk, a truncated or an empty stream
// changes nothing.
#include <cstdint>
#include <vector>

#include "formats/vst3/abi/vst3_base.h"

namespace qrvn::vst3 {

// Refuses streams longer than this (a state is a few hundred kilobytes).
inline constexpr int64_t kMaxStateBytes = 64 * 1024 * 1024;

// Reads the stream from its current position to its end; false on a read
// error or when it is longer than kMaxStateBytes.
bool ReadWholeStream(IBStream* stream, std::vector<uint8_t>& out);
// Writes all bytes; false when the stream takes fewer.
bool WriteWholeStream(IBStream* stream, const uint8_t* data, int64_t size);

struct ComponentStateParts {
  int32_t chunkSize = 0;  // the state chunk is bytes [0, chunkSize)
  bool bypass = false;
};
// True when bytes hold a complete state chunk whose last block ends exactly
// where the bypass flag begins, and the flag is 0 or 1.
bool SplitComponentState(const uint8_t* data, int64_t size, ComponentStateParts& parts);

}  // namespace qrvn::vst3
