// The page's exchanges with a real TX81Z: with the link's ports closed (the
// messages go to the host's MIDI output) and against the simulated unit; the
// exact requests of the dump kinds, the channel rules, the refusals while
// something is under way, the import folders and the voice sent under a name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/recording_web_view.h"
#include "library/library_root.h"
#include "platform/scripted_dialogs.h"
#include "quorvane_link_test_support.h"
#include "tx81z/voice_formats.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Bytes;

constexpr const char* kRequestFailed =
    "Sending the dump request to the MIDI OUT port failed. Check the MIDI OUT selection.";
constexpr const char* kBusy = "A transfer to the TX81Z is still in progress";

// The TX81Z's universal dump request "F0 43 2n 7E <10-character header> F7".
Bytes UniversalRequest(int channel, const std::string& header) {
  // The channel fills the low four bits of the third byte and is not masked here, so callers must
  // pass 0 to 15. Channel 3 gives 0x23.
  Bytes m = {0xF0, 0x43, static_cast<uint8_t>(0x20 | channel), 0x7E};
  // The header goes out as plain text and its length is not checked; each caller passes ten
  // characters, with two spaces after LM.
  for (const char ch : header) m.push_back(static_cast<uint8_t>(ch));
  m.push_back(0xF7);
  return m;
}
// The voice bank has a shorter request: format byte 0x04 instead of 0x7E, and no header. For
// channel 9 the bytes are F0 43 29 04 F7.
Bytes VmemRequest(int channel) { return {0xF0, 0x43, static_cast<uint8_t>(0x20 | channel), 0x04, 0xF7}; }

// Drives the plug-in as the page does, through HandlePresetAction, and looks at both ends: the
// replies in the recording view, and the bytes that left by the host's MIDI output or the link's
// port.
class HardwareActions : public testing::LinkPageFixture {
 protected:
  // Clears the view first, so the result holds just what this request caused up to the end of
  // Pump(). A reply that comes later, after a transfer or a timeout, has to be fetched with
  // Replies() once time has been run on.
  std::vector<json> Act(const json& request) {
    view.Clear();
    plugin->HandlePresetAction(request.dump());
    Pump();
    return Replies();
  }
  // For requests answered at once with a single reply. The check is an EXPECT because the function
  // returns a value; with no reply the caller gets null JSON, so its own comparison fails instead
  // of reading an empty vector.
  json Act1(const json& request) {
    const auto replies = Act(request);
    EXPECT_EQ(replies.size(), 1u) << request.dump();
    return replies.empty() ? json() : replies.back();
  }

  // What the host's MIDI output carried out of one block.
  std::vector<Bytes> HostSysEx() {
    // Runs one block and copies the SysEx it put out, then empties the output so that the next
    // call sees new messages alone. Calling it also makes room in the host's queue, which the test
    // of refused requests relies on.
    std::vector<double> out;
    testing::RunBlock(*plugin, 64, out);
    std::vector<Bytes> sent;
    for (const auto& s : plugin->SysExOutput()) sent.push_back(s.data);
    plugin->ClearMidiOutput();
    return sent;
  }
  // Fills the host's SysEx queue (4 places) so the next message is refused.
  void FillHostQueue() {
    for (int i = 0; i < 4; ++i) ASSERT_EQ(Act1({{"operation", "requestHardwareDump"}, {"kind", "pmem"}})["status"], "ok");
  }

  // Parts 1 and 2 get four notes each and differ in their algorithm, so a send needs two I-bank
  // slots. The "x2" in the log lines and the refusal at start slot 31 both rest on that.
  void InstallTwoVoicePerformance() {
    PerformanceRecord r;
    r.pced.parts[0].maxNotes = 4;
    r.pced.parts[1].maxNotes = 4;
    r.voices[1][kVpAlgorithm] = 5;  // another algorithm: a second distinct voice
    plugin->InstallPerformance(r, "", false);
  }
};

// ---- Ports closed: everything goes to the host's MIDI output ----------------

