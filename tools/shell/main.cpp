// quorvane-shell drives the plug-in object from the command line: a small
// dispatcher over the commands of commands.h, one file each. `--help`
// prints their synopsis, the options and where to report a problem.
//
// render and voice end with one line on what they wrote. Bad input, or
// output that cannot be written, gives one line on stderr and exit status
// 2. action prints every reply and library message as one JSON line and
// ends with status 1 when a reply said "error". The instance is the command
// line's own kind: it opens no MIDI ports and reads none of the standalone
// program's files; it logs to a file of its own, which each run continues.
#include <cstdio>
#include <exception>
#include <string>

#include "platform/logger.h"
#include "quorvane_build_info.h"
#include "tools/shell/commands.h"
#include "tools/shell/shell.h"

namespace qrvn::shell {
namespace {

constexpr const char* kHelpVersionSynopsis = "quorvane-shell --help | --version\n";

// After the synopsis: what the program does and the options, in the form
// help2man makes the manual page from.
constexpr const char* kDescription =
    "Renders MIDI files with Quorvane's voices and Performances, saves voices, and\n"
    "lists and runs the editor's preset operations on your library.\n"
    "\n"
    "The options of render (voice and list params take those that set up the sound):\n"
    "  --out FILE.wav          the WAV file to write (32-bit float, stereo)\n"
    "  --midi FILE.mid         the MIDI file to play; without it, --seconds of silence\n"
    "  --voice NAME            play this voice (Single mode)\n"
    "  --performance NAME      play this Performance (Performance mode)\n"
    "  --sysex FILE.syx        apply the SysEx of this file (any number of them)\n"
    "  --param NAME=VALUE      set a parameter (any number of them)\n"
    "  --state-in FILE         start from a state a host saved\n"
    "  --state-out FILE        save the state after the render\n"
    "  --rate HZ               the sample rate, 8000..384000 (48000)\n"
    "  --block N               frames per processing block, 1..65536 (512)\n"
    "  --tail SECONDS          what sounds after the last note, 0..3600 (1)\n"
    "  --seconds SECONDS       the length of the render, up to 3600\n"
    "The options that set up the sound (--state-in, --voice, --performance, --param,\n"
    "--sysex) take effect in the order given: a later one overrides an earlier one.\n"
    "NAME: a file, or a voice or Performance of the lists, with or without its folder\n"
    "and extension, in any letter case. A parameter: its ID or its name (list params);\n"
    "a choice's value: its number or its name. params prints the parameter table as\n"
    "JSON; action takes JSON objects {\"operation\": ...} (list actions shows them).\n";

// The synopsis, a form a line: "Usage: " before the first, "  or:  " before
// the others (the GNU form, which help2man reads).
std::string Usage() {
  std::string text;
  const auto add = [&](const char* synopsis) {
    for (const char* line = synopsis; *line != '\0';) {
      const char* end = line;
      while (*end != '\n' && *end != '\0') ++end;
      text += (text.empty() ? "Usage: " : "  or:  ") + std::string(line, end) + "\n";
      line = *end == '\n' ? end + 1 : end;
    }
  };
  for (const Command& command : kCommands) add(command.synopsis);
  add(kHelpVersionSynopsis);
  return text + kDescription + build_info::kReportLine;
}

// The line a run without a command ends with: the commands by name.
std::string ShortUsage() {
  std::string names;
  for (const Command& command : kCommands) names += (names.empty() ? "" : " | ") + std::string(command.name);
  return "usage: quorvane-shell " + names + " [options] (quorvane-shell --help shows them all)";
}

int Run(int argc, char** argv) {
  if (argc < 2) Fail(ShortUsage());
  const std::string name = argv[1];
  if (IsHelp(name)) throw HelpRequested{};
  if (name == "--version") {
    WriteStdout(std::string("quorvane-shell ") + build_info::kVersion + "\n" + build_info::kVersionNotice);
    FinishStdout();
    return 0;
  }
  for (const Command& command : kCommands)
    if (name == command.name) return command.run(argc, argv);
  Fail("unknown command: " + name);
}

}  // namespace
}  // namespace qrvn::shell

int main(int argc, char** argv) {
  using namespace qrvn::shell;
  // Many short runs in a row: each continues the command line's own log, so
  // none of them pushes the program's or the plug-in's log aside.
  qrvn::Logger::Instance().UseOwnContinuedFile("quorvane-shell.log");
  try {
    return Run(argc, argv);
  } catch (const HelpRequested&) {
    try {
      WriteStdout(Usage());
      FinishStdout();
      return 0;
    } catch (const UsageError& e) {
      std::fprintf(stderr, "quorvane-shell: %s\n", e.message.c_str());
      return kExitBadInput;
    }
  } catch (const UsageError& e) {
    std::fprintf(stderr, "quorvane-shell: %s\n", e.message.c_str());
    return kExitBadInput;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvane-shell: %s\n", e.what());
    return kExitBadInput;
  }
}
