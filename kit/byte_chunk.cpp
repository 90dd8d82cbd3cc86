/*
 * Appends values to a byte vector under a size limit and copies them out again at positions the
 * caller keeps, with the string calls built on the byte calls.
 */
#include "kit/byte_chunk.h"

namespace qrvn::kit {

void IByteChunk::Assign(const void* data, int size) {
  mBytes.clear();
  if (data != nullptr && size > 0) {
    const auto* p = static_cast<const uint8_t*>(data);
    mBytes.assign(p, p + size);
  }
}

int IByteChunk::PutBytes(const void* data, int n) {
  if (n < 0 || (n > 0 && data == nullptr)) return 0;
  const int64_t newSize = static_cast<int64_t>(mBytes.size()) + n;
  if (newSize > mMaxSize) return 0;
  const auto* p = static_cast<const uint8_t*>(data);
  mBytes.insert(mBytes.end(), p, p + n);
  return static_cast<int>(mBytes.size());
}

int IByteChunk::PutStr(std::string_view text) {
  if (text.size() > 0x7FFFFFFFu - 4u) return 0;
  const int32_t len = static_cast<int32_t>(text.size());
  // Checks the count and the text together, so a failed append cannot leave a count without its
  // text. With 6 bytes of room, a 3-byte string needs 7 and nothing is stored.
  if (static_cast<int64_t>(mBytes.size()) + 4 + len > mMaxSize) return 0;
  PutBytes(&len, 4);
  return PutBytes(text.data(), len);
}

int IByteChunk::GetBytes(void* out, int n, int startPos) const {
  if (startPos < 0 || n < 0) return -1;
  const int64_t end = static_cast<int64_t>(startPos) + n;
  if (end > Size()) return -1;
  if (n > 0) std::memcpy(out, mBytes.data() + startPos, static_cast<size_t>(n));
  return static_cast<int>(end);
}

int IByteChunk::GetStr(std::string& text, int startPos) const {
  int32_t len = 0;
  const int pos = Get(&len, startPos);
  if (pos < 0) return -1;
  // The sum is made in 64 bits so that a large count cannot wrap round and pass the size check.
  const int64_t end = static_cast<int64_t>(pos) + len;
  if (len > 0 && end <= Size()) {
    text.assign(reinterpret_cast<const char*>(mBytes.data() + pos), static_cast<size_t>(len));
  } else {
    text.clear();
  }
  if (end < 0 || end > 0x7FFFFFFF) return -1;
  return static_cast<int>(end);
}

}  // namespace qrvn::kit