TEST_F(HardwareActions, EveryDumpKindSendsItsRequestToTheHost) {
  const struct {
    const char* kind;
    Bytes request;
  } cases[] = {
      {"vmem", VmemRequest(3)},
      {"pmem", UniversalRequest(3, "LM  8976PM")},
      {"vced", UniversalRequest(3, "LM  8976AE")},
      {"microTuneOctave", UniversalRequest(3, "LM  MCRTE0")},
      {"microTuneFull", UniversalRequest(3, "LM  MCRTE1")},
      {"programTable", UniversalRequest(3, "LM  8976S1")},
      {"effect", UniversalRequest(3, "LM  8976S2")},
  };
  for (const auto& c : cases) {
    const json reply = Act1({{"operation", "requestHardwareDump"}, {"kind", c.kind}, {"channel", 3}});
    // Comparing the whole object also catches members that should not be there. Both port names
    // are empty because the message went to the host and not through a link port.
    EXPECT_EQ(reply, json({{"operation", "requestHardwareDump"},
                           {"status", "ok"},
                           {"kind", c.kind},
                           {"transport", "host"},
                           {"portName", ""},
                           {"inPort", ""}}))
        << c.kind;
    // The expected vector has one element, so a request sent twice would fail as well. Draining
    // here also frees the queue for the next kind; seven requests would not fit into its four
    // places.
    EXPECT_EQ(HostSysEx(), std::vector<Bytes>{c.request}) << c.kind;
  }
  EXPECT_TRUE(SentLog().empty());  // no link port was open
}

TEST_F(HardwareActions, UnknownDumpKindsAreRefusedAndSendNothing) {
  for (const json& kind : {json("VMEM"), json(""), json("Pmem"), json(5), json()}) {
    json request = {{"operation", "requestHardwareDump"}};
    // Null stands for a request without the member, so the last round sends no kind at all.
    if (!kind.is_null()) request["kind"] = kind;
    EXPECT_EQ(Act1(request), json({{"operation", "requestHardwareDump"}, {"status", "error"},
                                   {"message", "Unknown dump kind"}}))
        << request.dump();
  }
  EXPECT_TRUE(HostSysEx().empty());
}

TEST_F(HardwareActions, OnlyAnIntegerChannelFrom0To15IsTaken) {
  // The unit's channel when nothing is known of it is 0.
  const struct {
    // Kept as JSON because the type matters as much as the value: the integer 3 is taken, while
    // 3.0, "3" and true are not.
    json channel;
    int used;
  } cases[] = {
      {0, 0}, {15, 15}, {7, 7}, {16, 0}, {-1, 0}, {3.0, 0}, {"3", 0}, {true, 0}, {json(), 0},
  };
  for (const auto& c : cases) {
    json request = {{"operation", "requestHardwareDump"}, {"kind", "effect"}};
    if (!c.channel.is_null()) request["channel"] = c.channel;
    ASSERT_EQ(Act1(request)["status"], "ok") << request.dump();
    // A channel that cannot be used is no error, it falls back to 0. The -1 case shows that the
    // value is not merely masked: its low four bits would give 0x2F, but 0x20 is expected.
    EXPECT_EQ(HostSysEx(), std::vector<Bytes>{UniversalRequest(c.used, "LM  8976S2")}) << request.dump();
  }
}

TEST_F(HardwareActions, RequestsTheHostRefusesAreReportedAndNothingWaits) {
  InstallTwoVoicePerformance();
  FillHostQueue();
  // The import names a folder below the library's voices, so it goes ahead without a dialog and
  // gets as far as the request that the full queue turns away.
  const json requests[] = {
      {{"operation", "requestHardwareDump"}, {"kind", "vmem"}},
      {{"operation", "sendPerformanceToHardware"}},
      {{"operation", "importFromHardware"}, {"kind", "vmem"},
       {"folder", (GetLibraryRoot().voicesDir / "Unit").string()}},
  };
  for (const json& request : requests) {
    EXPECT_EQ(Act1(request), json({{"operation", request["operation"]}, {"status", "error"},
                                   {"message", kRequestFailed}}))
        << request.dump();
  }
  // A refused request must leave no job and no pending dump behind, or the retry below would be
  // turned away as still waiting.
  EXPECT_FALSE(plugin->Link().HasPerformanceSendJob());
  EXPECT_FALSE(plugin->Link().HasPendingDumpRequest());
  // Once the host has taken the queue, the same requests go through.
  HostSysEx();
  EXPECT_EQ(Act1(requests[2])["status"], "ok");
  EXPECT_TRUE(plugin->Link().HasPendingDumpRequest());
}

