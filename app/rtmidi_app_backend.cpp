// RtMidi reports errors by throwing RtMidiError (a std::exception), which
// passes through to the callers that log the library's own text.
#include <rtmidi/RtMidi.h>

#include <algorithm>

#include "app/app_midi_backend.h"
#include "platform/clock.h"

namespace qrvn::app {

namespace {

RtMidi::Api ToRtMidi(MidiApiChoice api) {
  switch (api) {
    case MidiApiChoice::kAlsa: return RtMidi::LINUX_ALSA;
    case MidiApiChoice::kJack: return RtMidi::UNIX_JACK;
    case MidiApiChoice::kDefault: break;
  }
  // The same choice as the hardware link's ports.
  return static_cast<RtMidi::Api>(platform::DefaultRtMidiApi());
}

class RtCallbackMidiIn final : public CallbackMidiIn {
 public:
  RtCallbackMidiIn(RtMidi::Api api, const std::string& clientName, unsigned int queueSize)
      : mIn(api, clientName, queueSize) {}
  ~RtCallbackMidiIn() override {
    try {
      mIn.cancelCallback();
    } catch (...) {
    }
  }
  unsigned int PortCount() override { return mIn.getPortCount(); }
  std::string PortName(unsigned int index) override { return mIn.getPortName(index); }
  void OpenPort(unsigned int index, const std::string& portName) override { mIn.openPort(index, portName); }
  void ClosePort() override { mIn.closePort(); }
  bool IsPortOpen() const override { return mIn.isPortOpen(); }
  void IgnoreTypes(bool sysEx, bool timing, bool activeSensing) override {
    mIn.ignoreTypes(sysEx, timing, activeSensing);
  }
  void SetCallback(Callback callback) override {
    mCallback = std::move(callback);
    mIn.setCallback(&RtCallbackMidiIn::Deliver, this);
  }
  void CancelCallback() override { mIn.cancelCallback(); }

 private:
  static void Deliver(double sincePrevious, std::vector<unsigned char>* message, void* self) {
    auto* in = static_cast<RtCallbackMidiIn*>(self);
    if (message == nullptr || !in->mCallback) return;
    in->mCallback(message->data(), message->size(), Time{0, in->SentAt(sincePrevious)});
  }
  // RtMidi stamps each message with the time since the one before, from the
  // driver's own time stamps: messages that reach this thread in a burst
  // (it was held up) keep their spacing, and none is put later than now.
  int64_t SentAt(double sincePrevious) {
    const int64_t now = platform::NowNs();
    int64_t at = now;
    if (mLastNs >= 0 && sincePrevious >= 0.0 && sincePrevious < kLongestGapSeconds)
      at = std::min(now, mLastNs + static_cast<int64_t>(sincePrevious * 1e9));
    mLastNs = at;
    return at;
  }
  // A longer gap starts the count again from the moment a message came.
  static constexpr double kLongestGapSeconds = 1.0;
  RtMidiIn mIn;
  Callback mCallback;
  int64_t mLastNs = -1;  // the driver thread's
};

class RtAppBackend final : public AppMidiBackend {
 public:
  explicit RtAppBackend(RtMidi::Api api) : mApi(api) {}
  std::unique_ptr<CallbackMidiIn> CreateIn(const std::string& clientName, unsigned int queueSize) override {
    return std::make_unique<RtCallbackMidiIn>(mApi, clientName, queueSize);
  }
  std::unique_ptr<platform::MidiOutPort> CreateOut(const std::string& clientName) override {
    return platform::CreateRtMidiOut(mApi, clientName);
  }

 private:
  RtMidi::Api mApi;
};

}  // namespace

bool MidiApiIsJack(MidiApiChoice api) { return ToRtMidi(api) == RtMidi::UNIX_JACK; }

std::unique_ptr<AppMidiBackend> MakeRtMidiAppBackend(MidiApiChoice api) {
  return std::make_unique<RtAppBackend>(ToRtMidi(api));
}

}  // namespace qrvn::app
