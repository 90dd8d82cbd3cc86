#pragma once
// A simulated TX81Z for tests of the hardware link. It shares nothing with
// the program's SysEx code: every message it reads or writes is laid out
// here by hand from the unit's byte tables, with checksums of its own, so a
// wrong byte in the program's codec shows up as a unit that does not do what
// the link meant.
//
// It keeps the unit's basic channel, play mode, Exclusive, Memory Protect,
// program change switch and table, its VCED/ACED/PCED edit buffers, effect
// block, tunings, VMEM and PMEM; answers the universal requests and the VMEM
// request on its own channel; applies parameter changes and bulks; toggles
// its play mode when PLAY (front-panel switch 68) goes down and announces the
// new mode with its edit buffer; selects table entry 128 on Program Change
// 128; and sends its edit buffer back after a PCED bulk.
//
// Time is the unit's too: a message arrives only after its bytes have crossed
// the MIDI cable (31250 baud, 10 bits a byte, one message after the other);
// after a bulk the unit is busy storing it, and a message whose first byte
// arrives before it is ready again is lost, as on the unit; answers leave
// after the unit's reply delay and cross the cable back. Faults can be
// injected: silence, a bad checksum, wrong bytes; replies can be split into
// chunks.
//
// The unit is transport-free: Receive() takes what it gets at a time,
// TakeReplies() gives what has fully arrived back by a time.
// SimulatedTx81zOnBus wires it to the fake bus.
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fake_midi_backend.h"

namespace qrvn::testing {

class SimulatedTx81z {
 public:
  using Bytes = std::vector<uint8_t>;
  enum class Fault { kNone, kSilent, kBadChecksum, kWrongBytes };

  // The unit's block sizes.
  static constexpr size_t kVced = 93, kAced = 23, kPced = 110, kEffect = 55, kOctave = 24, kFull = 256;
  static constexpr size_t kVoice = 128, kVmem = 32 * kVoice, kPmemEntry = 76, kPmem = 32 * kPmemEntry, kSys = 27;
  // How long the unit stores a bulk before it takes the next message: a
  // short block, or a whole bank.
  static constexpr int64_t kBusyAfterBulkMs = 40;
  static constexpr int64_t kBusyAfterBankMs = 600;
  static constexpr size_t kBankSize = 1000;  // bulks longer than this are banks

  SimulatedTx81z() {
    InitVoice(vced.data(), aced.data());
    for (size_t s = 0; s < 32; ++s) PackVoice(vced.data(), aced.data(), vmem.data() + s * kVoice);
    InitPced(pced.data());
    for (size_t s = 0; s < 32; ++s) PackPmemEntry(pced.data(), pmem.data() + s * kPmemEntry);
    effect.fill(0);
    effect[1] = 24;  // delay pitch shift: none
    effect[3] = 99;  // delay level
    std::fill(effect.begin() + 7, effect.end(), uint8_t{49});  // every chord note empty
    for (int32_t i = 0; i < 128; ++i) programTable[static_cast<size_t>(i)] = i;
    for (size_t k = 0; k < 12; ++k) {
      octaveTuning[2 * k] = static_cast<uint8_t>(60 + k);
      octaveTuning[2 * k + 1] = 0;
    }
    for (int32_t k = 0; k < 128; ++k) {
      fullTuning[static_cast<size_t>(2 * k)] = static_cast<uint8_t>(std::clamp(k, 13, 108));
      fullTuning[static_cast<size_t>(2 * k + 1)] = 0;
    }
  }

  // ---- The unit's state ----
  int32_t channel = 0;  // 0..15, 16 omni
  int32_t mode = 1;     // 1 single, 2 performance
  int32_t masterTune = 64;
  bool exclusive = true;
  bool memoryProtect = true;
  int32_t programChangeSwitch = 0;  // 0 off, 1 com, 2 ind
  std::array<int32_t, 128> programTable{};
  std::array<uint8_t, kVced> vced{};
  std::array<uint8_t, kAced> aced{};
  int32_t operatorMask = 15;
  std::array<uint8_t, kPced> pced{};
  std::array<uint8_t, kEffect> effect{};
  std::array<uint8_t, kOctave> octaveTuning{};
  std::array<uint8_t, kFull> fullTuning{};
  std::array<uint8_t, kVmem> vmem{};
  std::array<uint8_t, kPmem> pmem{};
  int32_t lastProgram = -1;

