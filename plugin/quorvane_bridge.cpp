// The kit's page calls, forwarded to the page bridge (plugin/page/), and the
// senders to the page every part shares. UI thread only.
#include "editor/protocol/editor_sender.h"
#include "platform/logger.h"
#include "plugin/quorvane.h"

namespace qrvn {

void Quorvane::OnMessageFromWebView(const std::string& json) {
  QRVN_CHECK_UI();
  if (!PageBridge::IsDroppedPageMessage(json)) kit::PluginBase::OnMessageFromWebView(json);
}

void Quorvane::SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* pData) {
  QRVN_CHECK_UI();
  SendArbitraryMsgUnlimited(*this, msgTag, dataSize, pData);
}

void Quorvane::SendJsonMessage(int32_t tag, const nlohmann::json& value) {
  QRVN_CHECK_UI();
  qrvn::SendJsonMessage(*this, tag, value);
}

void Quorvane::SendPresetActionResult(const ActionReply& reply) {
  QRVN_CHECK_UI();
  qrvn::SendPresetActionResult(*this, reply, [](const std::string& line) { Logger::Instance().Log("%s", line.c_str()); });
}

}  // namespace qrvn
