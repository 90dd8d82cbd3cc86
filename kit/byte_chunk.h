#pragma once
// A growable block of bytes for state save and restore. Values are stored
// little-endian; strings as a signed 32-bit byte count followed by the bytes.
// Reads are bounds-checked and answer the position after the value, or -1
// when the value does not lie wholly inside the chunk.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qrvn::kit {

static_assert(std::endian::native == std::endian::little,
              "IByteChunk stores values in host order, which must be little-endian");

class IByteChunk {
 public:
  IByteChunk() = default;

  int Size() const { return static_cast<int>(mBytes.size()); }
  const uint8_t* GetData() const { return mBytes.data(); }
  uint8_t* GetData() { return mBytes.data(); }
  const std::vector<uint8_t>& Bytes() const { return mBytes; }
  void Clear() { mBytes.clear(); }
  // Replaces the content (a host handing back a stored chunk).
  void Assign(const void* data, int size);

  // Largest size the chunk may grow to; appends beyond it fail. Lets tests
  // exercise the path of a chunk that cannot grow.
  void SetMaxSize(int maxSize) { mMaxSize = maxSize; }

  // Appends n bytes; returns the new size, or 0 when the chunk cannot grow
  // (then nothing is appended).
  int PutBytes(const void* data, int n);
  template <typename T>
  int Put(const T* value) {
    static_assert(std::is_trivially_copyable_v<T>);
    return PutBytes(value, static_cast<int>(sizeof(T)));
  }
  // int32 length, then the bytes without terminator.
  int PutStr(std::string_view text);

  // Copies n bytes from startPos; the next position, or -1 when they are not
  // all inside (out is then untouched).
  int GetBytes(void* out, int n, int startPos) const;
  template <typename T>
  int Get(T* value, int startPos) const {
    static_assert(std::is_trivially_copyable_v<T>);
    return GetBytes(value, static_cast<int>(sizeof(T)), startPos);
  }
  // Reads a string at startPos. -1 when the 32-bit count is not wholly inside
  // the chunk. Otherwise the position moves past the stated length
  // (startPos + 4 + length; -1 should that be negative) and text receives the
  // bytes only when they all lie inside the chunk, else it is emptied.
  int GetStr(std::string& text, int startPos) const;

 private:
  std::vector<uint8_t> mBytes;
  int mMaxSize = 0x7FFFFFFF;
};

}  // namespace qrvn::kit
