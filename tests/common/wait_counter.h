#pragma once
// Counts the calls that can make a thread wait (sleeps, mutex locks,
// semaphore waits) made by the calling thread between a start and a stop, so
// a test can show that the audio path never waits for another thread. The
// counting functions live in wait_counter.cpp, linked into the test programs
// that use this header; they stand in for the C library's for the whole
// program and count only on a thread that started counting.

namespace qrvn::testing {

// Resets this thread's count and starts counting its calls.
void StartCountingWaitsOnThisThread();
// Stops counting; the number of such calls this thread made since the start.
long StopCountingWaitsOnThisThread();

}  // namespace qrvn::testing
