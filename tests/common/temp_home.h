/*
 * Gives a test its own empty home. The constructor makes a uniquely named folder and redirects the
 * variables to it through Set, which keeps the earlier values; the destructor puts those back and
 * deletes the tree. A test may call Set for further variables and have them undone too. The
 * environment is shared by the whole process, so the object must outlive the code that depends on
 * it.
 */
#pragma once
// A fresh temporary folder as HOME, with the XDG variables pointed inside it,
// for tests that touch per-user folders. Restores the environment after.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qrvn::testing {

class TempHome {
 public:
  TempHome() {
    std::string templ = (std::filesystem::temp_directory_path() / "qrvn-home-XXXXXX").string();
    std::vector<char> buf(templ.begin(), templ.end());
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated buffer.
    buf.push_back('\0');
    const char* made = ::mkdtemp(buf.data());
    EXPECT_NE(made, nullptr);
    root = made ? std::filesystem::path(made) : std::filesystem::temp_directory_path();
    Set("HOME", root.string());
    Set("XDG_CONFIG_HOME", (root / ".config").string());
    Set("XDG_DATA_HOME", (root / ".local" / "share").string());
    Set("XDG_CACHE_HOME", (root / ".cache").string());
    Set("XDG_STATE_HOME", (root / ".local" / "state").string());
    Set("TMPDIR", (root / "tmp").string());
    std::error_code ec;
    // Just tmp is created; the XDG folders start out absent.
    std::filesystem::create_directories(root / "tmp", ec);
  }
  ~TempHome() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  // Sets (or with nullopt removes) a variable, remembering its old value.
  void Set(const std::string& name, const std::optional<std::string>& value) {
    // A second Set of the same name must not save again, or the test's own value would be
    // restored.
    bool known = false;
    for (const auto& s : saved_) known = known || s.first == name;
    if (!known) {
      const char* old = ::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  std::filesystem::path root;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace qrvn::testing