  // ---- Faults and reply shaping ----
  Fault fault = Fault::kNone;
  int64_t replyDelayMs = 20;  // from a message's arrival to the first byte of the answer
  size_t chunkSize = 0;       // 0: whole messages
  // How much earlier than the unit is ready a message may seem to start
  // before it counts as lost: 0 on the in-process bus, where times are
  // exact; a little on real ports, whose scheduling can bunch messages up.
  int64_t lossToleranceMs = 0;

  // Everything the unit took in, in order, and what it lost because it came
  // while the unit was still storing a bulk.
  std::vector<Bytes> received;
  std::vector<Bytes> lost;
  // Bulks it refused (bad framing, checksum, Memory Protect), for the test's eye.
  std::vector<std::string> refused;

  // A message that started leaving the other end at nowMs.
  void Receive(const Bytes& m, int64_t nowMs) {
    const int64_t start = std::max(nowMs * 1000, mInWireFreeUs);
    mInWireFreeUs = start + WireUs(m.size());
    mInbox.push_back(Timed{m, start, mInWireFreeUs});
    Advance(nowMs);
  }

  // Lets the unit take in everything that has arrived by nowMs.
  void Advance(int64_t nowMs) {
    while (!mInbox.empty() && mInbox.front().endUs <= nowMs * 1000) {
      Timed t = std::move(mInbox.front());
      mInbox.pop_front();
      if (t.startUs + lossToleranceMs * 1000 < mReadyUs) {
        lost.push_back(std::move(t.bytes));
        continue;
      }
      mNowUs = t.endUs;
      received.push_back(t.bytes);
      Take(t.bytes);
    }
  }

  // Replies that have fully arrived at the other end by nowMs, in order,
  // split into chunks when asked.
  std::vector<Bytes> TakeReplies(int64_t nowMs) {
    Advance(nowMs);
    std::vector<Bytes> out;
    while (!mOutbox.empty() && mOutbox.front().endUs <= nowMs * 1000) {
      const Bytes m = std::move(mOutbox.front().bytes);
      mOutbox.pop_front();
      if (chunkSize == 0 || m.size() <= chunkSize) {
        out.push_back(m);
        continue;
      }
      for (size_t at = 0; at < m.size(); at += chunkSize)
        out.emplace_back(m.begin() + static_cast<std::ptrdiff_t>(at),
                         m.begin() + static_cast<std::ptrdiff_t>(std::min(m.size(), at + chunkSize)));
    }
    return out;
  }
  bool HasPendingReplies() const { return !mOutbox.empty() || !mInbox.empty(); }
  // When the next reply will have arrived, in ms; -1 when none waits.
  int64_t NextReplyMs() const { return mOutbox.empty() ? -1 : (mOutbox.front().endUs + 999) / 1000; }

  // ---- What the unit sends, for tests that deliver by hand ----
  Bytes SystemSetupBulk() const {
    std::array<uint8_t, kSys> d{};
    d[0] = static_cast<uint8_t>(masterTune);
    d[1] = static_cast<uint8_t>(channel);
    d[3] = static_cast<uint8_t>(programChangeSwitch);
    d[7] = exclusive ? 1 : 0;
    d[8] = memoryProtect ? 1 : 0;
    return Universal("LM  8976S0", d.data(), d.size());
  }
  Bytes AcedBulk() const { return Universal("LM  8976AE", aced.data(), kAced); }
  Bytes VcedBulk() const { return Plain(0x03, 0x00, 0x5D, vced.data(), kVced); }
  Bytes PcedBulk() const { return Universal("LM  8976PE", pced.data(), kPced); }
  Bytes VmemBulk() const { return Plain(0x04, 0x20, 0x00, vmem.data(), kVmem); }

