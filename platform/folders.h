#pragma once
// The per-user folders, mapped to the XDG base and user directories. The
// environment is read on every call, so HOME and XDG_* set by a test (or the
// user) always win. None of these fails or creates anything.
#include <filesystem>

namespace qrvn::platform {

// $HOME when set and absolute; else the password database's home; else the
// current directory.
std::filesystem::path HomeFolder();
// $XDG_CONFIG_HOME when absolute, else HOME/.config.
std::filesystem::path ConfigFolder();
// $XDG_DATA_HOME when absolute, else HOME/.local/share.
std::filesystem::path LocalDataFolder();
// XDG_DOCUMENTS_DIR of ConfigFolder()/user-dirs.dirs when it names a folder
// other than HOME itself, else HOME/Documents.
std::filesystem::path DocumentsFolder();
// The temporary folder is TempFolder() in platform/temp_folder.h.

}  // namespace qrvn::platform
