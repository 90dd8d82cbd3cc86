#pragma once
// MIDI as parameters: VST3 hands a plug-in no MIDI controllers, pressure,
// pitch bend or program changes, only parameter changes (and, from hosts
// built on JUCE, legacy MIDI events). Each MIDI channel gets one hidden
// parameter per controller number of IMidiMapping (0..127 the controllers,
// 128 channel pressure, 129 pitch bend) and one for program change (130,
// listed since the first release; no controller number maps to it), and
// the host sends a track's Program Change through one more parameter. This
// file maps those parameters and events to the short MIDI messages they
// stand for, and names them. Pure functions, any thread.
#include <iterator>
#include <string>

#include "formats/vst3/abi/vst3_audio.h"
#include "formats/vst3/abi/vst3_controller.h"
#include "kit/midi.h"
#include "plugin/quorvane_params.h"

namespace qrvn::vst3 {

// Parameter IDs, fixed (plugin/quorvane_params.h): the plug-in's parameters
// and their controller-map entries, the bypass, the program-change parameter
// hosts such as Ardour send a track's Program Change through, and from
// kMidiParamIdBase on the MIDI parameters.
inline constexpr ParamID kBypassParamId = static_cast<ParamID>(kHostIdBypass);
inline constexpr ParamID kProgramParamId = static_cast<ParamID>(kHostIdProgram);
inline constexpr ParamID kMidiParamIdBase = 0x10000;
static_assert(kMidiParamIdBase >= static_cast<ParamID>(kHostIdEnd));

// The plug-in parameter (index 0..kNumParams-1) a host ID names, or -1.
inline int32 PluginParamOf(ParamID id) {
  return id < static_cast<ParamID>(kHostIdEnd) ? ParamOfHostId(static_cast<int32>(id)) : -1;
}
// The host ID of plug-in parameter index.
inline ParamID HostIdOf(int32 index) { return static_cast<ParamID>(HostIdOfParam(index)); }
inline constexpr int32 kMidiControllersPerChannel = 131;
inline constexpr int32 kMidiChannels = 16;
constexpr ParamID MidiParamId(int32 channel, int32 controller) {
  return kMidiParamIdBase + static_cast<ParamID>(channel * 256 + controller);
}
// Parameter list indexes (positions, which hosts do not store): the
// plug-in's, the bypass, the MIDI parameters, the program-change parameter.
inline constexpr int32 kBypassParamIndex = kNumParams;
inline constexpr int32 kFirstMidiParamIndex = kBypassParamIndex + 1;
inline constexpr int32 kFullMidiParamCount = kMidiChannels * kMidiControllersPerChannel;
// The controllers the instrument itself acts on, on every channel: all a
// host that passes on mapped controllers whether listed or not (Ardour) is
// given in the list. Every controller stays mapped.
inline constexpr int32 kActedControllers[] = {1, 2, 4, 5, 7, 10, 64, 65, 123, 124, 125, 126, 127, kAfterTouch, kPitchBend};
inline constexpr int32 kActedControllerCount = static_cast<int32>(std::size(kActedControllers));
inline constexpr int32 kShortMidiParamCount = kMidiChannels * kActedControllerCount;
// The program-change parameter is the list's last, right after the MIDI
// parameters; so where it sits depends on which list the host is given, the
// full one or the short one (Vst3Component::ProgramParamIndexNow).
// The program list the program-change parameter steps through: one program
// per Program Change number. It belongs to the root unit.
inline constexpr ProgramListID kProgramListId = 1;
inline constexpr int32 kProgramCount = 128;

// A host's normalised value inside 0..1 (NaN is 0).
double Clamp01(double v);

// The channel and controller of a MIDI parameter; false for any other ID.
bool IsMidiParam(ParamID id, int32& channel, int32& controller);
// The same, where the program-change parameter counts as a Program Change
// on the first channel (the host gives none).
bool IsMidiParamOrProgram(ParamID id, int32& channel, int32& controller);
// Steps of a MIDI parameter: 7-bit values, 14-bit pitch bend.
int32 MidiParamSteps(int32 controller);
// "MIDI CC 7 [1]", "MIDI Pitch Bend [16]", ...
std::string MidiParamName(int32 channel, int32 controller);

// The short MIDI message a mapped parameter's value stands for; false when
// the ID is not a MIDI parameter.
bool MidiFromMappedParam(ParamID id, double normalized, int offset, kit::IMidiMsg& out);

// The short MIDI message of a legacy MIDI event as hosts built on JUCE send
// Program Change (and other channel messages) in the input event list:
// controllers, channel pressure, pitch bend (value the low, value2 the high
// 7 bits), program change and poly pressure (value the key, value2 the
// pressure). False for a kind that is no channel message (quarter frame),
// an unknown kind, or a channel or value out of range.
bool MidiFromLegacyEvent(const LegacyMIDICCOutEvent& e, int offset, kit::IMidiMsg& out);

// The program a normalised value of the program-change parameter selects.
int32 ProgramOf(double normalized);

}  // namespace qrvn::vst3
