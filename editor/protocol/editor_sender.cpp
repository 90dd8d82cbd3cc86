/*
 * Turns replies and other JSON values into tagged messages for the page. A preset result is first
 * written to the log sink, then dumped as compact text and handed to the plug-in's delegate
 * sender; the unlimited sender instead runs a script in the page directly.
 */
#include "editor/protocol/editor_sender.h"

#include "editor/protocol/msg_tags.h"
#include "editor/protocol/page_messages.h"
#include "library/file_helpers.h"

namespace qrvn {

void SendArbitraryMsgUnlimited(kit::PluginBase& plugin, int32_t tag, int32_t size, const void* bytes) {
  plugin.EvaluateJavaScript(MakeArbitraryMsgScript(tag, size, bytes));
}

void SendJsonMessage(kit::PluginBase& plugin, int32_t tag, const nlohmann::json& value) {
  const std::string text = DumpJsonCompact(value);
  plugin.SendArbitraryMsgFromDelegate(tag, static_cast<int32_t>(text.size()), text.data());
}

std::string PresetActionLogLine(const ActionReply& reply) {
  const std::string message = JsonStringMember(reply, "message", "");
  const std::string status = JsonStringMember(reply, "status", "?");
  const std::string operation = JsonStringMember(reply, "operation", "?");
  std::string line = "PresetAction: " + operation + " -> " + status;
  if (!message.empty()) line += ": " + message;
  return line;
}

void SendPresetActionResult(kit::PluginBase& plugin, const ActionReply& reply, const EditorLogSink& log) {
  // Calling an empty std::function throws, so a missing sink is skipped.
  if (log) log(PresetActionLogLine(reply));
  SendJsonMessage(plugin, kMsgTagPresetActionResult, reply);
}

}  // namespace qrvn
