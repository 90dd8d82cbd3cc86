// Incoming TX81Z SysEx, from the host and from the link's MIDI IN: the
// plug-in obeys its own basic channel, Exclusive and Memory Protect, pairs an
// ACED with the next VCED, reassembles chunked link input and drops echoes.
// Host SysEx takes both ways in: handed to the UI timer whole, and through
// the audio thread, which applies voice changes itself at their sample and
// leaves the logs and the rest to the timer; the rules hold either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "common/simulated_tx81z.h"
#include "plugin/sysex/program_memories.h"
#include "quorvane_test_support.h"
#include "quorvane_link_test_support.h"
#include "tx81z/performance_formats.h"
#include "tx81z/tuning_tables.h"
#include "tx81z/voice_formats.h"

namespace qrvn {
namespace {

using testing::Bytes;

class SysExIn : public testing::LinkFixture, public ::testing::WithParamInterface<bool> {
 protected:
  // One message from the host as a block hands it over (through the audio
  // thread's own application when the parameter is true), then a UI tick.
  void Receive(const Bytes& m) {
    const kit::ISysEx message(0, m.data(), static_cast<int>(m.size()));
    if (GetParam()) {
      plugin->ReceiveHostSysEx(message);
    } else {
      plugin->ProcessSysEx(message);
    }
  }
  void FromHost(const Bytes& m) {
    Receive(m);
    Tick();
  }
  int32_t Voice(int32_t index) const { return static_cast<int32_t>(testing::Real(*plugin, index)); }
  static Bytes SysParam(int32_t channel, int32_t parameter, int32_t value) {
    return BuildSystemParamChange(channel, parameter, value);
  }
};

TEST_P(SysExIn, ParameterChangeOffTheBasicChannelIsLoggedFirstThenDropped) {
  FromHost(SysParam(0, 1, 3));  // the plug-in's own basic channel becomes 3 (shown 4)
  FromHost(BuildVcedParamChange(4, 49, 80));
  const std::string log = LogText();
  EXPECT_NE(log.find("SysExIn: first message accepted (VCED param change, ch=5)"), std::string::npos);
  EXPECT_NE(log.find("SysExIn: dropped (parameter change off the basic channel, 7 bytes, hdr=43 14 12)"),
            std::string::npos);
  EXPECT_NE(Voice(OperatorParamIndex(1, kOpOutputLevel)), 80);
  FromHost(BuildVcedParamChange(3, 49, 80));
  EXPECT_EQ(Voice(OperatorParamIndex(1, kOpOutputLevel)), 80);
}

TEST_P(SysExIn, VcedParameterAddressesReachTheirOperators) {
  FromHost(BuildVcedParamChange(0, 93, 5));  // 0101: operators 2 and 4 on
  EXPECT_EQ(Voice(OperatorParamIndex(1, kOpOperatorEnable)), 0);
  EXPECT_EQ(Voice(OperatorParamIndex(2, kOpOperatorEnable)), 1);
  EXPECT_EQ(Voice(OperatorParamIndex(3, kOpOperatorEnable)), 0);
  EXPECT_EQ(Voice(OperatorParamIndex(4, kOpOperatorEnable)), 1);
  const int32_t first = VoiceParamOfVcedAddress(0);
  ASSERT_GE(first, 0);
  EXPECT_EQ(first / kVoiceOperatorRowCount + 1, 4);  // the first block is operator 4's
  const int32_t before = Voice(first);
  const int32_t row = first % kVoiceOperatorRowCount;
  FromHost(BuildVcedParamChange(0, 0, before == 10 ? 11 : 10));
  EXPECT_NE(Voice(first), before);
  EXPECT_EQ(Voice(OperatorParamIndex(1, row)), static_cast<int32_t>(kInitVoiceParams.Op(1, row)));
}

TEST_P(SysExIn, PcedVoiceNumberBytesCombineWithThePartsVoice) {
  PerformanceRecord r;
  r.pced.parts[0].maxNotes = 4;
  r.pced.parts[1].maxNotes = 4;
  r.pced.parts[1].voiceNumber = 5;
  plugin->InstallPerformance(r, "", false);
  struct Case {
    int32_t value;
    const char* drop;
  };
  // 1 asks for voice 133, which no received bank supplies; 2 asks for 261.
  const Case cases[] = {{1, "PCED parameter change rejected (no Performance, queue full or invalid value)"},
                        {2, "PCED voice number out of range"}};
  for (const Case& c : cases) {
    FromHost(BuildPcedParamChange(0, 13, c.value));
    EXPECT_NE(LogText().find(std::string("SysExIn: dropped (") + c.drop), std::string::npos) << c.value;
  }
  // An accepted change goes through without a second lock of the state.
  FromHost(BuildPcedParamChange(0, 20, 55));
  PerformanceRecord now;
  std::string path;
  bool dirty = true;
  ASSERT_TRUE(plugin->CopyActivePerformance(now, path, dirty));
  EXPECT_EQ(now.pced.parts[1].volume, 55);
  EXPECT_FALSE(dirty);  // what came from the unit does not dirty the Performance
}

TEST_P(SysExIn, ExclusiveOffDropsTx81zMessagesButNamesOthers) {
  FromHost(SysParam(0, 7, 0));
  FromHost(sim->unit.VcedBulk());
  FromHost(Bytes{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7});
  const std::string log = LogText();
  EXPECT_NE(log.find("SysExIn: dropped (Exclusive is off, 101 bytes, hdr=43 00 03)"), std::string::npos);
  EXPECT_NE(log.find("SysExIn: dropped (not a TX81Z message, 6 bytes, hdr=7E 7F 06)"), std::string::npos);
}

TEST_P(SysExIn, MemoryProtectRefusesBulksButNotTheProgramTable) {
  FromHost(SysParam(0, 8, 1));
  std::array<uint8_t, kEffectDataSize> effect{};
  EncodeEffectData(EffectData{}, effect.data());
  FromHost(BuildUniversalBulk(0, kHeaderEffect, effect.data(), kEffectDataSize));
  std::array<uint8_t, kProgramChangeBlockSize> table{};
  table[2 * 5 + 1] = 99;  // Program Change 6 selects voice 100
  FromHost(BuildUniversalBulk(0, kHeaderProgramTable, table.data(), kProgramChangeBlockSize));
  const std::string log = LogText();
  EXPECT_NE(log.find("SysExIn: dropped (effect bulk refused: Memory Protect is on"), std::string::npos);
  EXPECT_NE(log.find("SysExIn: first message accepted (Program Change table bulk, ch=1)"), std::string::npos);
}

// An effect bulk and a micro tuning bulk change the active Performance and
// leave it clean; without a Performance the effect bulk is dropped, and a
// tuning bulk with a note out of range changes nothing.
TEST_P(SysExIn, EffectAndTuningBulksChangeTheActivePerformance) {
  EffectData effect;
  effect[kEffectDelayLevel] = 42;
  std::array<uint8_t, kEffectDataSize> effectBytes{};
  EncodeEffectData(effect, effectBytes.data());
  const Bytes effectBulk = BuildUniversalBulk(0, kHeaderEffect, effectBytes.data(), kEffectDataSize);
  TuningTables tuning;
  ResetTuningTable(tuning, kTuningKindOctave);
  tuning.octave[3] = 64 * 64 + 7;
  std::array<uint8_t, 24> tuningBytes{};
  ASSERT_TRUE(EncodeOctaveTuning(tuning, tuningBytes.data(), tuningBytes.size()));
  std::array<uint8_t, 24> badTuning = tuningBytes;
  badTuning[10] = 120;  // a note above 108

  FromHost(effectBulk);
  EXPECT_NE(LogText().find("SysExIn: dropped (effect bulk without a Performance"), std::string::npos);

  PerformanceRecord r;
  r.pced.parts[0].maxNotes = 8;
  plugin->InstallPerformance(r, "", false);
  FromHost(effectBulk);
  FromHost(BuildUniversalBulk(0, kHeaderOctaveTuning, tuningBytes.data(), tuningBytes.size()));
  FromHost(BuildUniversalBulk(0, kHeaderOctaveTuning, badTuning.data(), badTuning.size()));
  EXPECT_NE(LogText().find("SysExIn: dropped (micro tuning bulk contains invalid data"), std::string::npos);
  PerformanceRecord now;
  std::string path;
  bool dirty = true;
  ASSERT_TRUE(plugin->CopyActivePerformance(now, path, dirty));
  EXPECT_EQ(now.effectData, effect);
  EXPECT_EQ(now.tuning.octave, tuning.octave);
  EXPECT_TRUE(now.tuning.octavePresent);
  EXPECT_EQ(now.pced.parts[0].maxNotes, 8);
  EXPECT_FALSE(dirty);
}

TEST_P(SysExIn, AcedThenVcedKeepsTheAcedValuesOnce) {
  testing::SimulatedTx81z& unit = sim->unit;
  VoiceParams voice = kInitVoiceParams;
  voice.Op(2, kOpWaveform) = 6;
  voice.Op(1, kOpOutputLevel) = 77;
  EncodeVcedAced(voice, "PAIRED    ", unit.vced.data(), unit.aced.data());
  FromHost(unit.AcedBulk());
  FromHost(unit.VcedBulk());
  EXPECT_EQ(Voice(OperatorParamIndex(2, kOpWaveform)), 6);
  EXPECT_EQ(Voice(OperatorParamIndex(1, kOpOutputLevel)), 77);
  FromHost(unit.VcedBulk());
  EXPECT_EQ(Voice(OperatorParamIndex(2, kOpWaveform)), kInitVoiceParams.Op(2, kOpWaveform));
  EXPECT_EQ(Voice(OperatorParamIndex(1, kOpOutputLevel)), 77);
  const std::string log = LogText();
  EXPECT_NE(log.find("SysExIn: VCED bulk applied (name='PAIRED    ', acedKept=1)"), std::string::npos);
  EXPECT_NE(log.find("SysExIn: VCED bulk applied (name='PAIRED    ', acedKept=0)"), std::string::npos);
  EXPECT_NE(log.find("SysExIn: ACED bulk applied"), std::string::npos);
}

TEST_P(SysExIn, BadChecksumsAreDroppedWithTheirReason) {
  struct Case {
    Bytes message;
    const char* reason;
  };
  testing::SimulatedTx81z& unit = sim->unit;
  std::vector<Case> cases = {{unit.VcedBulk(), "VCED bulk checksum mismatch"},
                             {unit.AcedBulk(), "ACED bulk checksum mismatch"},
                             {unit.VmemBulk(), "VMEM bulk checksum mismatch"},
                             {unit.PcedBulk(), "Invalid PCED bulk"},
                             {unit.SystemSetupBulk(), "system setup bulk checksum mismatch"}};
  for (Case& c : cases) {
    c.message[c.message.size() - 2] ^= 0x01;
    FromHost(c.message);
    EXPECT_NE(LogText().find(std::string("SysExIn: dropped (") + c.reason), std::string::npos) << c.reason;
  }
}

TEST_P(SysExIn, DroppedChangesAndRefusedBulksNameTheirKind) {
  struct Case {
    Bytes message;
    const char* reason;
  };
  testing::SimulatedTx81z& unit = sim->unit;
  FromHost(SysParam(0, 1, 0));  // basic channel 1; no Performance is active
  const int32_t noteA4 = 69 * 64;  // a micro tuning entry's value: note and 1/64 steps
  const std::vector<Case> changes = {
      {BuildEffectParamChange(5, 0, 3), "effect parameter change off the basic channel"},
      {BuildMicroTuningEntry(5, 0, 0, noteA4), "micro tuning parameter change off the basic channel"},
      {BuildEffectParamChange(0, 0, 3), "effect parameter change rejected (no Performance, queue full or invalid value)"},
      {BuildMicroTuningEntry(0, 0, 0, noteA4),
       "micro tuning parameter change rejected (no Performance, queue full or invalid value)"}};
  for (const Case& c : changes) {
    FromHost(c.message);
    EXPECT_NE(LogText().find(std::string("SysExIn: dropped (") + c.reason + ","), std::string::npos) << c.reason;
  }
  FromHost(SysParam(0, 8, 1));  // Memory Protect on
  const std::vector<Case> bulks = {{unit.VmemBulk(), "VMEM bulk refused: Memory Protect is on"},
                                   {unit.SystemSetupBulk(), "system setup bulk refused: Memory Protect is on"}};
  for (const Case& c : bulks) {
    FromHost(c.message);
    EXPECT_NE(LogText().find(std::string("SysExIn: dropped (") + c.reason + ","), std::string::npos) << c.reason;
  }
}

TEST_P(SysExIn, AtMostOneHundredDropLines) {
  const Bytes other = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
  for (int i = 0; i < 105; ++i) plugin->Unit().Apply(other.data(), static_cast<int32_t>(other.size()), false);
  EXPECT_EQ(Count(LogText(), "SysExIn: dropped (not a TX81Z message"), 100);
}

TEST_P(SysExIn, PcedBulkWithUnavailableVoicesIsRefusedAndAnsweredElseApplied) {
  PcedData pced{};
  pced.parts[0].maxNotes = 2;
  pced.parts[0].voiceNumber = 40;
  std::array<uint8_t, kPcedSize> bytes{};
  ASSERT_TRUE(EncodePced(pced, bytes.data()));
  FromHost(BuildPcedBulk(0, bytes.data()));
  EXPECT_FALSE(plugin->IsPerformanceActive());
  EXPECT_NE(LogText().find("SysExIn: dropped (PCED references unavailable voices (ROM is not bundled)"),
            std::string::npos);
  pced.parts[0].maxNotes = 0;  // the part is off, so its voice may be one never received
  ASSERT_TRUE(EncodePced(pced, bytes.data()));
  // Applied; the effects swap and the page answer come after the lock is released.
  FromHost(BuildPcedBulk(0, bytes.data()));
  EXPECT_TRUE(plugin->IsPerformanceActive());
  EXPECT_NE(LogText().find("SysExIn: PCED bulk applied (name='QRVN PERF ', replaces the Performance, 0 unreceived "
                           "I-bank voice(s) play Init)"),
            std::string::npos);
  PerformanceRecord now;
  std::string path;
  bool dirty = true;
  ASSERT_TRUE(plugin->CopyActivePerformance(now, path, dirty));
  EXPECT_EQ(now.voices[0], kInitVoiceParams);
  EXPECT_FALSE(dirty);
}

// A bank arriving in chunks is applied once, when its last chunk arrives;
// with a live cable's clock and active sensing between and inside its bytes
// too, as MIDI allows: those are left out of the message.
TEST_P(SysExIn, ChunkedBankFromTheLinkIsAppliedOnceWhenItsLastChunkArrives) {
  sim->unit.fault = testing::SimulatedTx81z::Fault::kSilent;
  OpenBothPorts();
  RunMs(100);
  for (const bool realTime : {false, true}) {
    SCOPED_TRACE(realTime);
    const size_t storedBefore = Count(LogText(), "SysExIn: VMEM stored");
    testing::SimulatedTx81z chunked;
    chunked.chunkSize = 1024;
    chunked.Receive(BuildVmemRequest(0), Now());
    auto chunks = chunked.TakeReplies(Now() + 2000);  // the bank has crossed the cable
    ASSERT_EQ(chunks.size(), 5u);  // 4104 bytes
    for (size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(Count(LogText(), "SysExIn: VMEM stored"), storedBefore) << i;
      auto& c = chunks[i];
      if (realTime) {
        c.insert(c.begin() + static_cast<std::ptrdiff_t>(c.size() / 2), 0xF8);
        c.insert(c.begin() + 1, 0xFE);
      }
      DeliverFromUnit(c);
      if (realTime) DeliverFromUnit(Bytes{0xF8});
      Tick();
    }
    EXPECT_EQ(Count(LogText(), "SysExIn: VMEM stored (0 out-of-range values clamped); edit buffer unchanged (no "
                               "selected number)"),
              storedBefore + 1);
  }
}

TEST_P(SysExIn, UnfinishedLinkSysExIsDroppedWithItsChunks) {
  sim->unit.fault = testing::SimulatedTx81z::Fault::kSilent;
  OpenBothPorts();
  Bytes first(1024, 0x10), second(1024, 0x11);
  first[0] = 0xF0;
  first[1] = 0x43;
  first.back() = 0x3A;
  second.back() = 0x7F;
  DeliverFromUnit(first);
  Tick();
  DeliverFromUnit(second);
  RunMs(1900);
  EXPECT_EQ(Count(LogText(), "SysExIn: dropped an unfinished SysEx"), 0);
  RunMs(200);
  EXPECT_NE(LogText().find("SysExIn: dropped an unfinished SysEx (2048 bytes, no F7 within 2000 ms; chunks "
                           "1024[F0..3A]+1024[11..7F])"),
            std::string::npos);
}

TEST_P(SysExIn, HostEchoOfALinkMessageIsDroppedForOneSecond) {
  sim->unit.fault = testing::SimulatedTx81z::Fault::kSilent;
  OpenBothPorts();
  RunMs(100);
  const Bytes change = BuildVcedParamChange(0, 49, 70);
  DeliverFromUnit(change);
  Tick();
  EXPECT_EQ(Voice(OperatorParamIndex(1, kOpOutputLevel)), 70);
  const size_t sentBefore = SentLog().size();
  FromHost(change);  // 20 ms later: the host's MIDI thru
  EXPECT_EQ(Count(LogText(), "HostSysExIn: first sysex accepted"), 0);
  EXPECT_EQ(SentLog().size(), sentBefore);  // not sent back to the unit
  RunMs(1000);
  FromHost(change);
  EXPECT_EQ(Count(LogText(), "HostSysExIn: first sysex accepted from the host MIDI in (7 bytes)"), 1);
}

// Messages of one block keep their order: a voice change behind a setup
// change the UI timer applies waits for it, and then obeys the new channel;
// nothing that waits is applied by the audio thread.
TEST_P(SysExIn, AVoiceChangeWaitsBehindASetupChangeOfTheSameBlock) {
  const int32_t level = OperatorParamIndex(1, kOpOutputLevel);
  const Bytes toChannel4 = SysParam(0, 1, 3);
  const Bytes onChannel1 = BuildVcedParamChange(0, 49, 80);
  const Bytes onChannel4 = BuildVcedParamChange(3, 49, 81);
  Receive(toChannel4);
  Receive(onChannel1);
  EXPECT_NE(Voice(level), 80);
  Tick();
  EXPECT_NE(Voice(level), 80);
  EXPECT_NE(LogText().find("SysExIn: dropped (parameter change off the basic channel"), std::string::npos);
  // Once the timer has caught up, the audio thread applies at once again.
  Receive(onChannel4);
  if (GetParam()) {
    EXPECT_EQ(Voice(level), 81);
  }
  Tick();
  EXPECT_EQ(Voice(level), 81);
}

// While the link's MIDI IN is open the audio thread applies no host SysEx
// (it may be the unit's own, handed back): the UI timer decides.
TEST_P(SysExIn, WithTheLinksInputOpenTheUiTimerDecides) {
  const int32_t level = OperatorParamIndex(1, kOpOutputLevel);
  OpenBothPorts();
  RunMs(100);
  const Bytes change = BuildVcedParamChange(0, 49, 66);
  const kit::ISysEx message(0, change.data(), static_cast<int>(change.size()));
  EXPECT_FALSE(plugin->ReceiveHostSysEx(message));
  EXPECT_NE(Voice(level), 66);
  Tick();
  EXPECT_EQ(Voice(level), 66);
}

// A dump request from the host is answered as a TX81Z answers it: the voice
// that plays, as a VCED bulk (F0 43 2n 03 F7) or an ACED bulk (the universal
// request "LM  8976AE"), on the plug-in's MIDI output for the host; a request
// off the basic channel is not answered.
TEST_P(SysExIn, ADumpRequestIsAnsweredWithTheVoiceThatPlays) {
  FromHost(BuildVcedParamChange(0, 49, 70));  // OP1 Output
  struct Case {
    Bytes request;
    size_t size;
    std::array<uint8_t, 4> head;
  };
  const Case cases[] = {
      {{0xF0, 0x43, 0x20, 0x03, 0xF7}, static_cast<size_t>(kVcedBulkSize), {0xF0, 0x43, 0x00, 0x03}},
      {BuildUniversalRequest(0, kHeaderAced), static_cast<size_t>(kAcedSize + kUniversalBulkOverhead),
       {0xF0, 0x43, 0x00, 0x7E}},
  };
  std::vector<double> out;
  for (const Case& c : cases) {
    FromHost(c.request);
    testing::RunBlock(*plugin, 64, out);
    ASSERT_EQ(plugin->PendingSysExOutput().size(), 1u);
    const auto reply = plugin->PendingSysExOutput()[0].data;
    ASSERT_EQ(reply.size(), c.size);
    EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), reply.begin()));
    EXPECT_EQ(reply.back(), 0xF7);
    if (c.size == static_cast<size_t>(kVcedBulkSize)) {
      EXPECT_EQ(reply[kHeaderlessDataOffset + 49], 70);
    }
    plugin->ClearMidiOutput();
  }
  FromHost(SysParam(0, 1, 3));  // basic channel 4
  FromHost(cases[0].request);
  testing::RunBlock(*plugin, 64, out);
  EXPECT_TRUE(plugin->PendingSysExOutput().empty());
}

