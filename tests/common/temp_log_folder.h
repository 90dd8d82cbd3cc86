#pragma once
// Points the temporary-folder variables at a fresh folder and makes the
// process-wide logger open its file again there, so a test can read back
// exactly the lines it caused. Restores the environment and removes the
// folder afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/logger.h"

namespace qrvn::testing {

class TempLogFolder {
 public:
  explicit TempLogFolder(const char* prefix = "qrvn-log") {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ::setenv("TEMP", dir_.c_str(), 1);
    ::unsetenv("TMP");
    ::unsetenv("TMPDIR");
    Logger::Instance().Close();
  }
  ~TempLogFolder() {
    Logger::Instance().Close();
    for (std::size_t i = 0; i < 3; ++i) {
      if (saved_[i]) ::setenv(kNames[i], saved_[i]->c_str(), 1);
      else ::unsetenv(kNames[i]);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempLogFolder(const TempLogFolder&) = delete;
  TempLogFolder& operator=(const TempLogFolder&) = delete;

  const std::filesystem::path& Dir() const { return dir_; }
  std::filesystem::path LogPath() const { return dir_ / "quorvane.log"; }
  std::filesystem::path PrevPath() const { return dir_ / "quorvane-prev.log"; }

 private:
  static constexpr const char* kNames[3] = {"TEMP", "TMP", "TMPDIR"};
  std::filesystem::path dir_;
  std::vector<std::optional<std::string>> saved_;
};

}  // namespace qrvn::testing
