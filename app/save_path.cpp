/*
 * Settles the final name of a save and checks that name, not the typed one, for something already
 * there.
 */
#include "app/save_path.h"

namespace qrvn::app {

std::filesystem::path SavePathAsWritten(const std::filesystem::path& chosen, const std::string& defaultExtension) {
  std::filesystem::path p = chosen;
  // With "png", "take" becomes "take.png", while "take.v2" already has an extension and stays.
  if (!defaultExtension.empty() && !p.has_extension()) p += "." + defaultExtension;
  return p;
}

bool SaveWouldReplace(const std::filesystem::path& chosen, const std::string& defaultExtension) {
  std::error_code ec;
  // The link itself is examined, so a dangling link counts as present, as does a lookup that fails
  // for another reason, such as denied access.
  return std::filesystem::symlink_status(SavePathAsWritten(chosen, defaultExtension), ec).type() !=
         std::filesystem::file_type::not_found;
}

}  // namespace qrvn::app
