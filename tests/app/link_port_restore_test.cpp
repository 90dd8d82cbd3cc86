// The standalone program has no host to keep the hardware link's ports in a
// state chunk: it reads their names from standalone-midi.json when it starts
// and opens them at its first UI timer tick, on whatever MIDI system is there
// (here the in-process bus).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/temp_home.h"
#include "editor/protocol/ui_prefs.h"
#include "platform/fake_midi_backend.h"
#include "platform/logger.h"
#include "plugin/quorvane.h"

namespace qrvn::app {
namespace {

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LinkPortRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger::Instance().Close();
    bus.SetInputPorts({"TX81Z 2", "Keyboard"});
    bus.SetOutputPorts({"TX81Z IN"});
  }
  void TearDown() override {
    program.reset();
    Logger::Instance().Close();
  }

  void SavedPorts(const std::string& json) {
    std::filesystem::create_directories(GetStandaloneMidiPath().parent_path());
    std::ofstream(GetStandaloneMidiPath(), std::ios::binary) << json;
  }
  // Starts as the program does: the standalone build, prepared, then its timer.
  void Start(kit::EAPI api = kit::EAPI::kApp) {
    program = std::make_unique<Quorvane>(kit::InstanceInfo{api, "standalone"});
    program->HostReset(48000.0, 64);
  }
  static std::string LogText() { return ReadAll(Logger::Instance().GetPath()); }

  qrvn::testing::TempHome home;
  platform::FakeMidiBus bus;
  platform::ScopedMidiBackend backend{bus};
  std::unique_ptr<Quorvane> program;
};

TEST_F(LinkPortRestoreTest, SavedPortsOpenAtTheFirstTimerTick) {
  struct Case {
    const char* file;
    bool inOpen, outOpen;
    const char* inName;  // the input's name once open
    const char* logLine;
    const char* fileAfter;  // nullptr: unchanged
  };
  const Case cases[] = {
      // Both found as saved.
      {R"({"in": "TX81Z 2", "out": "TX81Z IN"})", true, true, "TX81Z 2",
       "MidiPortRestore: in='TX81Z 2' -> open=1, out='TX81Z IN' -> open=1", nullptr},
      // The unit came back under another number: it opens, and the file learns the new name.
      {R"({"in": "TX81Z 1", "out": "TX81Z IN"})", true, true, "TX81Z 2",
       "MidiPortRestore: in='TX81Z 1' -> open=1, out='TX81Z IN' -> open=1",
       "{\n  \"in\": \"TX81Z 2\",\n  \"out\": \"TX81Z IN\"\n}\n"},
      // Unplugged: that side stays closed and the saved name is kept for the next start.
      {R"({"in": "Gone", "out": "TX81Z IN"})", false, true, "",
       "MidiPortRestore: in='Gone' -> open=0, out='TX81Z IN' -> open=1", nullptr},
      // A name that is not text restores only the other side.
      {R"({"in": 5, "out": "TX81Z IN"})", false, true, "",
       "MidiPortRestore: in='' -> open=0, out='TX81Z IN' -> open=1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    SavedPorts(c.file);
    Start();
    EXPECT_FALSE(program->Link().LinkInOpen() || program->Link().LinkOutOpen())
        << "nothing opens before the timer runs";
    program->OnIdle();
    EXPECT_EQ(program->Link().LinkInOpen(), c.inOpen);
    EXPECT_EQ(program->Link().LinkOutOpen(), c.outOpen);
    EXPECT_EQ(program->Link().GetSelectedLinkInPort(), c.inName);
    EXPECT_NE(LogText().find(c.logLine), std::string::npos) << LogText();
    EXPECT_EQ(ReadAll(GetStandaloneMidiPath()), c.fileAfter ? c.fileAfter : c.file);
    // The restore runs once: a later tick leaves a closed side closed.
    program->OnIdle();
    EXPECT_EQ(program->Link().LinkInOpen(), c.inOpen);
    program.reset();
    Logger::Instance().Close();
    std::filesystem::remove(Logger::Instance().GetPath());
  }
}

TEST_F(LinkPortRestoreTest, OnlyTheStandaloneProgramReadsTheFile) {
  SavedPorts(R"({"in": "TX81Z 2", "out": "TX81Z IN"})");
  Start(kit::EAPI::kVST3);
  program->OnIdle();
  EXPECT_FALSE(program->Link().LinkInOpen());
  EXPECT_FALSE(program->Link().LinkOutOpen());
  EXPECT_EQ(LogText().find("MidiPortRestore"), std::string::npos);
}

// The command line's instance reaches no device: neither the standalone's
// file nor a restored state chunk naming the unit's ports opens anything.
TEST_F(LinkPortRestoreTest, TheCommandLineOpensNoPortsAndReadsNoFile) {
  SavedPorts(R"({"in": "TX81Z 2", "out": "TX81Z IN"})");
  Start();
  program->OnIdle();
  ASSERT_TRUE(program->Link().LinkInOpen() && program->Link().LinkOutOpen());
  kit::IByteChunk chunk;
  ASSERT_TRUE(program->SerializeState(chunk));
  program.reset();
  ASSERT_EQ(bus.OpenConnections(), 0);
  Logger::Instance().Close();
  std::filesystem::remove(Logger::Instance().GetPath());

  struct Case {
    const char* what;
    bool restoreChunk;
  };
  for (const Case c : {Case{"the standalone's file", false}, Case{"a state chunk naming the ports", true}}) {
    SCOPED_TRACE(c.what);
    Start(kit::EAPI::kCli);
    if (c.restoreChunk) {
      ASSERT_GT(program->UnserializeState(chunk, 0), 0);
    }
    for (int tick = 0; tick < 3; ++tick) program->OnIdle();
    EXPECT_FALSE(program->Link().LinkInOpen());
    EXPECT_FALSE(program->Link().LinkOutOpen());
    EXPECT_EQ(bus.OpenConnections(), 0);
    const std::string log = LogText();
    EXPECT_NE(log.find("ctor: Quorvane v"), std::string::npos);
    EXPECT_NE(log.find(" CLI"), std::string::npos) << log;
    EXPECT_EQ(log.find("StandaloneMidi"), std::string::npos) << log;
    EXPECT_EQ(log.find("MidiPortRestore"), std::string::npos) << log;
    program.reset();
    Logger::Instance().Close();
    std::filesystem::remove(Logger::Instance().GetPath());
  }
  EXPECT_EQ(ReadAll(GetStandaloneMidiPath()), R"({"in": "TX81Z 2", "out": "TX81Z IN"})");
}

TEST_F(LinkPortRestoreTest, NoFileOpensNothingAndSaysNothing) {
  Start();
  program->OnIdle();
  EXPECT_FALSE(program->Link().LinkInOpen());
  EXPECT_FALSE(program->Link().LinkOutOpen());
  const std::string log = LogText();
  EXPECT_EQ(log.find("MidiPortRestore"), std::string::npos);
  EXPECT_EQ(log.find("StandaloneMidi"), std::string::npos);
}

}  // namespace
}  // namespace qrvn::app
