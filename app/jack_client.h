#pragma once
// The program's one JACK client: its audio outputs and all of its MIDI ports
// (the MIDI input, the MIDI output, the hardware link's pair) live on it and
// are served by one process callback, so JACK schedules one step for the
// program in every cycle. A port exists only while it is in use.
//
// The process callback never locks or allocates: ports are published to it
// through atomics, MIDI leaves through lock-free rings filled on the UI
// thread, and a port or a callback taken away is released only after the
// cycle that may still have been using it has ended. Everything else runs on
// the UI thread.
#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qrvn::app {

class JackClient {
 public:
  static constexpr int kMaxMidiPorts = 8;
  static constexpr int kAudioChannels = 2;
  // The largest period the audio outputs serve; a larger one plays silence.
  static constexpr unsigned kMaxFrames = 8192;

  // Called on the process thread for each incoming message, whole, with
  // the frame of the cycle it was sent at.
  using MidiSink = std::function<void(const uint8_t* bytes, size_t size, uint32_t frame)>;
  // Renders frames of non-interleaved doubles (channel c at c x frames).
  using AudioCallback = std::function<void(double* out, unsigned frames)>;
  // Opens a client of that name on the server (not activated); null with
  // status set when it cannot. The program's is jack_client_open without
  // starting a server.
  using Opener = std::function<jack_client_t*(const std::string& name, jack_status_t& status)>;

  // How often a client is opened before EnsureOpen gives up on a server that
  // answers, and how long each one has to run its first cycle.
  static constexpr int kOpenAttempts = 3;
  static constexpr unsigned kFirstCycleWaitMs = 2000;

  explicit JackClient(std::string name, Opener opener = {});
  ~JackClient();
  JackClient(const JackClient&) = delete;
  JackClient& operator=(const JackClient&) = delete;

  // Opens and activates the client when it is not open; false when no
  // server answers. A client is kept once its process callback has run: one
  // the server made but never runs, or one it could not make, is opened
  // again (libjack names a client's socket after the client alone, so
  // another program opening a client of this name on another server at the
  // same moment can take the socket and leave this one without its
  // server's notifications, its process thread never woken).
  //
  // A client whose server went away is opened again here once the server
  // is back: its ports are made again under their names, the audio plays
  // on, and the connections it had are made again (those whose other side
  // is not there yet by RetryLostConnections, as it appears).
  bool EnsureOpen();
  bool IsOpen() const { return mClient != nullptr && !mServerGone.load(std::memory_order_acquire); }
  // The server this client was open on went away and it has not been
  // opened again yet.
  bool ServerGone() const { return mLost || (mClient != nullptr && mServerGone.load(std::memory_order_acquire)); }
  // UI thread, now and then while the server is gone: true when the client
  // is open again (EnsureOpen).
  bool Reconnect() { return ServerGone() && EnsureOpen(); }
  // UI thread, now and then: connections lost with a server that went away
  // are made once their other side is there again.
  void RetryLostConnections();
  void Close();
  // The name JACK gave the client (it may add a number to a taken name).
  std::string Name() const;
  unsigned SampleRate() const;
  unsigned BufferSize() const;

  // MIDI ports of other clients: sources (their outputs) or destinations.
  std::vector<std::string> OtherMidiPorts(bool sources) const;
  // A MIDI port on this client; -1 when it cannot be made. Inputs deliver to
  // sink; outputs send what Send queued.
  int AddMidiInput(const std::string& portName, MidiSink sink);
  int AddMidiOutput(const std::string& portName);
  void RemoveMidiPort(int id);
  // The port's full name ("Quorvane:in"); empty for an unknown id.
  std::string MidiPortName(int id) const;
  // Connects the port with another client's port (either direction).
  bool Connect(int id, const std::string& other);
  void Disconnect(int id, const std::string& other);
  // UI thread: queues a message for the next cycle; false when it does not fit.
  bool Send(int id, const uint8_t* bytes, size_t size);

