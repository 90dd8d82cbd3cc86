// ResizeEditor until the editor-window code provides the resize itself: a
// short payload is refused as the window code will refuse it; a well-formed
// request is accepted and changes nothing yet.
#include "editor/page_messages.h"
#include "plugin/logger.h"
#include "plugin/quorvane.h"

namespace qrvn {

bool Quorvane::OnResizeEditorMessage(const void* data, int size) {
  int32_t width = 0;
  int32_t height = 0;
  if (!DecodeResizeEditor(size, data, width, height)) {
    Logger::Instance().Log("OnMessage[ResizeEditor]: bad payload (size=%d)", size);
    return false;
  }
  return true;
}

}  // namespace qrvn