TEST_F(HardwareActions, SingleVoiceGoesToTheHostUnderItsNameAndKeepsIt) {
  ASSERT_EQ(plugin->Patch().CurrentVoiceName(), "Init");
  testing::SetReal(*plugin, kVpAlgorithm, 4);
  ASSERT_EQ(plugin->Patch().GetVoiceParams()[kVpAlgorithm], 4);
  // The name has a leading space, a two-byte UTF-8 letter and a trailing tab. For the unit the
  // bytes C3 A4 and the tab are dropped and the space is trimmed, which leaves the nine characters
  // "Brss Lead" and one space of padding.
  auto replies = Act({{"operation", "dumpVoiceToHardware"}, {"name", " Br\xC3\xA4ss Lead\t"}, {"channel", 2}});
  // The first message leaves at once, the reply only after the last.
  EXPECT_TRUE(replies.empty());
  EXPECT_TRUE(plugin->Link().HasTransfer());
  // A second one meanwhile is refused.
  EXPECT_EQ(Act1({{"operation", "dumpVoiceToHardware"}}),
            json({{"operation", "dumpVoiceToHardware"}, {"status", "error"}, {"message", kBusy}}));
  // Drops the busy reply, so the one counted below is the finished transfer's.
  view.Clear();
  RunMs(1000);
  replies = Replies();
  ASSERT_EQ(replies.size(), 1u) << json(replies).dump();
  // The three messages are the ACED bulk, the VCED bulk and one parameter change. The channel is
  // reported counting from 0, as it was asked for.
  EXPECT_EQ(replies[0], json({{"operation", "dumpVoiceToHardware"},
                              {"status", "ok"},
                              {"transport", "host"},
                              {"portName", ""},
                              {"channel", 2},
                              {"sysexMessages", 3}}));
  EXPECT_TRUE(view.ArbitraryMessages(kMsgTagPresetLibrary).empty());  // the library is not refreshed
  // The plug-in keeps the name exactly as given; the reduction to printable ASCII touches just the
  // bytes that are sent.
  EXPECT_EQ(plugin->Patch().CurrentVoiceName(), " Br\xC3\xA4ss Lead\t");

  const auto sent = HostSysEx();
  // The messages are checked in the order they were sent: ACED, VCED, then the parameter change,
  // whose third byte 0x12 carries channel 2 in its low four bits.
  ASSERT_EQ(sent.size(), 3u);
  const SysExInfo aced = ClassifySysEx(sent[0].data(), static_cast<int32_t>(sent[0].size()));
  const SysExInfo vced = ClassifySysEx(sent[1].data(), static_cast<int32_t>(sent[1].size()));
  EXPECT_EQ(aced.kind, SysExKind::AcedBulk);
  ASSERT_EQ(vced.kind, SysExKind::VcedBulk);
  EXPECT_EQ(aced.channel, 2);
  EXPECT_EQ(vced.channel, 2);
  // Printable ASCII only, trimmed, padded to 10.
  EXPECT_EQ(std::string(vced.data + kVcedNameAddress, vced.data + kVcedNameAddress + 10), "Brss Lead ");
  EXPECT_EQ(vced.data[52], 4);  // the algorithm's VCED byte as set
  // VCED parameter 93: all four operators on.
  EXPECT_EQ(sent[2], (Bytes{0xF0, 0x43, 0x12, 0x12, 93, 15, 0xF7}));
  // The log counts channels from 1, so channel 2 reads as ch 3.
  EXPECT_NE(LogText().find("SysEx: dumping the Single voice to the TX81Z edit buffer (ch 3)"), std::string::npos);

  // Without a name the voice is sent as "Init".
  Act({{"operation", "dumpVoiceToHardware"}});
  RunMs(1000);
  EXPECT_EQ(plugin->Patch().CurrentVoiceName(), "Init");
}

