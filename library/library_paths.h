#pragma once
// Library-relative paths: the "/"-separated UTF-8 names under which the page
// and the plug-in refer to preset files, and their full paths.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qrvn {

// Turns a library-relative path into a full path under base. Refused (false,
// out untouched): empty text, text that is not UTF-8 or holds a NUL, a rooted
// path, a drive prefix ("C:..."), any ".." component, and anything that would
// not end strictly inside base. "\" counts as a separator; ":" is an
// ordinary character.
bool ResolveLibraryRelativePath(std::string_view relative, const std::filesystem::path& base,
                                std::filesystem::path& out);

// True with the relative path when file lies strictly inside folder (both
// made weakly canonical first, so links and "." or ".." are resolved).
bool GetPathInsideFolder(const std::filesystem::path& file, const std::filesystem::path& folder,
                         std::filesystem::path& out);

// {"name", "path"} with the "/"-separated relative path for a file inside
// folder; {"isExternal": true, "name", "path": full path} otherwise.
nlohmann::json MakePresetFileRef(const std::filesystem::path& file, const std::filesystem::path& folder);

// The text before the last "/" or "\"; empty when there is none.
std::string ParentFolderOfPath(std::string_view relative);

}  // namespace qrvn
