#pragma once
// Storage for a delay line of doubles that starts at zero. The memory comes
// from the system already zeroed and is not written until the line runs, so
// the lines of effect types a slot never plays cost address space but not
// resident memory, and clearing a line nothing has written since its last
// clear costs nothing. Lines of a page or more are mapped straight from the
// system: the allocator would hand back reused memory that it has to zero
// itself, touching every page of lines that may never play.
// Allocate belongs to construction and Prepare (never the audio thread);
// everything else is audio-thread safe.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "effects/page_block.h"

namespace qrvn::dsp {

class ZeroedLine {
 public:
  ZeroedLine() = default;
  explicit ZeroedLine(std::size_t size) { Allocate(size); }
  ~ZeroedLine() { Release(); }
  ZeroedLine(const ZeroedLine&) = delete;
  ZeroedLine& operator=(const ZeroedLine&) = delete;
  ZeroedLine(ZeroedLine&& other) noexcept
      : mData(std::exchange(other.mData, nullptr)),
        mSize(std::exchange(other.mSize, 0)),
        mWritten(std::exchange(other.mWritten, false)) {}
  ZeroedLine& operator=(ZeroedLine&& other) noexcept {
    if (this != &other) {
      Release();
      mData = std::exchange(other.mData, nullptr);
      mSize = std::exchange(other.mSize, 0);
      mWritten = std::exchange(other.mWritten, false);
    }
    return *this;
  }

  // A new size takes fresh zeroed memory; the same size only clears.
  void Allocate(std::size_t size) {
    if (size == mSize) {
      Clear();
      return;
    }
    Release();
    mWritten = false;
    if (size == 0) return;
    if (size * sizeof(double) >= kMapBytes) {
      void* p = MapPageBlock(size * sizeof(double), false);
      if (p == nullptr) throw std::bad_alloc();
      mData = static_cast<double*>(p);
      mSize = size;
      return;
    }
    mData = static_cast<double*>(std::calloc(size, sizeof(double)));
    if (mData == nullptr) throw std::bad_alloc();
    mSize = size;
  }
  // Makes the memory of a large line resident ahead of its first writes,
  // which would otherwise fault page by page on the audio thread. Contents
  // stay as they are. Not on the audio thread (a system call), and never
  // while another thread uses the line: it writes every page.
  void MakeResident() const { MakeResident(mSize); }
  // The same for the first `count` samples only, for a line that uses no
  // more of itself (the pages past them stay off resident memory).
  void MakeResident(std::size_t count) const {
    if (mSize * sizeof(double) >= kMapBytes) MakePageBlockResident(mData, std::min(count, mSize) * sizeof(double));
  }
  void Clear() {
    if (!mWritten) return;
    std::memset(mData, 0, mSize * sizeof(double));
    mWritten = false;
  }
  // Clears the first `count` samples only, for a line that has written no
  // more of itself since the last whole clear: the pages past them are never
  // written (nor faulted in). The line still counts as written, so a later
  // clear of more of it clears what an earlier, longer use left there.
  void Clear(std::size_t count) {
    if (count >= mSize) {
      Clear();
      return;
    }
    if (mWritten) std::memset(mData, 0, count * sizeof(double));
  }

  std::size_t size() const { return mSize; }
  bool empty() const { return mSize == 0; }
  // Non-const access counts as a write.
  double* data() {
    mWritten = true;
    return mData;
  }
  const double* data() const { return mData; }
  double& operator[](std::size_t i) {
    mWritten = true;
    return mData[i];
  }
  double operator[](std::size_t i) const { return mData[i]; }

 private:
  static constexpr std::size_t kMapBytes = 4096;

  void Release() {
    if (mData != nullptr) {
      if (mSize * sizeof(double) >= kMapBytes) {
        UnmapPageBlock(mData, mSize * sizeof(double));
      } else {
        std::free(mData);
      }
    }
    mData = nullptr;
    mSize = 0;
  }

  double* mData = nullptr;
  std::size_t mSize = 0;
  bool mWritten = false;
};

// A fixed line of N doubles on pages of its own that read as zero until
// written: an effect holding such lines costs resident memory only once it
// plays (or its lines are made resident for it). Indexing is a plain array's,
// so the loops that run the line are unchanged. The pages are taken at
// construction, never on the audio thread.
template <std::size_t N>
class ZeroPageLine {
 public:
  ZeroPageLine() : mData(static_cast<double*>(MapPageBlock(kBytes, false))) {
    if (mData == nullptr) throw std::bad_alloc();
  }
  ~ZeroPageLine() { UnmapPageBlock(mData, kBytes); }
  ZeroPageLine(const ZeroPageLine&) = delete;
  ZeroPageLine& operator=(const ZeroPageLine&) = delete;

  static constexpr std::size_t size() { return N; }
  double* data() { return mData; }
  const double* data() const { return mData; }
  double& operator[](std::size_t i) { return mData[i]; }
  double operator[](std::size_t i) const { return mData[i]; }
  // Writes every sample (and so makes the whole line resident): callers
  // that know the line holds only zeros skip it.
  void fill(double value) {
    for (std::size_t i = 0; i < N; ++i) mData[i] = value;
  }
  // As ZeroedLine::MakeResident.
  void MakeResident() const { MakePageBlockResident(mData, kBytes); }

 private:
  static constexpr std::size_t kBytes = N * sizeof(double);
  double* mData;
};

}  // namespace qrvn::dsp
