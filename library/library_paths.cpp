/*
 * Turns names and paths given as text into file-system paths and tells whether they lie inside a
 * folder. Text passes lexical checks first, then is unescaped and joined to its base, and only
 * then does GetPathInsideFolder compare the link-followed forms of both paths. That function is
 * the common test behind resolving names, writing through links and building file references.
 * Output arguments are assigned last, so a refusal leaves the caller's path as it was.
 */
#include "library/library_paths.h"

#include <algorithm>
#include <optional>

#include "library/path_text.h"
#include "library/preset_names.h"

namespace qrvn {

namespace fs = std::filesystem;

namespace {
// The path without a trailing separator, lexically normal.
fs::path Normal(const fs::path& p) {
  fs::path n = p.lexically_normal();
  // "lib/a/" has an empty filename and becomes "lib/a"; the root "/" has none either and must
  // stay, hence the comparison with root_path().
  if (!n.empty() && !n.has_filename() && n != n.root_path()) n = n.parent_path();
  return n;
}

bool HasDotDot(const fs::path& p) {
  // Compares whole components, so a name such as "a..b" passes.
  return std::any_of(p.begin(), p.end(), [](const fs::path& c) { return c == ".."; });
}

// rel leads from a folder to something strictly inside it.
bool IsStrictlyInside(const fs::path& rel) {
  // lexically_relative gives "." for the folder itself, a leading ".." for a path outside it, and
  // an empty path when the two cannot be related.
  return !rel.empty() && rel != "." && !rel.is_absolute() && !HasDotDot(rel);
}

// The text with "\" made "/", or nothing when the lexical rules refuse it.
std::optional<std::string> AcceptedRelativeText(std::string_view relative) {
  if (relative.empty() || relative.find('\0') != std::string_view::npos || !IsValidUtf8(relative)) return {};
  std::string text(relative);
  // Has to come before the tests below, so that "\x" counts as rooted and "a\..\b" shows its ".."
  // component.
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text[0] == '/') return {};
  const auto c0 = static_cast<unsigned char>(text[0]);
  if (text.size() >= 2 && text[1] == ':' && ((c0 >= 'A' && c0 <= 'Z') || (c0 >= 'a' && c0 <= 'z'))) return {};
  if (HasDotDot(fs::path(text))) return {};
  return text;
}
}  // namespace

bool IsAcceptedRelativeText(std::string_view relative) { return AcceptedRelativeText(relative).has_value(); }

bool ResolveLibraryRelativePath(std::string_view relative, const fs::path& base, fs::path& out) {
  const std::optional<std::string> text = AcceptedRelativeText(relative);
  if (!text) return false;
  // Unescaping yields only bytes 0x80..0xFF in place of the escape characters, so it cannot bring
  // in a "/", a "." or a NUL that the checks did not see.
  const fs::path p(UnescapeNameText(*text));
  const fs::path b = Normal(base);
  const fs::path full = Normal(b / p);
  // Catches text such as ".", which passes the lexical rules but names base itself.
  if (!IsStrictlyInside(full.lexically_relative(b))) return false;
  // A link inside the library may point anywhere: what the path reaches on
  // disk has to stay inside too.
  fs::path reached;
  if (!GetPathInsideFolder(full, b, reached)) return false;
  // The caller gets the path with its links not followed; reached serves only the test.
  out = full;
  return true;
}

bool ResolveLibraryTargetPath(std::string_view text, const fs::path& libraryRoot, fs::path& out) {
  if (text.empty() || text.find('\0') != std::string_view::npos || !IsValidUtf8(text)) return false;
  if (text.find('\\') != std::string_view::npos) return false;
  const fs::path p(UnescapeNameText(text));
  // ".." is refused before Normal runs: after a link to another folder, dropping "x/.." as text
  // would name a different file from the one the disk reaches.
  if (!p.is_absolute() || HasDotDot(p)) return false;
  fs::path inside;
  if (!GetPathInsideFolder(p, libraryRoot, inside)) return false;
  out = Normal(p);
  return true;
}

void AppendIfRegularFile(std::vector<fs::path>& list, std::string_view utf8Path) {
  fs::path p;
  if (!Utf8ToPath(utf8Path, p) || !p.is_absolute()) return;
  std::error_code ec;
  // symlink_status does not follow a link in the last component, so a link is skipped here even
  // when it leads to a regular file.
  if (!fs::is_regular_file(fs::symlink_status(p, ec))) return;
  list.push_back(p);
}

bool IsExistingRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec));
}

bool GetPathInsideFolder(const fs::path& file, const fs::path& folder, fs::path& out) {
  std::error_code ec;
  // weakly_canonical resolves the part that exists and appends the rest, so a file still to be
  // created can be tested. With folder "/u/lib", "/u/lib/v/n.qvv" gives "v/n.qvv"; if v links to
  // "/mnt", the result is "../../mnt/n.qvv" and is refused.
  const fs::path f = fs::weakly_canonical(file, ec);
  if (ec) return false;
  const fs::path d = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  const fs::path rel = Normal(f).lexically_relative(Normal(d));
  if (!IsStrictlyInside(rel)) return false;
  out = rel;
  return true;
}

bool ResolveWriteThroughLink(const fs::path& path, const fs::path& root, fs::path& target, std::string& error) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) {
    target = path;
    return true;
  }
  // A rename onto the link would put a copy in its place and leave the file
  // it leads to as it was.
  const fs::path resolved = fs::canonical(path, ec);  // fails for a dangling link or a loop
  fs::path inside;
  if (!ec && !root.empty() && GetPathInsideFolder(resolved, root, inside)) {
    target = resolved;
    return true;
  }
  error = "Failed to open file for writing: " + PathToUtf8(path) +
          " (a link that does not lead to a file inside the library)";
  return false;
}

nlohmann::json MakePresetFileRef(const fs::path& file, const fs::path& folder) {
  // rel comes from the link-followed path, so for a link inside the folder "path" names the file
  // it leads to, while "name" is still taken from file.
  fs::path rel;
  const bool inside = GetPathInsideFolder(file, folder, rel);
  nlohmann::json ref = nlohmann::json::object();
  ref["name"] = PresetDisplayName(file);
  if (inside) {
    std::string text = PathToUtf8(rel);
    std::replace(text.begin(), text.end(), '\\', '/');
    ref["path"] = text;
  } else {
    ref["isExternal"] = true;
    ref["path"] = PathToUtf8(file);
  }
  return ref;
}

std::string ParentFolderOfPath(std::string_view relative) {
  // "a/b.qvv" gives "a"; "/b.qvv" gives an empty text, the same as a name without a separator.
  const size_t pos = relative.find_last_of("/\\");
  if (pos == std::string_view::npos) return {};
  return std::string(relative.substr(0, pos));
}

}  // namespace qrvn
