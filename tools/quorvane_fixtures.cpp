// quorvane-fixtures FOLDER: writes the JSON files the editor page's tests
// compare against (parameter schema, effect knob layouts, MIDI-learn
// targets), taken from the program's own tables.
#include <cstdio>
#include <string>

#include "plugin/page_fixtures.h"

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: quorvane-fixtures FOLDER\n");
    return 2;
  }
  std::string error;
  if (!qrvn::WritePageFixtures(argv[1], error)) {
    std::fprintf(stderr, "quorvane-fixtures: %s\n", error.c_str());
    return 2;
  }
  return 0;
}
