// Reading the unit's Performance with its voices against the simulated
// TX81Z: the exact message series, the restoration of the unit, the failures
// with their texts, cancelling, and the Performance files of a whole-bank
// read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/recording_web_view.h"
#include "library/file_helpers.h"
#include "presets/performance_document.h"
#include "quorvane_link_test_support.h"
#include "tx81z/hardware_read_session.h"
#include "tx81z/performance_formats.h"
#include "tx81z/sysex_messages.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Bytes;
using testing::LinkFixture;

// A voice that differs from INIT in values and name.
VoiceParams MarkedVoice(int32_t n) {
  VoiceParams v = kInitVoiceParams;
  // The algorithm repeats every 8 voices, but the attack rate runs from 31 down to 0 over 32
  // voices, so no two voices of a bank are alike. Voice 5 gets algorithm 5 and rate 26.
  v[kVpAlgorithm] = n % 8;
  v.Op(1, kOpAttackRate) = 31 - n % 32;
  return v;
}

class ReadSessionTest : public LinkFixture {
 protected:
  // The base goes first because the view is attached to the plugin, which has to exist by then.
  void SetUp() override {
    LinkFixture::SetUp();
    plugin->AttachWebView(&view);
  }
  // The reverse order of SetUp: the view is a member of this class and is destroyed before the
  // base's members, so the plugin must let go of it first.
  void TearDown() override {
    plugin->AttachWebView(nullptr);
    LinkFixture::TearDown();
  }

  // A reference to the live simulator, so a test can change the unit in the middle of a read.
  testing::SimulatedTx81z& Unit() { return sim->unit; }

  // The unit's internal voices I01..I32 carry distinct values and names
  // "VOICE nn"; its Performance plays I01, I04, .. (part c: voice 3c) and a
  // preset voice in part 8, its program change switch is "ind" and entry 128
  // of its table selects voice 42.
  void PrepareUnit() {
    std::array<VoiceParams, kVmemVoiceCount> voices{};
    std::array<HardwareName, kVmemVoiceCount> names{};
    for (int32_t i = 0; i < kVmemVoiceCount; ++i) {
      voices[static_cast<size_t>(i)] = MarkedVoice(i);
      names[static_cast<size_t>(i)] = ToHardwareName("VOICE " + std::to_string(i + 1), kBlankHardwareName);
    }
    EncodeVmemBank(voices.data(), names.data(), Unit().vmem.data());
    PcedData p{};
    for (int32_t c = 0; c < kPerformancePartCount; ++c) {
      // Voice numbers count from 0: parts 0 to 6 get 0, 3, .. 18, which are I01, I04, .. I19, and
      // the last part gets 100, which lies beyond the 32 internal voices.
      p.parts[static_cast<size_t>(c)].voiceNumber = static_cast<uint8_t>(c == 7 ? 100 : 3 * c);
      p.parts[static_cast<size_t>(c)].output = static_cast<uint8_t>(c % 4);
    }
    p.parts[0].maxNotes = 4;
    p.parts[1].maxNotes = 4;
    p.name = ToHardwareName("READ ME", kBlankHardwareName);
    // A failed ASSERT in a helper leaves only the helper. The test itself would go on, with the
    // unit half prepared.
    ASSERT_TRUE(EncodePced(p, Unit().pced.data()));
    Unit().programChangeSwitch = 2;
    Unit().programTable[127] = 42;
    // The edit buffer gets a name none of the parts' voices has, so a restoration that left the
    // last voice read in the buffer would be noticed.
    EncodeVcedAced(MarkedVoice(5), ToHardwareName("EDIT BUF", kBlankHardwareName), Unit().vced.data(),
                   Unit().aced.data());
    // Taken last, so it holds everything set above. ExpectUnitAsBefore compares against this copy,
    // and changes a test makes later are not part of it.
    before = Unit();
  }
  // What a whole-bank read finds in memories 1..24.
  void NamePerformanceMemory(int32_t slot, const std::string& name, int32_t voice) {
    // The slot counts from 0, so slot 2 is the memory whose file begins with PF03. The name is
    // copied byte for byte, cut at the field's length and filled with blanks, which lets the tests
    // store characters that mean something in a path.
    PcedData p{};
    p.parts[0].maxNotes = 8;
    p.parts[0].voiceNumber = static_cast<uint8_t>(voice);
    for (int32_t i = 0; i < kHardwareNameLength; ++i)
      p.name[static_cast<size_t>(i)] = i < static_cast<int32_t>(name.size()) ? name[static_cast<size_t>(i)] : ' ';
    ASSERT_TRUE(EncodePmemEntry(p, Unit().pmem.data() + slot * kPmemEntrySize));
  }

