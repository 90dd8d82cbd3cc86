#pragma once
// Where the program keeps its files: the per-user application folder and the
// preset library in the user's Documents folder.
#include <filesystem>

namespace qrvn {

// Application folder: $XDG_CONFIG_HOME/Quorvane, else $HOME/.config/Quorvane.
// Not created here; never fails.
std::filesystem::path GetAppFolder();
// The user's Documents folder (XDG_DOCUMENTS_DIR, else $HOME/Documents).
std::filesystem::path GetDocumentsFolder();

struct LibraryRoot {
  std::filesystem::path root;             // Documents/Quorvane
  std::filesystem::path voicesDir;        // root/Voices
  std::filesystem::path performancesDir;  // root/Performances
  std::filesystem::path tuningsDir;       // root/Tunings
};

// Builds the record and creates the four folders, ignoring errors (an
// unreadable library shows up when it is scanned).
LibraryRoot GetLibraryRoot();

}  // namespace qrvn
