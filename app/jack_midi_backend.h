#pragma once
// MIDI ports on the program's one JACK client (JackClient), for the hardware
// link's pair and for the program's own devices. Opening "port index i" here
// means: this client's port is made and connected to the i-th port of another
// client, as RtMidi's JACK ports do, but no client of its own is made.
//
// The link's pair is "link in" and "link out"; the program's devices use the
// names they are opened with ("in", "out"). All merged inputs share the one
// input port: each ticked source is one more connection to it.
#include <map>
#include <memory>
#include <string>

#include "app/app_midi_backend.h"
#include "app/jack_client.h"
#include "platform/midi_backend.h"

namespace qrvn::app {

class JackLinkPortBackend final : public platform::MidiBackend {
 public:
  static constexpr const char* kInPort = "link in";
  static constexpr const char* kOutPort = "link out";
  explicit JackLinkPortBackend(JackClient& client) : mClient(client) {}
  // Both throw when no JACK server answers.
  std::unique_ptr<platform::MidiInPort> CreateIn(const std::string& clientName, unsigned int queueSize) override;
  std::unique_ptr<platform::MidiOutPort> CreateOut(const std::string& clientName) override;

 private:
  JackClient& mClient;
};

class JackAppMidiBackend final : public AppMidiBackend {
 public:
  explicit JackAppMidiBackend(JackClient& client) : mClient(client) {}
  std::unique_ptr<CallbackMidiIn> CreateIn(const std::string& clientName, unsigned int queueSize) override;
  std::unique_ptr<platform::MidiOutPort> CreateOut(const std::string& clientName) override;

  // The shared input port of that name, made by its first user with that
  // user's callback and ignore flags, removed with its last; -1 on failure.
  int AcquireInput(const std::string& portName, JackClient::MidiSink sink);
  void ReleaseInput(const std::string& portName);
  JackClient& Client() { return mClient; }

 private:
  struct Shared {
    int id = -1;
    int users = 0;
  };
  JackClient& mClient;
  std::map<std::string, Shared> mInputs;
};

// Whether a message of this status byte is dropped under the ignore flags
// (timing: MIDI clock and time code quarter frames).
bool IgnoredMidiStatus(uint8_t status, bool sysEx, bool timing, bool activeSensing);

}  // namespace qrvn::app
