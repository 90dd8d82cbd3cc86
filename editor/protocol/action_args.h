#pragma once
// Tolerant readers of a preset action request's arguments. None throws; a
// request that is not an object counts as one without the key, and a member
// of the wrong JSON type counts as missing.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qrvn {

// The member when it is an integer JSON number that fits in 32 bits; else the
// default. Floating-point numbers count as absent.
int32_t ActionArgInt(const nlohmann::json& request, std::string_view key, int32_t defaultValue);
// The member when it is a JSON boolean, else the default.
bool ActionArgBool(const nlohmann::json& request, std::string_view key, bool defaultValue);
// True when the member is an integer JSON number with 0 <= value <= max.
bool ActionArgIntInRange(const nlohmann::json& request, std::string_view key, int32_t max);
// A number member (integer or floating point) that is finite and inside
// lo..hi, checked before any conversion; false (out untouched) otherwise.
bool ActionArgNumberInRange(const nlohmann::json& request, std::string_view key, double lo, double hi, double& out);

}  // namespace qrvn
