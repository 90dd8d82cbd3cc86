#pragma once
// An in-process MIDI system for the standalone program's tests: the ports
// the system lists, ports that refuse to open (held by someone else), and
// messages delivered to whoever opened a port.
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_midi_backend.h"

namespace qrvn::app::testing {

class FakeAppMidi : public AppMidiBackend {
 public:
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::set<std::string> busy;  // opening these throws, as a port in use does
  bool failCreate = false;
  int opens = 0;  // successful input opens, to see what was reopened

  class In : public CallbackMidiIn {
   public:
    explicit In(FakeAppMidi& bus) : mBus(bus) {}
    ~In() override { ClosePort(); }
    unsigned int PortCount() override { return static_cast<unsigned>(mBus.inputs.size()); }
    std::string PortName(unsigned int i) override { return mBus.inputs.at(i); }
    void OpenPort(unsigned int i, const std::string&) override {
      if (mBus.busy.count(mBus.inputs.at(i))) throw std::runtime_error("port busy");
      mOpen = mBus.inputs.at(i);
      mBus.connected[mOpen] = this;
      ++mBus.opens;
    }
    void ClosePort() override {
      if (!mOpen.empty() && mBus.connected[mOpen] == this) mBus.connected.erase(mOpen);
      mOpen.clear();
    }
    bool IsPortOpen() const override { return !mOpen.empty(); }
    void IgnoreTypes(bool, bool, bool) override {}
    void SetCallback(Callback callback) override { mCallback = std::move(callback); }
    void CancelCallback() override { mCallback = nullptr; }
    void Deliver(const std::vector<unsigned char>& m) {
      if (mCallback) mCallback(m.data(), m.size(), {});
    }

   private:
    FakeAppMidi& mBus;
    std::string mOpen;
    Callback mCallback;
  };

  class Out : public platform::MidiOutPort {
   public:
    explicit Out(FakeAppMidi& bus) : mBus(bus) {}
    unsigned int PortCount() override { return static_cast<unsigned>(mBus.outputs.size()); }
    std::string PortName(unsigned int i) override { return mBus.outputs.at(i); }
    void OpenPort(unsigned int i, const std::string&) override {
      if (mBus.busy.count(mBus.outputs.at(i))) throw std::runtime_error("port busy");
      mBus.openOutput = mBus.outputs.at(i);
    }
    void ClosePort() override { mBus.openOutput.clear(); }
    bool IsPortOpen() const override { return !mBus.openOutput.empty(); }
    void SendMessage(const unsigned char* bytes, std::size_t size) override {
      mBus.sent.emplace_back(bytes, bytes + size);
    }

   private:
    FakeAppMidi& mBus;
  };

  std::unique_ptr<CallbackMidiIn> CreateIn(const std::string&, unsigned int) override {
    if (failCreate) throw std::runtime_error("no sequencer");
    return std::make_unique<In>(*this);
  }
  std::unique_ptr<platform::MidiOutPort> CreateOut(const std::string&) override {
    if (failCreate) throw std::runtime_error("no sequencer");
    return std::make_unique<Out>(*this);
  }

  // A device plays into the port named source.
  void Deliver(const std::string& source, const std::vector<unsigned char>& m) {
    auto it = connected.find(source);
    if (it != connected.end()) it->second->Deliver(m);
  }
  std::vector<std::string> OpenInputs() const {
    std::vector<std::string> names;
    for (const auto& [name, in] : connected) names.push_back(name);
    return names;
  }

  std::map<std::string, In*> connected;
  std::string openOutput;
  std::vector<std::vector<unsigned char>> sent;  // what the output sent, message by message
};

}  // namespace qrvn::app::testing