  // Link up and idle, with nothing sent or answered yet.
  void Ready() {
    // The two seconds let the traffic of the new link run dry. Sent messages and replies are then
    // cleared, so that the counts and the first reply in a test belong to the read alone.
    LinkUp();
    RunMs(2000);
    ASSERT_EQ(plugin->Link().GetLinkQueueSize(), 0u);
    ClearSent();
    view.Clear();
  }
  // An empty folder asks for the current Performance, a given one for a whole-bank read into it.
  // The pump delivers the first reply to the view before the caller looks at it.
  bool Start(const fs::path& folder = {}) {
    const bool started = plugin->Link().StartHardwareRead(-1, folder);
    Pump();
    return started;
  }
  void RunUntilEnded(int64_t limitMs = 120000) {
    // Each tick counts as 20 ms, so the default limit is 6000 ticks. The ASSERT turns a read that
    // hangs into a failure instead of an endless loop.
    for (int64_t t = 0; t < limitMs && plugin->Link().HasReadSession(); t += 20) Tick();
    ASSERT_FALSE(plugin->Link().HasReadSession());
  }
  // Ticks until the session is in phase (or has ended).
  void RunUntilPhase(int32_t phase) {
    // This relies on the phase numbers rising in the order the phases run. The session is fetched
    // anew on each tick because it goes away when the read ends; a phase that was skipped fails
    // the last check.
    for (int i = 0; i < 10000 && plugin->Link().GetReadSession() != nullptr && plugin->Link().GetReadSession()->phase() < phase; ++i)
      Tick();
    ASSERT_NE(plugin->Link().GetReadSession(), nullptr);
    ASSERT_EQ(plugin->Link().GetReadSession()->phase(), phase);
  }
  std::vector<json> Replies() const {
    std::vector<json> out;
    for (const auto& m : view.ArbitraryMessages(kMsgTagPresetActionResult)) out.push_back(json::parse(m.Text()));
    return out;
  }
  // With no reply yet this is an empty value, so a comparison fails instead of reading from an
  // empty list.
  json LastReply() const {
    const auto all = Replies();
    return all.empty() ? json() : all.back();
  }
  // Covers what a read disturbs on the unit: the switch, the table and the three edit buffers. The
  // unit's mode is left out, so the tests look at that separately.
  void ExpectUnitAsBefore() {
    EXPECT_EQ(Unit().programChangeSwitch, before.programChangeSwitch);
    EXPECT_EQ(Unit().programTable, before.programTable);
    EXPECT_EQ(Unit().aced, before.aced);
    EXPECT_EQ(Unit().vced, before.vced);
    EXPECT_EQ(Unit().pced, before.pced);
  }

