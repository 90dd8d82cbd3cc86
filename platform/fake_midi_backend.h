#pragma once
// An in-process MIDI bus for tests: the ports "the system" lists are set by
// hand, messages sent to an output port are recorded, messages delivered on
// an input port reach every client connected to it, and any library call can
// be made to fail. It filters and queues incoming messages the way the real
// library does (ignored kinds dropped, a full queue drops the new message).
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/midi_backend.h"

namespace qrvn::platform {

// The library calls a test can make fail.
enum class FakeMidiOp {
  kCreateIn,
  kCreateOut,
  kInCount,
  kInName,
  kInOpen,
  kInClose,
  kInPoll,
  kOutCount,
  kOutName,
  kOutOpen,
  kOutClose,
  kOutSend,
};

enum class FakeMidiFault {
  kNone,
  kError,    // throws std::runtime_error with the given text
  kUnknown,  // throws something that is not a std::exception
  kEmpty,    // name queries only: returns an empty name
};

class FakeMidiBus final : public MidiBackend {
 public:
  FakeMidiBus();
  ~FakeMidiBus() override;
  FakeMidiBus(const FakeMidiBus&) = delete;
  FakeMidiBus& operator=(const FakeMidiBus&) = delete;

  // The ports the system lists, in its order: sources a client's input can
  // open and destinations its output can open.
  void SetInputPorts(std::vector<std::string> names);
  void SetOutputPorts(std::vector<std::string> names);
  // The next port opened, in either direction, finds these lists instead:
  // a device that came or went between a client's listing and its opening,
  // which the library resolves by the port's number at that moment.
  void ChangePortsOnNextOpen(std::vector<std::string> inputs, std::vector<std::string> outputs);

  // From the next call of op on, the first `skip` calls succeed and every
  // later one fails as told, until the fault is set to kNone.
  void SetFault(FakeMidiOp op, FakeMidiFault fault, std::string text = {}, int skip = 0);

  // A device sends a message on the input port named source: every input
  // connected to it queues the message unless it ignores its kind or its
  // queue is full.
  void Deliver(const std::string& source, std::vector<unsigned char> message);

  // Messages sent to the output port named destination, oldest first.
  std::vector<std::vector<unsigned char>> Sent(const std::string& destination) const;

  // What clients asked for, for checks of their settings.
  std::string LastClientName() const;
  unsigned int LastQueueSize() const;
  // Inputs that exist now, and how many of them are connected.
  int LiveInputs() const;
  int LiveOutputs() const;
  int OpenConnections() const;
  // Ignore settings of the last input created: sysEx, timing, active sensing.
  std::vector<bool> LastIgnoreTypes() const;

  std::unique_ptr<MidiInPort> CreateIn(const std::string& clientName, unsigned int queueSize) override;
  std::unique_ptr<MidiOutPort> CreateOut(const std::string& clientName) override;

  struct State;  // shared with the ports, which may outlive a test's checks

 private:
  std::shared_ptr<State> mState;
};

}  // namespace qrvn::platform
