/*
 * Callbacks append to three lists in call order, one each for edits, value reports and resize
 * requests, which grow until Clear() empties them.
 */
#pragma once
// A host for tests and tools: records what the plug-in told it.
#include <vector>

#include "kit/host_callbacks.h"
#include "kit/thread_tags.h"

namespace qrvn::kit {

class RecordingHost : public HostCallbacks {
 public:
  struct Edit {
    // All three kinds share one list, so their order shows the gesture: setting parameter 3 to 0.5
    // within one leaves kBegin, kValue with 0.5, kEnd.
    enum Kind { kBegin, kValue, kEnd } kind = kValue;
    int paramIdx = 0;
    double normalizedValue = 0.0;  // kValue only
  };
  struct Resize {
    int width = 0;
    int height = 0;
  };

  QRVN_UI void BeginEdit(int paramIdx) override { QRVN_CHECK_UI(); edits.push_back({Edit::kBegin, paramIdx, 0.0}); }
  QRVN_UI void PerformEdit(int paramIdx, double normalizedValue) override {
    QRVN_CHECK_UI();
    edits.push_back({Edit::kValue, paramIdx, normalizedValue});
  }
  QRVN_UI void EndEdit(int paramIdx) override { QRVN_CHECK_UI(); edits.push_back({Edit::kEnd, paramIdx, 0.0}); }
  QRVN_UI void ValuesChanged(std::span<const int> paramIdxs) override {
    QRVN_CHECK_UI();
    // Copies the indices, so the span need not outlive the call; successive reports run together
    // and repeats stay.
    changed.insert(changed.end(), paramIdxs.begin(), paramIdxs.end());
  }
  QRVN_UI bool ResizeView(int width, int height) override {
    QRVN_CHECK_UI();
    resizes.push_back({width, height});
    return resizeAnswer;
  }
  QRVN_UI void Clear() {
    QRVN_CHECK_UI();
    edits.clear();
    changed.clear();
    resizes.clear();
  }

  std::vector<Edit> edits;
  std::vector<int> changed;
  std::vector<Resize> resizes;
  // Set false to play a host that refuses; the request is still recorded, and Clear() leaves this
  // as set.
  bool resizeAnswer = true;
};

}  // namespace qrvn::kit
