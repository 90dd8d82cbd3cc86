// The component's buses and processing set-up: one stereo output and one
// event bus each way, the sample rate and block size, activation.
#include "formats/vst3/vst3_component.h"

#include <cstring>

#include "formats/vst3/vst3_text.h"
#include "plugin/quorvane.h"

namespace qrvn::vst3 {

tresult Vst3Component::getControllerClassId(TUID classId) {
  // The component is its own controller: no separate class.
  (void)classId;
  return kNotImplemented;
}

tresult Vst3Component::setIoMode(IoMode mode) {
  QRVN_CHECK_UI();
  (void)mode;
  return kResultOk;
}

int32 Vst3Component::getBusCount(MediaType type, BusDirection dir) {
  if (type == kAudio && dir == kOutput) return 1;
  // One event bus each way: MIDI and SysEx in; thru, echoed program
  // changes and the SysEx the plug-in sends out.
  if (type == kEvent && (dir == kInput || dir == kOutput)) return 1;
  return 0;
}

tresult Vst3Component::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) {
  if (index != 0 || getBusCount(type, dir) == 0) return kInvalidArgument;
  std::memset(&bus, 0, sizeof bus);
  bus.mediaType = type;
  bus.direction = dir;
  bus.busType = kMain;
  bus.flags = BusInfo::kDefaultActive;
  if (type == kAudio) {
    bus.channelCount = 2;
    ToString128(bus.name, "Output");
  } else {
    bus.channelCount = kMidiChannels;
    ToString128(bus.name, dir == kInput ? "MIDI In" : "MIDI Out");
  }
  return kResultOk;
}

tresult Vst3Component::getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) {
  (void)inInfo;
  (void)outInfo;
  return kNotImplemented;
}

tresult Vst3Component::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) {
  QRVN_CHECK_UI();
  (void)state;
  return index == 0 && getBusCount(type, dir) > 0 ? kResultOk : kInvalidArgument;
}

tresult Vst3Component::setActive(TBool state) {
  QRVN_CHECK_UI();
  mProcessingRestarted.store(true);
  mSounding.store(false);
  std::lock_guard<kit::UiMutex> lock(mUiMutex);
  mPlugin->HostActivate(state != 0);
  // Turned off and on, the instance starts from silence: no fade left over.
  SettleFadeWhenSilent();
  RequestTick();
  return kResultOk;
}

void Vst3Component::SettleFadeWhenSilent() {
  QRVN_CHECK_UI();
  if (!mSounding.load()) mPlugin->Renderer().CancelFade();
}

tresult Vst3Component::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                          int32 numOuts) {
  QRVN_CHECK_UI();
  (void)inputs;
  if (numIns != 0 || numOuts != 1 || outputs == nullptr || outputs[0] != kStereo) return kResultFalse;
  return kResultTrue;
}

tresult Vst3Component::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) {
  if (dir != kOutput || index != 0) return kInvalidArgument;
  arr = kStereo;
  return kResultOk;
}

tresult Vst3Component::canProcessSampleSize(int32 symbolicSampleSize) {
  return symbolicSampleSize == kSample32 || symbolicSampleSize == kSample64 ? kResultTrue : kResultFalse;
}

uint32 Vst3Component::getLatencySamples() {
  const int latency = mPlugin->GetLatency();
  return latency > 0 ? static_cast<uint32>(latency) : 0u;
}

uint32 Vst3Component::getTailSamples() {
  const int tail = mPlugin->GetTailSamples();
  return tail > 0 ? static_cast<uint32>(tail) : kNoTail;
}

uint32 Vst3Component::getProcessContextRequirements() {
  // The tempo and musical position (the arpeggiator and the tempo-synced
  // effects), and the play state (a transport start re-anchors the clocks).
  return IProcessContextRequirements::kNeedTempo | IProcessContextRequirements::kNeedProjectTimeMusic |
         IProcessContextRequirements::kNeedTransportState;
}

tresult Vst3Component::setupProcessing(ProcessSetup& setup) {
  QRVN_CHECK_UI();
  if (!(setup.sampleRate >= 8000.0 && setup.sampleRate <= 384000.0)) return kInvalidArgument;
  if (setup.maxSamplesPerBlock <= 0 || setup.maxSamplesPerBlock > (1 << 20)) return kInvalidArgument;
  if (setup.symbolicSampleSize != kSample32 && setup.symbolicSampleSize != kSample64) return kInvalidArgument;
  std::lock_guard<kit::UiMutex> lock(mUiMutex);
  mSampleRate = setup.sampleRate;
  mMaxBlock = setup.maxSamplesPerBlock;
  mSampleSize = setup.symbolicSampleSize;
  mWorkL.assign(static_cast<size_t>(mMaxBlock), 0.0);
  mWorkR.assign(static_cast<size_t>(mMaxBlock), 0.0);
  mPlugin->HostReset(mSampleRate, mMaxBlock);
  mSounding.store(false);
  mBypassGain = mBypass.load() ? 0.0 : 1.0;
  return kResultOk;
}

tresult Vst3Component::setProcessing(TBool state) {
  (void)state;
  mSounding.store(false);
  mProcessingRestarted.store(true);
  return kResultOk;
}

}  // namespace qrvn::vst3
