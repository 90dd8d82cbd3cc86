#pragma once
// The sound file format of the test shell's output: a plain WAV of 32-bit
// floats, or RF64 when the sample data would pass the 4 GiB that a WAV's
// 32-bit chunk sizes can describe.
#include <sndfile.h>

#include <cstdint>

namespace qrvn::tools {

// RIFF and data chunk sizes are 32-bit; the header and format chunks take the
// rest of what fits below 4 GiB.
inline constexpr uint64_t kWavDataLimit = 0xFFFFFFFFull - 1024;

inline int WavFormatFor(int64_t frames, int channels) {
  const uint64_t bytes = static_cast<uint64_t>(frames < 0 ? 0 : frames) * static_cast<uint64_t>(channels) * 4;
  return (bytes > kWavDataLimit ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_FLOAT;
}

}  // namespace qrvn::tools