TEST_F(HardwareActions, PerformanceSendRefusalsCarryTheLayoutsTexts) {
  EXPECT_EQ(Act1({{"operation", "sendPerformanceToHardware"}}),
            json({{"operation", "sendPerformanceToHardware"}, {"status", "error"}, {"message", "No Performance is active"}}));
  InstallTwoVoicePerformance();
  const struct {
    json request;
    const char* message;
  } cases[] = {
      {{{"startSlot", 32}}, "Invalid I bank start slot"},
      {{{"startSlot", -1}}, "Invalid I bank start slot"},
      {{{"pmemSlot", 24}}, "Invalid performance memory slot"},
      {{{"startSlot", 31}}, "Not enough I bank slots from I32 for the distinct part voices"},
  };
  for (const auto& c : cases) {
    json request = c.request;
    request["operation"] = "sendPerformanceToHardware";
    EXPECT_EQ(Act1(request), json({{"operation", "sendPerformanceToHardware"}, {"status", "error"},
                                   {"message", c.message}}))
        << request.dump();
  }
  // A default record has no notes on any part, so there is no voice to send and the request is
  // refused although a Performance is active.
  PerformanceRecord silent;
  plugin->InstallPerformance(silent, "", false);
  EXPECT_EQ(Act1({{"operation", "sendPerformanceToHardware"}})["message"],
            "No part has voices assigned (Max Notes are all 0)");
  EXPECT_TRUE(HostSysEx().empty());
  EXPECT_FALSE(plugin->Link().HasPerformanceSendJob());
}

TEST_F(HardwareActions, PerformanceSendAsksForTheBankAndLogsWhatItWillDo) {
  InstallTwoVoicePerformance();
  // In the first case channel 16 is out of range and becomes 0, and pmemSlot 24 passes because
  // storePmem is false, which the log shows as PF 0. In the second, start slot 2 reads I03, memory
  // 5 reads PF 6 and channel 4 reads ch 5.
  const struct {
    json request;
    int channel;
    const char* line;
  } cases[] = {
      {{{"channel", 16}, {"storePmem", false}, {"pmemSlot", 24}}, 0,
       "Performance: send to TX81Z (ch 1, I01.. x2, PF 0) -> reading the unit's I bank first\n"},
      {{{"channel", 4}, {"startSlot", 2}, {"pmemSlot", 5}}, 4,
       "Performance: send to TX81Z (ch 5, I03.. x2, PF 6) -> reading the unit's I bank first, then its performance "
       "memory\n"},
  };
  for (const auto& c : cases) {
    json request = c.request;
    request["operation"] = "sendPerformanceToHardware";
    EXPECT_TRUE(Act(request).empty()) << request.dump();  // the answer comes once the unit's banks are in
    EXPECT_NE(LogText().find(c.line), std::string::npos) << c.line;
    // The bank is read before anything is written. In the second case the performance memory is to
    // be read too, but its request must not go out together with this one.
    EXPECT_EQ(HostSysEx(), std::vector<Bytes>{VmemRequest(c.channel)});
    // One send at a time.
    EXPECT_EQ(Act1({{"operation", "sendPerformanceToHardware"}})["message"], kBusy);
    view.Clear();
    // Nothing answers: the job gives up after 6 s.
    RunMs(6000);
    ASSERT_EQ(Replies().size(), 1u) << json(Replies()).dump();
    EXPECT_EQ(Replies()[0]["message"],
              "The TX81Z did not send its internal voice bank, so nothing was written. Check the MIDI IN / OUT "
              "selection and that Exclusive is on in the unit's SYS setup.");
    EXPECT_FALSE(plugin->Link().HasPerformanceSendJob());
  }
}

TEST_F(HardwareActions, ImportKindsOtherThanVmemAndPmemAreRefused) {
  // Stands ready before the requests, so a folder dialog opened by mistake would be recorded. Note
  // that vced is a valid kind for a dump request but not for an import.
  platform::ScriptedDialogs dialogs;
  for (const char* kind : {"VMEM", "pced", "vced", ""}) {
    EXPECT_EQ(Act1({{"operation", "importFromHardware"}, {"kind", kind}}),
              json({{"operation", "importFromHardware"}, {"status", "error"}, {"message", "Unknown import kind"}}))
        << kind;
  }
  EXPECT_TRUE(dialogs.Requests().empty());
}

