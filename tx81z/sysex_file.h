#pragma once

// TX81Z data as users bring it in files: raw SysEx dumps, Standard MIDI Files
// whose tracks carry SysEx events, and headerless bank data (bare 128-byte
// VMEM voice units or bare 76-byte PMEM entries). The bytes of such a file
// become a list of complete SysEx messages and then the voices and
// Performances they hold; a list of messages can be written back as a
// Standard MIDI File. Pure functions on caller-owned bytes: no file access,
// no locks, no shared state. Malformed input yields fewer messages or an
// empty result, never an error.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tx81z/performance_record.h"
#include "tx81z/voice_formats.h"
#include "tx81z/voice_params.h"

namespace qrvn {

// Complete messages, each from F0 to F7, in the order found.
using SysExMessage = std::vector<uint8_t>;
using SysExMessageList = std::vector<SysExMessage>;

void PushSysExMessage(SysExMessageList& list, SysExMessage&& message);

struct SysExImportVoice {
  std::string name;
  int32_t slot = -1;  // 0..31 when taken from a VMEM bulk, else -1
  int32_t bank = -1;  // with a slot: which VMEM bulk of the file (0 the first), else -1
  VoiceParams voice = kInitVoiceParams;
};

struct SysExImportPerformance {
  std::string name;
  int32_t slot = -1;  // 0..23 when taken from a PMEM bulk, else -1
  int32_t bank = -1;  // with a slot: which PMEM bulk of the file (0 the first), else -1
  PcedData pced{};
};

inline constexpr int32_t kSysExSourceMessages = 0;
inline constexpr int32_t kSysExSourceHeaderless = 1;

// What one file held. Results are moved, never copied (the VMEM image alone
// is 4 KB and the lists can be long).
struct SysExImportResult {
  std::vector<SysExImportVoice> voices;
  std::vector<SysExImportPerformance> performances;
  bool hasVmem = false;                       // an accepted VMEM bulk was seen
  std::array<uint8_t, kVmemBankSize> vmemImage{};  // data of the last accepted VMEM bulk
  int32_t messages = 0;                       // messages classified
  int32_t accepted = 0;                       // bulks taken (VMEM, PMEM, PCED, VCED, ACED)
  int32_t rejected = 0;                       // bulks refused (checksum or decoding)
  int32_t valuesClamped = 0;                  // voice values moved into their ranges
  int32_t sourceFormat = kSysExSourceMessages;
  int32_t vmemBanks = 0;                // VMEM bulks taken; a file may hold several
  int32_t pmemBanks = 0;                // PMEM bulks taken
  int32_t voicesBeyondLimit = 0;        // decoded and counted, not kept (SysExImportLimits)
  int32_t performancesBeyondLimit = 0;  // likewise

