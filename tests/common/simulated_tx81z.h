#pragma once
// A simulated TX81Z for tests of the hardware link, built on the project's own
// SysEx codec (so every exchange with it is also a round trip of the codec).
// It keeps the unit's basic channel, play mode, Exclusive, Memory Protect,
// program change switch and table, its VCED/ACED/PCED edit buffers, effect
// block, tunings, VMEM and PMEM; answers the universal requests and the VMEM
// request on its own channel; applies parameter changes and bulks; toggles
// its mode on PLAY presses and announces it; selects table entry 128 on
// Program Change 128, loading that program into its edit buffer; echoes the PCED after a PCED bulk; and can split its
// replies into chunks. Faults can be injected: silence, a reply delay, a bad
// checksum, wrong bytes.
//
// The unit is transport-free: Receive() takes what it gets, TakeReplies()
// gives what it sends once due. SimulatedTx81zOnBus wires it to the fake bus.
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fake_midi_backend.h"
#include "tx81z/performance_formats.h"
#include "tx81z/sysex_classify.h"
#include "tx81z/sysex_messages.h"
#include "tx81z/tuning_tables.h"
#include "tx81z/voice_formats.h"

namespace qrvn::testing {

class SimulatedTx81z {
 public:
  using Bytes = std::vector<uint8_t>;
  enum class Fault { kNone, kSilent, kBadChecksum, kWrongBytes };

  SimulatedTx81z() {
    EncodeVcedAced(kInitVoiceParams, kInitVoiceName, vced.data(), aced.data());
    PcedData p{};
    EncodePced(p, pced.data());
    EncodeEffectData(EffectData{}, effect.data());
    for (int32_t i = 0; i < kProgramTableSize; ++i) programTable[static_cast<size_t>(i)] = i;
    std::array<VoiceParams, kVmemVoiceCount> voices{};
    voices.fill(kInitVoiceParams);
    EncodeVmemBank(voices.data(), nullptr, vmem.data());
    for (int32_t i = 0; i < kPmemPerformanceCount; ++i) EncodePmemEntry(p, pmem.data() + i * kPmemEntrySize);
    for (int32_t i = 0; i < 12; ++i) {
      octaveTuning[static_cast<size_t>(2 * i)] = static_cast<uint8_t>(60 + i);
      octaveTuning[static_cast<size_t>(2 * i + 1)] = 0;
    }
    for (int32_t i = 0; i < 128; ++i) {
      fullTuning[static_cast<size_t>(2 * i)] = static_cast<uint8_t>(std::clamp(i, 13, 108));
      fullTuning[static_cast<size_t>(2 * i + 1)] = 0;
    }
  }

  // ---- The unit's state ----
  int32_t channel = 0;  // 0..15, 16 omni
  int32_t mode = 1;     // 1 single, 2 performance
  int32_t masterTune = 64;
  bool exclusive = true;
  bool memoryProtect = true;
  int32_t programChangeSwitch = 0;
  std::array<int32_t, kProgramTableSize> programTable{};
  std::array<uint8_t, kVcedSize> vced{};
  std::array<uint8_t, kAcedSize> aced{};
  int32_t operatorMask = 15;
  std::array<uint8_t, kPcedSize> pced{};
  std::array<uint8_t, kEffectDataSize> effect{};
  std::array<uint8_t, 24> octaveTuning{};
  std::array<uint8_t, 256> fullTuning{};
  std::array<uint8_t, kVmemBankSize> vmem{};
  std::array<uint8_t, kPmemBankSize> pmem{};
  int32_t lastProgram = -1;

  // ---- Faults and reply shaping ----
  Fault fault = Fault::kNone;
  int64_t replyDelayMs = 0;
  size_t chunkSize = 0;  // 0: whole messages

  // Everything the unit received, in order.
  std::vector<Bytes> received;

  void Receive(const Bytes& m, int64_t nowMs) {
    received.push_back(m);
    mNow = nowMs;
    if (m.size() == 2 && (m[0] & 0xF0) == 0xC0) {
      ProgramChange(m[0] & 0x0F, m[1]);
      return;
    }
    if (m.size() < 5 || m.front() != kSysExStart || m.back() != kSysExEnd || m[1] != kYamahaId) return;
    if (!exclusive) return;
    const int32_t c = m[2] & 0x0F;
    const int32_t group = m[2] & 0xF0;
    if (group == 0x20) {
      if (OnChannel(c)) Request(m);
      return;
    }
    if (group == 0x10) {
      if (OnChannel(c) || (m.size() == 9 && m[4] == kProgramTableEntryGroup)) ParameterChange(m);
      return;
    }
    if (group == 0x00) Bulk(m);
  }

