#pragma once
// A disk that fills up. The test program's own write() stands in front of
// the C library's; unarmed it only passes calls through. While a
// ScopedWriteFault lives, every write to a file below its folder fails with
// its error number (ENOSPC: a full disk) and writes nothing.
#include <filesystem>

namespace qrvn::testing {

class ScopedWriteFault {
 public:
  ScopedWriteFault(const std::filesystem::path& folder, int error);
  ~ScopedWriteFault();
  ScopedWriteFault(const ScopedWriteFault&) = delete;
  ScopedWriteFault& operator=(const ScopedWriteFault&) = delete;

  // How many writes were made to fail.
  int Failures() const;
};

}  // namespace qrvn::testing
