// The module's MIDI back end: RtMidi loaded at run time (librtmidi.so.6,
// through its C interface) the first time the hardware link makes a port,
// so the module itself needs nothing beyond the C and C++ runtimes and loads
// on any Linux. Where the library is missing the log says so once and the
// link stays off; the sound is not affected.
//
// These definitions stand in for the RtMidi-linked ones of the platform
// library, whose object is then never pulled into the module.
#include <dlfcn.h>
#include <rtmidi/rtmidi_c.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/midi_backend.h"
#include "platform/logger.h"

namespace qrvn::platform {

namespace {

constexpr const char* kLibrary = "librtmidi.so.6";
// Room for the longest message the link reads in one piece.
constexpr size_t kMaxMessage = 65536;

// The library's C entry points; only the types come from its header.
struct RtMidiCalls {
  decltype(&rtmidi_get_compiled_api) compiledApi = nullptr;
  decltype(&rtmidi_api_name) apiName = nullptr;
  decltype(&rtmidi_in_create) inCreate = nullptr;
  decltype(&rtmidi_in_free) inFree = nullptr;
  decltype(&rtmidi_in_ignore_types) inIgnoreTypes = nullptr;
  decltype(&rtmidi_in_get_message) inGetMessage = nullptr;
  decltype(&rtmidi_out_create) outCreate = nullptr;
  decltype(&rtmidi_out_free) outFree = nullptr;
  decltype(&rtmidi_out_send_message) outSendMessage = nullptr;
  decltype(&rtmidi_open_port) openPort = nullptr;
  decltype(&rtmidi_close_port) closePort = nullptr;
  decltype(&rtmidi_get_port_count) portCount = nullptr;
  decltype(&rtmidi_get_port_name) portName = nullptr;
};

template <typename Fn>
bool Resolve(void* handle, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(dlsym(handle, name));
  return fn != nullptr;
}

// Loaded once per process; nullptr when the library is missing.
const RtMidiCalls* Calls() {
  static const RtMidiCalls* calls = [] () -> const RtMidiCalls* {
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      Logger::Instance().Log("MidiPortIo: %s not found (%s): the hardware link is unavailable", kLibrary,
                             why != nullptr ? why : "no reason given");
      return nullptr;
    }
    static RtMidiCalls c;
    const bool all = Resolve(handle, "rtmidi_get_compiled_api", c.compiledApi) &&
                     Resolve(handle, "rtmidi_api_name", c.apiName) &&
                     Resolve(handle, "rtmidi_in_create", c.inCreate) && Resolve(handle, "rtmidi_in_free", c.inFree) &&
                     Resolve(handle, "rtmidi_in_ignore_types", c.inIgnoreTypes) &&
                     Resolve(handle, "rtmidi_in_get_message", c.inGetMessage) &&
                     Resolve(handle, "rtmidi_out_create", c.outCreate) &&
                     Resolve(handle, "rtmidi_out_free", c.outFree) &&
                     Resolve(handle, "rtmidi_out_send_message", c.outSendMessage) &&
                     Resolve(handle, "rtmidi_open_port", c.openPort) &&
                     Resolve(handle, "rtmidi_close_port", c.closePort) &&
                     Resolve(handle, "rtmidi_get_port_count", c.portCount) &&
                     Resolve(handle, "rtmidi_get_port_name", c.portName);
    if (!all) {
      Logger::Instance().Log("MidiPortIo: %s lacks its C interface: the hardware link is unavailable", kLibrary);
      return nullptr;
    }
    return &c;
  }();
  return calls;
}

const RtMidiCalls& RequireCalls() {
  const RtMidiCalls* calls = Calls();
  if (calls == nullptr) throw std::runtime_error(std::string(kLibrary) + " is not installed");
  return *calls;
}

RtMidiApi ChooseApi(const RtMidiCalls& calls) {
  RtMidiApi apis[RTMIDI_API_NUM];
  const int n = calls.compiledApi(apis, RTMIDI_API_NUM);
  for (int i = 0; i < n; ++i) {
    if (apis[i] == RTMIDI_API_UNIX_JACK && ::access("/dev/snd/seq", F_OK) != 0) return RTMIDI_API_UNIX_JACK;
  }
  return RTMIDI_API_UNSPECIFIED;
}

// On JACK a device is made only when a server answers (see
// JackServerAnswers): without one, each port listing of an output would keep
// what the library allocated for its attempt to connect.
RtMidiApi RequireServer(RtMidiApi api, const std::string& clientName) {
  if (api == RTMIDI_API_UNIX_JACK && !JackServerAnswers(clientName)) throw std::runtime_error("no JACK server");
  return api;
}

// Raises what the library reported for the last call on device.
void Check(RtMidiPtr device) {
  if (device != nullptr && !device->ok) {
    const std::string text = device->msg != nullptr && device->msg[0] != 0 ? device->msg : "RtMidi error";
    device->ok = true;
    throw std::runtime_error(text);
  }
}

// What both directions share: the device and its open state.
class Device {
 public:
  Device(const RtMidiCalls& calls, RtMidiPtr device) : mCalls(calls), mDevice(device) {
    if (mDevice == nullptr) throw std::runtime_error("RtMidi client creation failed");
    if (!mDevice->ok) {
      const std::string text = mDevice->msg != nullptr ? mDevice->msg : "RtMidi client creation failed";
      throw std::runtime_error(text);
    }
  }
  unsigned int Count() {
    const unsigned int n = mCalls.portCount(mDevice);
    Check(mDevice);
    return n;
  }
  std::string Name(unsigned int index) {
    int length = 0;
    mCalls.portName(mDevice, index, nullptr, &length);
    Check(mDevice);
    if (length <= 0) return std::string();
    std::vector<char> text(static_cast<size_t>(length) + 1, 0);
    mCalls.portName(mDevice, index, text.data(), &length);
    Check(mDevice);
    return std::string(text.data());
  }
  void Open(unsigned int index, const std::string& portName) {
    mCalls.openPort(mDevice, index, portName.c_str());
    Check(mDevice);
    mOpen = true;
  }
  void Close() {
    if (!mOpen) return;
    mOpen = false;
    mCalls.closePort(mDevice);
    Check(mDevice);
  }
  bool IsOpen() const { return mOpen; }
  RtMidiPtr Handle() const { return mDevice; }