  // ---- The unit's own reading of what it holds ----
  struct Part {
    int32_t maxNotes, voice, channel, lowNote, highNote, detune, noteShift, volume, output, lfo, microTune;
    friend bool operator==(const Part&, const Part&) = default;
  };
  static Part ReadPcedPart(const uint8_t* block, int32_t part) {
    const uint8_t* p = block + 12 * part;
    return Part{p[0], (p[1] & 1) * 128 + p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11]};
  }
  Part PcedPart(int32_t part) const { return ReadPcedPart(pced.data(), part); }
  std::string PcedName() const { return std::string(pced.begin() + 100, pced.end()); }
  // A stored Performance, unpacked as the unit plays it.
  Part PmemPart(int32_t slot, int32_t part) const {
    std::array<uint8_t, kPced> block{};
    UnpackPmemEntry(pmem.data() + slot * kPmemEntry, block.data());
    return ReadPcedPart(block.data(), part);
  }
  std::string PmemName(int32_t slot) const {
    const uint8_t* e = pmem.data() + slot * kPmemEntry + 66;
    return std::string(e, e + 10);
  }
  std::string VoiceName(int32_t slot) const {
    const uint8_t* v = vmem.data() + slot * kVoice + 57;
    return std::string(v, v + 10);
  }
  std::string EditVoiceName() const { return std::string(vced.begin() + 77, vced.begin() + 87); }
  // A stored voice in VCED form (93 bytes) and its ACED (23).
  void UnpackVmemVoice(int32_t slot, uint8_t* v, uint8_t* a) const { UnpackVoice(vmem.data() + slot * kVoice, v, a); }

  // ---- The unit's layouts (its own, written from its byte tables) ----
  // Checksum: what brings the covered bytes to 0 modulo 128.
  static uint8_t Checksum(const uint8_t* data, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += data[i];
    return static_cast<uint8_t>((128 - (sum & 0x7F)) & 0x7F);
  }

  // INIT VOICE: operator blocks OP4, OP2, OP3, OP1 of 13 bytes (AR, D1R, D2R,
  // RR, D1L, LS, RS, EBS, AME, KVS, OUT, CRS, DET), OP1 at full level.
  static void InitVoice(uint8_t* v, uint8_t* a) {
    std::fill(v, v + kVced, uint8_t{0});
    std::fill(a, a + kAced, uint8_t{0});
    for (int32_t block = 0; block < 4; ++block) {
      uint8_t* op = v + 13 * block;
      op[0] = 31;
      op[3] = 15;
      op[10] = block == 3 ? 99 : 0;
      op[11] = 4;
      op[12] = 3;
    }
    v[62] = 24;  // transpose
    v[64] = 2;   // pitch bend range
    v[67] = 99;  // foot volume
    v[75] = 50;  // breath pitch bias
    const char* name = "INIT VOICE";
    for (int32_t i = 0; i < 10; ++i) v[77 + i] = static_cast<uint8_t>(name[i]);
    const uint8_t peg[] = {99, 99, 99, 50, 50, 50};
    std::copy(peg, peg + 6, v + 87);
  }

