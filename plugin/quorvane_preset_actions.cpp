// The page's preset operations: the frame every operation shares (parsing,
// the library root, the unknown operation). The operations join the chain
// below as they are built.
#include "library/file_helpers.h"
#include "library/library_root.h"
#include "plugin/logger.h"
#include "plugin/quorvane.h"

namespace qrvn {

void Quorvane::HandlePresetAction(std::string_view text) {
  // Adopting the audio thread's selection and the guard against operations
  // during a TX81Z read join here with the Performance state and the link.
  const nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    SendPresetActionResult(MakeActionReply("unknown", "error", "Failed to parse preset action JSON"));
    return;
  }
  const std::string operation = JsonStringMember(request, "operation", "");

  // Every later operation works inside these folders, so they exist from here on.
  const LibraryRoot library = GetLibraryRoot();
  (void)library;

  const std::string name = operation.empty() ? "unknown" : operation;
  Logger::Instance().Log("HandlePresetAction: unsupported operation '%s'", name.c_str());
  SendPresetActionResult(MakeActionReply(name, "error", "Unsupported preset action: " + name));
}

}  // namespace qrvn
