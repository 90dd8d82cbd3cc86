// Single field edits of the active Performance from the page's Performance
// editor: the request's shape is checked here, its meaning against the
// current Performance by the edit queue.
#include <mutex>
#include <string>

#include "editor/protocol/action_args.h"
#include "library/file_helpers.h"
#include "platform/logger.h"
#include "plugin/performance/performance_handoff.h"
#include "plugin/presets/preset_actions.h"
#include "tx81z/performance_edit.h"

namespace qrvn {

namespace {

// Turns the page's single-field edits into a PerformanceEdit and queues it. The operation selects
// a voice parameter of a part, a field of a part or a field common to the Performance; for the
// last two, the field's name is looked up as a kind that must belong to that group. ShapeOfField
// then supplies the bounds for the request's numbers, and only a request within them reaches the
// host. The host's answer decides whether the page hears ok, error or rejected.
struct EditFieldShape {
  int32_t kind = -1;
  int32_t indexMax = -1;  // -1: the field takes no "index"
  int32_t valueMax = 127;
};

// The page's bounds of each field; the kind's own, often narrower, limits are
// the edit queue's business.
EditFieldShape ShapeOfField(int32_t kind) {
  using K = PerformanceEditKind;
  // Starts from the defaults, no index and a value of 0 to 127, so each case sets only what
  // differs. For VoiceNumber, 159 passes and 160 is refused.
  EditFieldShape shape;
  shape.kind = kind;
  switch (static_cast<K>(kind)) {
    case K::VoiceNumber: shape.valueMax = 159; break;
    case K::Pan: shape.valueMax = 200; break;
    // Sizes are turned into the last valid index, hence the minus one here and below. The value
    // limit stays at 127.
    case K::EffectValue: shape.indexMax = kEffectDataSize - 1; break;
    case K::NameChar: shape.indexMax = kHardwareNameLength - 1; break;
    case K::MicroTuneOctave:
      shape.indexMax = kOctaveTuningEntryCount - 1;
      shape.valueMax = static_cast<int32_t>(kTuningValueMax);
      break;
    case K::MicroTuneFull:
      shape.indexMax = kFullTuningEntryCount - 1;
      shape.valueMax = static_cast<int32_t>(kTuningValueMax);
      break;
    case K::ProgramTable:
      shape.indexMax = kProgramTableSize - 1;
      shape.valueMax = kProgramNumberMax;
      break;
    default: break;
  }
  return shape;
}

// Relies on the order of the enum: whatever lies between Output and Mute counts as a part field.
// LfoOwn is outside that run and is named separately.
bool IsPartFieldKind(int32_t kind) {
  return (kind >= static_cast<int32_t>(PerformanceEditKind::Output) &&
          kind <= static_cast<int32_t>(PerformanceEditKind::Mute)) ||
         kind == static_cast<int32_t>(PerformanceEditKind::LfoOwn);
}

// The upper bound is excluded, because the count is one past the last kind.
bool IsCommonFieldKind(int32_t kind) { return kind >= kFirstCommonEditKind && kind < kPerformanceEditKindCount; }

}  // namespace

bool PresetActions::HandlePerformanceEditActions(const std::string& operation, const nlohmann::json& request) {
  const bool isParameter = operation == "editPerformanceParameter";
  const bool isPart = operation == "editPerformancePart";
  const bool isCommon = operation == "editPerformanceCommon";
  if (!isParameter && !isPart && !isCommon) return false;

  const std::string field = isParameter ? std::string() : JsonStringMember(request, "field", "");
  // A parameter edit names no field, so its kind is fixed here and the lookup is skipped.
  int32_t kind = static_cast<int32_t>(PerformanceEditKind::PartVoiceParam);
  if (!isParameter) {
    const int32_t named = PerformanceEditKindOfField(field);
    // The field must belong to the group of its operation: a common field sent as a part edit is
    // refused, and so is the reverse.
    const bool listed = isPart ? IsPartFieldKind(named) : IsCommonFieldKind(named);
    // An unlisted Part field stays kind 0, which Part does not take.
    if (!listed) {
      mHost.SendPresetActionResult(MakeActionReply(operation, "error", "Invalid Performance edit"));
      return true;
    }
    kind = named;
  }
  const EditFieldShape shape = ShapeOfField(kind);
  bool shapeOk = true;
  // Common fields belong to no part, so a "part" in such a request is ignored and the edit carries
  // -1.
  if (!isCommon) shapeOk = ActionArgIntInRange(request, "part", kPerformancePartCount - 1);
  if (isParameter) shapeOk = shapeOk && ActionArgIntInRange(request, "flatIndex", kVoiceParamCount - 1);
  if (shape.indexMax >= 0) shapeOk = shapeOk && ActionArgIntInRange(request, "index", shape.indexMax);
  shapeOk = shapeOk && ActionArgIntInRange(request, "value", shape.valueMax);
  if (!shapeOk) {
    mHost.SendPresetActionResult(MakeActionReply(operation, "error", "Invalid Performance edit"));
    return true;
  }

  PerformanceEdit edit;
  edit.kind = kind;
  edit.part = isCommon ? -1 : ActionArgInt(request, "part", -1);
  // The edit has one index with two possible sources: "flatIndex" for a voice parameter, "index"
  // for fields that have entries. Other fields get -1.
  edit.index = isParameter ? ActionArgInt(request, "flatIndex", -1)
                           : (shape.indexMax >= 0 ? ActionArgInt(request, "index", -1) : -1);
  edit.value = ActionArgInt(request, "value", 0);

  const int32_t result = mHost.QueuePagePerformanceEdit(edit, JsonStringMember(request, "generation", ""));

  // Read again only for the log, where -1 shows that the request had no usable number.
  const int32_t flatIndex = ActionArgInt(request, "flatIndex", -1);
  const int32_t index = ActionArgInt(request, "index", -1);
  if (result == kEditQueued) {
    Logger::Instance().Log("Performance: edit accepted %s field='%s' part=%d flatIndex=%d index=%d value=%d",
                           operation.c_str(), field.c_str(), edit.part, flatIndex, index, edit.value);
    mHost.MarkStatusDirty();
    // The edit is mirrored only once it is queued, so a refused edit leaves the mirrored state
    // alone.
    mHost.MirrorPerformanceEdit(edit);
    mHost.SendPresetActionResult(MakeActionReply(operation, "ok", ""));
  } else if (result == kEditQueueFull) {
    mHost.SendPresetActionResult(MakeActionReply(operation, "error", "Performance edit queue is full"));
  } else {
    Logger::Instance().Log("Performance: edit rejected %s field='%s' part=%d index=%d value=%d", operation.c_str(),
                           field.c_str(), edit.part, index, edit.value);
    mHost.SendPresetActionResult(MakeActionReply(operation, "rejected", "Stale or unsupported Performance edit"));
    // The status is marked after a rejection as well as after success, but not when the queue is
    // full.
    mHost.MarkStatusDirty();
  }
  return true;
}

}  // namespace qrvn
