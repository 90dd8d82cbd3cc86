/*
 * Puts MIDI inputs and outputs on the shared JackClient as extra ports of that one client. The
 * hardware link gets a polled input that stores messages in a ring, while the program's devices
 * get callback inputs that share one JACK port by name. Both backends use the same output class.
 * Opening turns a listed index into a port name, makes the local port and connects the two, taking
 * the port back if the connection fails. Messages arrive on JACK's process thread; opening,
 * closing and polling belong to the UI thread.
 */
#include "app/jack_midi_backend.h"

#include <jack/ringbuffer.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace qrvn::app {

namespace {

// What the link's input keeps for the UI thread: room for its queue of
// messages, a bulk dump among them.
constexpr size_t kLinkInBytesPerMessage = 1024;

// Opens the client on first use, or again after its server went away, and turns failure into an
// exception.
JackClient& Require(JackClient& client) {
  if (!client.EnsureOpen()) throw std::runtime_error("no JACK server");
  return client;
}

// The other clients' ports of one direction, as listed by the last count:
// the index a caller got from it names the same port when it opens.
class PortListing {
 public:
  PortListing(JackClient& client, bool sources) : mClient(client), mSources(sources) {}
  unsigned Count() {
    mNames = Require(mClient).OtherMidiPorts(mSources);
    return static_cast<unsigned>(mNames.size());
  }
  // An index beyond the stored list triggers one fresh count, so this works without a Count before
  // it. An index inside the list is answered from it even if ports have come or gone since.
  std::string Name(unsigned index) {
    if (index >= mNames.size()) Count();
    if (index >= mNames.size()) throw std::runtime_error("no such MIDI port");
    return mNames[index];
  }

 private:
  JackClient& mClient;
  bool mSources;
  std::vector<std::string> mNames;
};

// True means drop, so without a call to IgnoreTypes none of the three kinds gets through.
struct IgnoreFlags {
  bool sysEx = true, timing = true, activeSensing = true;
};

// The hardware link's input: messages wait in a ring for MidiPortIo::Poll.
class JackQueuedMidiIn final : public platform::MidiInPort {
 public:
  // A queue size of 0 still asks for 1024 bytes. A size of 100 asks for 102400, which JACK rounds
  // up to the power of two 131072.
  JackQueuedMidiIn(JackClient& client, unsigned queueSize)
      : mClient(client), mListing(client, true),
        mRing(jack_ringbuffer_create(static_cast<size_t>(std::max(queueSize, 1u)) * kLinkInBytesPerMessage)) {}
  // The port must go before the ring, because its sink writes to the ring from the process thread
  // until the port is removed.
  ~JackQueuedMidiIn() override {
    ClosePort();
    jack_ringbuffer_free(mRing);
  }
  unsigned int PortCount() override { return mListing.Count(); }
  std::string PortName(unsigned int index) override { return mListing.Name(index); }
  void OpenPort(unsigned int index, const std::string&) override {
    // Resolved before the old port closes, so a bad index throws and leaves the current connection
    // alone.
    const std::string source = mListing.Name(index);
    ClosePort();
    mId = mClient.AddMidiInput(JackLinkPortBackend::kInPort, [this](const uint8_t* bytes, size_t size, uint32_t) {
      if (IgnoredMidiStatus(bytes[0], mIgnore.sysEx, mIgnore.timing, mIgnore.activeSensing)) return;
      const uint32_t length = static_cast<uint32_t>(size);
      // Space is checked for the length and the bytes together, so a message goes in whole or not
      // at all and the reader keeps its place. A 3-byte note needs 4 + 3 = 7 bytes.
      if (jack_ringbuffer_write_space(mRing) < sizeof length + size) return;  // full: dropped
      jack_ringbuffer_write(mRing, reinterpret_cast<const char*>(&length), sizeof length);
      jack_ringbuffer_write(mRing, reinterpret_cast<const char*>(bytes), size);
    });
    if (mId < 0) throw std::runtime_error("could not make the JACK port");
    if (!mClient.Connect(mId, source)) {
      ClosePort();
      throw std::runtime_error("could not connect to " + source);
    }
  }
  void ClosePort() override {
    if (mId < 0) return;
    mClient.RemoveMidiPort(mId);
    mId = -1;
    // Resetting the ring is not thread-safe, so it has to follow the port's removal. Messages not
    // yet polled are discarded.
    jack_ringbuffer_reset(mRing);
  }
  bool IsPortOpen() const override { return mId >= 0; }
  void IgnoreTypes(bool sysEx, bool timing, bool activeSensing) override {
    mIgnore = {sysEx, timing, activeSensing};
  }
  void GetMessage(std::vector<unsigned char>& message) override {
    message.clear();
    uint32_t length = 0;
    if (jack_ringbuffer_read_space(mRing) < sizeof length) return;
    // The length is only peeked, because the writer publishes it before the bytes. If the bytes
    // are not all there yet, it stays in the ring and a later poll finds the message whole.
    jack_ringbuffer_peek(mRing, reinterpret_cast<char*>(&length), sizeof length);
    if (jack_ringbuffer_read_space(mRing) < sizeof length + length) return;
    jack_ringbuffer_read_advance(mRing, sizeof length);
    message.resize(length);
    jack_ringbuffer_read(mRing, reinterpret_cast<char*>(message.data()), length);
  }

