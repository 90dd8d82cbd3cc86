// The program's one JACK client on a dummy JACK server (scripts/test starts
// one and passes its name in QRVN_JACK_SERVER; without one the tests skip):
// the audio outputs, the merged MIDI input, the MIDI output and the link's
// pair are ports of one client, a port that is closed is gone, and MIDI and
// sound pass through them; a client that never runs is opened again.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/thread.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/audio_host.h"
#include "app/jack_client.h"
#include "app/jack_midi_backend.h"
#include "app/midi_input_router.h"
#include "common/jack_server_turn.h"
#include "common/private_jack_server.h"

namespace qrvn::app {
namespace {

using namespace std::chrono_literals;

// JACK's client names are machine-wide (docs/testing.md, "JACK in the tests"): the process's
// number keeps ours apart from every other run's.
std::string Unique(const std::string& name) { return name + " " + std::to_string(::getpid()); }

// Waits (bounded, generously) until done() holds.
template <typename Done>
bool WaitUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

unsigned IndexOf(platform::MidiPort& port, const std::string& name) {
  const unsigned count = port.PortCount();
  for (unsigned i = 0; i < count; ++i)
    if (port.PortName(i) == name) return i;
  ADD_FAILURE() << name << " is not listed";
  return 0;
}

// The other side: two MIDI sources, one MIDI destination and an audio input.
// One message is sent from a source when asked; what arrives is kept in fixed
// buffers (the process callback does not allocate).
class Peer {
 public:
  static constexpr size_t kMax = 8192;
  Peer() {
    const char* server = std::getenv("QRVN_JACK_SERVER");
    if (server == nullptr) return;
    mClient = jack_client_open(Unique("qpeer").c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                               nullptr, server);
    if (mClient == nullptr) return;
    mSrc[0] = jack_port_register(mClient, "src1", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    mSrc[1] = jack_port_register(mClient, "src2", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    mDst = jack_port_register(mClient, "dst", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    mAudio = jack_port_register(mClient, "audio", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(mClient, &Peer::Process, this);
    jack_activate(mClient);
  }
  ~Peer() {
    if (mClient) jack_client_close(mClient);
  }
  bool Ok() const { return mClient != nullptr; }
  jack_client_t* Client() const { return mClient; }
  std::string Name(const char* port) const { return std::string(jack_get_client_name(mClient)) + ":" + port; }

  // Sends bytes from source 0 or 1 in the next cycle, at that frame of it;
  // waits until it left.
  void Send(int source, std::vector<uint8_t> bytes, jack_nframes_t frame = 0) {
    mOut = std::move(bytes);
    mOutSource = source;
    mOutFrame = frame;
    mPending.store(true);
    EXPECT_TRUE(WaitUntil([&] { return !mPending.load(); }));
  }
  std::vector<uint8_t> Received() const {
    const size_t n = mSize.load();
    return std::vector<uint8_t>(mIn.begin(), mIn.begin() + static_cast<long>(n));
  }
  float AudioPeak() const { return mPeak.load(); }

 private:
  static int Process(jack_nframes_t n, void* self) {
    auto* p = static_cast<Peer*>(self);
    for (jack_port_t* src : p->mSrc) jack_midi_clear_buffer(jack_port_get_buffer(src, n));
    if (p->mPending.load()) {
      jack_midi_event_write(jack_port_get_buffer(p->mSrc[p->mOutSource], n), std::min(p->mOutFrame, n - 1), p->mOut.data(),
                            p->mOut.size());
      p->mPending.store(false);
    }
    void* dst = jack_port_get_buffer(p->mDst, n);
    for (jack_nframes_t i = 0; i < jack_midi_get_event_count(dst); ++i) {
      jack_midi_event_t e{};
      if (jack_midi_event_get(&e, dst, i) != 0) continue;
      size_t at = p->mSize.load();
      for (size_t b = 0; b < e.size && at < kMax; ++b) p->mIn[at++] = e.buffer[b];
      p->mSize.store(at);
    }
    const auto* audio = static_cast<const float*>(jack_port_get_buffer(p->mAudio, n));
    float peak = p->mPeak.load();
    for (jack_nframes_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(audio[i]));
    p->mPeak.store(peak);
    return 0;
  }
  jack_client_t* mClient = nullptr;
  jack_port_t* mSrc[2] = {};
  jack_port_t* mDst = nullptr;
  jack_port_t* mAudio = nullptr;
  std::vector<uint8_t> mOut;
  int mOutSource = 0;
  jack_nframes_t mOutFrame = 0;
  std::atomic<bool> mPending{false};
  std::array<uint8_t, kMax> mIn{};
  std::atomic<size_t> mSize{0};
  std::atomic<float> mPeak{0};
};

class JackClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* server = std::getenv("QRVN_JACK_SERVER");
    if (server == nullptr || *server == '\0') {
      const char* why = std::getenv("QRVN_JACK_SKIP_REASON");
      GTEST_SKIP() << "No JACK server for this test: " << (why ? why : "QRVN_JACK_SERVER is not set (scripts/test starts one)");
    }
    ::setenv("JACK_DEFAULT_SERVER", server, 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    ASSERT_TRUE(client.EnsureOpen());
    ASSERT_TRUE(peer.Ok());
  }

  // The short names of the program client's ports.
  std::set<std::string> OurPorts() {
    std::set<std::string> names;
    const std::string prefix = client.Name() + ":";
    const char** ports = jack_get_ports(peer.Client(), nullptr, nullptr, 0);
    for (int i = 0; ports != nullptr && ports[i] != nullptr; ++i) {
      const std::string name = ports[i];
      if (name.rfind(prefix, 0) == 0) names.insert(name.substr(prefix.size()));
    }
    if (ports) jack_free(ports);
    return names;
  }
  // Every client whose name begins with the program's.
  std::set<std::string> ClientsNamedLikeOurs() {
    std::set<std::string> clients;
    const char** ports = jack_get_ports(peer.Client(), nullptr, nullptr, 0);
    for (int i = 0; ports != nullptr && ports[i] != nullptr; ++i) {
      const std::string name = ports[i];
      const std::string owner = name.substr(0, name.find(':'));
      if (owner.rfind(Unique("Quorvane"), 0) == 0) clients.insert(owner);
    }
    if (ports) jack_free(ports);
    return clients;
  }

  // Taken before the peer opens its client: one test at a time on the
  // server (a test below holds a client's process thread, which stalls the
  // server's every client while it lasts).
  const char* server = std::getenv("QRVN_JACK_SERVER");
  qrvn::testing::JackServerTurn turn{server != nullptr ? server : ""};
  JackClient client{Unique("Quorvane")};
  Peer peer;
};

TEST_F(JackClientTest, AudioMidiAndTheLinkArePortsOfOneClientAndAClosedPortIsGone) {
  std::unique_ptr<AudioApi> audio = MakeJackAudioApi(client);
  const std::vector<AudioDeviceInfo> devices = audio->Devices();
  const auto system = std::find_if(devices.begin(), devices.end(), [](const AudioDeviceInfo& d) { return d.name == "system"; });
  ASSERT_NE(system, devices.end());
  unsigned frames = 64;
  ASSERT_TRUE(audio->Open(system->id, 2, 44100, frames, [](double*, unsigned) { return 0; }));
  ASSERT_TRUE(audio->Start());

  JackAppMidiBackend appMidi(client);
  JackLinkPortBackend linkMidi(client);
  auto in1 = appMidi.CreateIn("ignored", 100);
  auto in2 = appMidi.CreateIn("ignored", 100);
  auto out = appMidi.CreateOut("ignored");
  auto linkIn = linkMidi.CreateIn("ignored", 100);
  auto linkOut = linkMidi.CreateOut("ignored");
  // Nothing open: only the sound.
  EXPECT_EQ(OurPorts(), (std::set<std::string>{"outport 0", "outport 1"}));
  // The program's own ports are never offered as ones to open.
  for (platform::MidiPort* port : {static_cast<platform::MidiPort*>(in1.get()), static_cast<platform::MidiPort*>(out.get())})
    for (unsigned i = 0, n = port->PortCount(); i < n; ++i) EXPECT_EQ(port->PortName(i).rfind(client.Name() + ":", 0), std::string::npos);

  in1->OpenPort(IndexOf(*in1, peer.Name("src1")), "in");
  in2->OpenPort(IndexOf(*in2, peer.Name("src2")), "in");
  out->OpenPort(IndexOf(*out, peer.Name("dst")), "out");
  linkIn->OpenPort(IndexOf(*linkIn, peer.Name("src2")), peer.Name("src2"));
  linkOut->OpenPort(IndexOf(*linkOut, peer.Name("dst")), peer.Name("dst"));
  EXPECT_EQ(OurPorts(), (std::set<std::string>{"outport 0", "outport 1", "in", "out", "link in", "link out"}));
  EXPECT_EQ(ClientsNamedLikeOurs(), std::set<std::string>{client.Name()});

  // Two merged sources share the one input port; it goes with the last.
  in1->ClosePort();
  EXPECT_EQ(OurPorts().count("in"), 1u);
  in2->ClosePort();
  out->ClosePort();
  linkIn->ClosePort();
  EXPECT_EQ(OurPorts(), (std::set<std::string>{"outport 0", "outport 1", "link out"}));
  linkOut->ClosePort();
  audio.reset();
  EXPECT_TRUE(OurPorts().empty());
}

TEST_F(JackClientTest, MidiReachesTheProgramsInputsAndLeavesOnItsOutputsWhole) {
  JackAppMidiBackend appMidi(client);
  JackLinkPortBackend linkMidi(client);
  std::atomic<int> notes{0};
  std::atomic<bool> clock{false};
  auto in = appMidi.CreateIn("ignored", 100);
  EXPECT_TRUE(in->DeliversOnAudioThread());
  in->IgnoreTypes(false, true, false);
  in->SetCallback([&](const unsigned char* bytes, size_t size, CallbackMidiIn::Time) {
    if (size == 3 && bytes[0] == 0x90 && bytes[1] == 60) notes.fetch_add(1);
    if (bytes[0] == 0xF8) clock.store(true);
  });
  in->OpenPort(IndexOf(*in, peer.Name("src1")), "in");
  peer.Send(0, {0xF8});  // MIDI clock: ignored
  peer.Send(0, {0x90, 60, 100});
  EXPECT_TRUE(WaitUntil([&] { return notes.load() == 1; }));
  EXPECT_FALSE(clock.load());

  // The link: a bulk dump leaves whole, a SysEx from the unit is taken whole.
  auto linkOut = linkMidi.CreateOut("ignored");
  linkOut->OpenPort(IndexOf(*linkOut, peer.Name("dst")), "");
  std::vector<uint8_t> bulk(4104, 0x11);
  bulk.front() = 0xF0;
  bulk.back() = 0xF7;
  linkOut->SendMessage(bulk.data(), bulk.size());
  EXPECT_TRUE(WaitUntil([&] { return peer.Received().size() >= bulk.size(); }));
  EXPECT_EQ(peer.Received(), bulk);

  auto linkIn = linkMidi.CreateIn("ignored", 100);
  linkIn->IgnoreTypes(false, true, true);
  linkIn->OpenPort(IndexOf(*linkIn, peer.Name("src2")), "");
  const std::vector<uint8_t> reply = {0xF0, 0x43, 0x00, 0x7E, 0x00, 0x21, 0xF7};
  peer.Send(1, reply);
  std::vector<unsigned char> message;
  EXPECT_TRUE(WaitUntil([&] {
    linkIn->GetMessage(message);
    return !message.empty();
  }));
  EXPECT_EQ(std::vector<uint8_t>(message.begin(), message.end()), reply);

  // A closed output refuses to send rather than pretending it did.
  linkOut->ClosePort();
  EXPECT_THROW(linkOut->SendMessage(bulk.data(), 3), std::runtime_error);
}

TEST_F(JackClientTest, TheStreamPlaysAtTheServersPeriodAndReportsItsScheduling) {
  std::unique_ptr<AudioApi> audio = MakeJackAudioApi(client);
  const std::vector<AudioDeviceInfo> devices = audio->Devices();
  ASSERT_FALSE(devices.empty());
  for (const AudioDeviceInfo& d : devices) {
    EXPECT_EQ(d.fixedBufferFrames, client.BufferSize()) << d.name;
    EXPECT_EQ(d.sampleRates, std::vector<unsigned>{client.SampleRate()}) << d.name;
  }
  const auto it = std::find_if(devices.begin(), devices.end(), [](const AudioDeviceInfo& d) { return d.isDefaultOutput; });
  ASSERT_NE(it, devices.end());
  unsigned frames = 32;  // asked for; the server's period is what runs
  std::atomic<unsigned> calls{0};
  ASSERT_TRUE(audio->Open(it->id, 2, 44100, frames, [&](double* out, unsigned n) {
    for (unsigned i = 0; i < 2 * n; ++i) out[i] = 0.25;
    calls.fetch_add(1);
    return 0;
  }));
  EXPECT_EQ(frames, client.BufferSize());
  ASSERT_TRUE(audio->Start());
  ASSERT_EQ(jack_connect(peer.Client(), (client.Name() + ":outport 0").c_str(), peer.Name("audio").c_str()), 0);
  EXPECT_TRUE(WaitUntil([&] { return peer.AudioPeak() > 0.2f; }));
  EXPECT_GT(calls.load(), 0u);
  EXPECT_GE(audio->RealtimePriority(), 0);
  // A server that runs with realtime scheduling gives it to the program's thread.
  if (jack_is_realtime(peer.Client())) {
    EXPECT_GT(audio->RealtimePriority(), 0);
  }
  // A restart keeps the outputs and so the connections made to them.
  audio->Stop();
  audio->Close();
  ASSERT_TRUE(audio->Open(it->id, 2, 44100, frames, [](double*, unsigned) { return 0; }));
  ASSERT_TRUE(audio->Start());
  jack_port_t* port = jack_port_by_name(peer.Client(), peer.Name("audio").c_str());
  EXPECT_EQ(jack_port_connected(port), 1) << "the connection to the program's output went with the restart";
}

// The client's audio outputs playing what the runner renders, at the
// server's period (frames); null when they cannot.
std::unique_ptr<AudioApi> PlayThrough(JackClient& client, AudioBlockRunner& runner, unsigned& frames) {
  runner.Start();
  std::unique_ptr<AudioApi> audio = MakeJackAudioApi(client);
  const std::vector<AudioDeviceInfo> devices = audio->Devices();
  if (devices.empty() || !audio->Open(devices.front().id, 2, client.SampleRate(), frames, [&runner](double* out, unsigned n) {
        return runner.Process(out, AudioBlockRunner::kChannels, n);
      }) || !audio->Start())
    return nullptr;
  return audio;
}

// A merged input of the program's on the client, delivering to the router
// as the program's do (counted in atPort when given).
std::unique_ptr<CallbackMidiIn> RouterInput(JackAppMidiBackend& midi, MidiInputRouter& router,
                                            std::atomic<int>* atPort = nullptr) {
  auto in = midi.CreateIn("ignored", 100);
  in->SetCallback([&router, atPort](const unsigned char* bytes, size_t size, CallbackMidiIn::Time time) {
    if (atPort != nullptr) atPort->fetch_add(1);
    router.OnAudioThreadMessage(bytes, size, time.frame);
  });
  return in;
}

// What the engine is handed: each note with the frame of its device
// callback it is to sound at (the block's place in the callback plus the
// message's offset in the block).
class NoteFrames : public AudioBlockRunner::BlockSource {
 public:
  explicit NoteFrames(MidiInputRouter& router) : mRouter(router) {}
  void BeginCallback(uint64_t frame, unsigned frames, int64_t nowNs) override {
    mCallbackFrame = frame;
    mRouter.BeginCallback(frame, frames, nowNs, 48000.0);
  }
  void RenderBlock(double** out, int frames, uint64_t frame) override {
    for (int i = 0; i < frames; ++i) out[0][i] = out[1][i] = 0.0;
    mRouter.BeginBlock(frame, frames);
    kit::IMidiMsg msg;
    while (mRouter.PopMidi(msg)) {
      const size_t n = mCount.load();
      if (n < mFrames.size()) mFrames[n] = static_cast<int>(frame - mCallbackFrame) + msg.mOffset;
      mCount.store(n + 1);
    }
  }
  std::vector<int> Frames() const { return {mFrames.begin(), mFrames.begin() + static_cast<long>(mCount.load())}; }

 private:
  MidiInputRouter& mRouter;
  uint64_t mCallbackFrame = 0;
  std::array<int, 16> mFrames{};
  std::atomic<size_t> mCount{0};
};

TEST_F(JackClientTest, ANoteSoundsAtTheFrameOfTheCycleItWasSentAt) {
  MidiInputRouter router;
  NoteFrames engine(router);
  AudioBlockRunner runner(engine);
  unsigned frames = 0;
  std::unique_ptr<AudioApi> audio = PlayThrough(client, runner, frames);
  ASSERT_NE(audio, nullptr);
  JackAppMidiBackend appMidi(client);
  auto in = RouterInput(appMidi, router);
  in->OpenPort(IndexOf(*in, peer.Name("src1")), "in");
  // The first frame, one inside the first block and ones in later blocks.
  const std::vector<int> sent = {0, 37, static_cast<int>(frames) * 3 / 10, static_cast<int>(frames) - 1};
  for (int frame : sent) peer.Send(0, {0x90, 60, 100}, static_cast<jack_nframes_t>(frame));
  ASSERT_TRUE(WaitUntil([&] { return engine.Frames().size() >= sent.size(); }));
  EXPECT_EQ(engine.Frames(), sent);
}

// A client the server made but whose process thread never starts its cycles,
// as when another program opened a client of the same name on another server
// at the same moment and took its socket: its thread is held here, before
// its first cycle, for as long as the test lasts.
class FirstClientHeld {
 public:
  ~FirstClientHeld() { Release(); }
  JackClient::Opener Opener(std::string server) {
    return [this, server](const std::string& name, jack_status_t& status) {
      jack_client_t* c = jack_client_open(name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                          &status, server.c_str());
      if (c != nullptr && mOpens.fetch_add(1) == 0) {
        mHeldClient.store(c);
        jack_set_thread_init_callback(c, &FirstClientHeld::Hold, this);
      }
      return c;
    };
  }
  int Opens() const { return mOpens.load(); }
  // Lets the held thread go (before its client closes).
  void Release() { mReleased.store(true); }

 private:
  // libjack calls the init callback on the client's notification thread
  // too; only its process thread is held.
  static void Hold(void* self) {
    auto* held = static_cast<FirstClientHeld*>(self);
    if (!pthread_equal(pthread_self(), jack_client_thread_id(held->mHeldClient.load()))) return;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!held->mReleased.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  }
  std::atomic<int> mOpens{0};
  std::atomic<jack_client_t*> mHeldClient{nullptr};
  std::atomic<bool> mReleased{false};
};

TEST_F(JackClientTest, AClientWhoseProcessThreadNeverRunsIsOpenedAgainUnderTheSameName) {
  FirstClientHeld held;
  JackClient stuck(Unique("Quorvane held"), held.Opener(std::getenv("QRVN_JACK_SERVER")));
  // The held thread goes before its client closes, whatever the test found.
  struct ReleaseFirst {
    FirstClientHeld& held;
    ~ReleaseFirst() { held.Release(); }
  } releaseFirst{held};
  ASSERT_TRUE(stuck.EnsureOpen());
  EXPECT_EQ(held.Opens(), 2);
  // The one that runs has the name asked for, and the held one is gone.
  EXPECT_EQ(stuck.Name(), Unique("Quorvane held"));
  // Its process callback runs: MIDI reaches its input.
  JackAppMidiBackend appMidi(stuck);
  std::atomic<int> notes{0};
  auto in = appMidi.CreateIn("ignored", 100);
  in->SetCallback([&](const unsigned char* bytes, size_t size, CallbackMidiIn::Time) {
    if (size == 3 && bytes[0] == 0x90) notes.fetch_add(1);
  });
  in->OpenPort(IndexOf(*in, peer.Name("src1")), "in");
  peer.Send(0, {0x90, 64, 100});
  EXPECT_TRUE(WaitUntil([&] { return notes.load() == 1; }));
}

// A server that answered but could not make the client (its socket taken by
// another program's client of the same name) is asked again; no server at
// all is not.
TEST_F(JackClientTest, AClientTheServerCouldNotMakeIsAskedForAgainButNoServerIsNot) {
  const std::string server = std::getenv("QRVN_JACK_SERVER");
  struct Case {
    jack_status_t firstFailure;
    bool opens;
    int asked;
  };
  for (const Case c : {Case{static_cast<jack_status_t>(JackFailure | JackServerError), true, 2},
                       Case{static_cast<jack_status_t>(JackFailure | JackServerFailed), false, 1}}) {
    int asked = 0;
    JackClient again(Unique("Quorvane again"), [&](const std::string& name, jack_status_t& status) -> jack_client_t* {
      if (++asked == 1) {
        status = c.firstFailure;
        return nullptr;
      }
      return jack_client_open(name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                              server.c_str());
    });
    EXPECT_EQ(again.EnsureOpen(), c.opens) << std::hex << c.firstFailure;
    EXPECT_EQ(asked, c.asked) << std::hex << c.firstFailure;
  }
}

// A client on a server of the test's own that sends note-ons and note-offs,
// one a cycle at a frame that moves through the period, and counts them.
class NoteSender {
 public:
  NoteSender(const qrvn::testing::PrivateJackServer& server, int count) : mCount(count) {
    jack_status_t status{};
    mClient = server.Open(Unique("qsender"), status);
    if (mClient == nullptr) return;
    mOut = jack_port_register(mClient, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(mClient, &NoteSender::Process, this);
    jack_activate(mClient);
  }
  ~NoteSender() {
    if (mClient) jack_client_close(mClient);
  }
  bool Ok() const { return mClient != nullptr && mOut != nullptr; }
  std::string Port() const { return std::string(jack_get_client_name(mClient)) + ":out"; }
  void Go() { mGo.store(true); }
  int Sent() const { return mSent.load(); }

 private:
  static int Process(jack_nframes_t n, void* self) {
    auto* s = static_cast<NoteSender*>(self);
    void* buffer = jack_port_get_buffer(s->mOut, n);
    jack_midi_clear_buffer(buffer);
    const int k = s->mSent.load();
    if (!s->mGo.load() || k >= s->mCount) return 0;
    const uint8_t on[3] = {0x90, static_cast<uint8_t>(36 + (k / 2) % 48), 100};
    const uint8_t off[3] = {0x80, on[1], 0};
    if (jack_midi_event_write(buffer, static_cast<jack_nframes_t>(k * 37) % n, k % 2 == 0 ? on : off, 3) == 0)
      s->mSent.store(k + 1);
    return 0;
  }
  jack_client_t* mClient = nullptr;
  jack_port_t* mOut = nullptr;
  int mCount;
  std::atomic<bool> mGo{false};
  std::atomic<int> mSent{0};
};

// The engine's side: counts what reaches it, and now and then takes longer
// than a period over a block, so that the server reports the cycle late.
class SlowEngine : public AudioBlockRunner::BlockSource {
 public:
  explicit SlowEngine(MidiInputRouter& router) : mRouter(router) {}
  void BeginCallback(uint64_t frame, unsigned frames, int64_t nowNs) override {
    mRouter.BeginCallback(frame, frames, nowNs, 48000.0);
    if (++mCallbacks % 7 == 0) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(frames * 1000000 / 48000 * 5 / 2);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
  }
  void RenderBlock(double** out, int frames, uint64_t frame) override {
    for (int i = 0; i < frames; ++i) out[0][i] = out[1][i] = 0.0;
    mRouter.BeginBlock(frame, frames);
    kit::IMidiMsg msg;
    while (mRouter.PopMidi(msg)) mReceived.fetch_add(1);
  }
  int Received() const { return mReceived.load(); }

 private:
  MidiInputRouter& mRouter;
  uint64_t mCallbacks = 0;
  std::atomic<int> mReceived{0};
};

// A server that stops and starts again: the client says the server went
// away, comes back with its ports once the server is there again, makes its
// connections again as their other side appears, and MIDI and sound pass.
TEST(JackServerOfItsOwn, AServerThatStopsAndStartsAgainGetsTheClientBack) {
  qrvn::testing::PrivateJackServer server(Unique("qrvn-back"), 256);
  if (!server.Ok()) GTEST_SKIP() << "no JACK server of the test's own (jackd missing, or the machine's eight in use)";
  JackClient client(Unique("Quorvane back"), [&](const std::string& name, jack_status_t& status) { return server.Open(name, status); });
  ASSERT_TRUE(client.EnsureOpen());
  std::atomic<int> notes{0};
  const int id = client.AddMidiInput("in", [&](const uint8_t* bytes, size_t size, uint32_t) {
    if (size == 3 && (bytes[0] & 0xF0) == 0x90) notes.fetch_add(1);
  });
  ASSERT_GE(id, 0);
  ASSERT_TRUE(client.OpenAudio());
  std::atomic<int> cycles{0};
  client.StartAudio([&](double*, unsigned) { cycles.fetch_add(1); });
  auto sender = std::make_unique<NoteSender>(server, 1);
  ASSERT_TRUE(sender->Ok());
  const std::string source = sender->Port();
  ASSERT_TRUE(client.Connect(id, source));
  sender->Go();
  ASSERT_TRUE(WaitUntil([&] { return notes.load() == 1; }));
  EXPECT_FALSE(client.ServerGone());

  sender.reset();
  server.Stop();
  ASSERT_TRUE(WaitUntil([&] { return client.ServerGone(); }));
  EXPECT_FALSE(client.IsOpen());
  EXPECT_FALSE(client.Reconnect());  // no server yet
  EXPECT_TRUE(client.ServerGone());

  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(client.Reconnect());
  EXPECT_FALSE(client.ServerGone());
  EXPECT_EQ(client.MidiPortName(id), client.Name() + ":in");
  // The sound plays on.
  const int before = cycles.load();
  EXPECT_TRUE(WaitUntil([&] { return cycles.load() > before; }));
  // The source comes back after the client: connected again as it appears.
  sender = std::make_unique<NoteSender>(server, 1);
  ASSERT_TRUE(sender->Ok());
  ASSERT_EQ(sender->Port(), source);
  client.RetryLostConnections();
  sender->Go();
  EXPECT_TRUE(WaitUntil([&] { return notes.load() == 2; }));
  sender.reset();
  client.Close();
}

#ifdef QRVN_JACK_DEMO_PATH
// A stand-in for the program on JACK: its outputs and its input, a tone
// while a note is held, and the first note left out when told to.
class StandInProgram {
 public:
  StandInProgram(const qrvn::testing::PrivateJackServer& server, bool dropFirst) : mDropFirst(dropFirst) {
    jack_status_t status{};
    mClient = server.Open(Unique("Quorvane stand-in"), status);
    if (mClient == nullptr) return;
    mIn = jack_port_register(mClient, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    mOut[0] = jack_port_register(mClient, "outport 0", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    mOut[1] = jack_port_register(mClient, "outport 1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(mClient, &StandInProgram::Process, this);
    jack_activate(mClient);
  }
  ~StandInProgram() {
    if (mClient) jack_client_close(mClient);
  }
  bool Ok() const { return mClient != nullptr && mIn != nullptr && mOut[1] != nullptr; }
  std::string Name() const { return jack_get_client_name(mClient); }
  bool Connect(const std::string& source) { return jack_connect(mClient, source.c_str(), (Name() + ":in").c_str()) == 0; }

 private:
  static int Process(jack_nframes_t n, void* self) {
    auto* p = static_cast<StandInProgram*>(self);
    void* midi = jack_port_get_buffer(p->mIn, n);
    for (jack_nframes_t i = 0; i < jack_midi_get_event_count(midi); ++i) {
      jack_midi_event_t e{};
      if (jack_midi_event_get(&e, midi, i) != 0 || e.size != 3) continue;
      const bool on = (e.buffer[0] & 0xF0) == 0x90 && e.buffer[2] > 0;
      if (on && p->mNotes++ == 0 && p->mDropFirst) continue;
      if (on || (e.buffer[0] & 0xF0) == 0x80) p->mSounding = on;
    }
    for (jack_port_t* port : p->mOut) {
      auto* out = static_cast<float*>(jack_port_get_buffer(port, n));
      for (jack_nframes_t i = 0; i < n; ++i) out[i] = p->mSounding ? 0.3f * std::sin(0.05f * float(p->mPhase + i)) : 0.0f;
    }
    p->mPhase += n;
    return 0;
  }
  jack_client_t* mClient = nullptr;
  jack_port_t* mIn = nullptr;
  jack_port_t* mOut[2] = {};
  bool mDropFirst;
  int mNotes = 0;
  bool mSounding = false;
  uint64_t mPhase = 0;
};

// scripts/run's player fails, naming the note, when the recording does not
// hold a note it sent (the program did not play it), and passes when it does.
TEST(JackServerOfItsOwn, TheDemoPlayerSaysWhenTheRecordingLacksANoteItSent) {
  qrvn::testing::PrivateJackServer server(Unique("qrvn-demo"), 256);
  if (!server.Ok()) GTEST_SKIP() << "no JACK server of the test's own (jackd missing, or the machine's eight in use)";
  const std::string folder = ::testing::TempDir() + "demo-" + std::to_string(::getpid());
  std::filesystem::create_directories(folder);
  // Two notes half a second apart (480 ticks a quarter note at 120 bpm).
  const std::vector<uint8_t> track = {0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0x83, 0x60, 0x90, 64, 100,
                                      0x83, 0x60, 0x80, 64, 0, 0x00, 0xFF, 0x2F, 0x00};
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0,
                               static_cast<uint8_t>(track.size())};
  file.insert(file.end(), track.begin(), track.end());
  std::ofstream(folder + "/two.mid", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), long(file.size()));
  for (const bool dropFirst : {true, false}) {
    StandInProgram program(server, dropFirst);
    ASSERT_TRUE(program.Ok());
    const std::string command = "JACK_DEFAULT_SERVER='" + server.Name() + "' " + QRVN_JACK_DEMO_PATH + " --midi '" +
                                folder + "/two.mid' --out '" + folder + "/two.wav' --tail 0.3 --wait 60 --program '" +
                                program.Name() + "' 2> '" + folder + "/err.txt'";
    FILE* player = ::popen(command.c_str(), "r");
    ASSERT_NE(player, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, player), nullptr);
    EXPECT_EQ(std::string(line), "ready\n");
    EXPECT_TRUE(program.Connect("quorvane-demo:notes"));
    while (std::fgets(line, sizeof line, player) != nullptr) {
    }
    const int status = ::pclose(player);
    std::ifstream errors(folder + "/err.txt");
    const std::string said((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
    const bool named = said.find("does not hold the note 60 sent at 0.00 s") != std::string::npos;
    EXPECT_EQ(WEXITSTATUS(status), dropFirst ? 3 : 0) << said;
    EXPECT_EQ(named, dropFirst) << said;
    EXPECT_EQ(said.find("the note 64"), std::string::npos) << said;
  }
  std::filesystem::remove_all(folder);
}
#endif

// Cycles the server reports late (the engine takes two and a half periods
// over every seventh): what reached the program's input reaches the engine,
// and what the server dropped for the program (the cycles it ran without
// it, while it was busy with an earlier one) is counted.
TEST(JackServerOfItsOwn, LateCyclesLoseNoMidiThatReachedTheProgramAndCountWhatTheServerDropped) {
  qrvn::testing::PrivateJackServer server(Unique("qrvn-late"), 64);
  if (!server.Ok()) GTEST_SKIP() << "no JACK server of the test's own (jackd missing, or the machine's eight in use)";
  JackClient client(Unique("Quorvane late"), [&](const std::string& name, jack_status_t& status) { return server.Open(name, status); });
  ASSERT_TRUE(client.EnsureOpen());
  constexpr int kMessages = 300;
  NoteSender sender(server, kMessages);
  ASSERT_TRUE(sender.Ok());
  MidiInputRouter router([](const std::string&) {});
  SlowEngine engine(router);
  AudioBlockRunner runner(engine);
  unsigned frames = 0;
  std::unique_ptr<AudioApi> audio = PlayThrough(client, runner, frames);
  ASSERT_NE(audio, nullptr);
  JackAppMidiBackend appMidi(client);
  std::atomic<int> atPort{0};
  auto in = RouterInput(appMidi, router, &atPort);
  in->OpenPort(IndexOf(*in, sender.Port()), "in");
  sender.Go();
  ASSERT_TRUE(WaitUntil([&] { return sender.Sent() == kMessages; }));
  // Everything that reached the input is in the engine a few cycles later.
  const uint64_t sentBy = runner.SamplesElapsed();
  ASSERT_TRUE(WaitUntil([&] { return runner.SamplesElapsed() > sentBy + 4 * frames; }));
  ASSERT_TRUE(WaitUntil([&] { return engine.Received() == atPort.load(); }));
  audio.reset();
  EXPECT_GT(client.Xruns(), 0u) << "no cycle was late: the test shows nothing";
  EXPECT_LE(kMessages - atPort.load(), static_cast<int>(client.MissedCycles()));
}

}  // namespace
}  // namespace qrvn::app
