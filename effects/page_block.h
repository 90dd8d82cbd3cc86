#pragma once
// Blocks of whole pages taken straight from the system. They read as zero
// without being written, and a page costs resident memory only once it is
// written. Each page written for the first time costs a fault, which in a
// virtual machine can cost far more than clearing the page; a block that is
// written in full at once anyway (an object constructed in it) is better made
// resident with one call. Construction and Prepare only, never the audio
// thread.
#include <cstddef>
#include <cstdlib>

#if defined(__unix__)
#include <sys/mman.h>
#endif

namespace qrvn::dsp {

// A zeroed block of at least `bytes`, made resident now when `populate` is
// set; null when the system refuses.
inline void* MapPageBlock(std::size_t bytes, bool populate) {
#if defined(__unix__)
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(MAP_POPULATE)
  if (populate) flags |= MAP_POPULATE;
#endif
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
#else
  (void)populate;
  return std::calloc(1, bytes);
#endif
}

// Makes the pages of a block from MapPageBlock resident without changing
// what they hold, in one call instead of a fault per page on first write.
// Some virtual machines still charge the first write of the process to each
// page after that call (tens of microseconds a page, which a delay line
// would pay on the audio thread over its first seconds), so every page then
// takes one write here: an OR of 0, which keeps what the page holds. The
// caller makes sure no other thread uses the block meanwhile.
inline void MakePageBlockResident(void* block, std::size_t bytes) {
  if (block == nullptr || bytes == 0) return;
#if defined(__unix__) && defined(MADV_POPULATE_WRITE)
  madvise(block, bytes, MADV_POPULATE_WRITE);
#endif
  constexpr std::size_t kSmallestPage = 4096;
  auto* const first = static_cast<unsigned char*>(block);
  for (std::size_t at = 0; at < bytes; at += kSmallestPage) __atomic_fetch_or(first + at, 0, __ATOMIC_RELAXED);
}

// Returns a block from MapPageBlock with the size it was asked for.
inline void UnmapPageBlock(void* block, std::size_t bytes) {
  if (block == nullptr) return;
#if defined(__unix__)
  munmap(block, bytes);
#else
  (void)bytes;
  std::free(block);
#endif
}

}  // namespace qrvn::dsp
