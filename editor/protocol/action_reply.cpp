/*
 * Builds the JSON objects that answer page actions; the preset error is the plain error reply with
 * two keys added.
 */
#include "editor/protocol/action_reply.h"

namespace qrvn {

ActionReply MakeActionReply(std::string_view operation, std::string_view status, std::string_view message) {
  ActionReply reply = nlohmann::json::object();
  reply["operation"] = std::string(operation);
  reply["status"] = std::string(status);
  // An empty message leaves the key out, so a reader needs a default for it, as
  // PresetActionLogLine has.
  if (!message.empty()) reply["message"] = std::string(message);
  return reply;
}

ActionReply MakePresetActionError(std::string_view operation, bool isPerformance, std::string_view path,
                                  std::string_view message) {
  ActionReply reply = MakeActionError(operation, message);
  reply["presetKind"] = isPerformance ? "performance" : "voice";
  reply["path"] = std::string(path);
  return reply;
}

}  // namespace qrvn