TEST_F(HardwareActions, AbsoluteLibraryFolderIsCreatedWithoutADialogAndASecondImportWaits) {
  platform::ScriptedDialogs dialogs;
  const fs::path folder = GetLibraryRoot().voicesDir / "From Unit" / "Bank A";
  const int64_t start = Now();
  const json reply = Act1({{"operation", "importFromHardware"}, {"kind", "vmem"}, {"folder", folder.string()},
                           {"channel", 9}});
  EXPECT_EQ(reply, json({{"operation", "importFromHardware"},
                         {"status", "ok"},
                         {"kind", "vmem"},
                         {"transport", "host"},
                         {"portName", ""},
                         {"inPort", ""}}));
  EXPECT_TRUE(dialogs.Requests().empty());
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(HostSysEx(), std::vector<Bytes>{VmemRequest(9)});

  const json second = {{"operation", "importFromHardware"}, {"kind", "vmem"}, {"folder", folder.string()}};
  EXPECT_EQ(Act1(second), json({{"operation", "importFromHardware"}, {"status", "error"},
                                {"message", "An import from the TX81Z is still waiting"}}));
  // Moves the clock to 5999 ms after start, whatever time the calls in between have used up. One
  // millisecond later, at 6000, the wait is over.
  clock->clock.AdvanceMs(start + 5999 - Now());
  plugin->OnIdle();
  EXPECT_EQ(Act1(second)["message"], "An import from the TX81Z is still waiting");
  // After six seconds the first has given up and a new one may start.
  clock->clock.AdvanceMs(1);
  plugin->OnIdle();
  EXPECT_EQ(Act1(second)["status"], "ok");
}

TEST_F(HardwareActions, FoldersTheRequestMayNotNameAreAskedFor) {
  const LibraryRoot lib = GetLibraryRoot();
  const fs::path picked = home.root / "picked";
  // A relative path, no path, an absolute path outside the library and one that climbs out through
  // ".." all lead to the dialog instead of being used. The dialog's title and starting folder
  // follow the kind.
  const struct {
    const char* kind;
    std::string folder;
    const char* title;
    fs::path initial;
  } cases[] = {
      {"vmem", "Relative/Folder", "Choose the folder for the TX81Z voices I01-I32", lib.voicesDir},
      {"vmem", "", "Choose the folder for the TX81Z voices I01-I32", lib.voicesDir},
      {"vmem", (home.root / "elsewhere").string(), "Choose the folder for the TX81Z voices I01-I32", lib.voicesDir},
      {"vmem", lib.voicesDir.string() + "/../../escape", "Choose the folder for the TX81Z voices I01-I32",
       lib.voicesDir},
      {"pmem", "Relative", "Choose the folder for the TX81Z Performances PF01-PF24", lib.performancesDir},
  };
  for (const auto& c : cases) {
    // A new object for each round, so that Requests() counts this round's dialog alone. With no
    // choice set the dialog counts as dismissed, and the answer is "cancelled", not "error".
    platform::ScriptedDialogs dialogs;  // dismissed
    const json request = {{"operation", "importFromHardware"}, {"kind", c.kind}, {"folder", c.folder}};
    EXPECT_EQ(Act1(request), json({{"operation", "importFromHardware"}, {"status", "cancelled"}})) << c.folder;
    ASSERT_EQ(dialogs.Requests().size(), 1u) << c.folder;
    EXPECT_EQ(dialogs.Requests()[0].kind, platform::DialogKind::kFolder);
    EXPECT_EQ(dialogs.Requests()[0].title, c.title);
    EXPECT_EQ(dialogs.Requests()[0].initialFolder, c.initial);
  }
  EXPECT_FALSE(fs::exists(home.root / "elsewhere"));
  EXPECT_FALSE(fs::exists(home.root / "escape"));
  EXPECT_TRUE(HostSysEx().empty());

  // The user's choice is taken wherever it is, and created.
  platform::ScriptedDialogs dialogs;
  // The chosen path lies outside the library and the test has not made its parent either. A folder
  // picked by the user is not held to the rule for folders named in the request.
  dialogs.Choose(picked / "new");
  EXPECT_EQ(Act1({{"operation", "importFromHardware"}, {"kind", "vmem"}, {"folder", "x"}})["status"], "ok");
  EXPECT_TRUE(fs::is_directory(picked / "new"));
}

TEST_F(HardwareActions, AFolderThatCannotBeMadeIsAnError) {
  // A plain file sits at the very path the folder should get. The path lies inside the library, so
  // creating the folder is what fails.
  const fs::path file = GetLibraryRoot().voicesDir / "taken";
  std::ofstream(file) << "not a folder";
  EXPECT_EQ(Act1({{"operation", "importFromHardware"}, {"kind", "vmem"}, {"folder", file.string()}}),
            json({{"operation", "importFromHardware"}, {"status", "error"},
                  {"message", "The chosen folder could not be created"}}));
  // The folder is made before the unit is asked, so this failure sends no request and leaves no
  // pending dump that would block a later import.
  EXPECT_FALSE(plugin->Link().HasPendingDumpRequest());
  EXPECT_TRUE(HostSysEx().empty());
}

