/*
 * Simulates MIDI inputs and outputs in memory. The bus and its ports share one State, whose mutex
 * guards the port lists, planned faults and sent bytes as well as each port's own connection.
 * Deliver queues a message on the open inputs connected to a source and GetMessage takes it out
 * again, while SendMessage files bytes under the destination's name for Sent. Creating, counting,
 * naming, opening, closing, polling and sending pass through State::Check, which fails them as
 * SetFault arranged. Connections keep port names, not numbers, so changing the lists does not
 * break them.
 */
#include "platform/fake_midi_backend.h"

#include <deque>
#include <optional>
#include <stdexcept>
#include <utility>

namespace qrvn::platform {

namespace {

// Thrown for kUnknown: deliberately not a std::exception.
struct NotAnException {};

}  // namespace

// Ports hold this by shared_ptr, so one that outlives the bus still finds the mutex and lists it
// uses.
struct FakeMidiBus::State {
  struct Fault {
    FakeMidiFault kind = FakeMidiFault::kNone;
    std::string text;
    int skip = 0;
  };
  mutable std::mutex mutex;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  // Waits for the next open of either direction, so a number picked from the old list can be out
  // of range, or name another port, by the time it is opened.
  std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> portsOnNextOpen;
  std::map<FakeMidiOp, Fault> faults;
  std::map<std::string, std::vector<std::vector<unsigned char>>> sent;
  std::string lastClient;
  unsigned int lastQueueSize = 0;
  std::vector<bool> lastIgnore;
  struct In {
    std::string source;  // empty when not connected
    bool open = false;
    bool ignoreSysEx = true;  // the library's defaults
    bool ignoreTiming = true;
    bool ignoreSense = true;
    unsigned int queueSize = 0;
    std::deque<std::vector<unsigned char>> queue;
  };
  // Not owned: each pointer refers to the member inside a FakeIn, which enters it on construction
  // and removes it on destruction, so a FakeIn must not be copied or moved.
  std::vector<In*> ins;
  // Counts port objects, whether open or not; openOutputs counts those that are open.
  int liveOutputs = 0;
  int openOutputs = 0;

