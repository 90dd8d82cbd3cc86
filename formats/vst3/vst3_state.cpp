/*
 * Moves a component state between a host stream and memory and checks its layout. Both stream
 * loops accept short transfers, carrying on until the end or the full size is reached, and any
 * failed call ends them with false. The split fills its result only once every check has passed.
 */
#include "formats/vst3/vst3_state.h"

#include <cstring>

#include "plugin/state/state_chunk.h"

namespace qrvn::vst3 {

bool ReadWholeStream(IBStream* stream, std::vector<uint8_t>& out) {
  out.clear();
  if (stream == nullptr) return false;
  uint8_t buffer[16384];
  for (;;) {
    int32 got = 0;
    const tresult r = stream->read(buffer, static_cast<int32>(sizeof buffer), &got);
    if (r != kResultOk) return false;
    if (got < 0 || got > static_cast<int32>(sizeof buffer)) return false;
    if (got == 0) return true;
    // Tested before the insert, so out never grows past the limit; after a false return it may
    // still hold the bytes read so far.
    if (static_cast<int64_t>(out.size()) + got > kMaxStateBytes) return false;
    out.insert(out.end(), buffer, buffer + got);
  }
}

bool WriteWholeStream(IBStream* stream, const uint8_t* data, int64_t size) {
  if (stream == nullptr) return false;
  int64_t done = 0;
  while (done < size) {
    const int64_t left = size - done;
    const int32 n = left > 0x40000000 ? 0x40000000 : static_cast<int32>(left);
    int32 written = 0;
    if (stream->write(const_cast<uint8_t*>(data + done), n, &written) != kResultOk) return false;
    // Zero progress reported as success would otherwise loop forever, and a count above n would
    // run past the data.
    if (written <= 0 || written > n) return false;
    done += written;
  }
  return true;
}

bool SplitComponentState(const uint8_t* data, int64_t size, ComponentStateParts& parts) {
  if (data == nullptr || size < kChunkParamBytes + 4 || size > kMaxStateBytes) return false;
  const int64_t chunkSize = size - 4;
  const StateChunkContent content = ReadStateChunk(data, chunkSize, 0);
  if (content.valueCount != kChunkParamCount || content.end != chunkSize) return false;
  uint32_t flag = 0;
  std::memcpy(&flag, data + chunkSize, 4);  // little-endian hosts only (see IByteChunk)
  if (flag > 1) return false;
  parts.chunkSize = static_cast<int32_t>(chunkSize);
  parts.bypass = flag == 1;
  return true;
}

}  // namespace qrvn::vst3
