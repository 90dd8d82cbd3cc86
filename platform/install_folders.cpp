/*
 * Finds the folders where installed data files may lie, in order of preference. RunningCodeFile
 * locates the binary, InstallPrefixOf derives a prefix from the shape of its path alone, and
 * InstalledDataFolders puts that prefix ahead of the XDG folders.
 */
#include "platform/install_folders.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/folders.h"

namespace qrvn::platform {

namespace fs = std::filesystem;

std::optional<fs::path> InstallPrefixOf(const fs::path& file, const fs::path& home) {
  const fs::path dir = file.parent_path();
  if (dir.filename() == "bin") return dir.parent_path();
  if (dir.filename() != "x86_64-linux" || dir.parent_path().filename() != "Contents") return std::nullopt;
  // Three steps up from x86_64-linux pass Contents and the bundle, whose own name is not checked:
  // /usr/lib/vst3/A.vst3/Contents/x86_64-linux/A.so gives /usr/lib/vst3 here and the prefix /usr.
  const fs::path plugins = dir.parent_path().parent_path().parent_path();
  if (plugins.filename() == "vst3" && plugins.parent_path().filename() == "lib") return plugins.parent_path().parent_path();
  if (!home.empty() && plugins == home / ".vst3") return home / ".local";
  return std::nullopt;
}

fs::path RunningCodeFile() {
  Dl_info info{};
  std::error_code ec;
  if (dladdr(reinterpret_cast<void*>(&RunningCodeFile), &info) != 0 && info.dli_fname != nullptr) {
    // For the program itself the loader reports the name it was started by,
    // which need not be a path; a shared object is reported by its path.
    const fs::path object(info.dli_fname);
    if (object.extension() == ".so") {
      // Symbolic links are resolved so that the prefix comes from the module's real place; if that
      // fails, the loader's path is used.
      const fs::path real = fs::weakly_canonical(object, ec);
      return ec ? object : real;
    }
  }
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self;
}

std::vector<fs::path> InstalledDataFolders() {
  std::vector<fs::path> folders;
  const auto add = [&folders](const fs::path& share) {
    const fs::path f = share / "quorvane";
    // The first occurrence keeps its place: for a program in /usr/bin, /usr/share/quorvane stays
    // first and the later /usr/share entry adds nothing.
    if (std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(f);
  };
  const fs::path code = RunningCodeFile();
  if (!code.empty()) {
    if (const auto prefix = InstallPrefixOf(code, HomeFolder())) add(*prefix / "share");
  }
  add(LocalDataFolder());
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = (dirs != nullptr && dirs[0] != '\0') ? dirs : "/usr/local/share:/usr/share";
  size_t start = 0;
  while (start <= list.size()) {
    // Without another colon, end becomes the list's size, so start then passes it and the loop
    // stops.
    const size_t end = std::min(list.find(':', start), list.size());
    const std::string item = list.substr(start, end - start);
    // Relative entries are ignored, as the XDG rules ask.
    if (!item.empty() && item[0] == '/') add(fs::path(item));
    start = end + 1;
  }
  return folders;
}

}  // namespace qrvn::platform
