#pragma once
// Which parameters were stored since each reader last looked: one bit per
// parameter and reader, set by IParam on any thread without locking, taken
// (and cleared) by its reader. The readers are the host's two views of the
// values: the UI timer's report to the host, and a format's processing call.
// A parameter's bits for both readers sit side by side in one word, so a
// store (on the audio thread during dense automation) is one atomic OR.
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>

namespace qrvn::kit {

class ParamChangeFlags {
 public:
  enum Reader { kHostReport, kProcess, kReaders };

  explicit ParamChangeFlags(int nParams)
      : mWords(static_cast<size_t>((nParams + kParamsPerWord - 1) / kParamsPerWord)),
        mBits(std::make_unique<std::atomic<uint64_t>[]>(mWords)) {}

  // Any thread.
  void Mark(int paramIdx) {
    const uint64_t mask = kAllReaders << (kReaders * (paramIdx % kParamsPerWord));
    mBits[static_cast<size_t>(paramIdx / kParamsPerWord)].fetch_or(mask, std::memory_order_release);
  }
  // The reader's thread: calls use(paramIdx) for each marked parameter in
  // ascending order and clears its marks first, so a value stored meanwhile
  // is marked again for the next look.
  // Any thread: a parameter is marked for the reader.
  bool Any(Reader reader) const {
    const uint64_t mine = kReaderBits << reader;
    for (size_t w = 0; w < mWords; ++w)
      if ((mBits[w].load(std::memory_order_acquire) & mine) != 0) return true;
    return false;
  }
  template <typename Use>
  void Take(Reader reader, Use&& use) {
    const uint64_t mine = kReaderBits << reader;
    for (size_t w = 0; w < mWords; ++w) {
      std::atomic<uint64_t>& bits = mBits[w];
      if ((bits.load(std::memory_order_relaxed) & mine) == 0) continue;
      for (uint64_t taken = bits.fetch_and(~mine, std::memory_order_acq_rel) & mine; taken != 0; taken &= taken - 1)
        use(static_cast<int>(w * kParamsPerWord + static_cast<size_t>(std::countr_zero(taken)) / kReaders));
    }
  }

 private:
  static constexpr int kParamsPerWord = 64 / kReaders;
  static constexpr uint64_t kAllReaders = (uint64_t{1} << kReaders) - 1;  // one parameter's bits
  static constexpr uint64_t kReaderBits = 0x5555555555555555ull;          // reader 0's bit of every parameter
  static_assert(kReaders == 2, "kReaderBits assumes two readers");
  size_t mWords;
  std::unique_ptr<std::atomic<uint64_t>[]> mBits;
};

}  // namespace qrvn::kit
