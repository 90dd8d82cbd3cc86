#pragma once
// Where an installed Quorvane keeps the files it ships with (the manuals):
// "quorvane" in the share folder of the prefix it was installed under, found
// from where the running code lies, then the same folder under the XDG data
// folders (the user's own, then the system's). Nothing is created.
#include <filesystem>
#include <optional>
#include <vector>

namespace qrvn::platform {

// The install prefix of a binary at `file`: <prefix>/bin/<program>, or the
// VST3 module <prefix>/lib/vst3/Quorvane.vst3/Contents/x86_64-linux/<module>.
// A bundle in the user's ~/.vst3 belongs to the prefix ~/.local (where
// `cmake --install` and the tarball's instructions put the rest). Anything
// else has no prefix.
std::optional<std::filesystem::path> InstallPrefixOf(const std::filesystem::path& file,
                                                     const std::filesystem::path& home);

// The file holding the running Quorvane code: the VST3 module inside a host,
// else the program itself. Empty when it cannot be told.
std::filesystem::path RunningCodeFile();

// <prefix>/share/quorvane of the running code, then $XDG_DATA_HOME/quorvane,
// then <dir>/quorvane for each of $XDG_DATA_DIRS (/usr/local/share and
// /usr/share when unset), without repeats.
std::vector<std::filesystem::path> InstalledDataFolders();

}  // namespace qrvn::platform