  // The series a current-Performance read sends to a unit in single mode.
  static std::vector<Bytes> ExpectedSeries(int32_t ch, const PcedData& pced, int32_t pcSwitch, int32_t entry128,
                                           const Bytes& aced, const Bytes& vced, const Bytes& pcedBytes) {
    std::vector<Bytes> s;
    // These seven requests only ask. The unit is first changed by the parameter message after
    // them.
    for (auto header : {kHeaderSystemSetup, kHeaderProgramTable, kHeaderEffect, kHeaderOctaveTuning,
                        kHeaderFullTuning, kHeaderPced, kHeaderAced})
      s.push_back(BuildUniversalRequest(ch, header));
    // A key press is two messages, down and up, so each call adds two to the count.
    const auto press = [&](int32_t n) {
      s.push_back(BuildRemoteSwitch(ch, n, true));
      s.push_back(BuildRemoteSwitch(ch, n, false));
    };
    // System parameter 3 is the program change switch; the same number is used below to put the
    // old setting back.
    s.push_back(BuildSystemParamChange(ch, 3, 1));
    // A part's voice can only be read by making the unit play it: table entry 127 is pointed at
    // the voice, program change 127 then selects it, and the ACED request fetches it from the edit
    // buffer. That makes 7 messages a part and 56 for the eight.
    for (const PcedPart& part : pced.parts) {
      s.push_back(BuildProgramChangeTableEntry(ch, 127, part.voiceNumber));
      press(67);
      press(68);
      s.push_back({static_cast<uint8_t>(0xC0 | ch), 0x7F});
      s.push_back(BuildUniversalRequest(ch, kHeaderAced));
    }
    // The way back takes 13 messages: two settings, two requests to check them, two key presses,
    // three bulks and two more checks. With 7 requests, 1 switch and 56 for the parts the series
    // comes to 77.
    s.push_back(BuildProgramChangeTableEntry(ch, 127, entry128));
    s.push_back(BuildSystemParamChange(ch, 3, pcSwitch));
    s.push_back(BuildUniversalRequest(ch, kHeaderSystemSetup));
    s.push_back(BuildUniversalRequest(ch, kHeaderProgramTable));
    press(67);
    press(68);
    s.push_back(BuildAcedBulk(ch, aced.data()));
    s.push_back(BuildVcedBulk(ch, vced.data()));
    s.push_back(BuildPcedBulk(ch, pcedBytes.data()));
    s.push_back(BuildUniversalRequest(ch, kHeaderPced));
    s.push_back(BuildUniversalRequest(ch, kHeaderAced));
    return s;
  }

  kit::RecordingWebView view;
  testing::SimulatedTx81z before;
};

TEST_F(ReadSessionTest, CurrentPerformanceIsReadInSeventySevenMessagesAndTheUnitIsRestored) {
  Ready();
  ASSERT_EQ(plugin->Link().GetHardwareMode(), kHardwareModeSingle);
  PrepareUnit();
  PcedData unitPced{};
  // The unit's own bytes are decoded before the read, as the reference for the record the plugin
  // ends up with.
  ASSERT_TRUE(DecodePced(Unit().pced.data(), kPcedSize, unitPced));

  ASSERT_TRUE(Start());
  json started = Replies().at(0);
  // The first reply says that the read has begun, not that it is done: "reading" is true here and
  // turns false in the last one.
  EXPECT_EQ(started, json({{"operation", "requestHardwareDump"},
                           {"status", "ok"},
                           {"kind", "pced"},
                           {"reading", true},
                           {"transport", "port"},
                           {"portName", kToUnit},
                           {"inPort", kFromUnit}}));
  RunUntilEnded();

  const std::vector<Bytes> sent = SentBytes();
  const std::vector<Bytes> expected =
      ExpectedSeries(0, unitPced, 2, 42, Bytes(before.aced.begin(), before.aced.end()),
                     Bytes(before.vced.begin(), before.vced.end()), Bytes(before.pced.begin(), before.pced.end()));
  // The count is asserted first because the loop below indexes both lists by the number of
  // messages sent.
  ASSERT_EQ(sent.size(), 77u);
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], expected[i]) << "message " << i;
  // No message leaves sooner than the gap of the one before it.
  const auto& log = SentLog();
  // There are 76 gaps between 77 messages. Counting back from the end of the log puts the first
  // comparison between the second and the first message of the read.
  for (size_t i = log.size() - 76; i < log.size(); ++i) EXPECT_GE(log[i].at - log[i - 1].at, 60) << i;

  EXPECT_EQ(LastReply(), json({{"operation", "requestHardwareDump"}, {"status", "ok"}, {"reading", false}, {"kind", "pced"}}));
  ExpectUnitAsBefore();
  EXPECT_EQ(plugin->Link().GetHardwareMode(), kHardwareModeSingle);

  // The unit's Performance is the active one, each part with the voice it plays.
  ASSERT_TRUE(plugin->IsPerformanceActive());
  // The lock stays held to the end of the test, because the record below is a reference into the
  // plugin's shared state.
  std::lock_guard<StateMutex> lock(plugin->GetStateMutex());
  // A Performance read from the unit belongs to no file yet, but it does not count as edited
  // either.
  EXPECT_TRUE(plugin->Performance().Path().empty());
  EXPECT_FALSE(plugin->Performance().Dirty());
  const PerformanceRecord& active = plugin->Performance().Active();
  EXPECT_EQ(active.pced, unitPced);
  for (int32_t c = 0; c < kPerformancePartCount; ++c) {
    const auto i = static_cast<size_t>(c);
    // Names count from 1 and voice numbers from 0: part 2 plays voice 6, which is "VOICE 7" with
    // the values of MarkedVoice(6). The last part plays preset voice 100 and is expected with the
    // INIT values.
    const std::string name = c == 7 ? "PRESET 100" : "VOICE " + std::to_string(3 * c + 1);
    EXPECT_EQ(active.voices[i], c == 7 ? kInitVoiceParams : MarkedVoice(3 * c)) << c;
    EXPECT_EQ(PartSourceHardwareName(active.sources[i]), name) << c;
    EXPECT_EQ(active.pans[i], PanFromOutAssign(c % 4)) << c;
  }
  // During the read this entry was pointed at each part's voice in turn, last at 100. The record
  // has to hold the unit's own 42.
  EXPECT_EQ(active.programTable[127], 42);
}

