// A table or a SysEx file sent into the unit's memory as one paced transfer:
// through the host when the link has no port, through the link's port
// otherwise, Memory Protect switched off first unless the unit is known to
// have it off, and the refusals that send nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/recording_web_view.h"
#include "platform/scripted_dialogs.h"
#include "preset_action_test_support.h"
#include "quorvane_link_test_support.h"
#include "tx81z/sysex_classify.h"
#include "tx81z/sysex_file.h"
#include "tx81z/sysex_messages.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Bytes;
using testing::FinishSysExImport;
using testing::LinkFixture;

class MemoryDumpTest : public testing::LinkPageFixture {
 protected:
  // Runs a request, then the UI timer until the transfer it started is over;
  // the one reply it caused.
  json Act(const json& request) {
    view.Clear();
    plugin->HandlePresetAction(request.dump());
    FinishSysExImport(*plugin);  // a file is read beside the UI thread first
    for (int i = 0; i < 1000 && plugin->Link().HasTransfer(); ++i) Step();
    const auto replies = Replies();
    EXPECT_EQ(replies.size(), 1u) << request.dump();
    return replies.empty() ? json() : replies.back();
  }
  static std::string StatusOf(const json& reply) {
    std::string s = reply.value("status", "");
    if (reply.contains("message")) s += ": " + reply["message"].get<std::string>();
    return s;
  }
  // One UI tick and one audio block, which hands what the UI queued for the
  // host's MIDI output to the host.
  void Step() {
    Tick();
    std::vector<double> out;
    testing::RunBlock(*plugin, 64, out);
    for (const auto& m : plugin->SysExOutput()) mHostOut.emplace_back(m.data.begin(), m.data.end());
    plugin->ClearMidiOutput();
  }
  // What went out through the plug-in's own MIDI output since the last call.
  std::vector<Bytes> HostSysEx() {
    Step();
    return std::exchange(mHostOut, {});
  }
  void EnterPerformanceWithOctaveTable() {
    InstallTwoPartPerformance();
    ASSERT_EQ(StatusOf(Act({{"operation", "initPerformanceTable"}, {"table", "octave"}, {"preset", 10}})), "ok");
    HostSysEx();
  }
  fs::path WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path path = home.root / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  static std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& messages) {
    std::vector<uint8_t> out;
    for (const auto& m : messages) out.insert(out.end(), m.begin(), m.end());
    return out;
  }

  std::vector<Bytes> mHostOut;
};

const std::vector<uint8_t> kRolandMessage = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
const std::vector<uint8_t> kOtherMakerMessage = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

TEST_F(MemoryDumpTest, TableRefusalsSendNothing) {
  struct Case {
    bool performance;
    const char* table;
    const char* status;
  };
  const Case cases[] = {
      {false, "program", "error: No Performance is active"},
      {false, "octave", "error: This table has not been received or edited yet"},
      {true, "octave", "error: This table has not been received or edited yet"},  // never made
      {true, "full", "error: This table has not been received or edited yet"},
      {true, "bogus", "error: This table has not been received or edited yet"},
      {true, "Program", "error: This table has not been received or edited yet"},
  };
  for (const Case& c : cases) {
    RestartWithPage();
    if (c.performance) InstallTwoPartPerformance();
    HostSysEx();
    EXPECT_EQ(StatusOf(Act({{"operation", "dumpTableToHardware"}, {"table", c.table}})), c.status) << c.table;
    EXPECT_FALSE(plugin->Link().HasTransfer());
    EXPECT_TRUE(HostSysEx().empty()) << c.table;
  }
}

TEST_F(MemoryDumpTest, TableGoesThroughTheHostWithProtectOffFirstWhenTheLinkHasNoPort) {
  EnterPerformanceWithOctaveTable();
  const json reply = Act({{"operation", "dumpTableToHardware"}, {"table", "octave"}});
  EXPECT_EQ(StatusOf(reply), "ok");
  EXPECT_EQ(reply["table"], "octave");
  EXPECT_EQ(reply["transport"], "host");
  EXPECT_EQ(reply["portName"], "");
  EXPECT_EQ(reply["memoryProtectOff"], true);
  EXPECT_EQ(reply["sysexMessages"], 2);
  const auto sent = HostSysEx();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], BuildMemoryProtectChange(plugin->Link().GetHardwareChannel(), 0));
  const SysExInfo info = ClassifySysEx(sent[1].data(), static_cast<int32_t>(sent[1].size()));
  ASSERT_EQ(info.kind, SysExKind::OctaveTuningBulk);
  EXPECT_EQ(info.data[1], 32);  // preset 10: half a step up, (60 + i) x 64 + 32
  EXPECT_EQ(Count(LogText(), "SysEx: dumping the octave table to the TX81Z (memory protect off first)"), 1);
  // A table dump leaves this side's picture of the unit's banks alone: no snapshot follows.
  EXPECT_TRUE(view.ArbitraryMessages(kMsgTagPresetLibrary).empty());
}