  // Audio: "outport 0" and "outport 1", connected to device's playback
  // ports when there are any; the callback runs from StartAudio to StopAudio.
  bool OpenAudio();
  void ConnectAudioTo(const std::string& device);
  void StartAudio(AudioCallback callback);
  void StopAudio();
  void CloseAudio();
  bool AudioOpen() const { return mAudioPorts[0].load(std::memory_order_acquire) != nullptr; }
  bool AudioRunning() const { return mAudioRunning.load(std::memory_order_acquire); }

  // Cycles JACK reported late since the client opened.
  uint64_t Xruns() const { return mXruns.load(std::memory_order_relaxed); }
  // Cycles the server ran without the program's process callback (it was
  // still busy with an earlier one): what was sent to its MIDI inputs in
  // them never reached it.
  uint64_t MissedCycles() const { return mMissedCycles.load(std::memory_order_relaxed); }
  // The process thread's scheduling: its realtime priority, 0 when it runs
  // at normal priority, -1 before the client is open.
  int RealtimePriority() const;
  // Whether the server runs with realtime scheduling (and so gives it to
  // its clients); true while unknown.
  bool ServerRealtime() const { return !IsOpen() || jack_is_realtime(mClient) != 0; }

  // The clients that have audio ports, each with its playback (input) and
  // capture (output) port count, in JACK's order; for the device list.
  struct Device {
    std::string name;
    unsigned playback = 0, capture = 0;
    bool physical = false;
  };
  std::vector<Device> AudioDevices() const;

 private:
  struct MidiSlot {
    std::atomic<jack_port_t*> port{nullptr};
    bool input = false;
    MidiSink sink;
    jack_ringbuffer_t* queue = nullptr;  // outputs
    // The UI thread's: the port's short name (empty: the slot is free), the
    // other ports it was connected with, and those of them lost with a
    // server that went away and not made again yet.
    std::string name;
    std::vector<std::string> connections, lost;
  };
  int AddMidiPort(const std::string& portName, bool input, MidiSink sink);
  // One client opened and activated; null with status set when it cannot be.
  jack_client_t* OpenActivated(jack_status_t& status);
  // Opens and activates a client, trying again as EnsureOpen says.
  bool OpenClient();
  // The client of a server that went away closed; its ports' settings kept.
  void DropDeadClient();
  // The kept ports made again on the new client, and their connections.
  void RestorePorts();
  bool ConnectPorts(const MidiSlot& slot, const std::string& other);
  bool RegisterAudioPorts();
  void ReleaseSlot(MidiSlot& slot);
  // Waits (bounded) until the process callback has run once.
  bool WaitForFirstCycle() const;
  static int Process(jack_nframes_t frames, void* self);
  static int OnXrun(void* self);
  static void OnShutdown(void* self);
  void ProcessMidiIn(MidiSlot& slot, jack_port_t* port, jack_nframes_t frames);
  void ProcessMidiOut(MidiSlot& slot, jack_port_t* port, jack_nframes_t frames);
  // Waits until a cycle that began before now has ended (bounded).
  void WaitForCycle();

  std::string mName;
  Opener mOpener;
  jack_client_t* mClient = nullptr;
  std::array<MidiSlot, kMaxMidiPorts> mMidi;
  std::array<std::atomic<jack_port_t*>, kAudioChannels> mAudioPorts{};
  std::atomic<bool> mAudioRunning{false};
  AudioCallback mAudio;
  std::vector<double> mAudioBuffer;  // kAudioChannels x kMaxFrames, made once
  std::atomic<uint64_t> mCycles{0};
  std::atomic<uint64_t> mXruns{0};
  std::atomic<uint64_t> mMissedCycles{0};
  // The process thread's: its client (set before activation) and where the
  // last cycle ended.
  jack_client_t* mProcessClient = nullptr;
  jack_nframes_t mNextCycleFrame = 0;
  bool mCycleFrameKnown = false;
  std::atomic<bool> mServerGone{false};
  // The UI thread's: a client was open when its server went away; the audio
  // ports existed then; the device they are connected to.
  bool mLost = false;
  bool mAudioWanted = false;
  std::string mAudioDevice;
};

}  // namespace qrvn::app