  // VMEM voice (128 bytes) from a VCED and an ACED.
  static void PackVoice(const uint8_t* v, const uint8_t* a, uint8_t* out) {
    std::fill(out, out + kVoice, uint8_t{0});
    for (int32_t b = 0; b < 4; ++b) {
      const uint8_t* op = v + 13 * b;
      uint8_t* o = out + 10 * b;
      o[0] = op[0];
      o[1] = op[1];
      o[2] = op[2];
      o[3] = op[3];
      o[4] = op[4];
      o[5] = op[5];
      o[6] = static_cast<uint8_t>((op[8] & 1) << 6 | (op[7] & 7) << 3 | (op[9] & 7));
      o[7] = op[10];
      o[8] = op[11];
      o[9] = static_cast<uint8_t>((op[6] & 3) << 3 | (op[12] & 7));
      const uint8_t* ac = a + 5 * b;
      out[73 + 2 * b] = static_cast<uint8_t>((ac[4] & 3) << 4 | (ac[0] & 1) << 3 | (ac[1] & 7));
      out[74 + 2 * b] = static_cast<uint8_t>((ac[3] & 7) << 4 | (ac[2] & 15));
    }
    out[40] = static_cast<uint8_t>((v[58] & 1) << 6 | (v[53] & 7) << 3 | (v[52] & 7));
    out[41] = v[54];
    out[42] = v[55];
    out[43] = v[56];
    out[44] = v[57];
    out[45] = static_cast<uint8_t>((v[60] & 7) << 4 | (v[61] & 3) << 2 | (v[59] & 3));
    out[46] = v[62];
    out[47] = v[64];
    out[48] = static_cast<uint8_t>((v[70] & 1) << 4 | (v[63] & 1) << 3 | (v[68] & 1) << 2 | (v[69] & 1) << 1 |
                                   (v[65] & 1));
    out[49] = v[66];
    out[50] = v[67];
    std::copy(v + 71, v + 93, out + 51);  // wheel and breath ranges, name, pitch EG
    out[81] = a[20];
    out[82] = a[21];
    out[83] = a[22];
  }
  static void UnpackVoice(const uint8_t* in, uint8_t* v, uint8_t* a) {
    std::fill(v, v + kVced, uint8_t{0});
    std::fill(a, a + kAced, uint8_t{0});
    for (int32_t b = 0; b < 4; ++b) {
      uint8_t* op = v + 13 * b;
      const uint8_t* o = in + 10 * b;
      std::copy(o, o + 6, op);
      op[8] = (o[6] >> 6) & 1;
      op[7] = (o[6] >> 3) & 7;
      op[9] = o[6] & 7;
      op[10] = o[7];
      op[11] = o[8];
      op[6] = (o[9] >> 3) & 3;
      op[12] = o[9] & 7;
      uint8_t* ac = a + 5 * b;
      ac[4] = (in[73 + 2 * b] >> 4) & 3;
      ac[0] = (in[73 + 2 * b] >> 3) & 1;
      ac[1] = in[73 + 2 * b] & 7;
      ac[3] = (in[74 + 2 * b] >> 4) & 7;
      ac[2] = in[74 + 2 * b] & 15;
    }
    v[58] = (in[40] >> 6) & 1;
    v[53] = (in[40] >> 3) & 7;
    v[52] = in[40] & 7;
    v[54] = in[41];
    v[55] = in[42];
    v[56] = in[43];
    v[57] = in[44];
    v[60] = (in[45] >> 4) & 7;
    v[61] = (in[45] >> 2) & 3;
    v[59] = in[45] & 3;
    v[62] = in[46];
    v[64] = in[47];
    v[70] = (in[48] >> 4) & 1;
    v[63] = (in[48] >> 3) & 1;
    v[68] = (in[48] >> 2) & 1;
    v[69] = (in[48] >> 1) & 1;
    v[65] = in[48] & 1;
    v[66] = in[49];
    v[67] = in[50];
    std::copy(in + 51, in + 73, v + 71);
    a[20] = in[81];
    a[21] = in[82];
    a[22] = in[83];
  }

  // The unit's own first Performance: every part off, no detune or shift,
  // full volume on both outputs, vibrato LFO.
  static void InitPced(uint8_t* p) {
    std::fill(p, p + kPced, uint8_t{0});
    for (int32_t part = 0; part < 8; ++part) {
      uint8_t* q = p + 12 * part;
      q[5] = 127;  // note limit high
      q[6] = 7;    // detune: none
      q[7] = 24;   // note shift: none
      q[8] = 99;
      q[9] = 3;
      q[10] = 3;
    }
    const char* name = "INIT PERF ";
    for (int32_t i = 0; i < 10; ++i) p[100 + i] = static_cast<uint8_t>(name[i]);
  }

