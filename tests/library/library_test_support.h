#pragma once
// A fresh HOME with the library root inside it and the log pointed at a fresh
// folder, plus small file helpers for the library tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/temp_home.h"
#include "common/temp_log_folder.h"
#include "library/library_root.h"

namespace qrvn::testing {

inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteText(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class LibraryFixture : public ::testing::Test {
 protected:
  TempHome home;
  TempLogFolder log{"qrvn-library-log"};
  LibraryRoot lib = GetLibraryRoot();

  std::string LogText() const { return Slurp(log.LogPath()); }
  // Lines of the log that contain the text.
  int CountLog(const std::string& text) const {
    std::istringstream in(LogText());
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
    return n;
  }
};

}  // namespace qrvn::testing
