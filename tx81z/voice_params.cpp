/*
 * Resets a voice by whole-record copy and reads single values behind a bounds check.
 */
#include "tx81z/voice_params.h"

namespace qrvn {

void InitVoiceParams(VoiceParams& out) { out = kInitVoiceParams; }

int32_t GetVoiceParam(const VoiceParams& voice, int32_t index) {
  if (index < 0 || index >= kVoiceParamCount) return 0;
  return voice[index];
}

}  // namespace qrvn
