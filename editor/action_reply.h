#pragma once
// The reply object every page-initiated action answers with.
#include <string_view>

#include <nlohmann/json.hpp>

namespace qrvn {

// {"operation", "status", "message" (only when not empty), further keys}.
using ActionReply = nlohmann::json;

ActionReply MakeActionReply(std::string_view operation, std::string_view status, std::string_view message);

}  // namespace qrvn
