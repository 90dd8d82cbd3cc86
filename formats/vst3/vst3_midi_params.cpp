/*
 * Turns host parameter values and legacy MIDI events into short MIDI messages, and names the
 * parameters. An ID is first split into channel and controller; the controller then picks the
 * status byte and the value's scale. Legacy events carry their data bytes ready-made, so they skip
 * both the split and the scaling. No state is kept between calls.
 */
#include "formats/vst3/vst3_midi_params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qrvn::vst3 {

// NaN is tested first because std::clamp would pass it through, and the rounding done by callers
// has no defined result for it.
double Clamp01(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

bool IsMidiParam(ParamID id, int32& channel, int32& controller) {
  if (id < kMidiParamIdBase) return false;
  // Each channel owns a block of 256 IDs: base + 519 gives channel 2, controller 7.
  const ParamID rel = id - kMidiParamIdBase;
  channel = static_cast<int32>(rel / 256);
  controller = static_cast<int32>(rel % 256);
  // Rejects the unused tail of each block (131..255) and blocks past the last channel; both
  // outputs are already overwritten by then.
  return channel < kMidiChannels && controller < kMidiControllersPerChannel;
}

bool IsMidiParamOrProgram(ParamID id, int32& channel, int32& controller) {
  if (id != kProgramParamId) return IsMidiParam(id, channel, controller);
  channel = 0;
  controller = kCtrlProgramChange;
  return true;
}

int32 MidiParamSteps(int32 controller) { return controller == kPitchBend ? 16383 : 127; }

std::string MidiParamName(int32 channel, int32 controller) {
  char name[64];
  if (controller < 128) {
    std::snprintf(name, sizeof name, "MIDI CC %d [%d]", controller, channel + 1);
  } else {
    std::snprintf(name, sizeof name, "%s [%d]",
                  controller == kAfterTouch ? "MIDI Channel Pressure"
                  : controller == kPitchBend ? "MIDI Pitch Bend"
                                             : "MIDI Program Change",
                  channel + 1);
  }
  return name;
}

bool MidiFromMappedParam(ParamID id, double normalized, int offset, kit::IMidiMsg& out) {
  int32 channel = 0;
  int32 controller = 0;
  if (!IsMidiParamOrProgram(id, channel, controller)) return false;
  const double v = Clamp01(normalized);
  const auto ch = static_cast<uint8_t>(channel);
  if (controller < 128) {
    out = kit::IMidiMsg(offset, static_cast<uint8_t>(0xB0 | ch), static_cast<uint8_t>(controller),
                        static_cast<uint8_t>(std::lround(v * 127.0)));
  } else if (controller == kAfterTouch) {
    out = kit::IMidiMsg(offset, static_cast<uint8_t>(0xD0 | ch), static_cast<uint8_t>(std::lround(v * 127.0)), 0);
  } else if (controller == kPitchBend) {
    // Rounding half away from zero puts 0.5 (8191.5) at 8192, the exact bend centre: low byte 0,
    // high byte 64.
    const long bend = std::lround(v * 16383.0);
    out = kit::IMidiMsg(offset, static_cast<uint8_t>(0xE0 | ch), static_cast<uint8_t>(bend & 0x7F),
                        static_cast<uint8_t>(bend >> 7));
  } else {
    out = kit::IMidiMsg(offset, static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(std::lround(v * 127.0)), 0);
  }
  return true;
}

bool MidiFromLegacyEvent(const LegacyMIDICCOutEvent& e, int offset, kit::IMidiMsg& out) {
  // A negative value would become a byte with its top bit set (-1 gives 255), which is not a MIDI
  // data byte.
  if (e.channel < 0 || e.channel >= kMidiChannels || e.value < 0 || e.value2 < 0) return false;
  const auto ch = static_cast<uint8_t>(e.channel);
  const auto v = static_cast<uint8_t>(e.value);
  const auto v2 = static_cast<uint8_t>(e.value2);
  if (e.controlNumber < 128) {
    out = kit::IMidiMsg(offset, static_cast<uint8_t>(0xB0 | ch), e.controlNumber, v);
  } else if (e.controlNumber == kAfterTouch) {
    out = kit::IMidiMsg(offset, static_cast<uint8_t>(0xD0 | ch), v, 0);
  } else if (e.controlNumber == kPitchBend) {
    out = kit::IMidiMsg(offset, static_cast<uint8_t>(0xE0 | ch), v, v2);
  } else if (e.controlNumber == kCtrlProgramChange) {
    out = kit::IMidiMsg(offset, static_cast<uint8_t>(0xC0 | ch), v, 0);
  } else if (e.controlNumber == kCtrlPolyPressure) {
    out = kit::IMidiMsg(offset, static_cast<uint8_t>(0xA0 | ch), v, v2);
  } else {
    return false;
  }
  return true;
}

// Rounds as the Program Change message above does, so both agree: 0.5 gives 63.5, hence program
// 64.
int32 ProgramOf(double normalized) {
  return static_cast<int32>(std::lround(Clamp01(normalized) * (kProgramCount - 1)));
}

}  // namespace qrvn::vst3
