#pragma once
// The reply object every page-initiated action answers with.
#include <string_view>

#include <nlohmann/json.hpp>

namespace qrvn {

// {"operation", "status", "message" (only when not empty), further keys}.
using ActionReply = nlohmann::json;

ActionReply MakeActionReply(std::string_view operation, std::string_view status, std::string_view message);

// The shapes most operations answer with.
inline ActionReply MakeActionOk(std::string_view operation) { return MakeActionReply(operation, "ok", ""); }
inline ActionReply MakeActionError(std::string_view operation, std::string_view message) {
  return MakeActionReply(operation, "error", message);
}
// A dismissed dialog: no message.
inline ActionReply MakeActionCancelled(std::string_view operation) {
  return MakeActionReply(operation, "cancelled", "");
}
// The error of an operation on one preset: also names its kind and path as
// the request carried them.
ActionReply MakePresetActionError(std::string_view operation, bool isPerformance, std::string_view path,
                                  std::string_view message);

}  // namespace qrvn
