#pragma once
// The page's MIDI-learn requests (MidiLearnRequest messages): which target a
// request names and what the learn state is asked to do. The learn state
// itself belongs to the plug-in; it is reached through MidiLearnOps.
#include <cstdint>

#include <nlohmann/json.hpp>

namespace qrvn {

// What the learn state offers the page's requests.
class MidiLearnOps {
 public:
  virtual ~MidiLearnOps() = default;
  virtual void SetLearnActive(bool active) = 0;
  // -1 for no target.
  virtual void SelectLearnTarget(int32_t target) = 0;
  // cc -1 clears the assignment.
  virtual void SetParamCc(int32_t param, int32_t cc) = 0;          // the mappable parameters
  virtual void SetActionCc(int32_t action, int32_t cc) = 0;        // 0 previous, 1 next preset
  virtual void SetPerformanceFieldCc(int32_t field, int32_t cc) = 0;  // fields 0..31
  virtual void ClearMidiMap() = 0;
  virtual void ExportMidiMap() = 0;
  virtual void ImportMidiMap() = 0;
  virtual void SaveDefaultMidiMap() = 0;
  virtual void SendMidiLearnState() = 0;
};

// Learn targets as the page numbers them: the mappable parameters from 0,
// 10000/10001 preset actions, 20000..20031 Performance fields. Anything else
// is -1.
int32_t LearnTargetOrNone(int32_t paramIdx);

// Carries out one request object ({"op", ...}). Unknown ops do nothing.
void HandleMidiLearnRequest(const nlohmann::json& request, MidiLearnOps& ops);

}  // namespace qrvn
