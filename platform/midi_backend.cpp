#include "platform/midi_backend.h"

#include <atomic>

namespace qrvn::platform {

namespace {
std::atomic<MidiBackend*> gBackend{nullptr};
}  // namespace

MidiBackend& CurrentMidiBackend() {
  MidiBackend* installed = gBackend.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : RtMidiBackend();
}

void SetMidiBackend(MidiBackend* backend) { gBackend.store(backend, std::memory_order_release); }

}  // namespace qrvn::platform
