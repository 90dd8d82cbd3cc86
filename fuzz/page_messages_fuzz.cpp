// Feeds any bytes to a live instance as one message from the page: the first
// byte picks the tag (every tag the page sends, preset actions included) or
// the kit's own text message, the rest is the payload. A timer tick follows,
// as it would before the next message.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "editor/protocol/msg_tags.h"
#include "fuzz/fuzz_instance.h"

namespace {

constexpr int kPageTags[] = {
    qrvn::kMsgTagResizeEditor,    qrvn::kMsgTagBankState,          qrvn::kMsgTagPresetAction,
    qrvn::kMsgTagUIPrefs,         qrvn::kMsgTagOpenUrl,            qrvn::kMsgTagMidiPortSelect,
    qrvn::kMsgTagMidiPortRefresh, qrvn::kMsgTagForwardKeyEvent,    qrvn::kMsgTagClipboardWrite,
    qrvn::kMsgTagClipboardReadRequest, qrvn::kMsgTagMidiLearnRequest, qrvn::kMsgTagOpenManualPdf,
    qrvn::kMsgTagRequestInit,     qrvn::kMsgTagKeyFocusRequest,    qrvn::kMsgTagScopeConfig,
};
constexpr size_t kRoutes = std::size(kPageTags) + 1;  // the last: the kit's text message

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  static qrvn::fuzz::FuzzInstance& instance = qrvn::fuzz::FuzzInstance::Get();
  qrvn::Quorvane& plugin = instance.Begin();
  const size_t route = data[0] % kRoutes;
  const auto* payload = reinterpret_cast<const char*>(data + 1);
  const int length = static_cast<int>(size - 1);
  if (route < std::size(kPageTags)) {
    plugin.OnMessage(kPageTags[route], -1, length, length > 0 ? payload : nullptr);
  } else {
    plugin.OnMessageFromWebView(std::string(payload, static_cast<size_t>(length)));
  }
  plugin.OnIdle();
  instance.End();
  return 0;
}