 private:
  const RtMidiCalls& mCalls;
  RtMidiPtr mDevice;
  bool mOpen = false;
};

// The port calls both directions share, over one Device.
template <typename Port>
class DevicePort : public Port {
 public:
  using Free = decltype(&rtmidi_in_free);
  DevicePort(const RtMidiCalls& calls, RtMidiPtr device, Free free) : mCalls(calls), mDevice(calls, device), mFree(free) {}
  ~DevicePort() override {
    try {
      mDevice.Close();
    } catch (...) {
    }
    mFree(mDevice.Handle());
  }
  unsigned int PortCount() override { return mDevice.Count(); }
  std::string PortName(unsigned int index) override { return mDevice.Name(index); }
  void OpenPort(unsigned int index, const std::string& portName) override { mDevice.Open(index, portName); }
  void ClosePort() override { mDevice.Close(); }
  bool IsPortOpen() const override { return mDevice.IsOpen(); }

 protected:
  const RtMidiCalls& mCalls;
  Device mDevice;

 private:
  Free mFree;
};

class RuntimeIn final : public DevicePort<MidiInPort> {
 public:
  RuntimeIn(const RtMidiCalls& calls, RtMidiApi api, const std::string& clientName, unsigned int queueSize)
      : DevicePort(calls, calls.inCreate(RequireServer(api, clientName), clientName.c_str(), queueSize),
                   calls.inFree) {}
  void IgnoreTypes(bool sysEx, bool timing, bool activeSensing) override {
    mCalls.inIgnoreTypes(mDevice.Handle(), sysEx, timing, activeSensing);
    Check(mDevice.Handle());
  }
  void GetMessage(std::vector<unsigned char>& message) override {
    message.resize(kMaxMessage);
    size_t size = message.size();
    mCalls.inGetMessage(mDevice.Handle(), message.data(), &size);
    message.resize(size <= kMaxMessage ? size : 0);
    Check(mDevice.Handle());
  }
};

class RuntimeOut final : public DevicePort<MidiOutPort> {
 public:
  RuntimeOut(const RtMidiCalls& calls, RtMidiApi api, const std::string& clientName)
      : DevicePort(calls, calls.outCreate(RequireServer(api, clientName), clientName.c_str()), calls.outFree) {}
  void SendMessage(const unsigned char* bytes, std::size_t size) override {
    if (size > 0x7FFFFFFF) throw std::runtime_error("message too long");
    const int result = mCalls.outSendMessage(mDevice.Handle(), bytes, static_cast<int>(size));
    Check(mDevice.Handle());
    if (result != 0) throw std::runtime_error("RtMidi send failed");
  }
};

class RuntimeBackend final : public MidiBackend {
 public:
  std::unique_ptr<MidiInPort> CreateIn(const std::string& clientName, unsigned int queueSize) override {
    const RtMidiCalls& calls = RequireCalls();
    return std::make_unique<RuntimeIn>(calls, ChooseApi(calls), clientName, queueSize);
  }
  std::unique_ptr<MidiOutPort> CreateOut(const std::string& clientName) override {
    const RtMidiCalls& calls = RequireCalls();
    return std::make_unique<RuntimeOut>(calls, ChooseApi(calls), clientName);
  }
};

}  // namespace

int DefaultRtMidiApi() {
  const RtMidiCalls* calls = Calls();
  return calls != nullptr ? static_cast<int>(ChooseApi(*calls)) : static_cast<int>(RTMIDI_API_UNSPECIFIED);
}

std::unique_ptr<MidiOutPort> CreateRtMidiOut(int rtMidiApi, const std::string& clientName) {
  return std::make_unique<RuntimeOut>(RequireCalls(), static_cast<RtMidiApi>(rtMidiApi), clientName);
}

// The C interface tells no version.
std::string RtMidiVersion() { return Calls() != nullptr ? std::string(kLibrary) : std::string(); }

std::vector<std::string> RtMidiApiNames() {
  std::vector<std::string> names;
  const RtMidiCalls* calls = Calls();
  if (calls == nullptr) return names;
  RtMidiApi apis[RTMIDI_API_NUM];
  const int n = calls->compiledApi(apis, RTMIDI_API_NUM);
  for (int i = 0; i < n && i < RTMIDI_API_NUM; ++i) {
    const char* name = calls->apiName(apis[i]);
    names.push_back(name != nullptr ? name : "");
  }
  return names;
}

MidiBackend& RtMidiBackend() {
  static RuntimeBackend backend;
  return backend;
}

}  // namespace qrvn::platform
