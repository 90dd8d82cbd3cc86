// quorvane-fixtures FOLDER: writes the JSON files the editor page's tests
// compare against (parameter schema, effect knob layouts, MIDI-learn
// targets, the initial state of a fresh instance), taken from the program's
// own tables and from a real instance.
//
// The fresh instance runs in a home of its own, FOLDER/fresh-home (its
// library root is FOLDER/fresh-home/Documents/Quorvane), with the locale
// "en_US.UTF-8", so the fixture never depends on the user running it and
// never touches the user's files. That home is removed afterwards.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "plugin/page/page_fixtures.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: quorvane-fixtures FOLDER\n");
    return 2;
  }
  std::error_code ec;
  const fs::path folder = fs::absolute(argv[1], ec);
  const fs::path home = folder / "fresh-home";
  fs::remove_all(home, ec);
  fs::create_directories(home / "tmp", ec);
  if (ec) {
    std::fprintf(stderr, "quorvane-fixtures: cannot create %s (%s)\n", home.c_str(), ec.message().c_str());
    return 2;
  }
  const struct {
    const char* name;
    fs::path value;
  } folders[] = {{"HOME", home},
                 {"XDG_CONFIG_HOME", home / ".config"},
                 {"XDG_DATA_HOME", home / ".local" / "share"},
                 {"XDG_CACHE_HOME", home / ".cache"},
                 {"XDG_STATE_HOME", home / ".local" / "state"},
                 {"TEMP", home / "tmp"}};
  for (const auto& f : folders) ::setenv(f.name, f.value.c_str(), 1);
  for (const char* name : {"TMP", "TMPDIR", "LC_ALL", "LC_MESSAGES", "LANGUAGE"}) ::unsetenv(name);
  ::setenv("LANG", "en_US.UTF-8", 1);

  std::string error;
  const bool written = qrvn::WritePageFixtures(folder, error);
  fs::remove_all(home, ec);
  if (!written) {
    std::fprintf(stderr, "quorvane-fixtures: %s\n", error.c_str());
    return 2;
  }
  return 0;
}