 private:
  JackClient& mClient;
  PortListing mListing;
  jack_ringbuffer_t* mRing;
  IgnoreFlags mIgnore;  // set before the port opens
  int mId = -1;
};

// One of the program's merged inputs: a connection to the shared input port.
class JackCallbackMidiIn final : public CallbackMidiIn {
 public:
  explicit JackCallbackMidiIn(JackAppMidiBackend& backend) : mBackend(backend), mListing(backend.Client(), true) {}
  ~JackCallbackMidiIn() override { ClosePort(); }
  unsigned int PortCount() override { return mListing.Count(); }
  std::string PortName(unsigned int index) override { return mListing.Name(index); }
  void OpenPort(unsigned int index, const std::string& portName) override {
    const std::string source = mListing.Name(index);
    ClosePort();
    // The sink holds copies instead of this object because it can outlive it: if this input made
    // the shared port and closes first, the port keeps using the sink for its other users. Flags
    // and callback therefore have to be set before opening.
    const IgnoreFlags ignore = mIgnore;
    Callback callback = mCallback;
    const int id = mBackend.AcquireInput(portName, [ignore, callback](const uint8_t* bytes, size_t size, uint32_t frame) {
      if (!IgnoredMidiStatus(bytes[0], ignore.sysEx, ignore.timing, ignore.activeSensing) && callback)
        callback(bytes, size, CallbackMidiIn::Time{frame, -1});
    });
    if (id < 0) throw std::runtime_error("could not make the JACK port");
    if (!mBackend.Client().Connect(id, source)) {
      // mId is not set yet, so ClosePort would do nothing; the user counted by AcquireInput is
      // given back here.
      mBackend.ReleaseInput(portName);
      throw std::runtime_error("could not connect to " + source);
    }
    mPortName = portName;
    mSource = source;
    mId = id;
  }
  void ClosePort() override {
    if (mId < 0) return;
    // Only this input's source is disconnected, as the shared port may live on with the
    // connections of others.
    mBackend.Client().Disconnect(mId, mSource);
    mBackend.ReleaseInput(mPortName);
    mId = -1;
  }
  bool IsPortOpen() const override { return mId >= 0; }
  void IgnoreTypes(bool sysEx, bool timing, bool activeSensing) override {
    mIgnore = {sysEx, timing, activeSensing};
  }
  void SetCallback(Callback callback) override { mCallback = std::move(callback); }
  // The shared port keeps delivering to its first user's callback while
  // other sources are connected; the program's inputs all deliver to the
  // same place, and the port goes with its last user.
  void CancelCallback() override {}
  // The callback runs inside JACK's process callback, so it must neither lock nor allocate.
  bool DeliversOnAudioThread() const override { return true; }