// The unit's Performance and voices laid out by hand, the unit's way: each
// field read back lands where the program keeps it.
TEST_F(ReadSessionTest, EveryFieldTheUnitHoldsArrivesInTheReadPerformance) {
  using Sim = testing::SimulatedTx81z;
  Ready();
  // The note counts add up to the unit's 8 voices: 3 + 2 + 1 + 1 + 1.
  const uint8_t notes[] = {3, 2, 1, 1, 1, 0, 0, 0};
  // The fields start from different values and change with the part, so a swapped field or part
  // shows. Part 0 gets voice 2 on channel 1, for instance, and part 7 gets voice 9 on channel 8.
  const auto partOf = [&](int32_t p) {
    return PcedPart{notes[p],
                    static_cast<uint8_t>(p + 2),
                    static_cast<uint8_t>(p + 1),
                    static_cast<uint8_t>(10 + p),
                    static_cast<uint8_t>(100 + p),
                    static_cast<uint8_t>(p),
                    static_cast<uint8_t>(20 + p),
                    static_cast<uint8_t>(50 + p),
                    static_cast<uint8_t>(p % 3 + 1),
                    static_cast<uint8_t>(p % 4),
                    static_cast<uint8_t>(p % 2)};
  };
  // Twelve bytes a part: the voice number in two, the micro tune switch last.
  for (int32_t p = 0; p < kPerformancePartCount; ++p) {
    // The bytes are written out here and not made by EncodePced; a mistake shared by the plugin's
    // encoder and decoder would otherwise cancel itself out.
    const PcedPart e = partOf(p);
    const uint8_t part[] = {e.maxNotes, 0,        e.voiceNumber, e.receiveChannel, e.lowNote,   e.highNote,
                            e.detune,   e.noteShift, e.volume,   e.output,         e.lfoSelect, e.microTune};
    std::copy(part, part + 12, Unit().pced.data() + 12 * p);
  }
  const uint8_t common[] = {2, 1, 2, 5, 'H', 'A', 'N', 'D', ' ', 'M', 'A', 'D', 'E', ' '};
  // Eight parts of 12 bytes end at 96, where the common block begins: four settings followed by
  // the 10 characters of the name.
  std::copy(common, common + 14, Unit().pced.data() + 96);
  // Slots 2 to 9 are the ones the parts play, since part p has voice number p + 2.
  for (int32_t slot = 2; slot < 10; ++slot) {
    std::array<uint8_t, Sim::kVced> v{};
    std::array<uint8_t, Sim::kAced> a{};
    Sim::InitVoice(v.data(), a.data());
    v[52] = static_cast<uint8_t>(slot % 8);   // algorithm
    v[39] = static_cast<uint8_t>(10 + slot);  // OP1 attack rate
    v[11] = static_cast<uint8_t>(slot);       // OP4 coarse frequency
    a[18] = static_cast<uint8_t>(slot % 8);   // OP1 waveform
    a[2] = static_cast<uint8_t>(slot);        // OP4 fine frequency
    const std::string name = "HAND " + std::to_string(slot) + "     ";
    // The string is longer than the field, 11 characters for "HAND 2" with its blanks, and only
    // the first 10 go in.
    std::copy(name.begin(), name.begin() + 10, v.begin() + 77);
    // The simulator's own packing is used here, again to keep the plugin's encoder out of the
    // test.
    Sim::PackVoice(v.data(), a.data(), Unit().vmem.data() + slot * Sim::kVoice);
  }
  ASSERT_TRUE(Start());
  RunUntilEnded();
  EXPECT_EQ(LastReply()["status"], "ok") << LastReply().dump();
  ASSERT_TRUE(plugin->IsPerformanceActive());
  std::lock_guard<StateMutex> lock(plugin->GetStateMutex());
  const PerformanceRecord& active = plugin->Performance().Active();
  for (int32_t p = 0; p < kPerformancePartCount; ++p) {
    SCOPED_TRACE(p);
    const auto i = static_cast<size_t>(p);
    const PcedPart expected = partOf(p);
    EXPECT_EQ(active.pced.parts[i], expected);
    const int32_t slot = p + 2;
    const VoiceParams& voice = active.voices[i];
    // Algorithm and waveform have 8 values, so slots 8 and 9 wrap to 0 and 1. The other three
    // checks keep the plain slot number and tell these voices apart from slots 0 and 1.
    EXPECT_EQ(voice[kVpAlgorithm], slot % 8);
    EXPECT_EQ(voice[OperatorParamIndex(1, kOpAttackRate)], 10 + slot);
    EXPECT_EQ(voice[OperatorParamIndex(4, kOpFrequency)], slot);
    EXPECT_EQ(voice[OperatorParamIndex(1, kOpWaveform)], slot % 8);
    EXPECT_EQ(voice[OperatorParamIndex(4, kOpFrequencyFine)], slot);
    EXPECT_EQ(PartSourceHardwareName(active.sources[i]), "HAND " + std::to_string(slot));
  }
  EXPECT_EQ(active.pced.microTuneTable, 2);
  EXPECT_EQ(active.pced.assignMode, 1);
  EXPECT_EQ(active.pced.effectSelect, 2);
  EXPECT_EQ(active.pced.microTuneKey, 5);
  EXPECT_EQ(active.pced.name, ToHardwareName("HAND MADE", kBlankHardwareName));
}