  // PMEM entry (76 bytes) from a PCED block and back; parts of 8 bytes.
  static void PackPmemEntry(const uint8_t* p, uint8_t* e) {
    std::fill(e, e + kPmemEntry, uint8_t{0});
    for (int32_t part = 0; part < 8; ++part) {
      const uint8_t* q = p + 12 * part;
      uint8_t* o = e + 8 * part;
      o[0] = static_cast<uint8_t>((q[9] & 3) << 5 | (q[1] & 1) << 4 | (q[0] & 15));
      o[1] = q[2] & 0x7F;
      o[2] = static_cast<uint8_t>((q[10] & 3) << 5 | (q[3] & 31));
      o[3] = q[4];
      o[4] = q[5];
      o[5] = q[6];
      o[6] = static_cast<uint8_t>((q[11] & 1) << 6 | (q[7] & 63));
      o[7] = q[8];
    }
    e[64] = p[96];
    e[65] = static_cast<uint8_t>((p[99] & 15) << 3 | (p[98] & 3) << 1 | (p[97] & 1));
    std::copy(p + 100, p + 110, e + 66);
  }
  static void UnpackPmemEntry(const uint8_t* e, uint8_t* p) {
    std::fill(p, p + kPced, uint8_t{0});
    for (int32_t part = 0; part < 8; ++part) {
      uint8_t* q = p + 12 * part;
      const uint8_t* o = e + 8 * part;
      q[0] = o[0] & 15;
      q[1] = (o[0] >> 4) & 1;
      q[9] = (o[0] >> 5) & 3;
      q[2] = o[1];
      q[3] = o[2] & 31;
      q[10] = (o[2] >> 5) & 3;
      q[4] = o[3];
      q[5] = o[4];
      q[6] = o[5];
      q[7] = o[6] & 63;
      q[11] = (o[6] >> 6) & 1;
      q[8] = o[7];
    }
    p[96] = e[64];
    p[97] = e[65] & 1;
    p[98] = (e[65] >> 1) & 3;
    p[99] = (e[65] >> 3) & 15;
    std::copy(e + 66, e + 76, p + 100);
  }

 private:
  struct Timed {
    Bytes bytes;
    int64_t startUs = 0;  // first byte at the far end
    int64_t endUs = 0;    // last byte at the far end
  };

  // 10 bits a byte at 31250 baud.
  static int64_t WireUs(size_t bytes) { return static_cast<int64_t>(bytes) * 320; }

  bool OnChannel(int32_t c) const { return channel >= 16 || c == channel; }
  uint8_t ReplyChannel() const { return static_cast<uint8_t>(channel >= 16 ? 0 : channel); }

  // F0 43 0n 7E, the byte count of header and data in two 7-bit halves, the
  // header, the data, the checksum of header and data, F7.
  Bytes Universal(std::string_view header, const uint8_t* data, size_t n) const {
    Bytes m(n + 18);
    m[0] = 0xF0;
    m[1] = 0x43;
    m[2] = ReplyChannel();
    m[3] = 0x7E;
    m[4] = static_cast<uint8_t>(((n + 10) >> 7) & 0x7F);
    m[5] = static_cast<uint8_t>((n + 10) & 0x7F);
    for (size_t i = 0; i < 10; ++i) m[6 + i] = static_cast<uint8_t>(header[i]);
    for (size_t i = 0; i < n; ++i) m[16 + i] = data[i];
    m[n + 16] = Checksum(m.data() + 6, n + 10);
    m[n + 17] = 0xF7;
    return m;
  }
  // The VCED and VMEM bulks: format, byte count, data, checksum of the data.
  Bytes Plain(uint8_t format, uint8_t countHigh, uint8_t countLow, const uint8_t* data, size_t n) const {
    Bytes m(n + 8);
    m[0] = 0xF0;
    m[1] = 0x43;
    m[2] = ReplyChannel();
    m[3] = format;
    m[4] = countHigh;
    m[5] = countLow;
    for (size_t i = 0; i < n; ++i) m[6 + i] = data[i];
    m[n + 6] = Checksum(data, n);
    m[n + 7] = 0xF7;
    return m;
  }

