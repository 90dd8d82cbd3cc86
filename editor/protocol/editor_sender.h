#pragma once
// The senders the plug-in uses to talk to the page beyond parameter and
// control values. They go through the plug-in's SendArbitraryMsgFromDelegate,
// so an override there (the unlimited SAMFD sender) carries every message.
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "editor/protocol/action_reply.h"
#include "kit/plugin_base.h"

namespace qrvn {

// Receives one finished log line (without line feed).
using EditorLogSink = std::function<void(const std::string& line)>;

// The tagged-message sender without a length limit: one "SAMFD" call.
void SendArbitraryMsgUnlimited(kit::PluginBase& plugin, int32_t tag, int32_t size, const void* bytes);

// Compact JSON (invalid UTF-8 replaced by U+FFFD) sent with the tag.
void SendJsonMessage(kit::PluginBase& plugin, int32_t tag, const nlohmann::json& value);

// "PresetAction: <operation> -> <status>[: <message>]" with "?" for a
// missing operation or status.
std::string PresetActionLogLine(const ActionReply& reply);
// Logs the line, then sends the reply as PresetActionResult (203).
void SendPresetActionResult(kit::PluginBase& plugin, const ActionReply& reply, const EditorLogSink& log);

// The same senders bound to one plug-in and log sink.
class EditorSender {
 public:
  EditorSender(kit::PluginBase& plugin, EditorLogSink log) : mPlugin(plugin), mLog(std::move(log)) {}
  void SendJsonMessage(int32_t tag, const nlohmann::json& value) { qrvn::SendJsonMessage(mPlugin, tag, value); }
  void SendPresetActionResult(const ActionReply& reply) { qrvn::SendPresetActionResult(mPlugin, reply, mLog); }

 private:
  kit::PluginBase& mPlugin;
  EditorLogSink mLog;
};

}  // namespace qrvn
