#pragma once
// The seam between the hardware link's MIDI ports and the MIDI library. The
// deliverables run on RtMidi (ALSA or JACK, whichever the library picks by
// default); tests install an in-process fake bus instead, so no real device
// or sequencer is needed.
//
// Every call may throw, as the library does: callers that must never throw
// catch std::exception (its text is the library's error text) and anything
// else as an unknown failure.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qrvn::platform {

// One direction of one client: lists the system's ports of that direction
// and connects to at most one of them.
class MidiPort {
 public:
  virtual ~MidiPort() = default;
  virtual unsigned int PortCount() = 0;
  virtual std::string PortName(unsigned int index) = 0;
  // portName is the name this client's own end of the connection shows.
  virtual void OpenPort(unsigned int index, const std::string& portName) = 0;
  virtual void ClosePort() = 0;
  virtual bool IsPortOpen() const = 0;
};

class MidiInPort : public MidiPort {
 public:
  // Which incoming kinds are dropped before they reach the queue.
  virtual void IgnoreTypes(bool sysEx, bool timing, bool activeSensing) = 0;
  // Takes the oldest queued message into message; empties it when none.
  // Never blocks.
  virtual void GetMessage(std::vector<unsigned char>& message) = 0;
};

class MidiOutPort : public MidiPort {
 public:
  virtual void SendMessage(const unsigned char* bytes, std::size_t size) = 0;
};

// Makes the two directions of a client. Creation may throw (no sequencer,
// no permission), so a caller must be ready to go on without a side.
class MidiBackend {
 public:
  virtual ~MidiBackend() = default;
  // queueSize: how many incoming messages wait before new ones are dropped.
  virtual std::unique_ptr<MidiInPort> CreateIn(const std::string& clientName,
                                               unsigned int queueSize) = 0;
  virtual std::unique_ptr<MidiOutPort> CreateOut(const std::string& clientName) = 0;
};

// The RtMidi back end on the system's default MIDI API.
MidiBackend& RtMidiBackend();
// The RtMidi API (an RtMidi::Api value) ports are made with when nobody
// chose one: JACK where the ALSA sequencer is missing, else the library's
// own choice. The program's own MIDI devices use it too.
int DefaultRtMidiApi();
// An RtMidi output on a chosen API (an RtMidi::Api value), for a program
// that lets the user pick the MIDI system.
std::unique_ptr<MidiOutPort> CreateRtMidiOut(int rtMidiApi, const std::string& clientName);

// Whether a JACK server answers: a client of this name opened and closed at
// once through libjack, when RtMidi has loaded it (true when it cannot tell).
// RtMidi's JACK output, asked for its ports with no server, keeps a buffer of
// every attempt, so JACK ports are made only when a server answers.
bool JackServerAnswers(const std::string& clientName);

// The RtMidi library's version and the short names of its compiled APIs,
// in its order; empty when unknown.
std::string RtMidiVersion();
std::vector<std::string> RtMidiApiNames();

// The back end new ports are made with: the installed one, else RtMidi.
MidiBackend& CurrentMidiBackend();
// Installs a back end (not owned) for the whole process; nullptr restores
// RtMidi. For tests, before any port is made.
void SetMidiBackend(MidiBackend* backend);

// Installs a back end for the lifetime of a scope.
class ScopedMidiBackend {
 public:
  explicit ScopedMidiBackend(MidiBackend& backend) { SetMidiBackend(&backend); }
  ~ScopedMidiBackend() { SetMidiBackend(nullptr); }
  ScopedMidiBackend(const ScopedMidiBackend&) = delete;
  ScopedMidiBackend& operator=(const ScopedMidiBackend&) = delete;
};

}  // namespace qrvn::platform
