#pragma once
// Tags of the messages between the editor page and the plug-in (the same
// numbers on both sides) and of the control values pushed on every tick.
#include <cstdint>

namespace qrvn {

enum EMsgTag : int32_t {
  kMsgTagParamSchema = -1,          // plug-in -> page: the kit's parameter schema
  kMsgTagResizeEditor = 100,        // page -> plug-in: int32 width, int32 height
  kMsgTagBankState = 200,           // page -> plug-in: bank-state text
  kMsgTagBankStateRestore = 201,    // plug-in -> page
  kMsgTagPresetAction = 202,        // page -> plug-in: JSON request
  kMsgTagPresetActionResult = 203,  // plug-in -> page: JSON reply
  kMsgTagPresetLibrary = 204,       // plug-in -> page: snapshot or status
  kMsgTagUIPrefs = 205,             // both directions
  kMsgTagOpenUrl = 206,             // page -> plug-in
  kMsgTagParamRealValue = 207,      // plug-in -> page: {int32 index, float64 value} records
  kMsgTagMidiPortList = 208,        // plug-in -> page
  kMsgTagMidiPortSelect = 209,      // page -> plug-in
  kMsgTagMidiPortRefresh = 210,     // page -> plug-in
  kMsgTagForwardKeyEvent = 212,     // page -> plug-in
  kMsgTagClipboardWrite = 215,      // page -> plug-in
  kMsgTagClipboardReadRequest = 216,  // page -> plug-in
  kMsgTagClipboardReadResult = 217,   // plug-in -> page
  kMsgTagMidiLearnRequest = 218,      // page -> plug-in
  kMsgTagMidiLearnState = 219,        // plug-in -> page
  kMsgTagMidiLearnActionResult = 220,  // plug-in -> page
  kMsgTagOpenManualPdf = 221,          // page -> plug-in
  kMsgTagRequestInit = 222,            // page -> plug-in
  kMsgTagHostKeyMode = 223,            // plug-in -> page
  kMsgTagKeyFocusRequest = 224,        // page -> plug-in
  kMsgTagScopeConfig = 225,            // page -> plug-in
  kMsgTagScopeFrame = 226,             // plug-in -> page: 4132-byte frame
};

// Control tags of the "SCVFD" values, in the order a tick sends them (each
// only when it changed since the page last got it).
enum ECtrlTag : int32_t {
  kCtrlTagOutMeterL = 0,
  kCtrlTagOutMeterR = 1,
  kCtrlTagPitchBend = 2,
  kCtrlTagModWheel = 3,
  kCtrlTagPerfVolume = 4,
  kCtrlTagHostTempo = 5,
};
inline constexpr int32_t kNumCtrlTags = 6;

}  // namespace qrvn
