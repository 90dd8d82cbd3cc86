#pragma once
// One plug-in parameter: constant description set once at construction and
// an atomic value that any thread may read or write. Values are real (in the
// parameter's own units); the normalised form maps min..max linearly to 0..1.
#include <atomic>
#include <string>
#include <vector>

#include "kit/param_change_flags.h"

namespace qrvn::kit {

// Where a parameter change came from; the numbers are fixed.
enum class EParamSource : int {
  kReset = 0,
  kHost = 1,
  kPreset = 2,
  kUI = 3,
  kDelegate = 4,
  kRecompile = 5,
  kUnknown = 6,
};

// Rounds half away from zero (2.5 -> 3, -2.5 -> -3).
double RoundHalfAway(double v);
// ASCII letters compared without case.
bool SameTextIgnoringCase(const std::string& a, const char* b);

class IParam {
 public:
  enum EParamType { kTypeNone, kTypeBool, kTypeInt, kTypeEnum, kTypeDouble };
  enum EFlags : int {
    kFlagsNone = 0,
    kFlagCannotAutomate = 1 << 0,
    kFlagStepped = 1 << 1,  // every value is rounded to the step
  };

  IParam() = default;
  IParam(const IParam&) = delete;
  IParam& operator=(const IParam&) = delete;

  void InitDouble(const char* name, double defaultVal, double minVal, double maxVal, double step,
                  const char* label = "", int flags = 0, const char* group = "");
  // Decibel gain; a linear double whose label is "dB".
  void InitGain(const char* name, double defaultDb = 0.0, double minDb = -70.0, double maxDb = 24.0,
                double step = 0.5, int flags = 0, const char* group = "");
  // Values 0..texts-1, each with its display text.
  void InitEnum(const char* name, int defaultVal, const std::vector<std::string>& texts, int flags = 0,
                const char* group = "");
  void InitInt(const char* name, int defaultVal, int minVal, int maxVal, const char* label = "",
               int flags = 0, const char* group = "");
  void InitBool(const char* name, bool defaultVal, const char* label = "", int flags = 0,
                const char* group = "", const char* offText = "off", const char* onText = "on");

  // Current value.
  double Value() const { return mValue.load(std::memory_order_relaxed); }
  int Int() const { return static_cast<int>(RoundHalfAway(Value())); }
  bool Bool() const { return Value() >= 0.5; }
  double GetNormalized() const { return ToNormalized(Value()); }

  // Stores the value constrained to the range (and to the step when stepped).
  // Any thread; the store is marked for the readers of ReportStoresTo.
  void Set(double value) { Store(Constrain(value)); }
  void SetNormalized(double normalized) { Set(FromNormalized(normalized)); }
  // Every later store marks paramIdx in flags (the plug-in base's own).
  void ReportStoresTo(ParamChangeFlags* flags, int paramIdx) {
    mStores = flags;
    mIndex = paramIdx;
  }

  // Conversions; both clamp. NaN maps to the minimum.
  double ToNormalized(double value) const;
  double FromNormalized(double normalized) const;
  // Clamps to min..max, rounding to the step first when the parameter is stepped.
  double Constrain(double value) const;
  // Always rounds to the step (half away from zero), then clamps.
  double RoundToStep(double value) const;

  double GetDefault(bool normalized = false) const { return normalized ? ToNormalized(mDefault) : mDefault; }
  double GetMin() const { return mMin; }
  double GetMax() const { return mMax; }
  double GetRange() const { return mMax - mMin; }
  double GetStep() const { return mStep; }
  const char* GetName() const { return mName.c_str(); }
  const char* GetLabel() const { return mLabel.c_str(); }
  const char* GetGroup() const { return mGroup.c_str(); }
  int GetFlags() const { return mFlags; }
  bool GetCanAutomate() const { return (mFlags & kFlagCannotAutomate) == 0; }
  bool GetStepped() const { return (mFlags & kFlagStepped) != 0; }
  EParamType Type() const { return mType; }
  int NDisplayTexts() const { return static_cast<int>(mDisplayTexts.size()); }
  // Display text of a value (rounded); "" when the value has none.
  const char* GetDisplayText(double value) const;
  // Whole steps from min to max for a discrete parameter (bool, int, enum,
  // stepped, or a step of 1 or more), so a host's values land on the steps
  // a restore rounds to; 0 for a continuous one.
  int StepCount() const;
  // The text a host shows for a real value: the display text where there is
  // one, else the number with the step's decimals and the unit.
  std::string DisplayTextOf(double value) const;
  // A host's text back to a real value: a display text (any case) or a
  // number, constrained to the range; false when it is neither.
  bool ValueOfText(const std::string& text, double& value) const;
  // The kit's description of the parameter as one compact JSON object:
  // "id", "name", "type" ("bool", "int", "enum", "float"), "min", "max",
  // "default", "rate", "display_type", "shape", "unit", "group", and
  // "values" (the display texts) for enumerations.
  std::string GetJSON(int index) const;

 private:
  void Init(EParamType type, const char* name, double defaultVal, double minVal, double maxVal,
            double step, const char* label, int flags, const char* group);

  void Store(double value) {
    mValue.store(value, std::memory_order_relaxed);
    if (mStores != nullptr) mStores->Mark(mIndex);
  }

  std::atomic<double> mValue{0.0};
  ParamChangeFlags* mStores = nullptr;
  int mIndex = 0;
  EParamType mType = kTypeNone;
  std::string mName;
  std::string mLabel;
  std::string mGroup;
  double mMin = 0.0;
  double mMax = 1.0;
  double mDefault = 0.0;
  double mStep = 1.0;
  int mFlags = 0;
  std::vector<std::string> mDisplayTexts;
};

}  // namespace qrvn::kit
