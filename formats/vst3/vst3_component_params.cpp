// The edit controller's parameters: the plug-in's own, the bypass, the
// program-change parameter and the MIDI parameters hosts map their
// controllers to (vst3_midi_params.h), with the units and the program list
// they belong to.
#include "formats/vst3/vst3_component.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/vst3/vst3_plug_view.h"
#include "formats/vst3/vst3_text.h"
#include "plugin/param_display.h"
#include "plugin/quorvane.h"
#include "plugin/quorvane_params.h"

namespace qrvn::vst3 {

int32 Vst3Component::getParameterCount() {
  return ProgramParamIndexNow() + 1;
}

tresult Vst3Component::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
  if (paramIndex < 0 || paramIndex >= getParameterCount()) return kInvalidArgument;
  std::memset(&info, 0, sizeof info);
  info.unitId = kRootUnitId;
  if (paramIndex < kNumParams) {
    const kit::IParam& p = *mPlugin->GetParam(paramIndex);
    info.id = HostIdOf(paramIndex);
    info.unitId = mParamUnit[static_cast<size_t>(paramIndex)];
    // An effect knob is named for its slot's effect type (kParamTitlesChanged
    // tells the host when a type changes); its ID stays the same.
    const std::string title = ParamDisplayName(*mPlugin, paramIndex);
    ToString128(info.title, title);
    ToString128(info.shortTitle, title);
    ToString128(info.units, p.GetLabel());
    info.stepCount = p.StepCount();
    info.defaultNormalizedValue = p.GetDefault(true);
    info.flags = p.GetCanAutomate() ? ParameterInfo::kCanAutomate : 0;
    if (p.Type() == kit::IParam::kTypeEnum) info.flags |= ParameterInfo::kIsList;
    return kResultOk;
  }
  if (paramIndex == kBypassParamIndex) {
    info.id = kBypassParamId;
    ToString128(info.title, "Bypass");
    ToString128(info.shortTitle, "Bypass");
    info.stepCount = 1;
    info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass | ParameterInfo::kIsList;
    return kResultOk;
  }
  if (paramIndex == ProgramParamIndexNow()) {
    // What Ardour sends a track's Program Change through (it offers no
    // other way): a list parameter flagged as the program change, stepping
    // through the root unit's program list.
    info.id = kProgramParamId;
    ToString128(info.title, "Program");
    ToString128(info.shortTitle, "Program");
    info.stepCount = kProgramCount - 1;
    info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsProgramChange | ParameterInfo::kIsList;
    return kResultOk;
  }
  const int32 rel = paramIndex - kFirstMidiParamIndex;
  const int32 perChannel = mShortMidiList.load() ? kActedControllerCount : kMidiControllersPerChannel;
  const int32 channel = rel / perChannel;
  const int32 controller =
      mShortMidiList.load() ? kActedControllers[rel % kActedControllerCount] : rel % kMidiControllersPerChannel;
  info.id = MidiParamId(channel, controller);
  const std::string name = MidiParamName(channel, controller);
  ToString128(info.title, name);
  ToString128(info.shortTitle, name);
  info.stepCount = MidiParamSteps(controller);
  info.defaultNormalizedValue = controller == kPitchBend ? 0.5 : 0.0;
  // Hidden, and not read-only: the host sets them (its MIDI controllers,
  // through getMidiControllerAssignment). A read-only flag makes hosts such
  // as Ardour build an output control for each of them, per instance.
  info.flags = ParameterInfo::kIsHidden;
  return kResultOk;
}

tresult Vst3Component::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) {
  if (string == nullptr) return kInvalidArgument;
  const double v = Clamp01(valueNormalized);
  if (const int32 param = PluginParamOf(id); param >= 0) {
    const kit::IParam& p = *mPlugin->GetParam(param);
    ToString128(string, ParamValueText(*mPlugin, param, p.FromNormalized(v)));
    return kResultOk;
  }
  if (id == kBypassParamId) {
    ToString128(string, v >= 0.5 ? "on" : "off");
    return kResultOk;
  }
  if (id == kProgramParamId) {
    ToString128(string, ProgramName(ProgramOf(v)));
    return kResultOk;
  }
  int32 channel = 0, controller = 0;
  if (!IsMidiParam(id, channel, controller)) return kInvalidArgument;
  ToString128(string, std::to_string(std::lround(v * MidiParamSteps(controller))));
  return kResultOk;
}

