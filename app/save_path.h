#pragma once
// The file a save dialog's answer will be written to: a typed name without
// an extension gets the type's own, and only that name tells whether a file
// would be replaced.
#include <filesystem>
#include <string>

namespace qrvn::app {

std::filesystem::path SavePathAsWritten(const std::filesystem::path& chosen, const std::string& defaultExtension);
// True when saving to chosen would replace something that is there.
bool SaveWouldReplace(const std::filesystem::path& chosen, const std::string& defaultExtension);

}  // namespace qrvn::app
