/*
 * Defines the C library's sleep, mutex and semaphore functions anew so that the test program's
 * calls land here first: each wrapper counts the call, then hands it on unchanged to the next
 * definition of the same name. Flag and count are per thread, so the calls of other threads are
 * neither counted nor disturbed, and no lock is needed.
 */
#include "common/wait_counter.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

namespace {

thread_local bool tCounting = false;
thread_local long tWaits = 0;

// Must not lock or sleep itself, since that would enter the wrappers again.
void Count() {
  if (tCounting) ++tWaits;
}

// The C library's own function of that name.
template <typename F>
F Real(F& cached, const char* name) {
  // RTLD_NEXT skips the definition in this program; an ordinary call by name would come back to
  // the wrapper and recurse without end.
  if (cached == nullptr) cached = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
  return cached;
}

using NanosleepFn = int (*)(const timespec*, timespec*);
using ClockNanosleepFn = int (*)(clockid_t, int, const timespec*, timespec*);
using MutexLockFn = int (*)(pthread_mutex_t*);
using SemWaitFn = int (*)(sem_t*);
using SemTimedWaitFn = int (*)(sem_t*, const timespec*);
using SemClockWaitFn = int (*)(sem_t*, clockid_t, const timespec*);
NanosleepFn gNanosleep = nullptr;
ClockNanosleepFn gClockNanosleep = nullptr;
MutexLockFn gMutexLock = nullptr;
SemWaitFn gSemWait = nullptr;
SemTimedWaitFn gSemTimedWait = nullptr;
SemClockWaitFn gSemClockWait = nullptr;

}  // namespace

extern "C" {

int nanosleep(const timespec* request, timespec* remaining) {
  Count();
  return Real(gNanosleep, "nanosleep")(request, remaining);
}

int clock_nanosleep(clockid_t clock, int flags, const timespec* request, timespec* remaining) {
  Count();
  return Real(gClockNanosleep, "clock_nanosleep")(clock, flags, request, remaining);
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
  Count();
  return Real(gMutexLock, "pthread_mutex_lock")(mutex);
}

int sem_wait(sem_t* sem) {
  Count();
  return Real(gSemWait, "sem_wait")(sem);
}

int sem_timedwait(sem_t* sem, const timespec* until) {
  Count();
  return Real(gSemTimedWait, "sem_timedwait")(sem, until);
}

int sem_clockwait(sem_t* sem, clockid_t clock, const timespec* until) {
  Count();
  return Real(gSemClockWait, "sem_clockwait")(sem, clock, until);
}

}  // extern "C"

namespace qrvn::testing {

void StartCountingWaitsOnThisThread() {
  tWaits = 0;
  tCounting = true;
}

long StopCountingWaitsOnThisThread() {
  tCounting = false;
  // The count stays until the next start, so a second stop returns the same number.
  return tWaits;
}

}  // namespace qrvn::testing
