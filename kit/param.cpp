/*
 * Turns parameter values between their real, normalised and text forms and keeps them inside the
 * declared range. The typed initialisers set the display texts and then hand over to one shared
 * routine that fixes range, step and flags before the default is constrained. Values on their way
 * in, whether normalised or typed as text, are clamped and, for stepped parameters, rounded. The
 * text and JSON forms are built on demand from the same fields, so the description must be
 * complete before they are asked for.
 */
#include "kit/param.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

namespace qrvn::kit {

double RoundHalfAway(double v) { return std::round(v); }

void IParam::Init(EParamType type, const char* name, double defaultVal, double minVal, double maxVal,
                  double step, const char* label, int flags, const char* group) {
  mType = type;
  mName = name ? name : "";
  mLabel = label ? label : "";
  mGroup = group ? group : "";
  // Limits given in the wrong order are swapped, because std::clamp needs the lower one first.
  mMin = std::min(minVal, maxVal);
  mMax = std::max(minVal, maxVal);
  mStep = step > 0.0 ? step : 0.0;
  mFlags = flags;
  // Has to follow the range, step and flags, which Constrain reads: a default of 12 in an integer
  // range of 0..10 becomes 10.
  mDefault = Constrain(defaultVal);
  // Stored directly instead of through Set, so setting up a parameter marks no change for the
  // readers.
  mValue.store(mDefault, std::memory_order_relaxed);
}

void IParam::InitDouble(const char* name, double defaultVal, double minVal, double maxVal, double step,
                        const char* label, int flags, const char* group) {
  mDisplayTexts.clear();
  Init(kTypeDouble, name, defaultVal, minVal, maxVal, step, label, flags, group);
}

void IParam::InitGain(const char* name, double defaultDb, double minDb, double maxDb, double step,
                      int flags, const char* group) {
  InitDouble(name, defaultDb, minDb, maxDb, step, "dB", flags, group);
}

void IParam::InitEnum(const char* name, int defaultVal, const std::vector<std::string>& texts, int flags,
                      const char* group) {
  mDisplayTexts = texts;
  // An empty list gives the range 0..0; size() - 1 on it would wrap round to a huge unsigned
  // number.
  const double maxVal = texts.empty() ? 0.0 : static_cast<double>(texts.size() - 1);
  Init(kTypeEnum, name, defaultVal, 0.0, maxVal, 1.0, "", flags | kFlagStepped, group);
}

void IParam::InitInt(const char* name, int defaultVal, int minVal, int maxVal, const char* label, int flags,
                     const char* group) {
  mDisplayTexts.clear();
  Init(kTypeInt, name, defaultVal, minVal, maxVal, 1.0, label, flags | kFlagStepped, group);
}

void IParam::InitBool(const char* name, bool defaultVal, const char* label, int flags, const char* group,
                      const char* offText, const char* onText) {
  mDisplayTexts = {offText ? offText : "", onText ? onText : ""};
  Init(kTypeBool, name, defaultVal ? 1.0 : 0.0, 0.0, 1.0, 1.0, label, flags | kFlagStepped, group);
}

double IParam::ToNormalized(double value) const {
  const double range = mMax - mMin;
  // A range of zero width would divide by zero, so each of its values maps to 0.
  if (!(range > 0.0) || std::isnan(value)) return 0.0;
  return std::clamp((value - mMin) / range, 0.0, 1.0);
}

double IParam::FromNormalized(double normalized) const {
  if (std::isnan(normalized)) normalized = 0.0;
  normalized = std::clamp(normalized, 0.0, 1.0);
  // For a stepped range of 0..3, 0.5 gives 1.5, which rounds to 2.
  return Constrain(mMin + normalized * (mMax - mMin));
}

double IParam::Constrain(double value) const {
  if (std::isnan(value)) return mMin;
  if (GetStepped()) return RoundToStep(value);
  return std::clamp(value, mMin, mMax);
}

double IParam::RoundToStep(double value) const {
  if (std::isnan(value)) return mMin;
  // Steps are counted from zero, not from the minimum: with a step of 0.5, 3.3 becomes 6.6, then
  // 7, then 3.5. Rounding can overshoot a limit, so the clamp comes last; infinities skip the
  // rounding and land on a limit.
  if (mStep > 0.0 && std::isfinite(value)) value = RoundHalfAway(value / mStep) * mStep;
  return std::clamp(value, mMin, mMax);
}

bool SameTextIgnoringCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    // tolower is undefined for negative values, which a plain char above 127 may be, hence the
    // casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

int IParam::StepCount() const {
  const bool discrete =
      mType == kTypeBool || mType == kTypeInt || mType == kTypeEnum || GetStepped() || mStep >= 1.0;
  if (!discrete || mStep <= 0.0) return 0;
  // A stepped -70..24 range with a step of 0.5 has 94 / 0.5 = 188 steps.
  return static_cast<int>(std::lround(GetRange() / mStep));
}

std::string IParam::DisplayTextOf(double value) const {
  const char* text = GetDisplayText(value);
  if (text != nullptr && text[0] != 0) return text;
  int decimals = 0;
  // Counts the multiplications by ten until the step reaches one: 0.01 needs two decimals.
  // Comparing with 0.999 absorbs the error of repeated multiplication, and four decimals is the
  // limit.
  for (double step = mStep; step > 0.0 && step < 0.999 && decimals < 4; step *= 10.0) ++decimals;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, StepCount() > 0 ? RoundToStep(value) : value);
  std::string out = buf;
  if (!mLabel.empty()) {
    out += ' ';
    out += mLabel;
  }
  return out;
}

bool IParam::ValueOfText(const std::string& text, double& value) const {
  for (int i = 0; i < NDisplayTexts(); ++i) {
    const double real = mMin + i;
    if (SameTextIgnoringCase(text, GetDisplayText(real))) {
      value = real;
      return true;
    }
  }
  char* end = nullptr;
  const double real = std::strtod(text.c_str(), &end);
  // strtod stops at the first character that is no number, so "-6 dB" reads as -6. Text without a
  // leading number leaves value untouched.
  if (end == text.c_str() || std::isnan(real)) return false;
  value = Constrain(real);
  return true;
}

const char* IParam::GetDisplayText(double value) const {
  if (mDisplayTexts.empty() || std::isnan(value)) return "";
  const double r = RoundHalfAway(value);
  // The check precedes the cast because a negative double has no valid size_t.
  if (r < 0.0 || r >= static_cast<double>(mDisplayTexts.size())) return "";
  return mDisplayTexts[static_cast<size_t>(r)].c_str();
}

std::string IParam::GetJSON(int index) const {
  nlohmann::ordered_json j;
  j["id"] = index;
  j["name"] = mName;
  switch (mType) {
    case kTypeBool: j["type"] = "bool"; break;
    case kTypeInt: j["type"] = "int"; break;
    case kTypeEnum: j["type"] = "enum"; break;
    default: j["type"] = "float"; break;
  }
  j["min"] = mMin;
  j["max"] = mMax;
  j["default"] = mDefault;
  j["rate"] = "control";
  j["display_type"] = "linear";
  j["shape"] = "linear";
  j["unit"] = mLabel;
  j["group"] = mGroup;
  j["step"] = mStep;
  if (!mDisplayTexts.empty()) j["values"] = mDisplayTexts;
  // Invalid UTF-8 in a name or label is replaced; the default handler would throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace qrvn::kit