TEST_F(ReadSessionTest, AUnitInPerformanceModeIsBroughtBackWithPlayAndItsPcedVerified) {
  // The Performance is installed before the link comes up, so that the unit is already in
  // performance mode when the read starts.
  InstallTwoPartPerformance();
  Ready();
  ASSERT_EQ(plugin->Link().GetHardwareMode(), kHardwareModePerformance);
  PrepareUnit();
  ASSERT_TRUE(Start());
  RunUntilEnded();
  EXPECT_EQ(LastReply()["status"], "ok");
  // After the restored PCED: PLAY until the unit announces performance mode
  // (the simulated unit needs two presses: the restored PCED already put it
  // there), then the PCED again and its check; the voice edit buffer is not
  // asked for.
  const std::vector<Bytes> sent = SentBytes();
  // The first 75 messages are those of a read in single mode, up to and including the restored
  // PCED. Two PLAY presses add four, then come the PCED and its request: 75 + 4 + 2 = 81.
  ASSERT_EQ(sent.size(), 81u);
  const Bytes pced(before.pced.begin(), before.pced.end());
  const std::vector<Bytes> expected = {BuildPcedBulk(0, pced.data()),     BuildRemoteSwitch(0, 68, true),
                                       BuildRemoteSwitch(0, 68, false),   BuildRemoteSwitch(0, 68, true),
                                       BuildRemoteSwitch(0, 68, false),   BuildPcedBulk(0, pced.data()),
                                       BuildUniversalRequest(0, kHeaderPced)};
  // The last seven begin with that first restored PCED, which shows that PLAY follows it directly.
  EXPECT_EQ(std::vector<Bytes>(sent.end() - 7, sent.end()), expected);
  EXPECT_EQ(Unit().mode, 2);
  ExpectUnitAsBefore();
  EXPECT_EQ(plugin->Link().GetHardwareMode(), kHardwareModePerformance);
}

