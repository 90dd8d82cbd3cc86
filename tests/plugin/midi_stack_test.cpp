#include "plugin/midi_stack.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/temp_log_folder.h"
#include "platform/logger.h"

namespace qrvn {
namespace {

// The report's lines, logged once, in a log that sees the process's first
// call. Run in a process of its own: an earlier test of this binary may have
// logged the report already, into a log folder of its own.
void LogTheReportTwiceAndCheck() {
  int wrong = 0;
  {
    testing::TempLogFolder log{"qrvn-midistack"};
    MidiStack();
    MidiStack();  // once per process
    std::ifstream in(log.LogPath());
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    for (const auto& line : MidiStackLines(GetMidiStackReport())) {
      const auto at = text.find(line);
      if (at == std::string::npos || text.find(line, at + 1) != std::string::npos) {
        std::fprintf(stderr, "not logged exactly once: %s\n", line.c_str());
        ++wrong;
      }
    }
  }
  std::fflush(stderr);
  std::_Exit(wrong == 0 ? 0 : 1);
}

TEST(MidiStack, ReportDescribesThisMachineOnce) {
  const MidiStackReport& r = GetMidiStackReport();
  EXPECT_EQ(&r, &GetMidiStackReport());
  struct utsname u {};
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(r.kernelRelease, u.release);
  EXPECT_FALSE(r.rtmidiVersion.empty());

  // The threadsafe style runs the body in a fresh run of this program; the
  // style the other tests chose is put back.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LogTheReportTwiceAndCheck(), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(MidiStack, LinesOfAnEmptyReport) {
  MidiStackReport r;
  EXPECT_EQ(MidiStackLines(r),
            (std::vector<std::string>{"MidiStack: Linux kernel (unknown)", "MidiStack: ALSA sequencer: not present",
                                      "MidiStack: RtMidi (unknown), compiled APIs: none"}));
  r.kernelRelease = "6.1.0";
  r.alsaSequencer = true;
  r.rtmidiVersion = "5.0.0";
  r.rtmidiApis = {"alsa", "jack"};
  EXPECT_EQ(MidiStackLines(r)[2], "MidiStack: RtMidi 5.0.0, compiled APIs: alsa, jack");
  EXPECT_EQ(MidiStackLines(r)[1], "MidiStack: ALSA sequencer: present");
}

}  // namespace
}  // namespace qrvn
