/*
 * Works out the user's home, config, data and documents folders from the environment, with a
 * fallback wherever a variable is missing or relative. ConfigFolder and LocalDataFolder build on
 * HomeFolder when their own variable gives nothing, and DocumentsFolder reads a file in the config
 * folder through ParseUserDir. Nothing is cached between calls.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace qrvn::platform {

namespace fs = std::filesystem;

namespace {

// An environment variable holding an absolute path; relative values are
// ignored, as the XDG rules ask.
bool AbsoluteEnv(const char* name, fs::path& out) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return false;
  out = fs::path(v);
  return true;
}

// The quoted value of a user-dirs.dirs line: "$HOME/yyy" or "/abs/path",
// shell-style backslash escapes undone.
bool ParseUserDir(const std::string& value, const fs::path& home, fs::path& out) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return false;
  std::string text;
  // The bounds skip both quotes. A backslash right before the closing quote has nothing to escape
  // and is kept.
  for (size_t i = 1; i + 1 < value.size(); ++i) {
    char c = value[i];
    if (c == '\\' && i + 2 < value.size()) c = value[++i];
    text.push_back(c);
  }
  if (text.rfind("$HOME", 0) == 0) {
    // Leading slashes must go, because joining an absolute path would replace home: "$HOME/Docs"
    // leaves "/Docs", then "Docs", which gives home/Docs.
    std::string rest = text.substr(5);
    if (!rest.empty() && rest[0] != '/') return false;  // "$HOMEX" is no HOME path
    while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    out = rest.empty() ? home : home / rest;
    return true;
  }
  if (!text.empty() && text[0] == '/') {
    out = fs::path(text);
    return true;
  }
  return false;
}

}  // namespace

fs::path HomeFolder() {
  fs::path home;
  if (AbsoluteEnv("HOME", home)) return home;
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* result = nullptr;
  // A user without an entry gives 0 with a null result, so both are checked. pw_dir points into
  // buf; the returned path holds its own copy.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && result->pw_dir[0] == '/') {
    return fs::path(result->pw_dir);
  }
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path(".") : cwd;
}

fs::path ConfigFolder() {
  fs::path p;
  if (AbsoluteEnv("XDG_CONFIG_HOME", p)) return p;
  return HomeFolder() / ".config";
}

fs::path LocalDataFolder() {
  fs::path p;
  if (AbsoluteEnv("XDG_DATA_HOME", p)) return p;
  return HomeFolder() / ".local" / "share";
}

fs::path DocumentsFolder() {
  const fs::path home = HomeFolder();
  std::ifstream in(ConfigFolder() / "user-dirs.dirs", std::ios::binary);
  std::string line;
  fs::path found;
  bool have = false;
  while (in && std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    static const std::string kKey = "XDG_DOCUMENTS_DIR=";
    if (line.compare(start, kKey.size(), kKey) != 0) continue;
    // Trailing blanks and the \r of a CRLF line must go, or ParseUserDir would not find the
    // closing quote at the end.
    std::string value = line.substr(start + kKey.size());
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
    fs::path p;
    if (ParseUserDir(value, home, p)) {
      // The last line that parses wins; a malformed later one leaves it standing.
      found = p;
      have = true;
    }
  }
  // A documents folder set to HOME itself means "disabled" to xdg-user-dirs.
  if (have && (found / "").lexically_normal() != (home / "").lexically_normal()) return found;
  return home / "Documents";
}

}  // namespace qrvn::platform
