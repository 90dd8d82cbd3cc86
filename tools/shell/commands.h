#pragma once
// quorvane-shell's commands, one file each, and their synopsis: the one
// place it is written. --help prints it, docs/command-line.md shows it (a
// test compares the two), and a new command is one more entry here and a
// file of its own (docs/architecture.md, "Adding a command").
#include <span>

namespace qrvn::shell {

struct Command {
  const char* name;
  // Its synopsis, one line for each form, each beginning "quorvane-shell ".
  const char* synopsis;
  int (*run)(int argc, char** argv);
};

int Render(int argc, char** argv);
int Voice(int argc, char** argv);
int List(int argc, char** argv);
int Params(int argc, char** argv);
int Action(int argc, char** argv);

inline constexpr Command kCommands[] = {
    {"render", "quorvane-shell render --out FILE.wav [--midi FILE.mid] [OPTION]...\n", Render},
    {"voice", "quorvane-shell voice --out FILE.qvv [--voice NAME] [--sysex FILE.syx]... [--param NAME=VALUE]...\n",
     Voice},
    {"list",
     "quorvane-shell list voices | performances | actions\n"
     "quorvane-shell list params [--voice NAME | --performance NAME] [--param NAME=VALUE]...\n",
     List},
    {"params", "quorvane-shell params [the options of list params]\n", Params},
    {"action", "quorvane-shell action JSON [JSON]... [--dialog PATH]...\n", Action},
};

// What the action command runs, for list actions: each operation with the
// members its request mostly carries.
struct ActionEntry {
  const char* operation;
  const char* what;
};
std::span<const ActionEntry> ActionEntries();

}  // namespace qrvn::shell
