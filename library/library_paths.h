#pragma once
// Library-relative paths: the "/"-separated UTF-8 names under which the page
// and the plug-in refer to preset files, and their full paths.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qrvn {

// The checks of ResolveLibraryRelativePath that need no file system: not
// empty, UTF-8 without NUL, not rooted, no drive prefix, no ".." component
// ("\" counts as a separator). The library scan lists no name that fails them.
bool IsAcceptedRelativeText(std::string_view relative);

// Turns a library-relative path into a full path under base. Refused (false,
// out untouched): empty text, text that is not UTF-8 or holds a NUL, a rooted
// path, a drive prefix ("C:..."), any ".." component, and anything that would
// not end strictly inside base, also once links on the way are followed.
// "\" counts as a separator; ":" is an ordinary character.
bool ResolveLibraryRelativePath(std::string_view relative, const std::filesystem::path& base,
                                std::filesystem::path& out);

// An absolute target that a request names without a dialog (a save or export
// file, an import folder): honoured only when it is UTF-8 without NUL or "\",
// has no ".." component and lies strictly inside the library root, links
// followed. False (out untouched) otherwise; the caller then asks the user.
bool ResolveLibraryTargetPath(std::string_view text, const std::filesystem::path& libraryRoot,
                              std::filesystem::path& out);

// The path names a regular file (links followed). Readers of files named by
// the page take nothing else: opening a FIFO would block the UI thread.
bool IsExistingRegularFile(const std::filesystem::path& path);

// Appends the path of the UTF-8 text when it is absolute and names an
// existing regular file that is not a link; anything else is skipped.
void AppendIfRegularFile(std::vector<std::filesystem::path>& list, std::string_view utf8Path);

// True with the relative path when file lies strictly inside folder (both
// made weakly canonical first, so links and "." or ".." are resolved).
bool GetPathInsideFolder(const std::filesystem::path& file, const std::filesystem::path& folder,
                         std::filesystem::path& out);

// {"name", "path"} with the "/"-separated relative path for a file inside
// folder; {"isExternal": true, "name", "path": full path} otherwise.
// Where a save to path writes. Where a link lies, the file it leads to, which
// must lie inside root (the library): the link stays the user's link and
// the file it names gets the content. A link that leads outside root or to
// nothing, or any link when root is empty, is refused with "Failed to open
// file for writing: " + path + " (a link that does not lead to a file inside
// the library)". Anything else is written where it is: target is path.
bool ResolveWriteThroughLink(const std::filesystem::path& path, const std::filesystem::path& root,
                             std::filesystem::path& target, std::string& error);

nlohmann::json MakePresetFileRef(const std::filesystem::path& file, const std::filesystem::path& folder);

// The text before the last "/" or "\"; empty when there is none.
std::string ParentFolderOfPath(std::string_view relative);

}  // namespace qrvn