  void Send(Bytes m) {
    if (fault == Fault::kSilent) return;
    if (fault == Fault::kBadChecksum && m.size() > 6) m[m.size() - 2] = static_cast<uint8_t>((m[m.size() - 2] + 1) & 0x7F);
    if (fault == Fault::kWrongBytes && m.size() > 6) {
      for (size_t i = 4; i + 1 < m.size(); ++i) m[i] = 0x55;
    }
    // It answers once it has stored what it was busy with.
    const int64_t start = std::max({mNowUs + replyDelayMs * 1000, mReadyUs, mOutWireFreeUs});
    mOutWireFreeUs = start + WireUs(m.size());
    mOutbox.push_back(Timed{std::move(m), start, mOutWireFreeUs});
  }

  void Announce() { Send(mode == 2 ? PcedBulk() : VcedBulk()); }

  void Take(const Bytes& m) {
    if (m.size() == 2 && (m[0] & 0xF0) == 0xC0) {
      ProgramChange(m[0] & 0x0F, m[1]);
      return;
    }
    if (m.size() < 5 || m.front() != 0xF0 || m.back() != 0xF7 || m[1] != 0x43) return;
    if (!exclusive) return;
    const int32_t c = m[2] & 0x0F;
    switch (m[2] & 0xF0) {
      case 0x20:
        if (OnChannel(c)) Request(m);
        return;
      case 0x10:
        // Program change table entries are taken on any channel.
        if (OnChannel(c) || (m.size() == 9 && m[3] == 0x10 && m[4] == 0x7F)) ParameterChange(m);
        return;
      case 0x00:
        Bulk(m);
        return;
      default:
        return;
    }
  }

  void ProgramChange(int32_t c, int32_t program) {
    if (!OnChannel(c) || programChangeSwitch == 0) return;
    const int32_t target = programTable[static_cast<size_t>(program & 0x7F)];
    lastProgram = target;
    SelectProgram(target);
    const int32_t newMode = target >= 160 ? 2 : 1;
    if (newMode != mode) {
      mode = newMode;
      Announce();
    }
  }

  // The selected program goes into the edit buffers: an internal voice from
  // the VMEM, a preset voice (not kept here) as an INIT voice named
  // "PRESET nnn", a Performance from the PMEM.
  void SelectProgram(int32_t target) {
    if (target >= 160) {
      if (target - 160 < 32) UnpackPmemEntry(pmem.data() + (target - 160) * kPmemEntry, pced.data());
      return;
    }
    if (target < 32) {
      UnpackVoice(vmem.data() + target * kVoice, vced.data(), aced.data());
    } else {
      InitVoice(vced.data(), aced.data());
      const std::string name = "PRESET " + std::to_string(target) + "   ";
      for (int32_t i = 0; i < 10; ++i) vced[static_cast<size_t>(77 + i)] = static_cast<uint8_t>(name[static_cast<size_t>(i)]);
    }
    operatorMask = 15;
  }

  void Request(const Bytes& m) {
    if (m.size() == 5 && m[3] == 0x04) {
      Send(VmemBulk());
      return;
    }
    if (m.size() != 15 || m[3] != 0x7E) return;
    const std::string header(m.begin() + 4, m.begin() + 14);
    if (header == "LM  8976S0") {
      Send(SystemSetupBulk());
    } else if (header == "LM  8976S1") {
      std::array<uint8_t, 256> d{};
      for (size_t i = 0; i < 128; ++i) {
        d[2 * i] = static_cast<uint8_t>(programTable[i] >> 7);
        d[2 * i + 1] = static_cast<uint8_t>(programTable[i] & 0x7F);
      }
      Send(Universal(header, d.data(), d.size()));
    } else if (header == "LM  8976S2") {
      Send(Universal(header, effect.data(), kEffect));
    } else if (header == "LM  MCRTE0") {
      Send(Universal(header, octaveTuning.data(), kOctave));
    } else if (header == "LM  MCRTE1") {
      Send(Universal(header, fullTuning.data(), kFull));
    } else if (header == "LM  8976PE") {
      Send(PcedBulk());
    } else if (header == "LM  8976AE") {
      Send(AcedBulk());
      Send(VcedBulk());
    } else if (header == "LM  8976PM") {
      Send(Universal(header, pmem.data(), kPmem));
    }
  }

