// The MIDI back end of the deliverables: RtMidi on the system's default API,
// or on JACK when the ALSA sequencer is absent (machines without a sound card
// still have JACK MIDI ports). RtMidi's errors reach an error callback here
// and are thrown as std::runtime_error with the library's own text, so the
// caller logs them. A failed send, which the library reports only as a
// warning, is thrown too: the link must know that nothing went out.
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/midi_backend.h"

namespace qrvn::platform {

namespace {

RtMidi::Api ChooseApi() { return static_cast<RtMidi::Api>(DefaultRtMidiApi()); }

// On JACK a port is made only when a server answers (see JackServerAnswers).
RtMidi::Api RequireServer(RtMidi::Api api, const std::string& clientName) {
  if (api == RtMidi::UNIX_JACK && !JackServerAnswers(clientName)) throw std::runtime_error("no JACK server");
  return api;
}

// What the library reported during one call.
class ErrorTrap {
 public:
  static void Callback(RtMidiError::Type type, const std::string& text, void* self) {
    auto* trap = static_cast<ErrorTrap*>(self);
    if (trap->mType == RtMidiError::UNSPECIFIED || trap->mType == RtMidiError::WARNING ||
        trap->mType == RtMidiError::DEBUG_WARNING) {
      trap->mType = type;
      trap->mText = text;
    }
    trap->mSeen = true;
  }
  bool Seen() const { return mSeen; }
  void Clear() {
    mSeen = false;
    mType = RtMidiError::UNSPECIFIED;
    mText.clear();
  }
  // Errors throw; warnings only when the call must not fail quietly.
  void Check(bool warningsFail) {
    if (!mSeen) return;
    const bool warning = mType == RtMidiError::WARNING || mType == RtMidiError::DEBUG_WARNING;
    if (warning && !warningsFail) return;
    const std::string text = mText.empty() ? std::string("RtMidi error") : mText;
    Clear();
    throw std::runtime_error(text);
  }

 private:
  bool mSeen = false;
  RtMidiError::Type mType = RtMidiError::UNSPECIFIED;
  std::string mText;
};

// Runs one library call and raises what it reported.
template <typename Call>
auto Trapped(ErrorTrap& trap, bool warningsFail, Call call) {
  trap.Clear();
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
    trap.Check(warningsFail);
  } else {
    auto result = call();
    trap.Check(warningsFail);
    return result;
  }
}

class RtMidiInPort final : public MidiInPort {
 public:
  RtMidiInPort(const std::string& clientName, unsigned int queueSize)
      : mIn(RequireServer(ChooseApi(), clientName), clientName, queueSize) {
    mIn.setErrorCallback(&ErrorTrap::Callback, &mTrap);
  }
  unsigned int PortCount() override { return Trapped(mTrap, false, [&] { return mIn.getPortCount(); }); }
  std::string PortName(unsigned int index) override {
    return Trapped(mTrap, false, [&] { return mIn.getPortName(index); });
  }
  void OpenPort(unsigned int index, const std::string& portName) override {
    Trapped(mTrap, true, [&] { mIn.openPort(index, portName); });
  }
  void ClosePort() override { Trapped(mTrap, false, [&] { mIn.closePort(); }); }
  bool IsPortOpen() const override { return mIn.isPortOpen(); }
  void IgnoreTypes(bool sysEx, bool timing, bool activeSensing) override {
    Trapped(mTrap, false, [&] { mIn.ignoreTypes(sysEx, timing, activeSensing); });
  }
  void GetMessage(std::vector<unsigned char>& message) override {
    Trapped(mTrap, false, [&] { mIn.getMessage(&message); });
  }

 private:
  ErrorTrap mTrap;
  RtMidiIn mIn;
};

class RtMidiOutPort final : public MidiOutPort {
 public:
  RtMidiOutPort(RtMidi::Api api, const std::string& clientName) : mOut(RequireServer(api, clientName), clientName) {
    mOut.setErrorCallback(&ErrorTrap::Callback, &mTrap);
  }
  // On JACK without a server every library call tries to connect again and
  // keeps what it allocated for the attempt; one failed attempt is enough.
  unsigned int PortCount() override {
    if (mNoServer) return 0;
    mTrap.Clear();
    const unsigned int count = mOut.getPortCount();
    if (mTrap.Seen() && mOut.getCurrentApi() == RtMidi::UNIX_JACK) mNoServer = true;
    mTrap.Check(false);
    return count;
  }
  std::string PortName(unsigned int index) override {
    if (mNoServer) return std::string();
    return Trapped(mTrap, false, [&] { return mOut.getPortName(index); });
  }
  void OpenPort(unsigned int index, const std::string& portName) override {
    if (mNoServer) throw std::runtime_error("no JACK server");
    Trapped(mTrap, true, [&] { mOut.openPort(index, portName); });
  }
  void ClosePort() override { Trapped(mTrap, false, [&] { mOut.closePort(); }); }
  bool IsPortOpen() const override { return mOut.isPortOpen(); }
  void SendMessage(const unsigned char* bytes, std::size_t size) override {
    Trapped(mTrap, true, [&] { mOut.sendMessage(bytes, size); });
  }

 private:
  ErrorTrap mTrap;
  RtMidiOut mOut;
  bool mNoServer = false;
};

class RtMidiBackendImpl final : public MidiBackend {
 public:
  std::unique_ptr<MidiInPort> CreateIn(const std::string& clientName, unsigned int queueSize) override {
    return std::make_unique<RtMidiInPort>(clientName, queueSize);
  }
  std::unique_ptr<MidiOutPort> CreateOut(const std::string& clientName) override {
    return std::make_unique<RtMidiOutPort>(ChooseApi(), clientName);
  }
};

}  // namespace

int DefaultRtMidiApi() {
  std::vector<RtMidi::Api> apis;
  RtMidi::getCompiledApi(apis);
  const bool hasJack = std::find(apis.begin(), apis.end(), RtMidi::UNIX_JACK) != apis.end();
  if (hasJack && ::access("/dev/snd/seq", F_OK) != 0) return RtMidi::UNIX_JACK;
  return RtMidi::UNSPECIFIED;
}

std::unique_ptr<MidiOutPort> CreateRtMidiOut(int rtMidiApi, const std::string& clientName) {
  return std::make_unique<RtMidiOutPort>(static_cast<RtMidi::Api>(rtMidiApi), clientName);
}

std::string RtMidiVersion() { return RtMidi::getVersion(); }

std::vector<std::string> RtMidiApiNames() {
  std::vector<RtMidi::Api> apis;
  RtMidi::getCompiledApi(apis);
  std::vector<std::string> names;
  for (RtMidi::Api api : apis) names.push_back(RtMidi::getApiName(api));
  return names;
}

MidiBackend& RtMidiBackend() {
  static RtMidiBackendImpl backend;
  return backend;
}

}  // namespace qrvn::platform