tresult Vst3Component::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) {
  if (string == nullptr) return kInvalidArgument;
  const std::string text = FromTChar(string);
  if (const int32 param = PluginParamOf(id); param >= 0) {
    const kit::IParam& p = *mPlugin->GetParam(param);
    double real = 0.0;
    if (!ParamValueOfText(*mPlugin, param, text, real)) return kResultFalse;
    valueNormalized = p.ToNormalized(real);
    return kResultOk;
  }
  if (id == kBypassParamId) {
    if (kit::SameTextIgnoringCase(text, "on")) valueNormalized = 1.0;
    else if (kit::SameTextIgnoringCase(text, "off")) valueNormalized = 0.0;
    else return kResultFalse;
    return kResultOk;
  }
  if (id == kProgramParamId) {
    for (int32 i = 0; i < kProgramCount; ++i) {
      if (kit::SameTextIgnoringCase(text, ProgramName(i).c_str())) {
        valueNormalized = static_cast<double>(i) / (kProgramCount - 1);
        return kResultOk;
      }
    }
    return kResultFalse;
  }
  int32 channel = 0, controller = 0;
  if (!IsMidiParam(id, channel, controller)) return kInvalidArgument;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || std::isnan(v)) return kResultFalse;
  valueNormalized = Clamp01(v / MidiParamSteps(controller));
  return kResultOk;
}

ParamValue Vst3Component::normalizedParamToPlain(ParamID id, ParamValue valueNormalized) {
  if (const int32 param = PluginParamOf(id); param >= 0) return mPlugin->GetParam(param)->FromNormalized(valueNormalized);
  int32 channel = 0, controller = 0;
  if (IsMidiParamOrProgram(id, channel, controller))
    return std::round(Clamp01(valueNormalized) * MidiParamSteps(controller));
  return Clamp01(valueNormalized);
}

ParamValue Vst3Component::plainParamToNormalized(ParamID id, ParamValue plainValue) {
  if (const int32 param = PluginParamOf(id); param >= 0) return mPlugin->GetParam(param)->ToNormalized(plainValue);
  int32 channel = 0, controller = 0;
  if (IsMidiParamOrProgram(id, channel, controller)) return Clamp01(plainValue / MidiParamSteps(controller));
  return Clamp01(plainValue);
}

ParamValue Vst3Component::getParamNormalized(ParamID id) {
  if (const int32 param = PluginParamOf(id); param >= 0) return mPlugin->GetParam(param)->GetNormalized();
  if (id == kBypassParamId) return mBypass.load() ? 1.0 : 0.0;
  if (id == kProgramParamId) return mProgramValue.load();
  int32 channel = 0, controller = 0;
  if (!IsMidiParam(id, channel, controller)) return 0.0;
  std::lock_guard<kit::UiMutex> lock(mUiMutex);
  return mMidiParamValues[static_cast<size_t>(channel * kMidiControllersPerChannel + controller)];
}

tresult Vst3Component::setParamNormalized(ParamID id, ParamValue value) {
  // The host's value for a parameter, from its UI thread (its own editor, a
  // session it builds or loads). Controller and processor share one
  // instance, so the value is the instance's at once; the host sends the
  // same change through process() too, at its sample.
  if (std::isnan(value)) return kInvalidArgument;
  if (id == kBypassParamId) {
    mBypass.store(value >= 0.5);
    return kResultOk;
  }
  // Ardour calls this from its audio thread for a track's Program Change:
  // no lock. The Program Change itself arrives through process().
  if (id == kProgramParamId) {
    mProgramValue.store(Clamp01(value));
    return kResultOk;
  }
  std::lock_guard<kit::UiMutex> lock(mUiMutex);
  if (const int32 index = PluginParamOf(id); index >= 0) {
    // The UI timer reports under this lock too, so it never takes the
    // host's own value for one of the plug-in's changes.
    mPlugin->HostSetParameterFromUI(index, value);
    const double kept = mPlugin->GetParam(index)->GetNormalized();
    mHostKnown[static_cast<size_t>(index)].store(kept);
    mProcessKnown[static_cast<size_t>(index)].store(kept);
    // A value may leave timer work (a link mirror, a type to make resident).
    RequestTick();
    return kResultOk;
  }
  int32 channel = 0, controller = 0;
  if (!IsMidiParam(id, channel, controller)) return kInvalidArgument;
  mMidiParamValues[static_cast<size_t>(channel * kMidiControllersPerChannel + controller)] = Clamp01(value);
  return kResultOk;
}

