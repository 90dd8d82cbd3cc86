#pragma once
// QuorvaneMidiHost: what MIDI control (plugin/midi/) asks of the instance:
// its parameters, a move made on the audio thread, the solo part and the
// page. It answers from the plug-in's state, as one of the plug-in's own
// files, and holds nothing of its own.
#include "plugin/midi/midi_control.h"

namespace qrvn {

class Quorvane;

class QuorvaneMidiHost final : public MidiControlHost {
 public:
  explicit QuorvaneMidiHost(Quorvane& plugin) : mPlugin(plugin) {}
  QuorvaneMidiHost(const QuorvaneMidiHost&) = delete;
  QuorvaneMidiHost& operator=(const QuorvaneMidiHost&) = delete;

  kit::IParam* ControlParam(int32_t index) override;
  const kit::IParam* ControlParam(int32_t index) const override;
  void ControlParamMoved(int32_t index, double normalized) override;
  int32_t ControlSoloPart() const override;
  void ControlSetParamFromUI(int32_t index, double normalized) override;
  void ControlSendToPage(int32_t tag, const nlohmann::json& value) override;

 private:
  Quorvane& mPlugin;
};

}  // namespace qrvn
