#pragma once
// A host for tests and tools: records what the plug-in told it.
#include <vector>

#include "kit/host_callbacks.h"

namespace qrvn::kit {

class RecordingHost : public HostCallbacks {
 public:
  struct Edit {
    enum Kind { kBegin, kValue, kEnd } kind = kValue;
    int paramIdx = 0;
    double normalizedValue = 0.0;  // kValue only
  };
  struct Resize {
    int width = 0;
    int height = 0;
  };

  void BeginEdit(int paramIdx) override { edits.push_back({Edit::kBegin, paramIdx, 0.0}); }
  void PerformEdit(int paramIdx, double normalizedValue) override {
    edits.push_back({Edit::kValue, paramIdx, normalizedValue});
  }
  void EndEdit(int paramIdx) override { edits.push_back({Edit::kEnd, paramIdx, 0.0}); }
  void ValuesChanged(std::span<const int> paramIdxs) override {
    changed.insert(changed.end(), paramIdxs.begin(), paramIdxs.end());
  }
  bool ResizeView(int width, int height) override {
    resizes.push_back({width, height});
    return resizeAnswer;
  }
  void Clear() {
    edits.clear();
    changed.clear();
    resizes.clear();
  }

  std::vector<Edit> edits;
  std::vector<int> changed;
  std::vector<Resize> resizes;
  bool resizeAnswer = true;
};

}  // namespace qrvn::kit
