/*
 * Declares the constants, structs and pure virtual interfaces through which host and plug-in talk
 * about parameters, MIDI controllers and units. The Vst3Component object hands out
 * IEditController, IMidiMapping and IUnitInfo from its queryInterface, while the host supplies
 * IComponentHandler for calls in the other direction. Edits made inside the plug-in are queued and
 * then delivered to that handler. Field order and virtual method order are the binary contract, so
 * reordering or inserting one breaks hosts even though everything here still compiles.
 */
#pragma once
// The VST3 binary interface, part 3: the controller side. Parameter
// descriptions, the host's component handler, the edit controller and the
// MIDI controller mapping.
#include <cstddef>

#include "formats/vst3/abi/vst3_audio.h"

namespace qrvn::vst3 {

using UnitID = int32;
using ProgramListID = int32;
using CtrlNumber = int16;
using CString = const char8*;

// Parameters without a group stay here; the component numbers its named groups from 1, as list
// position plus 1.
inline constexpr UnitID kRootUnitId = 0;
inline constexpr UnitID kNoParentUnitId = -1;
inline constexpr ProgramListID kNoProgramListId = -1;

struct ParameterInfo {
  enum ParameterFlags : int32 {
    kNoFlags = 0,
    kCanAutomate = 1 << 0,
    kIsReadOnly = 1 << 1,
    kIsWrapAround = 1 << 2,
    kIsList = 1 << 3,
    kIsHidden = 1 << 4,
    kIsProgramChange = 1 << 15,
    kIsBypass = 1 << 16,
  };
  ParamID id;
  String128 title;
  String128 shortTitle;
  String128 units;
  // A list of 5 entries has stepCount 4, so entry 2 sits at the normalized value 2 / 4 = 0.5.
  int32 stepCount;  // 0 for continuous, else the number of steps (values - 1)
  ParamValue defaultNormalizedValue;
  UnitID unitId;
  int32 flags;
};
// 4 + 3 * 256 + 4 = 780 bytes would misplace nothing only if the order holds: id and three strings
// end at 772, stepCount at 776, the 8-byte default at 784, unitId and flags at 792.
static_assert(sizeof(ParameterInfo) == 792);
static_assert(offsetof(ParameterInfo, defaultNormalizedValue) == 776);

// Controller numbers a host asks IMidiMapping about: 0..127 are the MIDI
// controllers, then the channel messages that have no controller number.
enum ControllerNumbers : CtrlNumber {
  kCtrlModWheel = 1,
  kCtrlSustainOnOff = 64,
  kAfterTouch = 128,  // channel pressure
  // Rests at its centre, so the component starts this slot at 0.5 on each channel and the other
  // controllers at 0.
  kPitchBend = 129,
  // IMidiMapping is asked about the numbers below this one only.
  kCountCtrlNumber = 130,
  // The further channel messages of LegacyMIDICCOutEvent.
  kCtrlProgramChange = 130,
  // Arrives ranked with the notes, because it belongs to one key; channel-wide messages sort
  // before notes on the same sample.
  kCtrlPolyPressure = 131,
  kCtrlQuarterFrame = 132,
};

// Flags of IComponentHandler::restartComponent.
enum RestartFlags : int32 {
  kReloadComponent = 1 << 0,
  kIoChanged = 1 << 1,
  kParamValuesChanged = 1 << 2,
  kLatencyChanged = 1 << 3,
  // Sent when the type of an effect slot differs from the one last notified, once per delivery
  // however many slots changed.
  kParamTitlesChanged = 1 << 4,
  kMidiCCAssignmentChanged = 1 << 5,
};

class IComponentHandler : public FUnknown {
 public:
  // Opens a gesture that endEdit closes; performEdit calls for the same id belong between them.
  virtual tresult beginEdit(ParamID id) = 0;
  virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
  virtual tresult endEdit(ParamID id) = 0;
  virtual tresult restartComponent(int32 flags) = 0;
};
inline constexpr Uid kIComponentHandlerIid = Uid::Make(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);

class IPlugView;

class IEditController : public IPluginBase {
 public:
  virtual tresult setComponentState(IBStream* state) = 0;
  virtual tresult setState(IBStream* state) = 0;
  virtual tresult getState(IBStream* state) = 0;
  virtual int32 getParameterCount() = 0;
  // Takes a position from 0 to getParameterCount() - 1, whereas the methods below take a ParamID.
  virtual tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
  // As a parameter, String128 decays to a pointer: the caller must provide all 128 characters, and
  // sizeof gives no length.
  virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
  virtual tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) = 0;
  virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
  virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
  virtual ParamValue getParamNormalized(ParamID id) = 0;
  virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
  virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
  virtual IPlugView* createView(FIDString name) = 0;
};
inline constexpr Uid kIEditControllerIid = Uid::Make(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);

class IMidiMapping : public FUnknown {
 public:
  // The host then sends the controller as points of the returned id, which CollectParameterPoints
  // turns back into MIDI messages.
  virtual tresult getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                              ParamID& id) = 0;
};
inline constexpr Uid kIMidiMappingIid = Uid::Make(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);

// ---- Units: the groups a host shows parameters in ------------------------
struct UnitInfo {
  UnitID id;
  UnitID parentUnitId;
  String128 name;
  ProgramListID programListId;
};
// 4 + 4 + 256 + 4, with no padding.
static_assert(sizeof(UnitInfo) == 268);
static_assert(offsetof(UnitInfo, name) == 8);
static_assert(offsetof(UnitInfo, programListId) == 264);

struct ProgramListInfo {
  ProgramListID id;
  String128 name;
  int32 programCount;
};
static_assert(sizeof(ProgramListInfo) == 264);
static_assert(offsetof(ProgramListInfo, programCount) == 260);

class IUnitInfo : public FUnknown {
 public:
  virtual int32 getUnitCount() = 0;
  virtual tresult getUnitInfo(int32 unitIndex, UnitInfo& info) = 0;
  virtual int32 getProgramListCount() = 0;
  virtual tresult getProgramListInfo(int32 listIndex, ProgramListInfo& info) = 0;
  virtual tresult getProgramName(ProgramListID listId, int32 programIndex, String128 name) = 0;
  virtual tresult getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                                 String128 attributeValue) = 0;
  virtual tresult hasProgramPitchNames(ProgramListID listId, int32 programIndex) = 0;
  virtual tresult getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch, String128 name) = 0;
  virtual UnitID getSelectedUnit() = 0;
  virtual tresult selectUnit(UnitID unitId) = 0;
  virtual tresult getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel, UnitID& unitId) = 0;
  virtual tresult setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) = 0;
};
inline constexpr Uid kIUnitInfoIid = Uid::Make(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);

// The host side of the units: asked for through the component handler.
class IUnitHandler : public FUnknown {
 public:
  virtual tresult notifyUnitSelection(UnitID unitId) = 0;
  // programIndex -1: every program of the list.
  virtual tresult notifyProgramListChange(ProgramListID listId, int32 programIndex) = 0;
};
inline constexpr Uid kIUnitHandlerIid = Uid::Make(0x4B5147F8, 0x4654486B, 0x8DAB30BA, 0x163A3C56);

}  // namespace qrvn::vst3
