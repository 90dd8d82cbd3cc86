#pragma once
// Counts the calls of the global allocation functions between a start and a
// stop, so a test can show that the audio path never allocates. The counting
// allocation functions live in allocation_counter.cpp, which is linked into
// the test programs that use this header (see tests/CMakeLists.txt); they
// replace the global ones of the whole program, and count only while started.

namespace qrvn::testing {

// Resets the count and starts counting (on every thread).
void StartCountingAllocations();
// Stops counting; the number of allocations since the start.
long StopCountingAllocations();

}  // namespace qrvn::testing
