#pragma once
// Makes the next listing of one folder fail part-way, as a disk or network
// error would: readdir on that folder gives `after` entries (besides "." and
// "..") and then fails once with EIO; later listings go through. The test
// program's own readdir stands in front of the C library's for this; unarmed
// it only passes calls through.
#include <filesystem>

namespace qrvn::testing {

class ScopedListingFault {
 public:
  ScopedListingFault(const std::filesystem::path& folder, int after);
  ~ScopedListingFault();
  ScopedListingFault(const ScopedListingFault&) = delete;
  ScopedListingFault& operator=(const ScopedListingFault&) = delete;

  // How many listings of the folder were made to fail (0 or 1).
  int Failures() const;
};

}  // namespace qrvn::testing
