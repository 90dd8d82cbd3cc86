#include "plugin/state_chunk.h"

#include <cstring>

namespace qrvn {

namespace {

// One string block at p: true with the text and the position after it. A
// count that does not fit, is negative or claims more bytes than remain is a
// missing block.
bool ReadString(const uint8_t* data, int64_t size, int64_t& p, std::string& text) {
  if (p < 0 || size - p < 4) return false;
  int32_t count = 0;
  std::memcpy(&count, data + p, 4);
  if (count < 0 || static_cast<int64_t>(count) > size - p - 4) return false;
  text.assign(reinterpret_cast<const char*>(data + p + 4), static_cast<size_t>(count));
  p += 4 + static_cast<int64_t>(count);
  return true;
}

}  // namespace

StateChunkContent ReadStateChunk(const uint8_t* data, int64_t size, int64_t start) {
  StateChunkContent c;
  if (data == nullptr || size < 0 || start < 0) return c;
  int64_t p = start;
  for (int32_t i = 0; i < kChunkParamCount; ++i) {
    if (p > size || size - p < 8) return c;
    std::memcpy(&c.values[static_cast<size_t>(i)], data + p, 8);
    p += 8;
    ++c.valueCount;
  }
  c.end = p;
  c.version = kStateValues;
  // The string blocks in the order their versions added them.
  std::optional<std::string>* const blocks[] = {&c.bankState, &c.midiIn, &c.midiOut, &c.extension};
  for (std::optional<std::string>* block : blocks) {
    std::string text;
    if (!ReadString(data, size, p, text)) return c;
    *block = std::move(text);
    c.end = p;
    ++c.version;
  }
  return c;
}

}  // namespace qrvn