  void ParameterChange(const Bytes& m) {
    const uint8_t kind = m[3];
    if (m.size() == 7 && kind == 0x12) {
      if (m[4] == 93) {
        operatorMask = m[5] & 0x0F;
      } else if (m[4] < kVced) {
        vced[m[4]] = m[5];
      }
    } else if (m.size() == 7 && kind == 0x13) {
      if (m[4] < kAced) {
        aced[m[4]] = m[5];
      } else if (m[4] >= 64 && m[4] <= 75) {
        Switch(m[4], m[5] == 0x7F);
      }
    } else if (m.size() == 7 && kind == 0x10) {
      if (m[4] < kPced) pced[m[4]] = m[5];
    } else if (m.size() == 8 && kind == 0x10 && m[4] == 0x7B) {
      switch (m[5]) {
        case 0: masterTune = m[6]; break;
        case 1: channel = m[6]; break;
        case 3: programChangeSwitch = m[6]; break;
        case 7: exclusive = m[6] != 0; break;
        case 8: memoryProtect = m[6] != 0; break;
        default: break;
      }
    } else if (m.size() == 8 && kind == 0x10 && m[4] == 0x7C && m[5] < kEffect) {
      // Parameter 4 is the pan direction and 5 the pan select; the block
      // keeps them the other way round.
      const size_t at = m[5] == 4 ? 5 : m[5] == 5 ? 4 : m[5];
      effect[at] = m[6];
    } else if (m.size() == 9 && kind == 0x10 && (m[4] == 0x7D || m[4] == 0x7E)) {
      const size_t entries = m[4] == 0x7D ? 12 : 128;
      uint8_t* table = m[4] == 0x7D ? octaveTuning.data() : fullTuning.data();
      if (m[5] < entries && m[6] >= 13 && m[6] <= 108 && m[7] <= 63) {
        table[2 * m[5]] = m[6];
        table[2 * m[5] + 1] = m[7];
      }
    } else if (m.size() == 9 && kind == 0x10 && m[4] == 0x7F && m[5] < 128 && m[6] <= 1) {
      const int32_t program = m[6] * 128 + m[7];
      if (program <= 183) programTable[m[5]] = program;
    }
  }

  // A front-panel switch acts when it goes down; a switch already down must
  // come up before it can act again. PLAY (68) toggles between single and
  // performance play and the unit shows the new mode with its edit buffer.
  void Switch(int32_t number, bool down) {
    const auto bit = static_cast<uint32_t>(1u << (number - 64));
    if (!down) {
      mSwitchesDown &= ~bit;
      return;
    }
    if ((mSwitchesDown & bit) != 0) return;
    mSwitchesDown |= bit;
    if (number == 68) {
      mode = mode == 2 ? 1 : 2;
      Announce();
    }
  }

  // Checks a bulk's size, checksum and data bytes the unit's way; the
  // result points at the first data byte. A universal bulk's checksum
  // covers its header too.
  const uint8_t* CheckedData(const Bytes& m, size_t dataSize, bool universal, const char* what) {
    const size_t dataAt = universal ? 16 : 6;
    if (m.size() != dataAt + dataSize + 2) {
      refused.push_back(std::string(what) + ": size");
      return nullptr;
    }
    if (Checksum(m.data() + 6, m.size() - 8) != m[m.size() - 2]) {
      refused.push_back(std::string(what) + ": checksum");
      return nullptr;
    }
    for (size_t i = 6; i + 1 < m.size(); ++i) {
      if (m[i] > 0x7F) {
        refused.push_back(std::string(what) + ": data byte");
        return nullptr;
      }
    }
    return m.data() + dataAt;
  }
  bool Protected(const char* what) {
    if (memoryProtect) refused.push_back(std::string(what) + ": Memory Protect");
    return memoryProtect;
  }

