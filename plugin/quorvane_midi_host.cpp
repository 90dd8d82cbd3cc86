// What MIDI control asks of the instance (quorvane_midi_host.h).
#include "plugin/quorvane_midi_host.h"

#include "editor/protocol/editor_sender.h"
#include "plugin/quorvane.h"

namespace qrvn {

kit::IParam* QuorvaneMidiHost::ControlParam(int32_t index) { return mPlugin.GetParam(index); }

// mPlugin is a reference, so a const method still reaches the plug-in as non-const; only the
// return type keeps the caller from changing the parameter.
const kit::IParam* QuorvaneMidiHost::ControlParam(int32_t index) const { return mPlugin.GetParam(index); }

int32_t QuorvaneMidiHost::ControlSoloPart() const { return mPlugin.mPerformance.SoloPart(); }

void QuorvaneMidiHost::ControlParamMoved(int32_t index, double normalized) {
  // OnParamChange reads the value from the parameter itself, not from normalized, so the caller
  // must have stored the new value there first.
  mPlugin.OnParamChange(index);
  mPlugin.ParamMovedOnAudioThread(index, normalized);
}

void QuorvaneMidiHost::ControlSetParamFromUI(int32_t index, double normalized) {
  mPlugin.SendParameterValueFromUI(index, normalized);
}

void QuorvaneMidiHost::ControlSendToPage(int32_t tag, const nlohmann::json& value) {
  qrvn::SendJsonMessage(mPlugin, tag, value);
}

}  // namespace qrvn
