// The restore point the preset browser audits against, and the part solo.
#include "editor/action_args.h"
#include "plugin/quorvane.h"

namespace qrvn {

// Dispatches four preset-page operations by exact name and returns true for each one it
// recognises, even when the answer is an error, so false means only that the name matched none of
// them.
bool Quorvane::HandleSnapshotActions(const std::string& operation, const nlohmann::json& request) {
  if (operation == "captureSnapshot") {
    CaptureSnapshot();
    return true;
  }
  if (operation == "discardSnapshot") {
    DiscardSnapshot();
    return true;
  }
  if (operation == "restoreSnapshot") {
    AppliedValues values = nlohmann::json::object();
    bool isPerformance = false;
    const std::string refusal = RestoreSnapshot(values, isPerformance);
    if (!refusal.empty()) {
      SendActionError(operation, refusal);
      return true;
    }
    ActionReply reply = MakeActionOk(operation);
    reply["presetKind"] = isPerformance ? "performance" : "voice";
    reply["values"] = std::move(values);
    SendPresetActionResult(reply);
    return true;
  }
  if (operation == "setPerformanceSolo") {
    // -1 ends the solo; anything but an integer -1..7 is refused.
    const int32_t part = ActionArgInt(request, "part", -2);
    // The fallback of -2 lies just below the accepted range, so a part that could not be read
    // fails this same test instead of being taken as the -1 that ends the solo.
    if (part < -1 || part > 7) {
      SendActionError(operation, "Invalid part");
      return true;
    }
    SetSoloPart(part);
    SendActionOk(operation);
    SendPresetLibrarySnapshot();
    return true;
  }
  return false;
}

}  // namespace qrvn