TEST_F(MemoryDumpTest, TableThroughTheLinksPortSkipsProtectOffOnlyWhenTheUnitHasItOff) {
  for (const bool unitProtects : {true, false}) {
    RestartWithPage();
    // The table is made before the link is up, so nothing has told the unit
    // about its protection yet; the probe learns the unit's own setting.
    EnterPerformanceWithOctaveTable();
    sim->unit.memoryProtect = unitProtects;
    LinkUp();
    RunMs(3000);
    ClearSent();
    const json reply = Act({{"operation", "dumpTableToHardware"}, {"table", "octave"}});
    EXPECT_EQ(StatusOf(reply), "ok");
    EXPECT_EQ(reply["transport"], "port");
    EXPECT_EQ(reply["portName"], kToUnit);
    EXPECT_EQ(reply["memoryProtectOff"], unitProtects);
    const auto sent = SentBytes();
    ASSERT_EQ(sent.size(), unitProtects ? 2u : 1u);
    if (unitProtects) {
      EXPECT_EQ(sent[0], BuildMemoryProtectChange(plugin->Link().GetKnownHardwareChannel(), 0));
    }
    RunMs(100);  // the table crosses the cable
    EXPECT_EQ(sim->unit.octaveTuning[1], 32);
  }
}

TEST_F(MemoryDumpTest, ASecondDumpWhileOneRunsIsRefused) {
  EnterPerformanceWithOctaveTable();
  view.Clear();
  plugin->HandlePresetAction(json({{"operation", "dumpTableToHardware"}, {"table", "octave"}}).dump());
  ASSERT_TRUE(plugin->Link().HasTransfer());
  const fs::path file = WriteFile("bank.syx", BuildMemoryProtectChange(0, 0));
  for (const json& request : {json({{"operation", "dumpTableToHardware"}, {"table", "program"}}),
                              json({{"operation", "dumpSysExFileToHardware"}, {"path", file.string()}})}) {
    view.Clear();
    plugin->HandlePresetAction(request.dump());
    const auto replies = Replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(StatusOf(replies[0]), "error: A transfer to the TX81Z is still in progress");
  }
}

TEST_F(MemoryDumpTest, FileDumpKeepsTheTx81zMessagesInFileOrder) {
  const std::vector<uint8_t> remote = BuildRemoteSwitch(0, 3, true);
  const std::vector<uint8_t> protect = BuildMemoryProtectChange(0, 1);
  // A Standard MIDI File and plain SysEx give the same messages.
  const SysExMessageList messages = {kRolandMessage, remote, kOtherMakerMessage, protect};
  for (const fs::path& file : {WriteFile("mixed.syx", Concat(messages)),
                               WriteFile("mixed.mid", BuildSysExMidiFile(messages))}) {
    HostSysEx();
    const json reply = Act({{"operation", "dumpSysExFileToHardware"}, {"path", file.string()}});
    EXPECT_EQ(StatusOf(reply), "ok") << file;
    EXPECT_EQ(reply["sourceName"], "mixed");
    EXPECT_EQ(reply["sysexMessages"], 3);  // protect off first, then the two TX81Z messages
    EXPECT_EQ(reply["transport"], "host");
    const auto sent = HostSysEx();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], BuildMemoryProtectChange(plugin->Link().GetHardwareChannel(), 0));
    EXPECT_EQ(sent[1], Bytes(remote.begin(), remote.end()));
    EXPECT_EQ(sent[2], Bytes(protect.begin(), protect.end()));
  }
  EXPECT_NE(LogText().find("to the TX81Z (2 messages, memory protect off first)"), std::string::npos);
}