  void Bulk(const Bytes& m) {
    // The unit stores what it got before it listens again.
    mReadyUs = mNowUs + (m.size() > kBankSize ? kBusyAfterBankMs : kBusyAfterBulkMs) * 1000;
    if (m.size() < 8) return;
    if (m[3] == 0x03 && m[4] == 0x00 && m[5] == 0x5D) {
      if (const uint8_t* d = CheckedData(m, kVced, false, "VCED")) {
        std::copy(d, d + kVced, vced.begin());
        operatorMask = 15;
        mode = 1;
      }
      return;
    }
    if (m[3] == 0x04 && m[4] == 0x20 && m[5] == 0x00) {
      const uint8_t* d = CheckedData(m, kVmem, false, "VMEM");
      if (d != nullptr && !Protected("VMEM")) std::copy(d, d + kVmem, vmem.begin());
      return;
    }
    if (m[3] != 0x7E || m.size() < 18) {
      refused.push_back("unknown bulk");
      return;
    }
    const size_t count = static_cast<size_t>(m[4]) * 128 + m[5];
    if (count < 10) {
      refused.push_back("byte count");
      return;
    }
    const size_t n = count - 10;
    const std::string header(m.begin() + 6, m.begin() + 16);
    const uint8_t* d = CheckedData(m, n, true, header.c_str());
    if (d == nullptr) return;
    const auto expect = [&](size_t size) {
      if (n == size) return true;
      refused.push_back(header + ": length");
      return false;
    };
    if (header == "LM  8976PE") {
      if (!expect(kPced)) return;
      std::copy(d, d + kPced, pced.begin());
      mode = 2;
      Send(PcedBulk());  // the unit sends its edit buffer back
    } else if (header == "LM  8976AE") {
      if (expect(kAced)) std::copy(d, d + kAced, aced.begin());
    } else if (header == "LM  8976PM") {
      if (expect(kPmem) && !Protected("PMEM")) std::copy(d, d + kPmem, pmem.begin());
    } else if (header == "LM  8976S2") {
      if (expect(kEffect) && !Protected("effect")) std::copy(d, d + kEffect, effect.begin());
    } else if (header == "LM  MCRTE0") {
      if (expect(kOctave) && !Protected("octave tuning")) std::copy(d, d + kOctave, octaveTuning.begin());
    } else if (header == "LM  MCRTE1") {
      if (expect(kFull) && !Protected("full tuning")) std::copy(d, d + kFull, fullTuning.begin());
    } else if (header == "LM  8976S1") {
      if (!expect(256)) return;
      for (size_t i = 0; i < 128; ++i) programTable[i] = d[2 * i] * 128 + d[2 * i + 1];
    } else {
      refused.push_back(header + ": unknown header");
    }
  }

  std::deque<Timed> mInbox;
  std::deque<Timed> mOutbox;
  int64_t mNowUs = 0;
  int64_t mInWireFreeUs = 0;
  int64_t mOutWireFreeUs = 0;
  int64_t mReadyUs = 0;
  uint32_t mSwitchesDown = 0;
};

// The unit on the in-process bus: the plug-in's link OUT port is toUnit, its
// IN port fromUnit. Pump() hands the unit what the plug-in sent since the
// last pump and delivers the unit's replies that have arrived.
class SimulatedTx81zOnBus {
 public:
  SimulatedTx81zOnBus(platform::FakeMidiBus& bus, std::string toUnit, std::string fromUnit)
      : mBus(bus), mToUnit(std::move(toUnit)), mFromUnit(std::move(fromUnit)), mConsumed(mBus.Sent(mToUnit).size()) {}

  void Pump(int64_t nowMs) {
    const auto sent = mBus.Sent(mToUnit);
    for (size_t i = mConsumed; i < sent.size(); ++i) unit.Receive(SimulatedTx81z::Bytes(sent[i].begin(), sent[i].end()), nowMs);
    mConsumed = sent.size();
    for (auto& r : unit.TakeReplies(nowMs)) mBus.Deliver(mFromUnit, std::vector<unsigned char>(r.begin(), r.end()));
  }

  SimulatedTx81z unit;

 private:
  platform::FakeMidiBus& mBus;
  std::string mToUnit;
  std::string mFromUnit;
  size_t mConsumed = 0;
};

}  // namespace qrvn::testing
