// The voice bank asked of the TX81Z: the wait's deadline, the 32 slot files
// the arriving bank becomes, and what the page is told either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/recording_web_view.h"
#include "quorvane_link_test_support.h"
#include "tx81z/sysex_messages.h"
#include "tx81z/voice_formats.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;

// Compared word for word with the message the page receives, so a change to the plugin's wording
// has to be made here too.
constexpr const char* kNothingArrived =
    "Nothing arrived from the TX81Z. Check the MIDI IN / OUT selection, the device number and that Exclusive is on "
    "in the unit's SYS setup.";

class DumpRequestTest : public testing::LinkPageFixture {
 protected:
  void SetUp() override {
    LinkPageFixture::SetUp();
    // Only names the path. The folder is not created here, so a test can tell from its existence
    // whether an import wrote anything.
    folder = home.root / "Imported";
  }
  std::vector<std::string> FileNames(const fs::path& dir) const {
    std::vector<std::string> out;
    // With an error code a missing folder yields an empty list instead of an exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting puts the two-digit slot prefixes in slot order.
    std::sort(out.begin(), out.end());
    return out;
  }
  static void Touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "{}";
  }
  // The unit's bank with the given slot names (the rest "INIT VOICE").
  void SetUnitNames(const std::vector<std::pair<int, std::string>>& names) {
    std::array<VoiceParams, kVmemVoiceCount> voices{};
    voices.fill(kInitVoiceParams);
    std::array<HardwareName, kVmemVoiceCount> hw{};
    for (auto& n : hw) std::copy_n(kInitVoiceName, kHardwareNameLength, n.begin());
    for (const auto& [slot, text] : names) {
      // Starts from a blank name so that a short text ends up padded. The copy has no length
      // check, so a text must fit into kHardwareNameLength characters.
      hw[static_cast<size_t>(slot)] = kBlankHardwareName;
      std::copy(text.begin(), text.end(), hw[static_cast<size_t>(slot)].begin());
    }
    // Writes the encoded bank straight into the simulated unit's memory; the plugin learns of it
    // only by asking for the bank.
    EncodeVmemBank(voices.data(), hw.data(), sim->unit.vmem.data());
  }

  fs::path folder;
};

TEST_F(DumpRequestTest, UnansweredRequestTimesOutAtSixSecondsNotBefore) {
  LinkUp();
  // Silenced only after the link is up, because the request needs the channel that linking found.
  sim->unit.fault = testing::SimulatedTx81z::Fault::kSilent;
  const int64_t start = Now();
  ASSERT_TRUE(plugin->Link().RequestVoiceBankImport(folder));
  Pump();
  EXPECT_EQ(CountSent(BuildVmemRequest(plugin->Link().GetKnownHardwareChannel())), 1);
  // A second import while the first waits is refused and sends nothing.
  EXPECT_FALSE(plugin->Link().RequestVoiceBankImport(folder));
  EXPECT_EQ(CountSent(BuildVmemRequest(plugin->Link().GetKnownHardwareChannel())), 1);

  view.Clear();
  // Counts from the moment before the request, whatever time has passed since: if 20 ms went by,
  // the clock moves 5979 ms and still lands on 5999.
  clock->clock.AdvanceMs(start + 5999 - Now());
  plugin->OnIdle();
  EXPECT_TRUE(Replies().empty());
  EXPECT_TRUE(plugin->Link().HasPendingDumpRequest());
  EXPECT_EQ(Count(LogText(), "timed out"), 0);

  // Reaches exactly 6000 ms. The deadline is noticed in OnIdle, so moving the clock alone would
  // report nothing.
  clock->clock.AdvanceMs(1);
  plugin->OnIdle();
  const auto replies = Replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], (nlohmann::json{{"operation", "importFromHardwareComplete"},
                                         {"status", "error"},
                                         {"message", kNothingArrived},
                                         {"kind", "vmem"}}));
  EXPECT_FALSE(plugin->Link().HasPendingDumpRequest());
  EXPECT_EQ(Count(LogText(), "SysEx: import from TX81Z (vmem) timed out"), 1);

  // A bank arriving late only updates the internal bank.
  view.Clear();
  // The wait is over, so the same bulk data that would have completed the import must produce
  // neither files nor a reply.
  DeliverFromUnit(sim->unit.VmemBulk());
  Tick();
  EXPECT_TRUE(Replies().empty());
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(DumpRequestTest, BankOfInitVoicesBecomesThirtyTwoSlotFiles) {
  LinkUp();
  SetUnitNames({});
  view.Clear();
  ASSERT_TRUE(plugin->Link().RequestVoiceBankImport(folder));
  // At MIDI's 31250 bits per second a byte takes 0.32 ms, so a bank dump of 4104 bytes needs 1313
  // ms. The 1500 ms cover that and stay well below the six-second deadline.
  RunMs(1500);  // the bank crosses the cable in 1313 ms
  const auto names = FileNames(folder);
  ASSERT_EQ(names.size(), 32u);
  for (int i = 0; i < 32; ++i) {
    char expected[32];
    // File names count slots from 1, so index 0 becomes "I01 INIT VOICE.qvv".
    std::snprintf(expected, sizeof expected, "I%02d INIT VOICE.qvv", i + 1);
    EXPECT_EQ(names[static_cast<size_t>(i)], expected);
  }
  const auto replies = Replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], (nlohmann::json{{"operation", "importFromHardwareComplete"},
                                         {"status", "ok"},
                                         {"kind", "vmem"},
                                         {"written", 32},
                                         {"unresolvedVoices", 0},
                                         {"folder", folder.string()}}));
  // The page also gets the voice library anew, so the imported files show up without a request.
  EXPECT_FALSE(view.ArbitraryMessages(kMsgTagPresetLibrary).empty());
  EXPECT_EQ(Count(LogText(), "SysEx: import from TX81Z (vmem) wrote 32 file(s) to '" + folder.string() + "'"), 1);
  EXPECT_FALSE(plugin->Link().HasPendingDumpRequest());
}

