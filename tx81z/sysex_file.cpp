/*
 * Turns file bytes into complete SysEx messages and those into voices and Performances, reads
 * whole MIDI files into timed events, and writes messages back as a MIDI file. ForEachSysExMessage
 * picks the MIDI or the raw walk from the first four bytes and hands messages over one at a time.
 * ReadTrackEvents is the track parser shared by the lenient SysEx walk and the strict
 * ReadMidiFile; a sink decides what is kept. SysExImportCollector classifies and decodes messages
 * in file order, which matters because an ACED bulk is held for the very next message. Headerless
 * decoding is tried only when the walk delivered no message.
 */
#include "tx81z/sysex_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "tx81z/performance_formats.h"
#include "tx81z/sysex_classify.h"
#include "tx81z/sysex_framer.h"
#include "tx81z/sysex_messages.h"

namespace qrvn {

namespace {

constexpr uint8_t kMetaEvent = 0xFF;
// BuildSysExMidiFile also spells this number out as the bytes 01 E0 in the file header (0x01E0 =
// 480), so the two must change together or the spacing between messages is no longer a quarter
// note.
constexpr int32_t kTicksPerQuarter = 480;
// The largest value a 4-byte variable-length quantity can carry.
constexpr uint32_t kMaxVarLen = 0x0FFFFFFF;

// Positions inside one 128-byte VMEM voice unit: where the name begins, and where the bytes begin
// that must be zero for headerless data to pass as VMEM.
constexpr int32_t kVmemNameOffset = 57;
constexpr int32_t kVmemPaddingStart = 84;
constexpr int32_t kPmemEntriesInBulk = 24;

// Needs four readable bytes at p; callers check the size first. The casts come before the shifts
// because a byte of 0x80 or more shifted by 24 as a signed int would reach the sign bit.
uint32_t ReadBigEndian32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// A variable-length quantity of at most 4 bytes starting at pos, not reaching
// end. False when it runs to end or is longer than 4 bytes.
bool ReadVarLen(const uint8_t* bytes, std::size_t& pos, std::size_t end, uint32_t& value) {
  // Seven bits per byte, most significant group first, and a clear top bit marks the last byte. 83
  // 60 gives 3, then 3 x 128 + 96 = 480. On failure pos has already moved and value holds a
  // partial number, so callers must give up on the track.
  value = 0;
  for (int32_t n = 0; n < 4; ++n) {
    if (pos >= end) return false;
    const uint8_t b = bytes[pos++];
    value = (value << 7) | (b & 0x7F);
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// Splits value into 7-bit groups from the low end, then emits them in reverse with the top bit set
// on all but the last: 480 gives groups 0x60 and 0x03 and is written as 83 60. Zero still yields
// one byte, because the loop body runs once. Five groups hold any 32-bit value, but ReadVarLen
// accepts only four bytes, so callers stay within kMaxVarLen.
void WriteVarLen(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t groups[5];
  int32_t count = 0;
  do {
    groups[count++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0 && count < 5);
  while (count > 1) out.push_back(static_cast<uint8_t>(groups[--count] | 0x80));
  out.push_back(groups[0]);
}

void WriteBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 24));
  out.push_back(static_cast<uint8_t>(value >> 16));
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

// Printable ASCII, space to tilde. Headerless data has no header or checksum, so a readable name
// is one of the few signs that a unit really is what its size suggests.
bool AllPrintable(const uint8_t* bytes, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (bytes[i] < 32 || bytes[i] > 126) return false;
  return true;
}

constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint8_t kMetaTempo = 0x51;

// EndOfData means the bytes ran out without an event that ended the track. Lenient reading
// finishes that way in the normal case, while ReadMidiFile takes it as a missing end-of-track
// event.
enum class TrackStop { EndOfData, EndOfTrack, Broken };

// Reads the events of one track from pos to end into events, with their
// absolute ticks. Strict reading also refuses what a lenient reader steps over
// (a data byte of 0x80 or more in a channel message, system messages, a tempo
// event of the wrong size, a SysEx still open at the end) and stops at the
// end-of-track event; lenient reading keeps going after it. problem says why
// a track is Broken.
// The sink takes each event (Event) and each complete SysEx message (SysEx,
// bytes valid during the call only).
template <typename Sink>
TrackStop ReadTrackEvents(const uint8_t* bytes, std::size_t pos, std::size_t end, int32_t track, bool strict,
                          Sink& sink, std::string& problem) {
  SysExFramer framer;
  // Tick of the packet that opened the message now in the framer. A message spread over several
  // packets is reported at this time, not at that of its last packet.
  uint64_t bufferTick = 0;
  uint64_t tick = 0;
  uint8_t runningStatus = 0;
  auto broken = [&](const char* why) {
    problem = why;
    return TrackStop::Broken;
  };
  while (pos < end) {
    uint32_t delta = 0;
    // A quantity that runs out of bytes leaves pos at end; four bytes that all ask for another can
    // leave bytes over. That difference selects the reason given.
    if (!ReadVarLen(bytes, pos, end, delta)) return broken(pos >= end ? "truncated event" : "bad delta time");
    // Every event's delta counts, including events that are skipped further down; leaving one out
    // would shift all later events of the track.
    tick += delta;
    if (pos >= end) return broken("truncated event");
    const uint8_t event = bytes[pos];
    if (event == kSysExStart || event == kSysExEnd) {
      ++pos;
      uint32_t length = 0;
      // ReadVarLen never moves pos beyond end, so end - pos cannot wrap, and comparing against the
      // remainder avoids the overflow that pos + length could have.
      if (!ReadVarLen(bytes, pos, end, length) || length > end - pos) return broken("truncated SysEx event");
      const uint8_t* data = bytes + pos;
      pos += length;
      // An F0 event opens a message; an F7 packet continues the open one, or
      // carries a whole message of its own when it begins with F0 (an escape
      // packet of other bytes carries no SysEx).
      if (event == kSysExStart) {
        static constexpr uint8_t kStart = kSysExStart;
        // Drops a message that earlier packets left open. The file stores F0 as the event type and
        // not among the packet's data, so it is fed by hand for the framer to see a whole message.
        framer.Reset();
        framer.Feed(&kStart, 1, [](const uint8_t*, std::size_t) { return true; });
        bufferTick = tick;
      } else if (!framer.Open()) {
        // With no message open, an F7 packet counts only if it starts one itself. pos is already
        // past the packet, so continuing goes straight to the next delta time.
        if (length == 0 || data[0] != kSysExStart) continue;
        bufferTick = tick;
      }
      framer.Feed(data, length, [&](const uint8_t* message, std::size_t size) {
        sink.SysEx(bufferTick, track, message, size);
        return true;
      });
    } else if (event == kMetaEvent) {
      ++pos;
      if (pos >= end) return broken("truncated meta event");
      const uint8_t type = bytes[pos++];
      uint32_t length = 0;
      if (!ReadVarLen(bytes, pos, end, length) || length > end - pos) return broken("truncated meta event");
      if (type == kMetaTempo) {
        // Three bytes, most significant first, in microseconds per quarter note: 07 A1 20 is
        // 500000, or 120 BPM. Lenient reading skips any other size by its length.
        if (length == 3) {
          MidiFileEvent e;
          e.tick = tick;
          e.track = track;
          e.kind = MidiFileEventKind::Tempo;
          e.tempo = (static_cast<uint32_t>(bytes[pos]) << 16) | (static_cast<uint32_t>(bytes[pos + 1]) << 8) |
                    bytes[pos + 2];
          sink.Event(std::move(e));
        } else if (strict) {
          return broken("bad tempo event");
        }
      }
      pos += length;
      if (type == kMetaEndOfTrack && strict) {
        // A message may continue over several packets, but not beyond its track, since each track
        // has a framer of its own.
        if (framer.Open()) return broken("unterminated SysEx");
        return TrackStop::EndOfTrack;
      }
    } else {
      // The branches above took F0, F7 and FF, so a byte with its top bit set is a channel status
      // or another system status. A byte below 0x80 is the first data byte under the running
      // status; pos stays on it so that it is read as data below.
      if (event & 0x80) {
        runningStatus = event;
        ++pos;
      } else if (runningStatus == 0) {
        return broken("data byte without a status");
      }
      if (strict && runningStatus >= 0xF0) return broken("system message in a track");
      std::size_t dataBytes = 0;
      // Program change (C0) and channel pressure (D0) carry one data byte, the other channel
      // messages two. System statuses, which get this far only in lenient reading, keep dataBytes
      // at 0 and produce no event.
      const uint8_t high = runningStatus & 0xF0;
      if (high == 0xC0 || high == 0xD0)
        dataBytes = 1;
      else if (runningStatus < 0xF0)
        dataBytes = 2;
      if (dataBytes > end - pos) return broken("truncated event");
      if (runningStatus < 0xF0) {
        MidiFileEvent e;
        e.tick = tick;
        e.track = track;
        e.kind = MidiFileEventKind::Channel;
        e.size = static_cast<uint8_t>(1 + dataBytes);
        e.bytes[0] = runningStatus;
        for (std::size_t k = 0; k < dataBytes; ++k) {
          if (strict && bytes[pos + k] >= 0x80) return broken("status byte inside a message");
          e.bytes[1 + k] = bytes[pos + k];
        }
        sink.Event(std::move(e));
      }
      pos += dataBytes;
    }
  }
  if (strict && framer.Open()) return broken("unterminated SysEx");
  return TrackStop::EndOfData;
}

// Keeps every event, SysEx messages as events of their own, up to
// kMaxMidiFileEvents; past that it only notes that there were more.
struct EventListSink {
  // Refers to the caller's list, which all tracks of a file share, so the limit applies to the
  // whole file although each track gets a new sink.
  std::vector<MidiFileEvent>& events;
  bool tooMany = false;
  void Event(MidiFileEvent&& e) {
    if (Room()) events.push_back(std::move(e));
  }
  bool Room() {
    // Exactly kMaxMidiFileEvents events still pass; the next one sets tooMany, which stays set.
    // The track is parsed to its end all the same, but nothing more is stored.
    tooMany = tooMany || events.size() >= kMaxMidiFileEvents;
    return !tooMany;
  }
  void SysEx(uint64_t tick, int32_t track, const uint8_t* message, std::size_t size) {
    if (!Room()) return;
    MidiFileEvent e;
    e.tick = tick;
    e.track = track;
    e.kind = MidiFileEventKind::SysEx;
    // Copies the bytes, since they are valid only during this call while the event list outlives
    // the parse.
    e.sysex.assign(message, message + size);
    events.push_back(std::move(e));
  }
};

// Hands only the SysEx messages on, each while it is in the reader's buffer.
struct SysExVisitSink {
  const SysExMessageVisitor& visit;
  // ReadTrackEvents cannot be interrupted by its sink, so this flag silences the rest of the
  // current track and then ends the chunk loop in ForEachMidiFileSysEx.
  bool stopped = false;
  void Event(MidiFileEvent&&) {}
  void SysEx(uint64_t, int32_t, const uint8_t* message, std::size_t size) {
    if (!stopped && !visit(message, size)) stopped = true;
  }
};

// Calls visit with each SysEx message of raw bytes, where it lies in the
// bytes unless a real-time byte stands inside it.
void ForEachRawSysEx(const uint8_t* bytes, std::size_t size, const SysExMessageVisitor& visit) {
  if (bytes == nullptr) return;
  SysExFramer framer;
  framer.Feed(bytes, size, visit, false);
}

// The SysEx messages of every MTrk chunk in turn; false once visit stopped.
void ForEachMidiFileSysEx(const uint8_t* bytes, std::size_t size, const SysExMessageVisitor& visit) {
  // 14 bytes is the smallest possible header: the id, a 4-byte length and 6 data bytes.
  if (bytes == nullptr || size <= 13 || std::memcmp(bytes, "MThd", 4) != 0) return;
  // 64-bit positions so that huge length fields cannot wrap around.
  uint64_t pos = 8 + static_cast<uint64_t>(ReadBigEndian32(bytes + 4));
  SysExVisitSink sink{visit};
  std::string problem;
  // pos <= size is tested first because size - pos is unsigned and would wrap when a huge header
  // length puts pos beyond the data. Each pass moves pos by at least the 8 header bytes, so the
  // loop ends even on empty chunks.
  while (!sink.stopped && pos <= size && size - pos >= 8) {
    const uint8_t* header = bytes + pos;
    const uint64_t dataStart = pos + 8;
    // A chunk that claims more than the file has is cut at the end of the file, so the messages of
    // a truncated file can still be recovered. ReadMidiFile refuses such a file.
    const uint64_t end = std::min<uint64_t>(size, dataStart + ReadBigEndian32(header + 4));
    // A broken event ends its track only; what came before it stays.
    if (std::memcmp(header, "MTrk", 4) == 0) {
      ReadTrackEvents(bytes, static_cast<std::size_t>(dataStart), static_cast<std::size_t>(end), 0, false, sink,
                      problem);
    }
    pos = end;
  }
}

std::vector<uint8_t> ToBytes(const char* text) {
  return std::vector<uint8_t>(text, text + std::strlen(text));
}

}  // namespace

void PushSysExMessage(SysExMessageList& list, SysExMessage&& message) {
  list.push_back(std::move(message));
}

void ForEachSysExMessage(const uint8_t* bytes, std::size_t size, const SysExMessageVisitor& visit) {
  if (bytes == nullptr || size == 0) return;
  // The choice is final: data that begins with MThd but is too short or broken gives few or no
  // messages and is not read again as raw SysEx.
  if (size > 3 && std::memcmp(bytes, "MThd", 4) == 0) {
    ForEachMidiFileSysEx(bytes, size, visit);
  } else {
    ForEachRawSysEx(bytes, size, visit);
  }
}

namespace {

// The visitor keeps a reference to list, so list must outlive it. Each message is copied because
// its bytes belong to the walk, and the visitor returns true so that the walk runs to the end.
SysExMessageVisitor ListInto(SysExMessageList& list) {
  return [&list](const uint8_t* message, std::size_t size) {
    PushSysExMessage(list, SysExMessage(message, message + size));
    return true;
  };
}

}  // namespace

SysExMessageList SplitSysExFile(const uint8_t* bytes, std::size_t size) {
  SysExMessageList list;
  ForEachSysExMessage(bytes, size, ListInto(list));
  return list;
}

SysExMessageList SplitRawSysEx(const uint8_t* bytes, std::size_t size) {
  SysExMessageList list;
  ForEachRawSysEx(bytes, size, ListInto(list));
  return list;
}

SysExMessageList ExtractMidiFileSysEx(const uint8_t* bytes, std::size_t size) {
  SysExMessageList list;
  ForEachMidiFileSysEx(bytes, size, ListInto(list));
  return list;
}

// Fills a local song and assigns out only after the last check, which is how out stays untouched
// on a refusal.
bool ReadMidiFile(const uint8_t* bytes, std::size_t size, MidiFileSong& out, std::string& error) {
  if (bytes == nullptr || size < 14 || std::memcmp(bytes, "MThd", 4) != 0) {
    error = "not a Standard MIDI File";
    return false;
  }
  const uint32_t headerLength = ReadBigEndian32(bytes + 4);
  if (headerLength < 6) {
    error = "not a Standard MIDI File (header too short)";
    return false;
  }
  // size is at least 14 here, so size - 8 cannot wrap.
  if (headerLength > size - 8) {
    error = "truncated MIDI file header";
    return false;
  }
  MidiFileSong song;
  song.format = (bytes[8] << 8) | bytes[9];
  const int32_t announced = (bytes[10] << 8) | bytes[11];
  song.division = static_cast<uint16_t>((bytes[12] << 8) | bytes[13]);
  if (song.format > 1) {
    error = song.format == 2 ? "MIDI file format 2 (independent sequences) is not supported"
                             : "unknown MIDI file format " + std::to_string(song.format);
    return false;
  }
  // With the top bit set, the high byte is the negated frame rate and the low byte the ticks per
  // frame. 0xE728 means -25 and 40: 25 frames of 40 ticks, 1000 ticks a second. Otherwise the
  // whole value is ticks per quarter note.
  const bool smpte = (song.division & 0x8000) != 0;
  const int32_t framesPerSecond = smpte ? -static_cast<int8_t>(song.division >> 8) : 0;
  const int32_t ticksPerUnit = smpte ? (song.division & 0xFF) : song.division;
  // Zero ticks would lead to a division by zero in secondsPerTick below.
  if (ticksPerUnit == 0 || (smpte && framesPerSecond != 24 && framesPerSecond != 25 && framesPerSecond != 29 &&
                            framesPerSecond != 30)) {
    error = "bad MIDI file time division";
    return false;
  }

  std::vector<MidiFileEvent> events;
  uint64_t pos = 8 + static_cast<uint64_t>(headerLength);
  int32_t track = 0;
  // track counts MTrk chunks only, so unknown chunks in between do not use up the announced
  // number, and whatever follows the last announced track is not looked at.
  while (track < announced) {
    if (pos >= size) {
      error = "truncated MIDI file: " + std::to_string(announced) + " tracks announced, " + std::to_string(track) +
              " found";
      return false;
    }
    if (size - pos < 8) {
      error = "truncated MIDI file: chunk header cut off";
      return false;
    }
    const uint8_t* header = bytes + pos;
    const uint64_t dataStart = pos + 8;
    const uint64_t length = ReadBigEndian32(header + 4);
    if (length > size - dataStart) {
      error = "truncated MIDI file: chunk " + std::to_string(track + 1) + " runs past the end";
      return false;
    }
    // The sum cannot exceed size, as length was checked against the remainder. pos moves on before
    // the type test so that skipping an unknown chunk still makes progress.
    pos = dataStart + length;
    if (std::memcmp(header, "MTrk", 4) != 0) continue;  // unknown chunks are skipped
    std::string problem;
    EventListSink sink{events};
    const TrackStop stop = ReadTrackEvents(bytes, static_cast<std::size_t>(dataStart),
                                           static_cast<std::size_t>(pos), track, true, sink, problem);
    if (stop == TrackStop::Broken) {
      error = "malformed MIDI file: track " + std::to_string(track + 1) + ": " + problem;
      return false;
    }
    if (stop != TrackStop::EndOfTrack) {
      error = "malformed MIDI file: track " + std::to_string(track + 1) + " has no end-of-track event";
      return false;
    }
    if (sink.tooMany) {
      error = "the MIDI file holds more than " + std::to_string(kMaxMidiFileEvents) + " events, the most one may hold";
      return false;
    }
    ++track;
  }
  if (announced == 0) {
    error = "the MIDI file holds no tracks";
    return false;
  }

  // Tracks play together; at equal ticks the earlier track and the earlier
  // event in a track come first, so a tempo change in the first track takes
  // effect for every track's events at its tick.
  std::stable_sort(events.begin(), events.end(),
                   [](const MidiFileEvent& a, const MidiFileEvent& b) { return a.tick < b.tick; });
  double seconds = 0.0;
  uint64_t lastTick = 0;
  double secondsPerTick = smpte ? 1.0 / ((framesPerSecond == 29 ? 29.97 : framesPerSecond) * ticksPerUnit)
                                : 0.5 / ticksPerUnit;  // 120 BPM until a tempo event says otherwise
  for (MidiFileEvent& e : events) {
    // Each gap is priced at the rate in force before the event, and a tempo event changes the rate
    // only after getting its own time. At 480 ticks per quarter, a change to 250000 at tick 480
    // falls at 0.5 s, and an event at tick 960 at 0.5 + 0.25 = 0.75 s.
    seconds += static_cast<double>(e.tick - lastTick) * secondsPerTick;
    lastTick = e.tick;
    e.seconds = seconds;
    // SMPTE ticks have a fixed length, so tempo events do not affect them. A tempo of 0 would stop
    // time and is passed over, leaving the previous rate in force.
    if (e.kind == MidiFileEventKind::Tempo && !smpte && e.tempo > 0)
      secondsPerTick = e.tempo / (1e6 * ticksPerUnit);
  }
  // Time of the last kept event, 0 when there is none; silence between it and the end-of-track
  // event is not included.
  song.lengthSeconds = seconds;
  song.events = std::move(events);
  out = std::move(song);
  return true;
}

SysExImportResult ImportSysExData(const uint8_t* bytes, std::size_t size, SysExImportLimits limits,
                                  const std::atomic<bool>* cancel) {
  SysExImportCollector collector(limits);
  bool any = false;
  ForEachSysExMessage(bytes, size, [&](const uint8_t* message, std::size_t messageSize) {
    // Set by any complete SysEx message, even one that is not from a TX81Z, so one such message is
    // enough to rule out the headerless attempt.
    any = true;
    collector.Add(message, messageSize);
    // Checked after the message has been added, so a cancelled import never holds half a bulk.
    // Relaxed order is enough because no other data is read on the strength of the flag.
    return cancel == nullptr || !cancel->load(std::memory_order_relaxed);
  });
  if (!any) {
    SysExImportResult headerless;
    if (DecodeHeaderlessBankData(bytes, size, headerless, limits)) return headerless;
  }
  return collector.Take();
}

SysExImportResult CollectSysExImport(const SysExMessageList& messages) {
  SysExImportCollector collector;
  for (const SysExMessage& message : messages) collector.Add(message.data(), message.size());
  return collector.Take();
}

namespace {

// Appends item while the list is below limit, else counts it in beyond.
template <typename T>
void KeepOrCount(std::vector<T>& list, int32_t limit, int32_t& beyond, T&& item) {
  // Compared as 64-bit signed numbers, so a limit of 0 or less keeps nothing and counts
  // everything.
  if (static_cast<int64_t>(list.size()) < limit) {
    list.push_back(std::move(item));
  } else {
    ++beyond;
  }
}

}  // namespace

// Each message is counted, but only bulks of the kinds handled here count as accepted or rejected.
// A multi-entry bulk is decoded into a local array first and joins the result only when every
// entry decodes, so a bad entry leaves none of its bank behind.
void SysExImportCollector::Add(const uint8_t* message, std::size_t size) {
  SysExImportResult& result = mResult;
  ++result.messages;
  // The ACED block applies only to the VCED bulk that directly follows it.
  const bool acedBefore = mHasKeptAced;
  mHasKeptAced = false;
  // Messages above 2 GB cannot come from a bounded file; they classify as too long.
  const SysExInfo info = ClassifySysEx(message, static_cast<int32_t>(std::min<std::size_t>(size, std::numeric_limits<int32_t>::max())));
  switch (info.kind) {
    case SysExKind::PmemBulk: {
      if (!info.checksumOk) {
        ++result.rejected;
        break;
      }
      std::array<SysExImportPerformance, kPmemEntriesInBulk> found;
      bool ok = true;
      for (int32_t k = 0; k < kPmemEntriesInBulk && ok; ++k) {
        SysExImportPerformance& perf = found[static_cast<size_t>(k)];
        perf.slot = k;
        // The bank number is the count of PMEM bulks taken so far, so the first gets 0. It rises
        // only on acceptance, and rejected bulks leave no gap.
        perf.bank = result.pmemBanks;
        ok = DecodePmemEntry(info.data + kPmemEntrySize * k, kPmemEntrySize, perf.pced);
        if (ok) perf.name = HardwareNameToString(perf.pced.name);
      }
      if (ok) {
        // Banks partly or wholly beyond the limit still raise pmemBanks and accepted; the surplus
        // entries appear only in performancesBeyondLimit.
        for (auto& perf : found)
          KeepOrCount(result.performances, mLimits.maxPerformances, result.performancesBeyondLimit, std::move(perf));
        ++result.pmemBanks;
        ++result.accepted;
      } else {
        ++result.rejected;
      }
      break;
    }
    case SysExKind::PcedBulk: {
      SysExImportPerformance perf;
      if (info.checksumOk && DecodePced(info.data, kPcedSize, perf.pced)) {
        perf.name = HardwareNameToString(perf.pced.name);
        KeepOrCount(result.performances, mLimits.maxPerformances, result.performancesBeyondLimit, std::move(perf));
        ++result.accepted;
      } else {
        ++result.rejected;
      }
      break;
    }
    case SysExKind::VcedBulk: {
      SysExImportVoice voice;
      int32_t clamps = 0;
      if (info.checksumOk &&
          DecodeVcedAced(info.data, acedBefore ? mKeptAced.data() : nullptr, voice.voice, &clamps)) {
        // Clamps are added only once the voice is accepted, so a rejected bulk does not affect
        // valuesClamped.
        result.valuesClamped += clamps;
        voice.name = HardwareNameToString(info.data + kVcedNameAddress, kHardwareNameLength);
        KeepOrCount(result.voices, mLimits.maxVoices, result.voicesBeyondLimit, std::move(voice));
        ++result.accepted;
      } else {
        ++result.rejected;
      }
      break;
    }
    case SysExKind::VmemBulk: {
      if (!info.checksumOk) {
        ++result.rejected;
        break;
      }
      std::array<SysExImportVoice, kVmemVoiceCount> found;
      int32_t clampSum = 0;
      bool ok = true;
      for (int32_t k = 0; k < kVmemVoiceCount && ok; ++k) {
        const uint8_t* unit = info.data + kVmemVoiceSize * k;
        SysExImportVoice& voice = found[static_cast<size_t>(k)];
        voice.slot = k;
        voice.bank = result.vmemBanks;
        int32_t clamps = 0;
        ok = DecodeVmemVoice(unit, kVmemVoiceSize, voice.voice, &clamps);
        if (ok) {
          clampSum += clamps;
          voice.name = HardwareNameToString(unit + kVmemNameOffset, kHardwareNameLength);
        }
      }
      if (ok) {
        for (auto& voice : found)
          KeepOrCount(result.voices, mLimits.maxVoices, result.voicesBeyondLimit, std::move(voice));
        result.valuesClamped += clampSum;
        // The image is stored whole even when the limit kept none of its voices, and a later
        // accepted bulk overwrites it.
        std::memcpy(result.vmemImage.data(), info.data, kVmemBankSize);
        result.hasVmem = true;
        ++result.vmemBanks;
        ++result.accepted;
      } else {
        ++result.rejected;
      }
      break;
    }
    case SysExKind::AcedBulk:
      if (info.checksumOk) {
        // info.data points into the message, which may be gone by the next call, so the block is
        // copied.
        std::memcpy(mKeptAced.data(), info.data, kAcedSize);
        mHasKeptAced = true;
        ++result.accepted;
      } else {
        ++result.rejected;
      }
      break;
    // Parameter messages, other bulks and foreign SysEx are not import data; they show up in the
    // messages count alone.
    default:
      break;
  }
}

bool DecodeHeaderlessBankData(const uint8_t* bytes, std::size_t size, SysExImportResult& out,
                              SysExImportLimits limits) {
  SysExImportResult result;
  // VMEM goes first because its zero bytes make it the stricter test. A size can fit both: 2432
  // bytes are 19 voice units or 32 PMEM entries. A failed VMEM attempt leaves result unchanged for
  // the PMEM one.
  if (!DecodeHeaderlessVmem(bytes, size, result, limits) && !DecodeHeaderlessPmem(bytes, size, result, limits))
    return false;
  result.sourceFormat = kSysExSourceHeaderless;
  out = std::move(result);
  return true;
}

bool DecodeHeaderlessVmem(const uint8_t* bytes, std::size_t size, SysExImportResult& out, SysExImportLimits limits) {
  if (bytes == nullptr || size == 0 || size % kVmemVoiceSize != 0) return false;
  SysExImportResult result;
  result.sourceFormat = kSysExSourceHeaderless;
  // Reserves no more than the limit can keep, so a large file with a small limit does not allocate
  // for voices that are merely counted.
  result.voices.reserve(std::min<std::size_t>(size / kVmemVoiceSize, static_cast<std::size_t>(limits.maxVoices)));
  for (std::size_t offset = 0; offset < size; offset += kVmemVoiceSize) {
    const uint8_t* unit = bytes + offset;
    // The cheap tests on zero bytes and name come before decoding, so most unrelated data is
    // turned away at its first unit. One failing unit refuses the whole file.
    for (int32_t i = kVmemPaddingStart; i < kVmemVoiceSize; ++i)
      if (unit[i] != 0) return false;
    if (!AllPrintable(unit + kVmemNameOffset, kHardwareNameLength)) return false;
    SysExImportVoice voice;
    int32_t clamps = 0;
    if (!DecodeVmemVoice(unit, kVmemVoiceSize, voice.voice, &clamps)) return false;
    result.valuesClamped += clamps;
    voice.name = HardwareNameToString(unit + kVmemNameOffset, kHardwareNameLength);
    KeepOrCount(result.voices, limits.maxVoices, result.voicesBeyondLimit, std::move(voice));
  }
  out = std::move(result);
  return true;
}

bool DecodeHeaderlessPmem(const uint8_t* bytes, std::size_t size, SysExImportResult& out, SysExImportLimits limits) {
  if (bytes == nullptr || size == 0 || size % kPmemEntrySize != 0) return false;
  SysExImportResult result;
  result.sourceFormat = kSysExSourceHeaderless;
  result.performances.reserve(
      std::min<std::size_t>(size / kPmemEntrySize, static_cast<std::size_t>(limits.maxPerformances)));
  // As with bare VMEM units, entries keep slot and bank at -1 because no bulk gives them a place.
  for (std::size_t offset = 0; offset < size; offset += kPmemEntrySize) {
    const uint8_t* unit = bytes + offset;
    if (!AllPrintable(unit + kPmemNameOffset, kHardwareNameLength)) return false;
    SysExImportPerformance perf;
    if (!DecodePmemEntry(unit, kPmemEntrySize, perf.pced)) return false;
    perf.name = HardwareNameToString(perf.pced.name);
    KeepOrCount(result.performances, limits.maxPerformances, result.performancesBeyondLimit, std::move(perf));
  }
  out = std::move(result);
  return true;
}

std::vector<uint8_t> BuildSysExMidiFile(const SysExMessageList& messages) {
  std::vector<uint8_t> track;
  bool first = true;
  for (const SysExMessage& message : messages) {
    // A message without both F0 and F7 is left out, and it takes up no time either: the first
    // message actually written gets delta 0, each later one 480.
    if (message.size() < 2 || message.front() != kSysExStart || message.back() != kSysExEnd) continue;
    // A length a 4-byte quantity cannot hold would make the file unreadable.
    if (message.size() - 1 > kMaxVarLen) continue;
    WriteVarLen(track, first ? 0u : static_cast<uint32_t>(kTicksPerQuarter));
    first = false;
    track.push_back(kSysExStart);
    // The length leaves out F0, which is the event type, but includes the final F7. F0 43 F7
    // becomes 00 F0 02 43 F7, and ReadTrackEvents puts the F0 back on reading.
    WriteVarLen(track, static_cast<uint32_t>(message.size() - 1));
    track.insert(track.end(), message.begin() + 1, message.end());
  }
  // End of track at delta 0. It is appended before the chunk length is taken from track.size(), so
  // the length covers it; an empty list still gives a valid track of these 4 bytes.
  track.insert(track.end(), {0x00, kMetaEvent, 0x2F, 0x00});

  std::vector<uint8_t> file = ToBytes("MThd");
  // Header length 6, format 0, one track, division 0x01E0.
  file.insert(file.end(), {0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x01, 0xE0});
  const std::vector<uint8_t> trackId = ToBytes("MTrk");
  file.insert(file.end(), trackId.begin(), trackId.end());
  WriteBigEndian32(file, static_cast<uint32_t>(track.size()));
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

}  // namespace qrvn
