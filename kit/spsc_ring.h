#pragma once
// Fixed-capacity single-producer single-consumer ring for the kit's hand-offs
// between the UI and audio threads. Storage is allocated at construction; a
// push onto a full ring drops the new item.
#include <atomic>
#include <cstddef>
#include <vector>

namespace qrvn::kit {

template <typename T>
class SpscRing {
 public:
  explicit SpscRing(size_t capacity) : mSlots(capacity + 1) {}

  // Producer side. Fill the slot in place; false when full.
  template <typename Fill>
  bool PushWith(Fill&& fill) {
    const size_t w = mWrite.load(std::memory_order_relaxed);
    const size_t next = (w + 1) % mSlots.size();
    if (next == mRead.load(std::memory_order_acquire)) return false;
    fill(mSlots[w]);
    mWrite.store(next, std::memory_order_release);
    return true;
  }
  bool Push(const T& item) {
    return PushWith([&](T& slot) { slot = item; });
  }

  // Consumer side. Use the front slot in place, then drop it.
  template <typename Use>
  bool PopWith(Use&& use) {
    return PopIf([&](T& slot) {
      use(slot);
      return true;
    });
  }
  bool Pop(T& out) {
    return PopWith([&](T& slot) { out = slot; });
  }
  // Drops the front slot only when take(slot) says so; false when it stays
  // (or the ring is empty).
  template <typename Take>
  bool PopIf(Take&& take) {
    const size_t r = mRead.load(std::memory_order_relaxed);
    if (r == mWrite.load(std::memory_order_acquire)) return false;
    if (!take(mSlots[r])) return false;
    mRead.store((r + 1) % mSlots.size(), std::memory_order_release);
    return true;
  }

  size_t Capacity() const { return mSlots.size() - 1; }
  // Either side: nothing waits (a push or pop meanwhile may change it).
  bool Empty() const { return mRead.load(std::memory_order_acquire) == mWrite.load(std::memory_order_acquire); }

 private:
  std::vector<T> mSlots;
  std::atomic<size_t> mWrite{0};
  std::atomic<size_t> mRead{0};
};

}  // namespace qrvn::kit