tresult Vst3Component::setComponentHandler(IComponentHandler* handler) {
  QRVN_CHECK_UI();
  std::lock_guard<kit::UiMutex> lock(mUiMutex);
  mHandler = handler;
  return kResultOk;
}

IPlugView* Vst3Component::createView(FIDString name) {
  QRVN_CHECK_UI();
  if (name == nullptr || std::strcmp(name, kEditorViewName) != 0) return nullptr;
  return new Vst3PlugView(*this);
}

int32 Vst3Component::getUnitCount() { return static_cast<int32>(mUnitNames.size()) + 1; }

tresult Vst3Component::getUnitInfo(int32 unitIndex, UnitInfo& info) {
  if (unitIndex < 0 || unitIndex >= getUnitCount()) return kInvalidArgument;
  std::memset(&info, 0, sizeof info);
  info.id = unitIndex;
  info.parentUnitId = unitIndex == 0 ? kNoParentUnitId : kRootUnitId;
  ToString128(info.name, unitIndex == 0 ? std::string("Root") : mUnitNames[static_cast<size_t>(unitIndex - 1)]);
  info.programListId = unitIndex == 0 ? kProgramListId : kNoProgramListId;
  return kResultOk;
}

tresult Vst3Component::getProgramListInfo(int32 listIndex, ProgramListInfo& info) {
  if (listIndex != 0) return kInvalidArgument;
  std::memset(&info, 0, sizeof info);
  info.id = kProgramListId;
  ToString128(info.name, "Programs");
  info.programCount = kProgramCount;
  return kResultOk;
}

tresult Vst3Component::getProgramName(ProgramListID listId, int32 programIndex, String128 name) {
  if (name == nullptr || listId != kProgramListId || programIndex < 0 || programIndex >= kProgramCount)
    return kInvalidArgument;
  ToString128(name, ProgramName(programIndex));
  return kResultOk;
}

std::string Vst3Component::ProgramName(int32 program) {
  std::lock_guard<kit::UiMutex> lock(mUiMutex);
  return mPlugin->ProgramName(program);
}

tresult Vst3Component::selectUnit(UnitID unitId) {
  if (unitId < 0 || unitId >= getUnitCount()) return kInvalidArgument;
  mSelectedUnit.store(unitId);
  return kResultOk;
}

tresult Vst3Component::getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                                   ParamID& id) {
  // The numbers a host may ask about end before kCountCtrlNumber; program
  // changes come as events or through the program-change parameter.
  if (busIndex != 0 || channel < 0 || channel >= kMidiChannels || midiControllerNumber < 0 ||
      midiControllerNumber >= kCountCtrlNumber)
    return kResultFalse;
  if (mShortMidiList.load(std::memory_order_relaxed) && !TakeMappingSlot(channel, midiControllerNumber))
    return kResultFalse;
  id = MidiParamId(channel, midiControllerNumber);
  return kResultTrue;
}

bool Vst3Component::TakeMappingSlot(int32 channel, int32 controller) {
  // Ardour asks on its processing thread for each controller message of the
  // block, before it calls process(): lock-free, no allocation.
  const int32 bit = channel * kMidiControllersPerChannel + controller;
  const uint64 mask = uint64{1} << (bit % 64);
  std::atomic<uint64>& word = mMappedBits[static_cast<size_t>(bit / 64)];
  if ((word.fetch_or(mask, std::memory_order_relaxed) & mask) != 0) return true;  // queued already
  if (mMappedInBlock.fetch_add(1, std::memory_order_relaxed) < mMappingRoom) return true;
  word.fetch_and(~mask, std::memory_order_relaxed);
  return false;
}

}  // namespace qrvn::vst3