TEST_F(ReadSessionTest, AnInvalidSystemSetupEndsTheReadBeforeTheUnitIsChanged) {
  Ready();
  PrepareUnit();
  // Set after PrepareUnit, since that stores a valid setting. The value 3 is one the read does not
  // accept for this switch.
  Unit().programChangeSwitch = 3;
  ASSERT_TRUE(Start());
  RunUntilEnded();
  // One request went out and nothing else. The unit had not been changed yet, so there is nothing
  // to restore and the known mode stays valid.
  EXPECT_EQ(SentBytes(), std::vector<Bytes>{BuildUniversalRequest(0, kHeaderSystemSetup)});
  EXPECT_EQ(LastReply(), json({{"operation", "requestHardwareDump"},
                               {"status", "error"},
                               {"message", "The TX81Z returned invalid or unexpected data."},
                               {"reading", false},
                               {"kind", "pced"}}));
  EXPECT_EQ(plugin->Link().GetHardwareMode(), kHardwareModeSingle);
  EXPECT_FALSE(plugin->IsPerformanceActive());
}

TEST_F(ReadSessionTest, WithoutThePerformanceAnnouncementThreePlayPressesFailAndTheModeBecomesUnknown) {
  InstallTwoPartPerformance();
  Ready();
  PrepareUnit();
  ASSERT_TRUE(Start());
  // The fault has to wait for this phase; a unit that fell silent earlier would end the read for
  // another reason.
  RunUntilPhase(HardwareReadSession::kPhaseAwaitPerformanceMode);
  // The unit has taken the first PLAY press; from now on it stays silent.
  Unit().fault = testing::SimulatedTx81z::Fault::kSilent;
  RunUntilEnded();
  const std::vector<Bytes> sent = SentBytes();
  const Bytes pced(before.pced.begin(), before.pced.end());
  const Bytes press = BuildRemoteSwitch(0, 68, true);
  const Bytes release = BuildRemoteSwitch(0, 68, false);
  // Three presses follow the restored PCED and then nothing more: without the announcement the
  // PCED is neither sent a second time nor checked.
  EXPECT_EQ(std::vector<Bytes>(sent.end() - 7, sent.end()),
            (std::vector<Bytes>{BuildPcedBulk(0, pced.data()), press, release, press, release, press, release}));
  EXPECT_EQ(LastReply()["status"], "error");
  EXPECT_EQ(LastReply()["message"],
            "The TX81Z did not confirm its original Performance mode. Hardware restoration could not be confirmed; "
            "check its PC setting and table entry 128.");
  // The unit may or may not have followed the presses, so the plugin gives up the mode it had
  // assumed.
  EXPECT_EQ(plugin->Link().GetHardwareMode(), kHardwareModeUnknown);
}

TEST_F(ReadSessionTest, AReadPerformanceThatDoesNotHoldTogetherIsNotInstalled) {
  Ready();
  PrepareUnit();
  ASSERT_TRUE(Start());
  // By this phase the voices are in and the record has been put together, but it is not installed
  // yet, so a bad value placed in it meets the final check.
  RunUntilPhase(HardwareReadSession::kPhaseVerifying);
  // A value no Performance may hold, as a unit with a fault could make us read.
  plugin->Link().GetReadSession()->performances().front().pans[3] = 120;
  RunUntilEnded();
  EXPECT_EQ(LastReply()["status"], "error");
  EXPECT_EQ(LastReply()["message"], "The TX81Z returned invalid or unexpected data.");
  EXPECT_FALSE(plugin->IsPerformanceActive());
  // The unit itself was restored.
  ExpectUnitAsBefore();
  // The error concerns the data and not the restoration, which had succeeded, so the mode is still
  // known.
  EXPECT_EQ(plugin->Link().GetHardwareMode(), kHardwareModeSingle);
}