TEST_F(DumpRequestTest, NamesFromTheUnitBecomeSafeFileNamesBehindTheSlotPrefix) {
  LinkUp();
  // An earlier import's file of slot I06 is replaced; another slot's file stays.
  Touch(folder / "I06 Old Name.qvv");
  Touch(folder / "Mine.qvv");
  // The slots here count from 0, so {6, ...} ends up in I07. Slot 5 is left out on purpose: it
  // keeps "INIT VOICE" and becomes the new I06 file.
  SetUnitNames({{0, "Same"}, {1, "Same"}, {2, "../../evil"}, {3, "A/B:C"}, {4, "          "}, {6, "..       ."}});
  ASSERT_TRUE(plugin->Link().RequestVoiceBankImport(folder));
  RunMs(1500);
  struct Case {
    const char* file;
    bool exists;
  };
  // Slashes and colons turn into underscores, which makes "../../evil" the plain name
  // ".._.._evil". A name of only blanks, or of dots and blanks, becomes "Voice". Equal names do
  // not collide, because the slot prefix keeps them apart.
  const Case cases[] = {
      {"I01 Same.qvv", true},        {"I02 Same.qvv", true},        {"I03 .._.._evil.qvv", true},
      {"I04 A_B_C.qvv", true},       {"I05 Voice.qvv", true},       {"I06 INIT VOICE.qvv", true},
      {"I06 Old Name.qvv", false},   {"I07 Voice.qvv", true},       {"Mine.qvv", true},
  };
  for (const auto& c : cases) EXPECT_EQ(fs::exists(folder / c.file), c.exists) << c.file;
  // The 32 slot files plus "Mine.qvv"; the old I06 file is gone, otherwise there would be 34.
  EXPECT_EQ(FileNames(folder).size(), 33u);
  EXPECT_FALSE(fs::exists(home.root / "evil.qvv"));
  EXPECT_FALSE(fs::exists(folder.parent_path() / "evil.qvv"));
  const auto replies = Replies();
  // The view was not cleared in this test, so only the last reply is looked at.
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies.back()["written"], 32);
}

TEST_F(DumpRequestTest, UnwritableDestinationWritesNothingAndStillAnswersOk) {
  LinkUp();
  // A regular file where the folder should be: no slot can be written.
  Touch(folder);
  view.Clear();
  // Asks for a folder below a regular file, which cannot be created on any run.
  ASSERT_TRUE(plugin->Link().RequestVoiceBankImport(folder / "Sub"));
  RunMs(1500);
  const auto replies = Replies();
  ASSERT_EQ(replies.size(), 1u);
  // The status tells that the bank arrived; whether anything was saved shows only in "written".
  EXPECT_EQ(replies[0]["status"], "ok");
  EXPECT_EQ(replies[0]["written"], 0);
  EXPECT_EQ(replies[0]["folder"], (folder / "Sub").string());
  // The file standing in the way must survive and not be replaced by a folder.
  EXPECT_TRUE(fs::is_regular_file(folder));
}

}  // namespace
}  // namespace qrvn
