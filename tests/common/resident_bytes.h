#pragma once
// The process's resident set size, for tests that check what memory is
// touched, from /proc/self/statm; and what the calling thread has cost.
#include <sys/resource.h>
#include <unistd.h>

#include <ctime>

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

// The calling thread's minor page faults so far (each a first touch of a
// page, or a page mapped in again).
inline long ThreadMinorFaults() {
  rusage r{};
  getrusage(RUSAGE_THREAD, &r);
  return r.ru_minflt;
}

// The calling thread's CPU time so far, in milliseconds.
inline double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace qrvn::test