TEST_F(MemoryDumpTest, FileDumpRefusalsAndTheDialog) {
  const fs::path foreign = WriteFile("foreign.syx", Concat({kRolandMessage, kOtherMakerMessage}));
  const fs::path empty = WriteFile("empty.syx", {0x00, 0x01, 0x02});
  struct Case {
    json request;
    const char* status;
  };
  // More TX81Z messages than one transfer sends: refused whole, nothing kept.
  std::vector<std::vector<uint8_t>> many(4097, BuildRemoteSwitch(0, 3, true));
  const fs::path tooMany = WriteFile("many.syx", Concat(many));
  many.pop_back();
  const fs::path most = WriteFile("most.syx", Concat(many));
  const Case cases[] = {
      {{{"path", foreign.string()}}, "error: The file holds 2 SysEx message(s), but none for a TX81Z"},
      {{{"path", empty.string()}}, "error: No SysEx messages were found in the file"},
      {{{"path", tooMany.string()}}, "error: The file holds 4097 TX81Z messages; one transfer sends at most 4096"},
  };
  for (const Case& c : cases) {
    json request = c.request;
    request["operation"] = "dumpSysExFileToHardware";
    EXPECT_EQ(StatusOf(Act(request)), c.status) << request.dump();
    EXPECT_TRUE(HostSysEx().empty());
  }

  // A path that is not an absolute path of an existing file asks the user;
  // the dialog starts in the library and may be dismissed.
  platform::ScriptedDialogs dialogs;
  for (const char* path : {"foreign.syx", "/no/such/file.syx", ""}) {
    dialogs.Cancel();
    EXPECT_EQ(StatusOf(Act({{"operation", "dumpSysExFileToHardware"}, {"path", path}})), "cancelled") << path;
  }
  ASSERT_EQ(dialogs.Requests().size(), 3u);
  EXPECT_EQ(dialogs.Requests()[0].kind, platform::DialogKind::kOpen);
  EXPECT_EQ(dialogs.Requests()[0].type, platform::DialogFileType::kSysEx);
  dialogs.Choose(foreign);
  EXPECT_EQ(StatusOf(Act({{"operation", "dumpSysExFileToHardware"}})),
            "error: The file holds 2 SysEx message(s), but none for a TX81Z");

  // As many as one transfer sends go out.
  view.Clear();
  plugin->HandlePresetAction(json({{"operation", "dumpSysExFileToHardware"}, {"path", most.string()}}).dump());
  FinishSysExImport(*plugin);
  EXPECT_TRUE(plugin->Link().HasTransfer());
  EXPECT_TRUE(Replies().empty());
  EXPECT_NE(LogText().find("to the TX81Z (4096 messages"), std::string::npos);
}

// A file is read and its messages sorted beside the UI thread, as an import's
// are: the request returns at once, whatever the file holds, and the reading
// can be cancelled. Meanwhile one SysEx file task runs at a time.
TEST_F(MemoryDumpTest, AFileIsReadBesideTheUiThreadAndCanBeCancelled) {
  // 400000 three-byte messages of another maker (the smallest a file can
  // hold, 1.2 MB), a TX81Z message among them near the end.
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 400000; ++i) bytes.insert(bytes.end(), {0xF0, 0x01, 0xF7});
  const std::vector<uint8_t> remote = BuildRemoteSwitch(0, 3, true);
  bytes.insert(bytes.end(), remote.begin(), remote.end());
  bytes.insert(bytes.end(), {0xF0, 0x01, 0xF7});
  const fs::path file = WriteFile("hostile.syx", bytes);
  const json dump = {{"operation", "dumpSysExFileToHardware"}, {"path", file.string()}};
  const auto repliesTo = [&](const std::string& operation) {
    int n = 0;
    for (const json& r : Replies()) n += r.value("operation", "") == operation;
    return n;
  };

  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "sent");
    HostSysEx();
    view.Clear();
    plugin->HandlePresetAction(dump.dump());
    // Nothing was answered or started on the UI thread: the reading runs on.
    EXPECT_TRUE(plugin->Presets().SysExImportRunning());
    EXPECT_FALSE(plugin->Link().HasTransfer());
    EXPECT_TRUE(Replies().empty());
    // A second file task waits for this one, whichever it is.
    plugin->HandlePresetAction(dump.dump());
    plugin->HandlePresetAction(json({{"operation", "importSysExFile"}, {"path", file.string()}}).dump());
    for (const json& r : Replies()) {
      EXPECT_EQ(StatusOf(r), "error: A SysEx file is still being read for the TX81Z; wait for it or cancel it first");
    }
    EXPECT_EQ(Replies().size(), 2u);
    if (cancel) plugin->HandlePresetAction(R"({"operation":"cancelSysExImport"})");
    FinishSysExImport(*plugin);
    for (int i = 0; i < 1000 && plugin->Link().HasTransfer(); ++i) Step();
    const json answer = Replies().back();
    EXPECT_EQ(repliesTo("dumpSysExFileToHardware"), 2);
    EXPECT_EQ(answer["operation"], "dumpSysExFileToHardware");
    EXPECT_EQ(StatusOf(answer), cancel ? "cancelled" : "ok");
    const auto sent = HostSysEx();
    if (cancel) {
      EXPECT_TRUE(sent.empty());
    } else {
      EXPECT_EQ(answer["sysexMessages"], 2);  // protect off, then the one TX81Z message
      ASSERT_EQ(sent.size(), 2u);
      EXPECT_EQ(sent[1], Bytes(remote.begin(), remote.end()));
    }
  }
}

}  // namespace
}  // namespace qrvn