  // mutex held. Throws when op is set to fail; returns true when a name
  // query is to come back empty.
  bool Check(FakeMidiOp op) {
    auto it = faults.find(op);
    if (it == faults.end() || it->second.kind == FakeMidiFault::kNone) return false;
    Fault& f = it->second;
    // With skip 2 the first two calls pass and the third and later ones fail. A fault does not
    // wear off; it stays until SetFault replaces it.
    if (f.skip > 0) {
      --f.skip;
      return false;
    }
    switch (f.kind) {
      case FakeMidiFault::kError:
        throw std::runtime_error(f.text);
      case FakeMidiFault::kUnknown:
        throw NotAnException{};
      case FakeMidiFault::kEmpty:
        // Only NameAt looks at this result, so an empty fault on any other operation changes
        // nothing.
        return true;
      case FakeMidiFault::kNone:
        break;
    }
    return false;
  }
  // mutex held.
  void ChangePortsIfDue() {
    if (!portsOnNextOpen) return;
    inputs = std::move(portsOnNextOpen->first);
    outputs = std::move(portsOnNextOpen->second);
    // A moved-from optional still holds a value; without the reset the next open would replace the
    // lists again with what the move left behind.
    portsOnNextOpen.reset();
  }
};

namespace {

using State = FakeMidiBus::State;

std::string NameAt(State& s, const std::vector<std::string>& list, FakeMidiOp op, unsigned int index) {
  if (s.Check(op)) return {};
  // The real library warns and answers an empty name for a bad index.
  return index < list.size() ? list[index] : std::string();
}

class FakeIn final : public MidiInPort {
 public:
  FakeIn(std::shared_ptr<State> state, unsigned int queueSize) : mState(std::move(state)) {
    mIn.queueSize = queueSize;
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->ins.push_back(&mIn);
    // A new input records its defaults, so LastIgnoreTypes tells of the input created or
    // configured last.
    mState->lastIgnore = {mIn.ignoreSysEx, mIn.ignoreTiming, mIn.ignoreSense};
  }
  ~FakeIn() override {
    std::lock_guard<std::mutex> lock(mState->mutex);
    std::erase(mState->ins, &mIn);
  }
  unsigned int PortCount() override {
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->Check(FakeMidiOp::kInCount);
    return static_cast<unsigned int>(mState->inputs.size());
  }
  std::string PortName(unsigned int index) override {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return NameAt(*mState, mState->inputs, FakeMidiOp::kInName, index);
  }
  void OpenPort(unsigned int index, const std::string& /*portName*/) override {
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->Check(FakeMidiOp::kInOpen);
    // Comes after the fault check, so an open made to fail leaves the planned change pending, and
    // before the lookup, so the number is judged against the new list.
    mState->ChangePortsIfDue();
    if (mIn.open) return;  // the library warns and keeps its connection
    // The library makes its own port before it looks the number up, so a
    // number that no longer exists leaves it open and connected to nothing.
    mIn.open = true;
    // After this throw the port still reports open, and another OpenPort returns early above; the
    // caller has to call ClosePort before a retry can connect.
    if (index >= mState->inputs.size()) throw std::runtime_error("invalid port number");
    mIn.source = mState->inputs[index];
  }
  void ClosePort() override {
    std::lock_guard<std::mutex> lock(mState->mutex);
    // A close made to fail throws before anything is changed: the port stays open, with its source
    // and waiting messages.
    mState->Check(FakeMidiOp::kInClose);
    mIn.open = false;
    mIn.source.clear();
    mIn.queue.clear();
  }
  bool IsPortOpen() const override {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mIn.open;
  }
  void IgnoreTypes(bool sysEx, bool timing, bool activeSensing) override {
    std::lock_guard<std::mutex> lock(mState->mutex);
    mIn.ignoreSysEx = sysEx;
    mIn.ignoreTiming = timing;
    mIn.ignoreSense = activeSensing;
    mState->lastIgnore = {sysEx, timing, activeSensing};
  }
  void GetMessage(std::vector<unsigned char>& message) override {
    std::lock_guard<std::mutex> lock(mState->mutex);
    // Cleared before the fault check, so the caller holds no stale bytes after a throw; an empty
    // message otherwise means nothing was waiting.
    message.clear();
    mState->Check(FakeMidiOp::kInPoll);
    if (mIn.queue.empty()) return;
    message = std::move(mIn.queue.front());
    mIn.queue.pop_front();
  }

 private:
  std::shared_ptr<State> mState;
  State::In mIn;
};

class FakeOut final : public MidiOutPort {
 public:
  explicit FakeOut(std::shared_ptr<State> state) : mState(std::move(state)) {
    std::lock_guard<std::mutex> lock(mState->mutex);
    ++mState->liveOutputs;
  }
  ~FakeOut() override {
    std::lock_guard<std::mutex> lock(mState->mutex);
    --mState->liveOutputs;
    // Adjusts the count here instead of calling ClosePort, whose planned fault could throw out of
    // a destructor and end the process.
    if (mOpen) --mState->openOutputs;
  }
  unsigned int PortCount() override {
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->Check(FakeMidiOp::kOutCount);
    return static_cast<unsigned int>(mState->outputs.size());
  }
  std::string PortName(unsigned int index) override {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return NameAt(*mState, mState->outputs, FakeMidiOp::kOutName, index);
  }
  void OpenPort(unsigned int index, const std::string& /*portName*/) override {
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->Check(FakeMidiOp::kOutOpen);
    mState->ChangePortsIfDue();
    if (mOpen) return;
    mOpen = true;  // made before the number is looked up, as for inputs
    ++mState->openOutputs;
    // The port is already counted, so a failed lookup shows up in OpenConnections until ClosePort
    // or destruction.
    if (index >= mState->outputs.size()) throw std::runtime_error("invalid port number");
    mDestination = mState->outputs[index];
  }
  void ClosePort() override {
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->Check(FakeMidiOp::kOutClose);
    if (mOpen) --mState->openOutputs;
    mOpen = false;
    mDestination.clear();
  }
  bool IsPortOpen() const override {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mOpen;
  }
  void SendMessage(const unsigned char* bytes, std::size_t size) override {
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->Check(FakeMidiOp::kOutSend);
    if (!mOpen) throw std::runtime_error("no open port");
    // Bytes sent while connected to nothing are accepted and lost. The others stay under the name,
    // in sending order, after the port is closed or destroyed.
    if (!mDestination.empty()) mState->sent[mDestination].emplace_back(bytes, bytes + size);
  }