 private:
  JackAppMidiBackend& mBackend;
  PortListing mListing;
  IgnoreFlags mIgnore;
  Callback mCallback;
  std::string mPortName, mSource;
  int mId = -1;
};

class JackMidiOut final : public platform::MidiOutPort {
 public:
  // fixedName: the port's name whatever the caller passes ("" to take its).
  JackMidiOut(JackClient& client, std::string fixedName)
      : mClient(client), mListing(client, false), mFixedName(std::move(fixedName)) {}
  ~JackMidiOut() override { ClosePort(); }
  unsigned int PortCount() override { return mListing.Count(); }
  std::string PortName(unsigned int index) override { return mListing.Name(index); }
  void OpenPort(unsigned int index, const std::string& portName) override {
    const std::string destination = mListing.Name(index);
    ClosePort();
    mId = mClient.AddMidiOutput(mFixedName.empty() ? portName : mFixedName);
    if (mId < 0) throw std::runtime_error("could not make the JACK port");
    if (!mClient.Connect(mId, destination)) {
      ClosePort();
      throw std::runtime_error("could not connect to " + destination);
    }
  }
  void ClosePort() override {
    if (mId < 0) return;
    mClient.RemoveMidiPort(mId);
    mId = -1;
  }
  bool IsPortOpen() const override { return mId >= 0; }
  // Only queues the message for the next cycle; a closed port or a message that does not fit
  // throws.
  void SendMessage(const unsigned char* bytes, std::size_t size) override {
    if (mId < 0) throw std::runtime_error("the MIDI output is not open");
    if (!mClient.Send(mId, bytes, size)) throw std::runtime_error("the JACK MIDI output's queue is full");
  }

 private:
  JackClient& mClient;
  PortListing mListing;
  std::string mFixedName;
  int mId = -1;
};

}  // namespace

// With the flags false, true, false, a clock byte 0xF8 is dropped, while 0xF0 and 0xFE pass. A
// status not tested here, such as a note's, is kept whatever the flags.
bool IgnoredMidiStatus(uint8_t status, bool sysEx, bool timing, bool activeSensing) {
  if (status == 0xF0) return sysEx;
  if (status == 0xF8 || status == 0xF1) return timing;
  if (status == 0xFE) return activeSensing;
  return false;
}

std::unique_ptr<platform::MidiInPort> JackLinkPortBackend::CreateIn(const std::string&, unsigned int queueSize) {
  return std::make_unique<JackQueuedMidiIn>(Require(mClient), queueSize);
}

std::unique_ptr<platform::MidiOutPort> JackLinkPortBackend::CreateOut(const std::string&) {
  return std::make_unique<JackMidiOut>(Require(mClient), kOutPort);
}

std::unique_ptr<CallbackMidiIn> JackAppMidiBackend::CreateIn(const std::string&, unsigned int) {
  Require(mClient);
  return std::make_unique<JackCallbackMidiIn>(*this);
}

std::unique_ptr<platform::MidiOutPort> JackAppMidiBackend::CreateOut(const std::string&) {
  return std::make_unique<JackMidiOut>(Require(mClient), "");
}

int JackAppMidiBackend::AcquireInput(const std::string& portName, JackClient::MidiSink sink) {
  // Creates the entry if the name is new, with users at 0, which is why a failed port has to erase
  // it again.
  Shared& shared = mInputs[portName];
  if (shared.users == 0) {
    shared.id = mClient.AddMidiInput(portName, std::move(sink));
    if (shared.id < 0) {
      mInputs.erase(portName);
      return -1;
    }
  }
  // Two inputs opened as "in" get the same id and bring users to 2; the second one's sink is not
  // used. The port is removed when the count is back at 0.
  ++shared.users;
  return shared.id;
}

void JackAppMidiBackend::ReleaseInput(const std::string& portName) {
  auto it = mInputs.find(portName);
  if (it == mInputs.end()) return;
  if (--it->second.users > 0) return;
  mClient.RemoveMidiPort(it->second.id);
  mInputs.erase(it);
}

}  // namespace qrvn::app