TEST_F(ReadSessionTest, ReplyTimeoutInTheVoicePhaseStillRestoresTheUnit) {
  Ready();
  PrepareUnit();
  ASSERT_TRUE(Start());
  RunUntilPhase(HardwareReadSession::kPhaseVoices);
  // The unit ignores the first part-voice request, then answers again.
  Unit().fault = testing::SimulatedTx81z::Fault::kSilent;
  // Waits until a request is really outstanding, so that the silence below is measured from a
  // question the unit has ignored.
  for (int i = 0; i < 2000 && !plugin->Link().GetReadSession()->awaitingReply(); ++i) Tick();
  // After 5.9 seconds of silence the read is still waiting. The unit may answer again from here
  // on, but the ignored request stays unanswered and runs into its timeout, while the restoration
  // that follows gets its replies.
  RunMs(5900);
  ASSERT_EQ(plugin->Link().GetReadSession()->phase(), HardwareReadSession::kPhaseVoices);
  Unit().fault = testing::SimulatedTx81z::Fault::kNone;
  RunUntilEnded();
  EXPECT_EQ(LastReply()["status"], "error");
  EXPECT_EQ(LastReply()["message"], "The TX81Z did not return the requested dump.");
  ExpectUnitAsBefore();
  EXPECT_EQ(plugin->Link().GetHardwareMode(), kHardwareModeSingle);
  // The read failed, so the voices already fetched must not show up as a partly filled
  // Performance.
  EXPECT_FALSE(plugin->IsPerformanceActive());
}