 private:
  std::shared_ptr<State> mState;
  bool mOpen = false;
  std::string mDestination;  // empty when connected to nothing
};

// The kinds the library's ignore settings drop.
bool Ignored(const State::In& in, const std::vector<unsigned char>& message) {
  // Only the first byte decides: with the defaults a message starting with 0xF8 is dropped, while
  // one starting with 0x90 gets through.
  if (message.empty()) return true;
  const unsigned char status = message[0];
  if (status == 0xF0) return in.ignoreSysEx;
  if (status == 0xF1 || status == 0xF8 || status == 0xF9) return in.ignoreTiming;
  if (status == 0xFE) return in.ignoreSense;
  return false;
}

}  // namespace

FakeMidiBus::FakeMidiBus() : mState(std::make_shared<State>()) {}
FakeMidiBus::~FakeMidiBus() = default;

void FakeMidiBus::SetInputPorts(std::vector<std::string> names) {
  std::lock_guard<std::mutex> lock(mState->mutex);
  mState->inputs = std::move(names);
}

void FakeMidiBus::SetOutputPorts(std::vector<std::string> names) {
  std::lock_guard<std::mutex> lock(mState->mutex);
  mState->outputs = std::move(names);
}

void FakeMidiBus::ChangePortsOnNextOpen(std::vector<std::string> inputs, std::vector<std::string> outputs) {
  std::lock_guard<std::mutex> lock(mState->mutex);
  // A second call before any open replaces the earlier plan.
  mState->portsOnNextOpen.emplace(std::move(inputs), std::move(outputs));
}

void FakeMidiBus::SetFault(FakeMidiOp op, FakeMidiFault fault, std::string text, int skip) {
  std::lock_guard<std::mutex> lock(mState->mutex);
  // Replaces the operation's earlier fault together with what was left of its skip count; kNone
  // lifts it.
  mState->faults[op] = State::Fault{fault, std::move(text), skip};
}

void FakeMidiBus::Deliver(const std::string& source, std::vector<unsigned char> message) {
  std::lock_guard<std::mutex> lock(mState->mutex);
  for (State::In* in : mState->ins) {
    if (!in->open || in->source != source || Ignored(*in, message)) continue;
    // A full queue loses the new message and keeps the older ones; a queue size of 0 takes none.
    if (in->queue.size() >= in->queueSize) continue;
    // Copied, not moved, because several inputs may be connected to the same source.
    in->queue.push_back(message);
  }
}

std::vector<std::vector<unsigned char>> FakeMidiBus::Sent(const std::string& destination) const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  auto it = mState->sent.find(destination);
  return it == mState->sent.end() ? std::vector<std::vector<unsigned char>>{} : it->second;
}

std::string FakeMidiBus::LastClientName() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->lastClient;
}

unsigned int FakeMidiBus::LastQueueSize() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->lastQueueSize;
}

int FakeMidiBus::LiveInputs() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return static_cast<int>(mState->ins.size());
}

int FakeMidiBus::LiveOutputs() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->liveOutputs;
}

int FakeMidiBus::OpenConnections() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  int open = mState->openOutputs;
  for (const State::In* in : mState->ins) open += in->open ? 1 : 0;
  return open;
}

std::vector<bool> FakeMidiBus::LastIgnoreTypes() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->lastIgnore;
}

std::unique_ptr<MidiInPort> FakeMidiBus::CreateIn(const std::string& clientName, unsigned int queueSize) {
  {
    // The lock ends with this block because the FakeIn constructor takes the same mutex, which is
    // not recursive; holding it across make_unique would deadlock.
    std::lock_guard<std::mutex> lock(mState->mutex);
    // When creation is set to fail, the last client name and queue size keep their earlier values.
    mState->Check(FakeMidiOp::kCreateIn);
    mState->lastClient = clientName;
    mState->lastQueueSize = queueSize;
  }
  return std::make_unique<FakeIn>(mState, queueSize);
}

std::unique_ptr<MidiOutPort> FakeMidiBus::CreateOut(const std::string& clientName) {
  {
    // Scoped for the same reason as in CreateIn: the FakeOut constructor locks the mutex itself.
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->Check(FakeMidiOp::kCreateOut);
    mState->lastClient = clientName;
  }
  return std::make_unique<FakeOut>(mState);
}


}  // namespace qrvn::platform
