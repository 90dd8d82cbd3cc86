#pragma once
// Which parameters were stored since each reader last looked: one bit per
// parameter and reader, set by IParam on any thread without locking, taken
// (and cleared) by its reader. The readers are the host's two views of the
// values: the UI timer's report to the host, and a format's processing call.
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>

namespace qrvn::kit {

class ParamChangeFlags {
 public:
  enum Reader { kHostReport, kProcess, kReaders };

  explicit ParamChangeFlags(int nParams)
      : mWords(static_cast<size_t>((nParams + 63) / 64)),
        mBits(std::make_unique<std::atomic<uint64_t>[]>(mWords * kReaders)) {}

  // Any thread.
  void Mark(int paramIdx) {
    const uint64_t mask = uint64_t{1} << (paramIdx % 64);
    const size_t word = static_cast<size_t>(paramIdx / 64);
    for (size_t r = 0; r < kReaders; ++r) mBits[r * mWords + word].fetch_or(mask, std::memory_order_release);
  }
  // The reader's thread: calls use(paramIdx) for each marked parameter in
  // ascending order and clears its marks first, so a value stored meanwhile
  // is marked again for the next look.
  template <typename Use>
  void Take(Reader reader, Use&& use) {
    for (size_t w = 0; w < mWords; ++w) {
      std::atomic<uint64_t>& bits = mBits[static_cast<size_t>(reader) * mWords + w];
      if (bits.load(std::memory_order_relaxed) == 0) continue;
      for (uint64_t taken = bits.exchange(0, std::memory_order_acq_rel); taken != 0; taken &= taken - 1)
        use(static_cast<int>(w * 64 + static_cast<size_t>(std::countr_zero(taken))));
    }
  }

 private:
  size_t mWords;
  std::unique_ptr<std::atomic<uint64_t>[]> mBits;
};

}  // namespace qrvn::kit
