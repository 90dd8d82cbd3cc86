// The component's and the controller's state calls (vst3_state.h holds the
// stream's layout).
#include "formats/vst3/vst3_component.h"

#include <vector>

#include "formats/vst3/vst3_state.h"
#include "kit/byte_chunk.h"
#include "plugin/quorvane.h"

namespace qrvn::vst3 {

tresult Vst3Component::SetComponentStateFromHost(IBStream* state) {
  QRVN_CHECK_UI();
  std::vector<uint8_t> bytes;
  if (!ReadWholeStream(state, bytes)) return kInvalidArgument;
  ComponentStateParts parts;
  if (!SplitComponentState(bytes.data(), static_cast<int64_t>(bytes.size()), parts)) return kInvalidArgument;
  kit::IByteChunk chunk;
  chunk.Assign(bytes.data(), parts.chunkSize);
  std::lock_guard<kit::UiMutex> lock(mUiMutex);
  const bool restored = mPlugin->HostRestoreState(chunk) == parts.chunkSize;
  // The restore leaves the timer work (link ports, the page, the host's edits).
  RequestTick();
  // A restore while sound plays keeps its fade; into a silent or stopped
  // instance (an offline render loading its preset) it takes effect at once.
  SettleFadeWhenSilent();
  MarkAllValuesKnownLocked();
  // A stream the reader refuses is not a state (it changed nothing).
  if (!restored) return kResultFalse;
  // The program-change parameter shows the program the restored voice was
  // selected by, so list and sound agree.
  const int32 program = mPlugin->SelectedProgramChange();
  mProgramValue.store(program < 0 ? 0.0 : program / static_cast<double>(kProgramCount - 1));
  mBypass.store(parts.bypass);
  return kResultOk;
}

tresult Vst3Component::GetComponentStateForHost(IBStream* state) {
  QRVN_CHECK_UI();
  if (state == nullptr) return kInvalidArgument;
  kit::IByteChunk chunk;
  {
    std::lock_guard<kit::UiMutex> lock(mUiMutex);
    if (!mPlugin->HostSaveState(chunk)) return kInternalError;
  }
  const uint32_t flag = mBypass.load() ? 1u : 0u;
  if (chunk.Put(&flag) == 0) return kOutOfMemory;
  return WriteWholeStream(state, chunk.GetData(), chunk.Size()) ? kResultOk : kInternalError;
}

tresult Vst3Component::setComponentState(IBStream* state) {
  QRVN_CHECK_UI();
  // Controller and component share one instance: its values are already the
  // restored ones. The stream is still checked, so junk is refused here too.
  std::vector<uint8_t> bytes;
  if (!ReadWholeStream(state, bytes)) return kInvalidArgument;
  ComponentStateParts parts;
  return SplitComponentState(bytes.data(), static_cast<int64_t>(bytes.size()), parts) ? kResultOk
                                                                                      : kInvalidArgument;
}

tresult Vst3Component::SetControllerStateFromHost(IBStream* state) {
  QRVN_CHECK_UI();
  (void)state;
  return kResultOk;
}

tresult Vst3Component::GetControllerStateForHost(IBStream* state) {
  QRVN_CHECK_UI();
  (void)state;
  return kResultOk;
}

}  // namespace qrvn::vst3
