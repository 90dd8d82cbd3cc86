/*
 * Derives the program's per-user folders from the platform's and creates the library's folders on
 * request.
 */
#include "library/library_root.h"

#include "platform/folders.h"

namespace qrvn {

namespace fs = std::filesystem;

fs::path GetAppFolder() { return platform::ConfigFolder() / "Quorvane"; }

fs::path GetDocumentsFolder() { return platform::DocumentsFolder(); }

LibraryRoot GetLibraryRoot() {
  LibraryRoot lib;
  lib.root = GetDocumentsFolder() / "Quorvane";
  lib.voicesDir = lib.root / "Voices";
  lib.performancesDir = lib.root / "Performances";
  lib.tuningsDir = lib.root / "Tunings";
  std::error_code ec;
  fs::create_directories(lib.root, ec);
  // create_directory makes a single level, so the root has to be created first; each call runs
  // whatever the one before reported.
  fs::create_directory(lib.voicesDir, ec);
  fs::create_directory(lib.performancesDir, ec);
  fs::create_directory(lib.tuningsDir, ec);
  return lib;
}

}  // namespace qrvn