TEST_F(ReadSessionTest, CancellingInTheFirstTwoPhasesRestoresTheUnitAndIsIgnoredLater) {
  struct Case {
    int32_t phase;
    bool cancels;
    const char* status;
    // An upper bound and not an exact count: a cancel in the first phase may cost one message at
    // most, and a later one no more than a complete read.
    size_t maxSent;
  };
  const Case cases[] = {
      {HardwareReadSession::kPhaseState, true, "cancelled", 1},
      {HardwareReadSession::kPhaseVoices, true, "cancelled", 77},
      {HardwareReadSession::kPhaseRestoring, false, "ok", 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    // Restart replaces the plugin, so the view is taken from the old one first and then given to
    // the new one. Each case starts on a fresh link.
    plugin->AttachWebView(nullptr);
    Restart();
    plugin->AttachWebView(&view);
    Ready();
    PrepareUnit();
    ASSERT_TRUE(Start());
    // The first phase needs no waiting, as the session is in it right after the start. The others
    // are reached by running the read.
    if (c.phase == HardwareReadSession::kPhaseVoices) {
      RunUntilPhase(c.phase);
      RunMs(3000);  // the unit has been changed
      // Without this check the case could pass on a unit that had not been changed, and would say
      // nothing about restoring it.
      ASSERT_TRUE(plugin->Link().GetReadSession()->restorationNeeded());
    } else if (c.phase != HardwareReadSession::kPhaseState) {
      RunUntilPhase(c.phase);
    }
    // The result tells whether the cancel was taken. Once the unit is being restored it is refused
    // and the read finishes as usual.
    EXPECT_EQ(plugin->Link().CancelHardwareRead(), c.cancels);
    RunUntilEnded();
    EXPECT_EQ(LastReply()["status"], c.status);
    if (c.cancels) {
      EXPECT_EQ(LastReply()["message"], "Performance import cancelled.");
    }
    EXPECT_LE(SentBytes().size(), c.maxSent);
    ExpectUnitAsBefore();
    EXPECT_EQ(plugin->Link().GetHardwareMode(), kHardwareModeSingle);
    // A cancelled read installs nothing, while the one that ignored the cancel ends with its
    // Performance active.
    EXPECT_EQ(plugin->IsPerformanceActive(), !c.cancels);
    // With no read running there is nothing to cancel.
    EXPECT_FALSE(plugin->Link().CancelHardwareRead());
  }
}

TEST_F(ReadSessionTest, StartIsRefusedWithoutPortsOrWhileTheLinkIsBusy) {
  EXPECT_FALSE(plugin->Link().StartHardwareRead(-1, {}));
  EXPECT_EQ(LastReply(), json({{"operation", "requestHardwareDump"},
                               {"status", "error"},
                               {"message", "Select the TX81Z's direct MIDI IN and OUT ports to read Performance voices."}}));
  // Ports open, but the unit's mode is not known yet.
  OpenBothPorts();
  // The folder turns the request into an import, so the refusal comes back under the import's
  // operation name.
  EXPECT_FALSE(plugin->Link().StartHardwareRead(-1, home.root / "PF"));
  EXPECT_EQ(LastReply(), json({{"operation", "importFromHardware"},
                               {"status", "error"},
                               {"message", "Wait for the current TX81Z connection or transfer to finish, then try again."}}));
  Ready();
  ASSERT_TRUE(Start());
  // The reply to the successful start is removed, so that the last reply can only belong to the
  // second attempt.
  view.Clear();
  EXPECT_FALSE(plugin->Link().StartHardwareRead(-1, {}));
  EXPECT_EQ(LastReply()["message"], "Wait for the current TX81Z connection or transfer to finish, then try again.");
  // A refused import must leave the disk alone, so its folder is not created in advance.
  EXPECT_FALSE(fs::exists(home.root / "PF"));
}

TEST_F(ReadSessionTest, AWholeBankReadWritesEachMemoryAsASlotFileInsideTheFolder) {
  Ready();
  PrepareUnit();
  // Used as they are, these names would climb out of the folder or make a subfolder. Slots 0, 2
  // and 4 take them.
  NamePerformanceMemory(0, "..", 3);
  NamePerformanceMemory(2, "A/B:C", 6);
  NamePerformanceMemory(4, "../x", 9);
  const fs::path folder = home.root / "Imported";
  fs::create_directories(folder);
  ASSERT_TRUE(Start(folder));
  EXPECT_EQ(Replies().at(0)["operation"], "importFromHardware");
  EXPECT_EQ(Replies().at(0)["kind"], "pmem");
  // A whole bank goes through many more part voices than one Performance, so the limit is five
  // times the usual one.
  RunUntilEnded(600000);
  EXPECT_EQ(LastReply(), json({{"operation", "importFromHardwareComplete"},
                               {"status", "ok"},
                               {"reading", false},
                               {"kind", "pmem"},
                               {"written", 24},
                               {"unresolvedVoices", 0},
                               {"folder", folder.string()}}));
  ExpectUnitAsBefore();
  // Only the folder holds what was written, one file per memory.
  std::vector<std::string> names;
  // The walk goes into subfolders and lists these as well, so exactly 24 entries beginning with PF
  // also means that no name has made a folder of its own.
  for (const auto& e : fs::recursive_directory_iterator(home.root / "Imported")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names.size(), 24u);
  // Slot 2 is memory 3, and both the slash and the colon of "A/B:C" become underscores.
  EXPECT_TRUE(fs::exists(folder / "PF03 A_B_C.qvp"));
  for (const std::string& n : names) EXPECT_EQ(n.rfind("PF", 0), 0u) << n;
  // This is where "../x" would have ended up if the name had been joined to the folder unchanged.
  EXPECT_FALSE(fs::exists(home.root / "x.qvp"));
  // Each file carries the part voice the unit played.
  json doc;
  std::string error;
  ASSERT_TRUE(ReadJsonFile(folder / "PF03 A_B_C.qvp", doc, error)) << error;
  PerformanceRecord record;
  ASSERT_TRUE(PerformanceFromJson(doc, record));
  // The memory stored voice number 6, which is the unit's seventh internal voice.
  EXPECT_EQ(record.voices[0], MarkedVoice(6));
  EXPECT_EQ(PartSourceHardwareName(record.sources[0]), "VOICE 7");
  // The active sound is not touched by a bank read.
  EXPECT_FALSE(plugin->IsPerformanceActive());
}

}  // namespace
}  // namespace qrvn
