/*
 * Runs the JACK client that carries the program's MIDI ports and audio outputs. The program's side
 * opens the client, changes ports and queues messages, while JACK calls Process on its own thread
 * once per cycle. The two sides meet in atomics: a port pointer or mAudioRunning is stored last
 * when something is set up and cleared first when it is taken down, followed by WaitForCycle or by
 * deactivating the client. When the server goes away, OnShutdown just raises flags; the next
 * EnsureOpen drops the dead client, opens a new one and lets RestorePorts rebuild ports and
 * connections from what the slots remember.
 */
#include "app/jack_client.h"

#include <jack/midiport.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/logger.h"

namespace qrvn::app {

namespace {

// Room for one VMEM bulk dump (4104 bytes) several times over.
constexpr size_t kOutQueueBytes = 64 * 1024;
// A cycle ends within a period; a server that stopped calling back cannot
// hold the UI thread for longer than this.
constexpr auto kCycleWait = std::chrono::milliseconds(1000);

void FreePorts(const char** ports) {
  if (ports != nullptr) jack_free(ports);
}

}  // namespace

JackClient::JackClient(std::string name, Opener opener) : mName(std::move(name)), mOpener(std::move(opener)) {
  if (!mOpener) {
    // With JackNoStartServer the call fails when no server runs, where JACK could otherwise launch
    // one by itself.
    mOpener = [](const std::string& clientName, jack_status_t& status) {
      return jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    };
  }
}

JackClient::~JackClient() { Close(); }

// Makes one attempt. JACK wants the callbacks set before jack_activate, and Process may run before
// that call returns, so mProcessClient must be set by then too; mClient is assigned later, by
// OpenClient.
jack_client_t* JackClient::OpenActivated(jack_status_t& status) {
  jack_client_t* client = mOpener(mName, status);
  if (client == nullptr) return nullptr;
  jack_set_process_callback(client, &JackClient::Process, this);
  jack_set_xrun_callback(client, &JackClient::OnXrun, this);
  jack_on_shutdown(client, &JackClient::OnShutdown, this);
  mProcessClient = client;
  // Frame times of an earlier client must not be compared with the first cycle of this one, or the
  // difference would count as missed cycles.
  mCycleFrameKnown = false;
  if (jack_activate(client) != 0) {
    jack_client_close(client);
    // Marks the failure without JackServerFailed, so that OpenClient takes it for a server that
    // answered and tries again.
    status = static_cast<jack_status_t>(status | JackFailure);
    return nullptr;
  }
  return client;
}

bool JackClient::WaitForFirstCycle() const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFirstCycleWaitMs);
  while (mCycles.load(std::memory_order_acquire) == 0) {
    if (mServerGone.load(std::memory_order_acquire) || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool JackClient::OpenClient() {
  // Process renders into this buffer, so it gets its full size here, while no client is active,
  // and is not resized on the process thread.
  mAudioBuffer.assign(static_cast<size_t>(kAudioChannels) * kMaxFrames, 0.0);
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    const bool last = attempt == kOpenAttempts;
    // Both are reset before activation, since the callbacks may change them as soon as the client
    // is active; a later reset could wipe out a first cycle or a shutdown.
    mServerGone.store(false, std::memory_order_release);
    mCycles.store(0, std::memory_order_release);
    jack_status_t status{};
    jack_client_t* client = OpenActivated(status);
    if (client == nullptr) {
      // No server at all: nothing to try again. A server that answered but
      // could not make the client may have lost its socket to another
      // program's client of this name.
      if ((status & JackServerFailed) != 0 || last) return false;
      Logger::Instance().Log("JACK: the server could not open the client '%s' (status 0x%x); trying again",
                             mName.c_str(), static_cast<unsigned>(status));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    mClient = client;
    if (WaitForFirstCycle()) break;
    if (last) {
      Logger::Instance().Log("JACK: the client '%s' has not run a cycle within %u ms; kept as it is", Name().c_str(),
                             kFirstCycleWaitMs);
      break;
    }
    Logger::Instance().Log("JACK: the client '%s' has not run a cycle within %u ms; opening it again", Name().c_str(),
                           kFirstCycleWaitMs);
    jack_deactivate(mClient);
    jack_client_close(mClient);
    mClient = nullptr;
  }
  Logger::Instance().Log("JACK: client '%s' open (%u Hz, %u frames)", Name().c_str(), SampleRate(), BufferSize());
  return true;
}

// The entry point for calls that need a live client. With a running client it returns at once;
// otherwise it may block while OpenClient tries and waits. Ports are restored only after a loss,
// not at the first opening. The flag is read again at the end because the server can vanish during
// the restore.
bool JackClient::EnsureOpen() {
  if (mClient != nullptr && !mServerGone.load(std::memory_order_acquire)) return true;
  if (mClient != nullptr) DropDeadClient();
  if (!OpenClient()) return false;
  if (mLost) RestorePorts();
  return !mServerGone.load(std::memory_order_acquire);
}

void JackClient::DropDeadClient() {
  // The server ended the process thread; the ports went with the server.
  mAudioRunning.store(false, std::memory_order_release);
  for (MidiSlot& slot : mMidi) slot.port.store(nullptr, std::memory_order_release);
  // Must be read before the ports are cleared. If the new client cannot be opened, mClient stays
  // null and the next EnsureOpen skips this method, so the answer is not overwritten with false.
  mAudioWanted = mAudioPorts[0].load() != nullptr;
  for (auto& port : mAudioPorts) port.store(nullptr, std::memory_order_release);
  jack_client_close(mClient);
  mClient = nullptr;
  mLost = true;
}

void JackClient::RestorePorts() {
  mLost = false;
  int ports = 0, connections = 0, waiting = 0;
  for (MidiSlot& slot : mMidi) {
    if (slot.name.empty()) continue;
    jack_port_t* port = jack_port_register(mClient, slot.name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                           slot.input ? JackPortIsInput : JackPortIsOutput, 0);
    if (port == nullptr) {
      Logger::Instance().Log("JACK: could not make the port '%s' again", slot.name.c_str());
      continue;
    }
    // The reset has to come before the port is stored: jack_ringbuffer_reset must not run while
    // the process thread can read the queue.
    if (slot.queue) jack_ringbuffer_reset(slot.queue);  // what waited was for the server that went
    slot.port.store(port, std::memory_order_release);
    ++ports;
    slot.lost.clear();
    // ConnectPorts takes our port from the slot, which is why it was stored first. A connection
    // that fails, for instance because the other program is not back yet, goes to the lost list
    // for RetryLostConnections.
    for (const std::string& other : slot.connections) {
      if (ConnectPorts(slot, other)) {
        ++connections;
      } else {
        slot.lost.push_back(other);
        ++waiting;
      }
    }
  }
  if (mAudioWanted && RegisterAudioPorts()) {
    ports += kAudioChannels;
    if (!mAudioDevice.empty()) ConnectAudioTo(mAudioDevice);
    // DropDeadClient leaves mAudio in place, so a stream that was playing goes on without a new
    // StartAudio.
    mAudioRunning.store(mAudio != nullptr, std::memory_order_release);
  }
  Logger::Instance().Log("JACK: the server is back: %d ports made again, %d connections made again, %d waiting for "
                         "their other side",
                         ports, connections, waiting);
}

void JackClient::RetryLostConnections() {
  if (!IsOpen()) return;
  for (MidiSlot& slot : mMidi) {
    if (slot.lost.empty() || slot.port.load(std::memory_order_acquire) == nullptr) continue;
    // An entry leaves the list only when its port exists and the connection succeeds; the rest
    // waits for the next call.
    std::erase_if(slot.lost, [&](const std::string& other) {
      if (jack_port_by_name(mClient, other.c_str()) == nullptr || !ConnectPorts(slot, other)) return false;
      Logger::Instance().Log("JACK: connected '%s' again", other.c_str());
      return true;
    });
  }
}

// Frees the queue and the sink, so the process thread must be done with the slot before this runs.
// Clearing the name is what marks the slot as free for AddMidiPort.
void JackClient::ReleaseSlot(MidiSlot& slot) {
  if (slot.queue) jack_ringbuffer_free(slot.queue);
  slot.queue = nullptr;
  slot.sink = nullptr;
  slot.name.clear();
  slot.connections.clear();
  slot.lost.clear();
}

void JackClient::Close() {
  mLost = false;
  mAudioWanted = false;
  mAudioDevice.clear();
  // Without a client the slots can still hold names and queues, left from a server that went away
  // and could not be reached again.
  if (mClient == nullptr) {
    for (MidiSlot& slot : mMidi) ReleaseSlot(slot);
    return;
  }
  mAudioRunning.store(false, std::memory_order_release);
  // Deactivating ends the process callback; ports and queues go after it.
  jack_deactivate(mClient);
  for (MidiSlot& slot : mMidi) {
    if (jack_port_t* port = slot.port.exchange(nullptr)) jack_port_unregister(mClient, port);
    ReleaseSlot(slot);
  }
  for (auto& port : mAudioPorts) port.store(nullptr);
  jack_client_close(mClient);
  mClient = nullptr;
  mAudio = nullptr;
}

// JACK may give the client another name when the wanted one is taken, so an open client is asked
// for its real one.
std::string JackClient::Name() const { return mClient ? jack_get_client_name(mClient) : mName; }
unsigned JackClient::SampleRate() const { return IsOpen() ? jack_get_sample_rate(mClient) : 0; }
unsigned JackClient::BufferSize() const { return IsOpen() ? jack_get_buffer_size(mClient) : 0; }

std::vector<std::string> JackClient::OtherMidiPorts(bool sources) const {
  std::vector<std::string> names;
  if (!IsOpen()) return names;
  // Seen from JACK, a port that sends is an output: the sources a MIDI input can listen to are the
  // output ports of others.
  const char** ports =
      jack_get_ports(mClient, nullptr, JACK_DEFAULT_MIDI_TYPE, sources ? JackPortIsOutput : JackPortIsInput);
  for (int i = 0; ports != nullptr && ports[i] != nullptr; ++i) {
    jack_port_t* port = jack_port_by_name(mClient, ports[i]);
    if (port != nullptr && jack_port_is_mine(mClient, port)) continue;
    names.emplace_back(ports[i]);
  }
  FreePorts(ports);
  return names;
}

int JackClient::AddMidiInput(const std::string& portName, MidiSink sink) {
  return AddMidiPort(portName, true, std::move(sink));
}

int JackClient::AddMidiOutput(const std::string& portName) { return AddMidiPort(portName, false, nullptr); }

int JackClient::AddMidiPort(const std::string& portName, bool input, MidiSink sink) {
  if (!EnsureOpen()) return -1;
  for (int id = 0; id < kMaxMidiPorts; ++id) {
    MidiSlot& slot = mMidi[static_cast<size_t>(id)];
    // The name decides whether a slot is taken, not the port. After a server loss the port is
    // null, but the slot and its id still belong to the caller until RemoveMidiPort.
    if (!slot.name.empty()) continue;
    jack_port_t* port = jack_port_register(mClient, portName.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                           input ? JackPortIsInput : JackPortIsOutput, 0);
    if (port == nullptr) return -1;
    slot.input = input;
    slot.sink = std::move(sink);
    slot.name = portName;
    if (!input) slot.queue = jack_ringbuffer_create(kOutQueueBytes);
    // Published last: the process callback sees a port with its sink or queue.
    slot.port.store(port, std::memory_order_release);
    return id;
  }
  return -1;
}

void JackClient::RemoveMidiPort(int id) {
  if (id < 0 || id >= kMaxMidiPorts) return;
  MidiSlot& slot = mMidi[static_cast<size_t>(id)];
  if (slot.name.empty()) return;
  // A port of a server that went away is gone already; only its slot is left.
  if (jack_port_t* port = slot.port.exchange(nullptr, std::memory_order_acq_rel); port != nullptr && mClient != nullptr) {
    // Cycles that begin from now on see the null port and skip the slot; the wait lets one that
    // already took the pointer finish before the port, sink and queue go.
    WaitForCycle();
    jack_port_unregister(mClient, port);
  }
  ReleaseSlot(slot);
}

std::string JackClient::MidiPortName(int id) const {
  if (id < 0 || id >= kMaxMidiPorts) return {};
  jack_port_t* port = mMidi[static_cast<size_t>(id)].port.load(std::memory_order_acquire);
  return port ? jack_port_name(port) : std::string();
}

bool JackClient::ConnectPorts(const MidiSlot& slot, const std::string& other) {
  jack_port_t* port = slot.port.load(std::memory_order_acquire);
  if (port == nullptr || !IsOpen()) return false;
  const std::string ours = jack_port_name(port);
  // jack_connect takes the sending port first, so the order depends on the direction of our port.
  // A connection that exists already (EEXIST) counts as made.
  const int result = slot.input ? jack_connect(mClient, other.c_str(), ours.c_str())
                                : jack_connect(mClient, ours.c_str(), other.c_str());
  return result == 0 || result == EEXIST;
}

bool JackClient::Connect(int id, const std::string& other) {
  if (id < 0 || id >= kMaxMidiPorts) return false;
  MidiSlot& slot = mMidi[static_cast<size_t>(id)];
  if (!ConnectPorts(slot, other)) return false;
  // Remembered once, however often it is connected, so that RestorePorts can make it again with a
  // new client.
  if (std::find(slot.connections.begin(), slot.connections.end(), other) == slot.connections.end())
    slot.connections.push_back(other);
  return true;
}

void JackClient::Disconnect(int id, const std::string& other) {
  if (id < 0 || id >= kMaxMidiPorts) return;
  MidiSlot& slot = mMidi[static_cast<size_t>(id)];
  // Forgotten before anything can return early, so that a connection dropped while the server is
  // away is not made again when it comes back.
  std::erase(slot.connections, other);
  std::erase(slot.lost, other);
  const std::string ours = MidiPortName(id);
  if (ours.empty() || !IsOpen()) return;
  if (slot.input)
    jack_disconnect(mClient, other.c_str(), ours.c_str());
  else
    jack_disconnect(mClient, ours.c_str(), other.c_str());
}

bool JackClient::Send(int id, const uint8_t* bytes, size_t size) {
  if (id < 0 || id >= kMaxMidiPorts || bytes == nullptr || size == 0) return false;
  MidiSlot& slot = mMidi[static_cast<size_t>(id)];
  if (slot.port.load(std::memory_order_acquire) == nullptr || slot.queue == nullptr) return false;
  const uint32_t length = static_cast<uint32_t>(size);
  // Room for the length and the bytes is checked together, so a message is queued whole or not at
  // all. A 3-byte note needs 4 + 3 = 7 bytes.
  if (jack_ringbuffer_write_space(slot.queue) < sizeof length + size) return false;
  // The length first: the process thread takes a message only once it is whole.
  jack_ringbuffer_write(slot.queue, reinterpret_cast<const char*>(&length), sizeof length);
  jack_ringbuffer_write(slot.queue, reinterpret_cast<const char*>(bytes), size);
  return true;
}

bool JackClient::OpenAudio() {
  if (!EnsureOpen()) return false;
  if (AudioOpen()) return true;
  return RegisterAudioPorts();
}

bool JackClient::RegisterAudioPorts() {
  // RtAudio's names, which patchbays and sessions already know.
  std::array<jack_port_t*, kAudioChannels> ports{};
  for (int c = 0; c < kAudioChannels; ++c) {
    const std::string name = "outport " + std::to_string(c);
    ports[static_cast<size_t>(c)] = jack_port_register(mClient, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    // All outputs or none: when one cannot be registered, those made before it are given back and
    // mAudioPorts stays untouched.
    if (ports[static_cast<size_t>(c)] == nullptr) {
      for (jack_port_t* p : ports)
        if (p != nullptr) jack_port_unregister(mClient, p);
      return false;
    }
  }
  // The last one first: the process callback plays once the first is there.
  for (int c = kAudioChannels - 1; c >= 0; --c)
    mAudioPorts[static_cast<size_t>(c)].store(ports[static_cast<size_t>(c)], std::memory_order_release);
  return true;
}

void JackClient::ConnectAudioTo(const std::string& device) {
  // Recorded even when nothing can be connected now, because RestorePorts uses the name after the
  // server returns.
  mAudioDevice = device;
  if (!IsOpen() || !AudioOpen()) return;
  const std::string pattern = "^" + device + ":";
  const char** ports = jack_get_ports(mClient, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
  for (int c = 0; c < kAudioChannels && ports != nullptr && ports[c] != nullptr; ++c) {
    jack_port_t* target = jack_port_by_name(mClient, ports[c]);
    if (target != nullptr && jack_port_is_mine(mClient, target)) continue;
    jack_connect(mClient, jack_port_name(mAudioPorts[static_cast<size_t>(c)].load()), ports[c]);
  }
  FreePorts(ports);
}

void JackClient::StartAudio(AudioCallback callback) {
  // A running stream is ended first, since mAudio is a plain object that the process thread calls
  // and must not be replaced during a cycle. The store to mAudioRunning then publishes the new
  // callback.
  StopAudio();
  mAudio = std::move(callback);
  mAudioRunning.store(mAudio != nullptr, std::memory_order_release);
}

void JackClient::StopAudio() {
  // The flag goes down first, so later cycles write silence; the wait then gives a cycle already
  // inside mAudio time to leave before the callback is destroyed.
  if (!mAudioRunning.exchange(false, std::memory_order_acq_rel)) return;
  WaitForCycle();
  mAudio = nullptr;
}

void JackClient::CloseAudio() {
  StopAudio();
  mAudioWanted = false;
  std::array<jack_port_t*, kAudioChannels> ports{};
  // Exchanging hides the ports from the next cycles and keeps the pointers here for unregistering
  // once the current cycle is over.
  for (int c = 0; c < kAudioChannels; ++c) ports[static_cast<size_t>(c)] = mAudioPorts[static_cast<size_t>(c)].exchange(nullptr);
  if (ports[0] == nullptr || mClient == nullptr) return;
  WaitForCycle();
  for (jack_port_t* port : ports)
    if (port != nullptr) jack_port_unregister(mClient, port);
}

// Returns -1 when there is no client or the query fails, 0 for a thread without realtime
// scheduling, and otherwise a priority of at least 1.
int JackClient::RealtimePriority() const {
  if (!IsOpen()) return -1;
  const jack_native_thread_t thread = jack_client_thread_id(mClient);
  int policy = SCHED_OTHER;
  sched_param param{};
  if (pthread_getschedparam(thread, &policy, &param) != 0) return -1;
  return policy == SCHED_FIFO || policy == SCHED_RR ? std::max(1, param.sched_priority) : 0;
}

std::vector<JackClient::Device> JackClient::AudioDevices() const {
  std::vector<Device> devices;
  if (!IsOpen()) return devices;
  const char** ports = jack_get_ports(mClient, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0);
  for (int i = 0; ports != nullptr && ports[i] != nullptr; ++i) {
    jack_port_t* port = jack_port_by_name(mClient, ports[i]);
    if (port == nullptr || jack_port_is_mine(mClient, port)) continue;
    const std::string full = ports[i];
    // Ports are grouped by the client part of their name: "system:playback_1" and
    // "system:capture_1" both count for the device "system".
    const std::string client = full.substr(0, full.find(':'));
    auto it = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.name == client; });
    if (it == devices.end()) it = devices.insert(devices.end(), Device{client});
    const int flags = jack_port_flags(port);
    // The flags describe the port as JACK sees it: an input takes our sound, so it counts as
    // playback, and an output delivers sound, so it counts as capture.
    if (flags & JackPortIsInput) ++it->playback;
    if (flags & JackPortIsOutput) ++it->capture;
    if (flags & JackPortIsPhysical) it->physical = true;
  }
  FreePorts(ports);
  return devices;
}

// Process raises mCycles at its end, so a change means that a cycle running at the time of the
// call has finished: with the count at 41 during a cycle, the wait ends at 42. It also ends when
// the server goes or after kCycleWait. It sleeps, so it must not be called on the process thread.
void JackClient::WaitForCycle() {
  if (!IsOpen()) return;
  const uint64_t start = mCycles.load(std::memory_order_acquire);
  const auto deadline = std::chrono::steady_clock::now() + kCycleWait;
  while (mCycles.load(std::memory_order_acquire) == start && std::chrono::steady_clock::now() < deadline &&
         !mServerGone.load(std::memory_order_acquire))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void JackClient::ProcessMidiIn(MidiSlot& slot, jack_port_t* port, jack_nframes_t frames) {
  void* buffer = jack_port_get_buffer(port, frames);
  const jack_nframes_t count = jack_midi_get_event_count(buffer);
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t event{};
    if (jack_midi_event_get(&event, buffer, i) == 0 && event.size > 0 && slot.sink)
      slot.sink(event.buffer, event.size, event.time);
  }
}

void JackClient::ProcessMidiOut(MidiSlot& slot, jack_port_t* port, jack_nframes_t frames) {
  void* buffer = jack_port_get_buffer(port, frames);
  jack_midi_clear_buffer(buffer);
  if (slot.queue == nullptr) return;
  // Whole messages, oldest first, as many as the cycle's buffer holds; the
  // rest waits for the next cycle.
  for (;;) {
    uint32_t length = 0;
    if (jack_ringbuffer_read_space(slot.queue) < sizeof length) return;
    // Peeked, not read, so a message whose bytes have not all arrived, or that finds no room in
    // the buffer, stays in the queue with its length. A 3-byte message is taken once 7 bytes are
    // there.
    jack_ringbuffer_peek(slot.queue, reinterpret_cast<char*>(&length), sizeof length);
    if (jack_ringbuffer_read_space(slot.queue) < sizeof length + length) return;
    jack_midi_data_t* data = jack_midi_event_reserve(buffer, 0, length);
    if (data == nullptr) return;
    jack_ringbuffer_read_advance(slot.queue, sizeof length);
    jack_ringbuffer_read(slot.queue, reinterpret_cast<char*>(data), length);
  }
}

int JackClient::Process(jack_nframes_t frames, void* self) {
  auto* client = static_cast<JackClient*>(self);
  // A cycle that began further on than where the last one ended: the
  // server ran cycles without this client in between.
  const jack_nframes_t start = jack_last_frame_time(client->mProcessClient);
  if (client->mCycleFrameKnown && start != client->mNextCycleFrame && frames > 0) {
    // The subtraction is unsigned and holds when the frame counter wraps; a step backwards gives a
    // huge gap, which the test below ignores. With 256 frames, an expected start of 1024 and a
    // real one of 1536, the gap is 512 and (512 + 255) / 256 counts 2 missed cycles.
    const jack_nframes_t gap = start - client->mNextCycleFrame;
    if (gap < 0x80000000u) client->mMissedCycles.fetch_add((gap + frames - 1) / frames, std::memory_order_relaxed);
  }
  client->mNextCycleFrame = start + frames;
  client->mCycleFrameKnown = true;
  // MIDI in first, so what arrived in this cycle is played in it.
  for (MidiSlot& slot : client->mMidi) {
    jack_port_t* port = slot.port.load(std::memory_order_acquire);
    if (port != nullptr && slot.input) client->ProcessMidiIn(slot, port, frames);
  }
  jack_port_t* left = client->mAudioPorts[0].load(std::memory_order_acquire);
  jack_port_t* right = client->mAudioPorts[1].load(std::memory_order_acquire);
  if (left != nullptr && right != nullptr) {
    float* out[kAudioChannels] = {static_cast<float*>(jack_port_get_buffer(left, frames)),
                                  static_cast<float*>(jack_port_get_buffer(right, frames))};
    // Loading the flag with acquire makes the callback stored by StartAudio visible here. A period
    // above kMaxFrames would not fit mAudioBuffer and plays silence.
    if (client->mAudioRunning.load(std::memory_order_acquire) && frames <= kMaxFrames) {
      double* rendered = client->mAudioBuffer.data();
      client->mAudio(rendered, frames);
      // The channels lie one after the other, spaced by this cycle's frames and not by kMaxFrames:
      // with 256 frames the second channel starts at sample 256.
      for (int c = 0; c < kAudioChannels; ++c)
        for (jack_nframes_t i = 0; i < frames; ++i)
          out[c][i] = static_cast<float>(rendered[static_cast<size_t>(c) * frames + i]);
    } else {
      // JACK does not clear output buffers, so silence has to be written.
      for (float* o : out) std::memset(o, 0, sizeof(float) * frames);
    }
  }
  // MIDI out last: what the block sent leaves in the same cycle.
  for (MidiSlot& slot : client->mMidi) {
    jack_port_t* port = slot.port.load(std::memory_order_acquire);
    if (port != nullptr && !slot.input) client->ProcessMidiOut(slot, port, frames);
  }
  // Must stay the last step: WaitForCycle takes the new count as proof that this cycle no longer
  // touches ports, sinks or the audio callback.
  client->mCycles.fetch_add(1, std::memory_order_acq_rel);
  return 0;
}

int JackClient::OnXrun(void* self) {
  static_cast<JackClient*>(self)->mXruns.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// Runs on a thread of JACK's, so it leaves the client and the ports alone; EnsureOpen cleans up
// later on the caller's thread. The flag also cuts short the waits in WaitForCycle and
// WaitForFirstCycle.
void JackClient::OnShutdown(void* self) {
  auto* client = static_cast<JackClient*>(self);
  client->mServerGone.store(true, std::memory_order_release);
  client->mAudioRunning.store(false, std::memory_order_release);
}

}  // namespace qrvn::app
