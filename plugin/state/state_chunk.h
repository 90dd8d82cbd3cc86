#pragma once
// The layout of the state chunk a host stores for an instance: 316 float64
// parameter values (kChunkParamCount, at the positions ChunkValueParam gives:
// parameters 0..157, then their controller-map entries), then four strings of a
// signed 32-bit byte count and UTF-8 bytes: the page's bank state, the link's
// MIDI IN and MIDI OUT port names and the JSON state extension. The binary
// part has no version field, and hosts hold chunks without one: each version
// appended one block, so an older chunk is a prefix of a newer one that ends
// after its version's last block. StateChunkVersion derives the version from
// the blocks a chunk holds (the one place that does); ReadStateChunk takes it
// first and hands the chunk to that version's reader. The JSON extension
// carries its own version in "v".
//
// The chunk comes from outside: every position is computed in 64 bits, a
// negative or oversized count reads as a missing block, and nothing is read
// past the chunk's end.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "plugin/quorvane_params.h"

namespace qrvn {

// What each version of the chunk added, oldest first.
enum StateVersion : int32_t {
  kStateIncomplete = 0,  // not even the values: not a state
  kStateValues = 1,      // the parameter values
  kStateBankState = 2,   // + the page's bank state
  kStateLinkIn = 3,      // + the link's MIDI IN port name
  kStateLinkOut = 4,     // + the link's MIDI OUT port name
  kStateExtension = 5,   // + the JSON extension
};
inline constexpr int32_t kLatestStateVersion = kStateExtension;
// The JSON extension's own version ("v"), written with every state. An
// extension of a later version is read for the members this build knows.
// Version 3: the binary values are restored as saved; a state of an older
// version (or without an extension) has them rounded to each parameter's
// step, as the builds that wrote it read them.
inline constexpr int32_t kStateExtensionVersion = 3;
inline constexpr int32_t kStateExtensionValuesAsSaved = 3;

struct StateChunkContent {
  std::array<double, kChunkParamCount> values{};
  int32_t valueCount = 0;  // values read before the chunk ended
  // Blocks present in the chunk; a missing block ends the reading.
  std::optional<std::string> bankState;
  std::optional<std::string> midiIn;
  std::optional<std::string> midiOut;
  std::optional<std::string> extension;
  // Position after the last block read, or -1 when the values are incomplete.
  int64_t end = -1;
  // The version the blocks read make (kStateIncomplete with too few values).
  int32_t version = kStateIncomplete;
};

// The version of the chunk at start, from the blocks it holds; never reads
// outside data[0, size).
int32_t StateChunkVersion(const uint8_t* data, int64_t size, int64_t start);

// Reads from start what the chunk's version holds; never reads outside
// data[0, size). An incomplete chunk gives the values it has.
StateChunkContent ReadStateChunk(const uint8_t* data, int64_t size, int64_t start);

}  // namespace qrvn
