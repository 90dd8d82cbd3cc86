/*
 * Selects the MIDI backend, an installed one or else RtMidi's, and probes for a JACK server by
 * briefly opening a client.
 */
#include "platform/midi_backend.h"

#include <dlfcn.h>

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

bool JackServerAnswers(const std::string& clientName) {
  // Only the libjack RtMidi brought in is asked; none is loaded here.
  void* jack = ::dlopen("libjack.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  // With no libjack loaded there is nothing to ask, and the answer is true.
  if (jack == nullptr) return true;
  using Open = void* (*)(const char*, int, int*, ...);
  using Close = int (*)(void*);
  const auto open = reinterpret_cast<Open>(::dlsym(jack, "jack_client_open"));
  const auto close = reinterpret_cast<Close>(::dlsym(jack, "jack_client_close"));
  // Stays true when either function is missing; only a refused open makes it false.
  bool answers = true;
  if (open != nullptr && close != nullptr) {
    constexpr int kNoStartServer = 0x01;
    int status = 0;
    // The option makes the open fail when no server runs, instead of starting one.
    void* client = open(clientName.c_str(), kNoStartServer, &status);
    answers = client != nullptr;
    if (client != nullptr) close(client);
  }
  ::dlclose(jack);
  return answers;
}

}  // namespace qrvn::platform
