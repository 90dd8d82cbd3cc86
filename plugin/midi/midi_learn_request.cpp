/*
 * Turns one page request into calls on MidiLearnOps, chosen by its "op" text. Target numbers are
 * split by range into parameter, action or field, and the setters receive an index counted from
 * the start of that range. Requests that change the learn state or an assignment end by sending
 * the state back, while save, load and setDefault leave any answer to the ops object.
 */
#include "plugin/midi/midi_learn_request.h"

#include "editor/protocol/page_messages.h"
#include "library/file_helpers.h"
#include "plugin/quorvane_params.h"

namespace qrvn {

namespace {
constexpr int32_t kFirstActionTarget = 10000;
constexpr int32_t kFirstFieldTarget = 20000;
constexpr int32_t kLastParamTarget = kNumMappableParams - 1;

// Routes an assignment (or a clearing, cc -1) to the setter of the target's kind.
void SetTargetCc(int32_t target, int32_t cc, MidiLearnOps& ops) {
  // Target 10001 becomes action 1 and 20005 becomes field 5. A target outside the three ranges,
  // including the -1 of a missing "paramIdx", changes nothing.
  if (target == kFirstActionTarget || target == kFirstActionTarget + 1) {
    ops.SetActionCc(target - kFirstActionTarget, cc);
  } else if (target >= kFirstFieldTarget && target <= kFirstFieldTarget + 31) {
    ops.SetPerformanceFieldCc(target - kFirstFieldTarget, cc);
  } else if (target >= 0 && target <= kLastParamTarget) {
    ops.SetParamCc(target, cc);
  }
}
}  // namespace

int32_t LearnTargetOrNone(int32_t t) {
  const bool known = (t >= 0 && t <= kLastParamTarget) || t == kFirstActionTarget || t == kFirstActionTarget + 1 ||
                     (t >= kFirstFieldTarget && t <= kFirstFieldTarget + 31);
  return known ? t : -1;
}

void HandleMidiLearnRequest(const nlohmann::json& request, MidiLearnOps& ops) {
  const std::string op = JsonStringMember(request, "op", "");
  if (op == "setActive") {
    const bool active = JsonBoolMember(request, "active", false);
    ops.SetLearnActive(active);
    // Switching learn off also drops the selected target, so none is still selected when learn is
    // switched on again.
    if (!active) ops.SelectLearnTarget(-1);
    ops.SendMidiLearnState();
  } else if (op == "selectTarget") {
    ops.SelectLearnTarget(LearnTargetOrNone(JsonIntMember(request, "paramIdx", -1)));
    ops.SendMidiLearnState();
  } else if (op == "assign") {
    const int32_t target = JsonIntMember(request, "paramIdx", -1);
    const int32_t cc = JsonIntMember(request, "cc", -1);
    // A CC outside 0..119 assigns nothing, but the target is still deselected and the state still
    // sent.
    if (cc >= 0 && cc <= 119) SetTargetCc(target, cc, ops);
    ops.SelectLearnTarget(-1);
    ops.SendMidiLearnState();
  } else if (op == "clearTarget") {
    SetTargetCc(JsonIntMember(request, "paramIdx", -1), -1, ops);
    ops.SendMidiLearnState();
  } else if (op == "clearAll") {
    ops.ClearMidiMap();
    ops.SendMidiLearnState();
  } else if (op == "save") {
    ops.ExportMidiMap();
  } else if (op == "load") {
    ops.ImportMidiMap();
  } else if (op == "setDefault") {
    ops.SaveDefaultMidiMap();
  }
}

}  // namespace qrvn
