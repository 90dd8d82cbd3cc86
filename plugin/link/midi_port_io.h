#pragma once
// MidiPortIo: the hardware link's pair of MIDI ports, one input and one
// output, each opened by the name the system lists it under, so a saved choice
// survives restarts and re-plugging. Never throws: every library failure is
// caught, logged (once per opening for poll and send failures) and reported
// through the result. UI thread only.
//
// Incoming bytes are handed on as they arrive; nothing here reads them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/midi_backend.h"

namespace qrvn {

class MidiPortIo {
 public:
  // Creates the input (client "Quorvane", queue of 100 messages, timing and
  // active sensing ignored, SysEx kept), then the output, on the installed
  // MIDI back end. A side whose creation fails stays absent and every
  // operation on it does nothing.
  MidiPortIo();
  ~MidiPortIo();
  MidiPortIo(const MidiPortIo&) = delete;
  MidiPortIo& operator=(const MidiPortIo&) = delete;

  // true when the named port is open on return. An empty name closes the
  // direction; a failed switch to another port leaves the direction closed.
  bool OpenIn(const std::string& name);
  bool OpenOut(const std::string& name);
  // Close when open; always forget the name, here and process-wide.
  void CloseIn();
  void CloseOut();
  bool IsInOpen() const;
  bool IsOutOpen() const;
  // Every port name of the direction in the system's order; empty when the
  // side is absent or the library fails.
  std::vector<std::string> ListInputs();
  std::vector<std::string> ListOutputs();
  // Takes the next queued incoming message; true when a non-empty one was
  // taken. Never blocks.
  bool Poll(std::vector<uint8_t>& message);
  // Sends one complete message of any kind and length; true when it went out.
  bool Send(const uint8_t* bytes, int size);

  // The names of the open ports as the system reported them; empty when closed.
  const std::string& InName() const { return mInName; }
  const std::string& OutName() const { return mOutName; }

  static constexpr const char* kClientName = "Quorvane";
  static constexpr unsigned int kInputQueueSize = 100;

 private:
  struct Side;
  Side InSide();
  Side OutSide();
  bool Open(const Side& side, const std::string& name);
  void Close(const Side& side);
  static bool IsOpen(const platform::MidiPort* port);
  static std::vector<std::string> List(platform::MidiPort* port);

  std::unique_ptr<platform::MidiInPort> mInput;
  std::unique_ptr<platform::MidiOutPort> mOutput;
  std::string mInName;
  std::string mOutName;
  bool mOutErrorLogged = false;
  bool mInErrorLogged = false;
};

// The names of the link ports open in this process (the last instance that
// opened or closed a direction wins); empty when closed. Safe from any thread:
// the standalone host's preferences dialog reads them to tell a port held by
// the link from one held by another application.
std::string LinkInPortName();
std::string LinkOutPortName();

// Index of the port named name: an exact match first, else the only port
// sharing its base name (see PortBaseName); -1 when none, several, or the
// library fails.
int32_t FindMidiPort(platform::MidiPort& port, const std::string& name, std::string* found = nullptr);

// name without the numbers a system appends to tell equal devices apart: a
// trailing " <digits>" ("TX81Z 2" -> "TX81Z") or the ALSA sequencer's trailing
// " <client>:<port>" ("TX81Z:TX81Z MIDI 1 20:0" -> "TX81Z:TX81Z MIDI 1");
// otherwise name unchanged.
std::string PortBaseName(const std::string& name);

// Releases an owned input (nothing when none).
void DeleteMidiIn(std::unique_ptr<platform::MidiInPort>& input);

}  // namespace qrvn
