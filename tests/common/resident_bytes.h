#pragma once
// The process's resident set size, for tests that check what memory is
// touched, from /proc/self/statm.
#include <unistd.h>

#include <cstdio>

namespace qrvn::test {

// Resident bytes, or -1 when they cannot be read.
inline long ResidentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  long size = 0, resident = 0;
  const int n = std::fscanf(f, "%ld %ld", &size, &resident);
  std::fclose(f);
  return n == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

}  // namespace qrvn::test