// A Program Change selects what the Program Change table names, as a TX81Z
// with its program change switch on (a fresh instance's): an internal voice
// of the bank the unit sent, else the plug-in's own memory (the factory
// presets in library order); the host's program list names each after it.
// Off the basic channel, or with the switch off, nothing changes.
TEST_P(SysExIn, AProgramChangeSelectsTheProgramTheTableNames) {
  const int32_t level = OperatorParamIndex(1, kOpOutputLevel);
  std::array<VoiceParams, kVmemVoiceCount> voices;
  voices.fill(kInitVoiceParams);
  voices[3].Op(1, kOpOutputLevel) = 41;
  std::array<HardwareName, kVmemVoiceCount> names;
  names.fill(kBlankHardwareName);
  names[3] = ToHardwareName("Fourth", kBlankHardwareName);
  std::array<uint8_t, kVmemBankSize> bank{};
  EncodeVmemBank(voices.data(), names.data(), bank.data());
  FromHost(BuildVmemBulk(0, bank.data()));
  FromHost(BuildProgramChangeTableEntry(0, 10, 3));  // Program Change 11 plays I04
  EXPECT_EQ(plugin->ProgramName(10), "011 Fourth");
  const FactoryPresetEntry* factory = FactoryPresetOfProgram(40);
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(plugin->ProgramName(40), "041 " + std::string(FactoryPresetName(*factory)));
  EXPECT_EQ(plugin->ProgramName(127), "128 C32");

  auto programChange = [&](int32_t channel, int32_t number) {
    plugin->ProcessMidiMsg(kit::IMidiMsg(0, static_cast<uint8_t>(0xC0 | channel), static_cast<uint8_t>(number), 0));
    Tick();
  };
  // The unit's setup starts with its program change switch off: a Program
  // Change is not taken until the switch is set to "com".
  programChange(0, 10);
  EXPECT_NE(Voice(level), 41);
  FromHost(SysParam(0, kSysProgramChangeSwitch, 1));
  programChange(0, 10);
  EXPECT_EQ(Voice(level), 41);
  programChange(0, 40);
  EXPECT_EQ(plugin->Patch().CurrentVoiceName(), FactoryPresetName(*factory));
  EXPECT_EQ(plugin->SelectedProgramChange(), 40);
  FromHost(SysParam(0, 1, 3));  // basic channel 4
  programChange(0, 10);
  EXPECT_NE(Voice(level), 41);
  programChange(3, 10);
  EXPECT_EQ(Voice(level), 41);
  FromHost(SysParam(3, kSysProgramChangeSwitch, 0));
  programChange(3, 40);
  EXPECT_EQ(Voice(level), 41);
}

INSTANTIATE_TEST_SUITE_P(HostPaths, SysExIn, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("AudioThread") : std::string("UiTimer");
                         });

}  // namespace
}  // namespace qrvn