  SysExImportResult() = default;
  SysExImportResult(SysExImportResult&&) noexcept = default;
  SysExImportResult& operator=(SysExImportResult&&) noexcept = default;
  SysExImportResult(const SysExImportResult&) = delete;
  SysExImportResult& operator=(const SysExImportResult&) = delete;
};

// How much of a file a result keeps. An import writes a bounded number of
// documents, so a file of a hundred thousand dumps needs no more than that
// many kept; the rest is still decoded (it counts as accepted or rejected as
// before) but only counted.
struct SysExImportLimits {
  int32_t maxVoices = std::numeric_limits<int32_t>::max();
  int32_t maxPerformances = std::numeric_limits<int32_t>::max();
};

// Called with each complete message, F0 .. F7; false stops the walk.
using SysExMessageVisitor = std::function<bool(const uint8_t* message, std::size_t size)>;

// The messages SplitSysExFile would list, in the same order, handed to visit
// one at a time without being listed: a file of millions of tiny messages
// costs no memory per message.
void ForEachSysExMessage(const uint8_t* bytes, std::size_t size, const SysExMessageVisitor& visit);

// Empty for missing bytes or size 0; a file beginning with "MThd" (size above
// 3) is read as a Standard MIDI File, anything else as raw SysEx.
SysExMessageList SplitSysExFile(const uint8_t* bytes, std::size_t size);

// Collects every F0 .. F7 run. Bytes outside a message are skipped; a status
// byte other than F7 inside a message drops it and is looked at again (so an
// F0 there starts the next one); a message open at the end is dropped.
SysExMessageList SplitRawSysEx(const uint8_t* bytes, std::size_t size);

// The SysEx messages of every MTrk chunk, track after track, with F0 packets
// and F7 continuation packets joined. A broken event ends its track only.
SysExMessageList ExtractMidiFileSysEx(const uint8_t* bytes, std::size_t size);

enum class MidiFileEventKind : uint8_t { Channel, SysEx, Tempo };

// One event of a Standard MIDI File at its exact time.
// The most events a MIDI file may hold: a dense hour of music (a few hundred
// events a second).
inline constexpr std::size_t kMaxMidiFileEvents = 1'000'000;

struct MidiFileEvent {
  uint64_t tick = 0;
  double seconds = 0.0;   // from the start, through every tempo change before it
  int32_t track = 0;
  MidiFileEventKind kind = MidiFileEventKind::Channel;
  std::array<uint8_t, 3> bytes{};  // Channel: status and data bytes
  uint8_t size = 0;                // Channel: 2 or 3
  uint32_t tempo = 0;              // Tempo: microseconds per quarter note
  SysExMessage sysex;              // SysEx: the whole message, F0 .. F7
};

struct MidiFileSong {
  int32_t format = 0;
  uint16_t division = 0;
  std::vector<MidiFileEvent> events;  // every track's, in time order
  double lengthSeconds = 0.0;         // time of the last event
};

// Reads a format 0 or 1 Standard MIDI File whole: every channel message,
// SysEx (packets joined) and tempo event with its time, ticks per quarter
// note or SMPTE frames. Refuses, with a one-line reason in error and out
// untouched, any file that is truncated or malformed: a cut header or chunk,
// fewer tracks than announced, an event running past its track, a data byte
// without a status, a track without its end-of-track event.
// A file of more than kMaxMidiFileEvents events (notes, controllers, SysEx
// and tempo changes of all tracks) is refused, so what one costs stays
// bounded (about 100 MB and a render of 15 s on a desktop at most).
bool ReadMidiFile(const uint8_t* bytes, std::size_t size, MidiFileSong& out, std::string& error);

// Walks the file's messages; when it holds none and is headerless bank data,
// that data is the result, else the messages are collected. A set cancel flag
// stops the walk (the result then holds what came before).
SysExImportResult ImportSysExData(const uint8_t* bytes, std::size_t size, SysExImportLimits limits = {},
                                  const std::atomic<bool>* cancel = nullptr);

// Classifies each message handed to it and takes the voices and Performances
// of every VMEM, PMEM, PCED, VCED (with the ACED bulk just before it) bulk,
// keeping at most the limits' numbers.
class SysExImportCollector {
 public:
  explicit SysExImportCollector(SysExImportLimits limits = {}) : mLimits(limits) {}
  void Add(const uint8_t* message, std::size_t size);
  SysExImportResult Take() { return std::move(mResult); }

 private:
  SysExImportLimits mLimits;
  SysExImportResult mResult;
  std::array<uint8_t, kAcedSize> mKeptAced{};
  bool mHasKeptAced = false;
};

// SysExImportCollector over a list, without limits.
SysExImportResult CollectSysExImport(const SysExMessageList& messages);

// Tries bare VMEM voice units, then bare PMEM entries; on success out is
// replaced (source format 1) and the result is true, else out is untouched.
bool DecodeHeaderlessBankData(const uint8_t* bytes, std::size_t size, SysExImportResult& out,
                              SysExImportLimits limits = {});

// All or nothing: a non-zero multiple of 128 bytes, every unit with bytes
// 84..127 zero, a printable name and a voice that decodes. Units beyond the
// limit are checked and counted, not kept.
bool DecodeHeaderlessVmem(const uint8_t* bytes, std::size_t size, SysExImportResult& out,
                          SysExImportLimits limits = {});

// All or nothing: a non-zero multiple of 76 bytes, every entry with a
// printable name and a Performance that decodes; beyond the limit as above.
bool DecodeHeaderlessPmem(const uint8_t* bytes, std::size_t size, SysExImportResult& out,
                          SysExImportLimits limits = {});

// A format 0 Standard MIDI File of one track at 480 ticks per quarter note:
// every well-framed message as one F0 event, a quarter note apart, then the
// end of track. No tempo event, so players use 120 BPM (500 ms apart).
std::vector<uint8_t> BuildSysExMidiFile(const SysExMessageList& messages);

}  // namespace qrvn