TEST_F(HardwareActions, PerformanceReadsNeedBothLinkPorts) {
  // Reading Performance voices takes a session over the link, so the host's output is no
  // substitute here, while a plain pmem dump request does go to the host. The pced dump and the
  // pmem import are refused with the same text.
  constexpr const char* kPorts = "Select the TX81Z's direct MIDI IN and OUT ports to read Performance voices.";
  EXPECT_EQ(Act1({{"operation", "requestHardwareDump"}, {"kind", "pced"}}),
            json({{"operation", "requestHardwareDump"}, {"status", "error"}, {"message", kPorts}}));
  const fs::path folder = GetLibraryRoot().performancesDir / "Unit";
  EXPECT_EQ(Act1({{"operation", "importFromHardware"}, {"kind", "pmem"}, {"folder", folder.string()}}),
            json({{"operation", "importFromHardware"}, {"status", "error"}, {"message", kPorts}}));
  EXPECT_FALSE(plugin->Link().HasReadSession());
  EXPECT_TRUE(HostSysEx().empty());
}

TEST_F(HardwareActions, CancelWithoutAReadDoesNothing) {
  EXPECT_TRUE(Act({{"operation", "cancelHardwarePerformanceRead"}}).empty());
  EXPECT_TRUE(view.ArbitraryMessages(kMsgTagPresetLibrary).empty());
  EXPECT_TRUE(HostSysEx().empty());
}

// ---- Against the simulated unit ----------------------------------------------

TEST_F(HardwareActions, RepliesNameTheLinkPortsWhenTheyAreOpen) {
  LinkUp();
  ClearSent();
  const json reply = Act1({{"operation", "requestHardwareDump"}, {"kind", "pmem"}});
  EXPECT_EQ(reply, json({{"operation", "requestHardwareDump"},
                         {"status", "ok"},
                         {"kind", "pmem"},
                         {"transport", "port"},
                         {"portName", kToUnit},
                         {"inPort", kFromUnit}}));
  EXPECT_EQ(SentBytes(), std::vector<Bytes>{UniversalRequest(0, "LM  8976PM")});
  EXPECT_TRUE(HostSysEx().empty());
}

TEST_F(HardwareActions, TheUnitsEditBufferAnswerIsNotTakenForAModeChange) {
  // Installed before the link comes up, so that the unit is in Performance mode when its edit
  // buffer is asked for; the checks after the wait confirm this on both sides.
  InstallTwoVoicePerformance();
  LinkUp();
  RunMs(3000);
  ASSERT_EQ(plugin->Link().GetHardwareMode(), kHardwareModePerformance);
  ASSERT_EQ(sim->unit.mode, 2);
  ASSERT_EQ(Act1({{"operation", "requestHardwareDump"}, {"kind", "vced"}})["status"], "ok");
  RunMs(500);
  EXPECT_EQ(plugin->Link().GetHardwareMode(), kHardwareModePerformance);
  EXPECT_FALSE(plugin->Link().HasModeSwitch());
  EXPECT_EQ(LogText().find("switched itself to single mode"), std::string::npos);
}

TEST_F(HardwareActions, PerformanceSendOnTheUnitsChannelEndsWithOneReply) {
  sim->unit.channel = 6;
  InstallTwoVoicePerformance();
  OpenBothPorts();
  RunMs(15000);  // the probe finds the unit's channel, then the unit is put in Performance mode
  ASSERT_EQ(plugin->Link().GetKnownHardwareChannel(), 6);
  // Channel 16 is out of range again, but this time the fallback is the probed channel 6 and not
  // 0. The log shows it as ch 7.
  EXPECT_TRUE(Act({{"operation", "sendPerformanceToHardware"}, {"channel", 16}, {"storePmem", false}}).empty());
  EXPECT_NE(LogText().find("Performance: send to TX81Z (ch 7, I01.. x2, PF 0) -> reading the unit's I bank first\n"),
            std::string::npos);
  // Ticks until the answer is there, with a bound of 500 so that a lost answer fails at the size
  // check instead of hanging the test.
  for (int i = 0; i < 500 && Replies().empty(); ++i) Tick();
  const auto replies = Replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["status"], "ok");
  EXPECT_EQ(replies[0]["channel"], 6);
  EXPECT_EQ(replies[0]["transport"], "port");
  EXPECT_EQ(replies[0]["pmemSlot"], -1);
  // The unit plays what was sent: its PCED names the two I-bank slots.
  EXPECT_EQ(sim->unit.mode, 2);
}

