// The MIDI back end of the deliverables: RtMidi on the system's default API.
// RtMidi reports errors by throwing RtMidiError (a std::exception); they pass
// through unchanged so the caller logs the library's own text.
#include <rtmidi/RtMidi.h>

#include "platform/midi_backend.h"

namespace qrvn::platform {

namespace {

class RtMidiInPort final : public MidiInPort {
 public:
  RtMidiInPort(const std::string& clientName, unsigned int queueSize)
      : mIn(RtMidi::UNSPECIFIED, clientName, queueSize) {}
  unsigned int PortCount() override { return mIn.getPortCount(); }
  std::string PortName(unsigned int index) override { return mIn.getPortName(index); }
  void OpenPort(unsigned int index, const std::string& portName) override { mIn.openPort(index, portName); }
  void ClosePort() override { mIn.closePort(); }
  bool IsPortOpen() const override { return mIn.isPortOpen(); }
  void IgnoreTypes(bool sysEx, bool timing, bool activeSensing) override {
    mIn.ignoreTypes(sysEx, timing, activeSensing);
  }
  void GetMessage(std::vector<unsigned char>& message) override { mIn.getMessage(&message); }

 private:
  RtMidiIn mIn;
};

class RtMidiOutPort final : public MidiOutPort {
 public:
  RtMidiOutPort(RtMidi::Api api, const std::string& clientName) : mOut(api, clientName) {}
  unsigned int PortCount() override { return mOut.getPortCount(); }
  std::string PortName(unsigned int index) override { return mOut.getPortName(index); }
  void OpenPort(unsigned int index, const std::string& portName) override { mOut.openPort(index, portName); }
  void ClosePort() override { mOut.closePort(); }
  bool IsPortOpen() const override { return mOut.isPortOpen(); }
  void SendMessage(const unsigned char* bytes, std::size_t size) override { mOut.sendMessage(bytes, size); }

 private:
  RtMidiOut mOut;
};

class RtMidiBackendImpl final : public MidiBackend {
 public:
  std::unique_ptr<MidiInPort> CreateIn(const std::string& clientName, unsigned int queueSize) override {
    return std::make_unique<RtMidiInPort>(clientName, queueSize);
  }
  std::unique_ptr<MidiOutPort> CreateOut(const std::string& clientName) override {
    return std::make_unique<RtMidiOutPort>(RtMidi::UNSPECIFIED, clientName);
  }
};

}  // namespace

std::unique_ptr<MidiOutPort> CreateRtMidiOut(int rtMidiApi, const std::string& clientName) {
  return std::make_unique<RtMidiOutPort>(static_cast<RtMidi::Api>(rtMidiApi), clientName);
}

MidiBackend& RtMidiBackend() {
  static RtMidiBackendImpl backend;
  return backend;
}

}  // namespace qrvn::platform
