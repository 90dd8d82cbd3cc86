#pragma once
// Listings as other disks and file systems give them. The test program's own
// readdir stands in front of the C library's for this; unarmed it only passes
// calls through.
//
// ScopedListingFault makes the next listing of one folder fail part-way, as a
// disk or network error would: readdir on that folder gives `after` entries
// (besides "." and "..") and then fails once with EIO; later listings go
// through.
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

// Makes the listings of a folder and of every folder below it report no
// entry types (DT_UNKNOWN), as some network and older file systems do, so
// each entry's kind has to be asked for.
class ScopedUnknownEntryTypes {
 public:
  explicit ScopedUnknownEntryTypes(const std::filesystem::path& root);
  ~ScopedUnknownEntryTypes();
  ScopedUnknownEntryTypes(const ScopedUnknownEntryTypes&) = delete;
  ScopedUnknownEntryTypes& operator=(const ScopedUnknownEntryTypes&) = delete;

  // How many entries were given without their type.
  int Blanked() const;
};

}  // namespace qrvn::testing
