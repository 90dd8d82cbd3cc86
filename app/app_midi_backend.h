#pragma once
// The standalone program's own MIDI devices: inputs that call back on the
// driver's thread (merged into the plug-in) and one output. RtMidi on a
// chosen API serves the program; tests use an in-process fake.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/midi_backend.h"

namespace qrvn::app {

// An input whose messages arrive through a callback on the driver's thread.
class CallbackMidiIn : public platform::MidiInPort {
 public:
  // When a message was sent: its frame in the audio cycle, for inputs that
  // deliver on the audio thread; from the others, the moment
  // (platform::NowNs) its driver's time stamps put it at, -1 when they have
  // none (it came now).
  struct Time {
    uint32_t frame = 0;
    int64_t ns = -1;
  };
  using Callback = std::function<void(const unsigned char* bytes, size_t size, Time time)>;
  virtual void SetCallback(Callback callback) = 0;
  virtual void CancelCallback() = 0;
  // True when the callback runs on the audio thread (the program's JACK
  // client), where it must not lock or allocate.
  virtual bool DeliversOnAudioThread() const { return false; }
  // Messages never wait in a queue here.
  void GetMessage(std::vector<unsigned char>& message) override { message.clear(); }
};

class AppMidiBackend {
 public:
  virtual ~AppMidiBackend() = default;
  // Both may throw, as the library does (no sequencer, no server).
  virtual std::unique_ptr<CallbackMidiIn> CreateIn(const std::string& clientName, unsigned int queueSize) = 0;
  virtual std::unique_ptr<platform::MidiOutPort> CreateOut(const std::string& clientName) = 0;
};

// Which MIDI system RtMidi uses: "alsa", "jack", or empty / anything else
// for the default, the one the hardware link's ports use (JACK where the ALSA
// sequencer is missing). The QUORVANE_MIDI_API environment variable names it.
enum class MidiApiChoice { kDefault, kAlsa, kJack };
MidiApiChoice ParseMidiApi(std::string_view name);

std::unique_ptr<AppMidiBackend> MakeRtMidiAppBackend(MidiApiChoice api);
// Whether the choice means JACK MIDI on this machine; the program then makes
// its MIDI ports on its own JACK client (JackAppMidiBackend), not through RtMidi.
bool MidiApiIsJack(MidiApiChoice api);

// The hardware link's ports as the program makes them on the ALSA
// sequencer: RtMidi with client names of their own ("Quorvane Link In",
// "Quorvane Link Out"). On JACK they are ports of the program's one client
// (JackLinkPortBackend).
class LinkPortBackend : public platform::MidiBackend {
 public:
  static constexpr const char* kInClient = "Quorvane Link In";
  static constexpr const char* kOutClient = "Quorvane Link Out";
  explicit LinkPortBackend(platform::MidiBackend& inner) : mInner(inner) {}
  std::unique_ptr<platform::MidiInPort> CreateIn(const std::string&, unsigned int queueSize) override {
    return mInner.CreateIn(kInClient, queueSize);
  }
  std::unique_ptr<platform::MidiOutPort> CreateOut(const std::string&) override { return mInner.CreateOut(kOutClient); }

 private:
  platform::MidiBackend& mInner;
};

// The hardware link's ports when the program opens no devices (--no-io,
// --screenshot): none, so that no MIDI system, JACK among them, is asked.
// The link goes on without ports, as it does where a system has none.
class NoLinkPortBackend : public platform::MidiBackend {
 public:
  std::unique_ptr<platform::MidiInPort> CreateIn(const std::string&, unsigned int) override {
    throw std::runtime_error("no MIDI devices are opened (--no-io)");
  }
  std::unique_ptr<platform::MidiOutPort> CreateOut(const std::string&) override {
    throw std::runtime_error("no MIDI devices are opened (--no-io)");
  }
};

}  // namespace qrvn::app
