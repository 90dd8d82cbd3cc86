// The restore point the preset browser audits against, and the part solo.
#include "editor/protocol/action_args.h"
#include "plugin/performance/performance_handoff.h"
#include "plugin/presets/preset_actions.h"

namespace qrvn {

// Handles the restore point and the part solo by operation name, passing the work to the host and
// its patch. True means the name was recognised, even if the request was refused; false means it
// is none of these four. Capture and discard send no reply from here, while restore and solo
// answer with a result or an error.
bool PresetActions::HandleSnapshotActions(const std::string& operation, const nlohmann::json& request) {
  if (operation == "captureSnapshot") {
    mHost.Patch().CaptureSnapshot();
    return true;
  }
  if (operation == "discardSnapshot") {
    mHost.Patch().DiscardSnapshot();
    return true;
  }
  if (operation == "restoreSnapshot") {
    AppliedValues values = nlohmann::json::object();
    bool isPerformance = false;
    // An empty string means success; only then are the two out-parameters put in the reply.
    const std::string refusal = mHost.Patch().RestoreSnapshot(values, isPerformance);
    if (!refusal.empty()) {
      SendActionError(operation, refusal);
      return true;
    }
    ActionReply reply = MakeActionOk(operation);
    reply["presetKind"] = isPerformance ? "performance" : "voice";
    reply["values"] = std::move(values);
    mHost.SendPresetActionResult(reply);
    return true;
  }
  if (operation == "setPerformanceSolo") {
    // -1 ends the solo; anything but an integer -1..7 is refused.
    const int32_t part = ActionArgInt(request, "part", -2);
    // The fallback -2 fails this check, so a missing part is an error; a fallback of -1 would end
    // the solo instead.
    if (part < -1 || part > 7) {
      SendActionError(operation, "Invalid part");
      return true;
    }
    mHost.SetSoloPart(part);
    SendActionOk(operation);
    SendPresetLibrarySnapshot();
    return true;
  }
  return false;
}

}  // namespace qrvn