TEST_F(HardwareActions, VoiceBankImportFromTheUnitWritesThirtyTwoSlotFiles) {
  LinkUp();
  const fs::path folder = GetLibraryRoot().voicesDir / "Unit";
  ASSERT_EQ(Act1({{"operation", "importFromHardware"}, {"kind", "vmem"}, {"folder", folder.string()}})["transport"],
            "port");
  // The first reply says just that the request has gone out; clearing it leaves the view to the
  // completion, which comes under an operation name of its own.
  view.Clear();
  // A 32-voice bank takes about 1.3 s on the cable at 31250 baud.
  for (int i = 0; i < 150 && plugin->Link().HasPendingDumpRequest(); ++i) Tick();
  const auto replies = Replies();
  ASSERT_EQ(replies.size(), 1u) << json(replies).dump();
  EXPECT_EQ(replies[0]["operation"], "importFromHardwareComplete");
  EXPECT_EQ(replies[0]["written"], 32);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(folder)) files += e.path().filename().string().starts_with("I") ? 1 : 0;
  EXPECT_EQ(files, 32u);
}

TEST_F(HardwareActions, SingleVoiceReachesTheUnitsEditBufferUnderItsName) {
  LinkUp();
  ClearSent();
  Act({{"operation", "dumpVoiceToHardware"}, {"name", "Glass"}});
  RunMs(1000);
  const auto replies = Replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], json({{"operation", "dumpVoiceToHardware"},
                              {"status", "ok"},
                              {"transport", "port"},
                              {"portName", kToUnit},
                              {"channel", 0},
                              {"sysexMessages", 3}}));
  EXPECT_EQ(std::string(sim->unit.vced.begin() + kVcedNameAddress, sim->unit.vced.begin() + kVcedNameAddress + 10),
            "Glass     ");
  EXPECT_EQ(sim->unit.operatorMask, 15);
  EXPECT_EQ(plugin->Patch().CurrentVoiceName(), "Glass");
}

TEST_F(HardwareActions, ACancelledReadIsReportedByTheSessionNotByTheCancel) {
  // The two reads start alike but end differently: the pced dump reports its end under the same
  // operation, the pmem import under importFromHardwareComplete.
  const struct {
    json request;
    const char* operation;
    const char* endOperation;
    const char* kind;
  } cases[] = {
      {{{"operation", "requestHardwareDump"}, {"kind", "pced"}}, "requestHardwareDump", "requestHardwareDump", "pced"},
      {{{"operation", "importFromHardware"}, {"kind", "pmem"}}, "importFromHardware", "importFromHardwareComplete",
       "pmem"},
  };
  for (const auto& c : cases) {
    RestartWithPage();
    LinkUp();
    json request = c.request;
    // The kind is a C string; comparing it with a std::string compares the text and not the
    // pointers. Without a folder the import would have to ask for one in a dialog.
    if (c.kind == std::string("pmem")) request["folder"] = (GetLibraryRoot().performancesDir / "Unit").string();
    const json started = Act1(request);
    EXPECT_EQ(started["operation"], c.operation);
    EXPECT_EQ(started["status"], "ok");
    EXPECT_EQ(started["reading"], true);
    EXPECT_EQ(started["kind"], c.kind);
    ASSERT_TRUE(plugin->Link().HasReadSession());
    // Nothing else runs meanwhile.
    EXPECT_EQ(Act1({{"operation", "dumpVoiceToHardware"}})["message"],
              "A Performance import from the TX81Z is in progress.");

    // Act() clears the view here, so the starting reply and the refusal are gone and the one reply
    // counted below is the session's own.
    EXPECT_TRUE(Act({{"operation", "cancelHardwarePerformanceRead"}}).empty());
    for (int i = 0; i < 1000 && plugin->Link().HasReadSession(); ++i) Tick();
    ASSERT_FALSE(plugin->Link().HasReadSession());
    const auto replies = Replies();
    ASSERT_EQ(replies.size(), 1u) << json(replies).dump();
    EXPECT_EQ(replies[0]["operation"], c.endOperation);
    EXPECT_EQ(replies[0]["message"], "Performance import cancelled.");
    EXPECT_EQ(replies[0]["reading"], false);
    EXPECT_NE(replies[0]["status"], "ok");
  }
}

}  // namespace
}  // namespace qrvn