  // Replies due at nowMs, in order, split into chunks when asked.
  std::vector<Bytes> TakeReplies(int64_t nowMs) {
    std::vector<Bytes> out;
    while (!mOutbox.empty() && mOutbox.front().due <= nowMs) {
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
  bool HasPendingReplies() const { return !mOutbox.empty(); }

  // Builders of what the unit sends, for tests that deliver by hand.
  Bytes SystemSetupBulk() const {
    std::array<uint8_t, kSystemSetupBlockSize> d{};
    d[kSysMasterTune] = static_cast<uint8_t>(masterTune);
    d[kSysBasicReceiveChannel] = static_cast<uint8_t>(channel);
    d[kSysProgramChangeSwitch] = static_cast<uint8_t>(programChangeSwitch);
    d[kSysExclusive] = exclusive ? 1 : 0;
    d[kSysMemoryProtect] = memoryProtect ? 1 : 0;
    return BuildUniversalBulk(ReplyChannel(), kHeaderSystemSetup, d.data(), kSystemSetupBlockSize);
  }
  Bytes AcedBulk() const { return BuildAcedBulk(ReplyChannel(), aced.data()); }
  Bytes VcedBulk() const { return BuildVcedBulk(ReplyChannel(), vced.data()); }
  Bytes PcedBulk() const { return BuildPcedBulk(ReplyChannel(), pced.data()); }
  Bytes VmemBulk() const { return BuildVmemBulk(ReplyChannel(), vmem.data()); }

 private:
  struct Pending {
    Bytes bytes;
    int64_t due = 0;
  };

  bool OnChannel(int32_t c) const { return channel >= 16 || c == channel; }
  int32_t ReplyChannel() const { return channel >= 16 ? 0 : channel; }

  void Send(Bytes m) {
    if (fault == Fault::kSilent) return;
    if (fault == Fault::kBadChecksum && m.size() > 6) m[m.size() - 2] = static_cast<uint8_t>((m[m.size() - 2] + 1) & 0x7F);
    if (fault == Fault::kWrongBytes && m.size() > 6) {
      for (size_t i = 4; i + 1 < m.size(); ++i) m[i] = 0x55;
    }
    mOutbox.push_back(Pending{std::move(m), mNow + replyDelayMs});
  }

  void Announce() {
    if (mode == 2) {
      Send(PcedBulk());
    } else {
      Send(VcedBulk());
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
      PcedData p{};
      if (target - 160 < kPmemPerformanceCount && DecodePmemEntry(pmem.data() + (target - 160) * kPmemEntrySize,
                                                                  kPmemEntrySize, p)) {
        EncodePced(p, pced.data());
      }
      return;
    }
    VoiceParams voice = kInitVoiceParams;
    std::string name = "PRESET " + std::to_string(target);
    if (target < kVmemVoiceCount) {
      const uint8_t* at = vmem.data() + target * kVmemVoiceSize;
      DecodeVmemVoice(at, kVmemVoiceSize, voice);
      name.assign(reinterpret_cast<const char*>(at + kVmemNameOffset), kHardwareNameLength);
    }
    name.resize(kHardwareNameLength, ' ');
    EncodeVcedAced(voice, name.c_str(), vced.data(), aced.data());
    operatorMask = 15;
  }

  void Request(const Bytes& m) {
    if (m.size() == kVmemRequestSize && m[3] == 0x04) {
      Send(VmemBulk());
      return;
    }
    if (m.size() != kUniversalRequestSize || m[3] != 0x7E) return;
    const std::string header(m.begin() + 4, m.begin() + 14);
    const int32_t c = ReplyChannel();
    if (header == kHeaderSystemSetup) {
      Send(SystemSetupBulk());
    } else if (header == kHeaderProgramTable) {
      std::array<uint8_t, kProgramChangeBlockSize> d{};
      for (int32_t i = 0; i < kProgramTableSize; ++i) {
        d[static_cast<size_t>(2 * i)] = static_cast<uint8_t>(programTable[static_cast<size_t>(i)] >> 7);
        d[static_cast<size_t>(2 * i + 1)] = static_cast<uint8_t>(programTable[static_cast<size_t>(i)] & 0x7F);
      }
      Send(BuildUniversalBulk(c, kHeaderProgramTable, d.data(), kProgramChangeBlockSize));
    } else if (header == kHeaderEffect) {
      Send(BuildUniversalBulk(c, kHeaderEffect, effect.data(), kEffectDataSize));
    } else if (header == kHeaderOctaveTuning) {
      Send(BuildUniversalBulk(c, kHeaderOctaveTuning, octaveTuning.data(), 24));
    } else if (header == kHeaderFullTuning) {
      Send(BuildUniversalBulk(c, kHeaderFullTuning, fullTuning.data(), 256));
    } else if (header == kHeaderPced) {
      Send(PcedBulk());
    } else if (header == kHeaderAced) {
      Send(AcedBulk());
      Send(VcedBulk());
    } else if (header == kHeaderPmem) {
      Send(BuildPmemBulk(c, pmem.data()));
    }
  }

  void ParameterChange(const Bytes& m) {
    const uint8_t kind = m[3];
    if (kind == 0x12 && m.size() == kParamChangeSize) {
      if (m[4] == kVcedOperatorEnableAddress) {
        operatorMask = m[5] & 0x0F;
      } else if (m[4] < kVcedSize) {
        vced[m[4]] = m[5];
      }
    } else if (kind == 0x13 && m.size() == kParamChangeSize) {
      if (m[4] < kAcedSize) {
        aced[m[4]] = m[5];
      } else if (m[4] == kRemoteSwitchPlay && m[5] == 0x7F) {
        mode = mode == 2 ? 1 : 2;
        Announce();
      }
    } else if (kind == 0x10) {
      if (m.size() == kParamChangeSize && m[4] < kPcedSize) {
        pced[m[4]] = m[5];
      } else if (m.size() == 8 && m[4] == kSysParamGroup) {
        switch (m[5]) {
          case kSysMasterTune: masterTune = m[6]; break;
          case kSysBasicReceiveChannel: channel = m[6]; break;
          case kSysProgramChangeSwitch: programChangeSwitch = m[6]; break;
          case kSysExclusive: exclusive = m[6] != 0; break;
          case kSysMemoryProtect: memoryProtect = m[6] != 0; break;
          default: break;
        }
      } else if (m.size() == 8 && m[4] == kEffectParamGroup && m[5] < kEffectDataSize) {
        // On this path the unit numbers pan select and pan direction the other way round.
        const int32_t at = m[5] == 4 ? 5 : m[5] == 5 ? 4 : m[5];
        effect[static_cast<size_t>(at)] = m[6];
      } else if (m.size() == 9 && m[4] == kProgramTableEntryGroup && m[5] < kProgramTableSize) {
        programTable[m[5]] = m[6] * 128 + m[7];
      }
    }
  }

  void Bulk(const Bytes& m) {
    const SysExInfo info = ClassifySysEx(m.data(), static_cast<int32_t>(m.size()));
    if (!info.checksumOk) return;
    switch (info.kind) {
      case SysExKind::VcedBulk:
        std::copy(info.data, info.data + kVcedSize, vced.begin());
        operatorMask = 15;
        mode = 1;
        break;
      case SysExKind::AcedBulk:
        std::copy(info.data, info.data + kAcedSize, aced.begin());
        break;
      case SysExKind::PcedBulk:
        std::copy(info.data, info.data + kPcedSize, pced.begin());
        mode = 2;
        Send(PcedBulk());  // the unit sends its edit buffer back
        break;
      case SysExKind::VmemBulk:
        if (!memoryProtect) std::copy(info.data, info.data + kVmemBankSize, vmem.begin());
        break;
      case SysExKind::PmemBulk:
        if (!memoryProtect) std::copy(info.data, info.data + kPmemBankSize, pmem.begin());
        break;
      case SysExKind::EffectBulk:
        std::copy(info.data, info.data + kEffectDataSize, effect.begin());
        break;
      case SysExKind::OctaveTuningBulk:
        std::copy(info.data, info.data + 24, octaveTuning.begin());
        break;
      case SysExKind::FullTuningBulk:
        std::copy(info.data, info.data + 256, fullTuning.begin());
        break;
      case SysExKind::ProgramTableBulk:
        for (int32_t i = 0; i < kProgramTableSize; ++i)
          programTable[static_cast<size_t>(i)] = info.data[2 * i] * 128 + info.data[2 * i + 1];
        break;
      default:
        break;
    }
  }

  static constexpr int32_t kVmemNameOffset = 57;
  std::deque<Pending> mOutbox;
  int64_t mNow = 0;
};

// The unit on the in-process bus: the plug-in's link OUT port is toUnit, its
// IN port fromUnit. Pump() hands the unit what the plug-in sent since the
// last pump and delivers the unit's due replies.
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
