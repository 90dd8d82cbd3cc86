/*
 * Looks arguments up by key in a JSON request: the public functions reach the value through
 * Member, directly or by way of IntegerMember, and test its type before converting it. Integers
 * stay int64 until their range is known.
 */
#include "editor/protocol/action_args.h"

#include <cmath>
#include <limits>

namespace qrvn {

namespace {
// The result points into request, so it is good only while request lives unchanged.
const nlohmann::json* Member(const nlohmann::json& request, std::string_view key) {
  if (!request.is_object()) return nullptr;
  const auto it = request.find(key);
  return it == request.end() ? nullptr : &*it;
}

// An integer member as int64 when its value fits; unsigned values beyond the
// signed range never fit a caller's range anyway.
bool IntegerMember(const nlohmann::json& request, std::string_view key, int64_t& out) {
  const nlohmann::json* m = Member(request, key);
  if (m == nullptr) return false;
  // Must come before is_number_integer(), which is also true for unsigned values:
  // 9223372036854775808 would otherwise become a negative int64.
  if (m->is_number_unsigned()) {
    const auto v = m->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(v);
    return true;
  }
  if (m->is_number_integer()) {
    out = m->get<int64_t>();
    return true;
  }
  return false;
}
}  // namespace

int32_t ActionArgInt(const nlohmann::json& request, std::string_view key, int32_t defaultValue) {
  int64_t v = 0;
  if (!IntegerMember(request, key, v)) return defaultValue;
  // Tested before narrowing, so 2147483648 gives the default instead of wrapping to a negative
  // number.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return defaultValue;
  return static_cast<int32_t>(v);
}

bool ActionArgBool(const nlohmann::json& request, std::string_view key, bool defaultValue) {
  const nlohmann::json* m = Member(request, key);
  return (m != nullptr && m->is_boolean()) ? m->get<bool>() : defaultValue;
}

bool ActionArgIntInRange(const nlohmann::json& request, std::string_view key, int32_t max) {
  int64_t v = 0;
  return IntegerMember(request, key, v) && v >= 0 && v <= max;
}

bool ActionArgNumberInRange(const nlohmann::json& request, std::string_view key, double lo, double hi, double& out) {
  const nlohmann::json* m = Member(request, key);
  if (m == nullptr || !m->is_number()) return false;
  const double v = m->get<double>();
  // NaN makes both comparisons false, so without isfinite it would pass as in range.
  if (!std::isfinite(v) || v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace qrvn
