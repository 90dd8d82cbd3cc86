// quorvane-jack-demo --midi FILE.mid --out FILE.wav [--sysex FILE] [--tail SECONDS] [--wait SECONDS]
//                    [--program CLIENT]
// Plays a MIDI file into the running program over JACK and records what it
// plays. The SysEx messages of --sysex (a SysEx file, or a MIDI file that
// carries SysEx, such as a voice the program exported) go first, half a
// second before the first note, as a sequencer sends a sound before a song. Registers the JACK client "quorvane-demo" with a MIDI output
// "notes" and two audio inputs, prints "ready" once they exist (start the
// program after that, so that its merged inputs include "notes"), waits until
// the program's audio outputs appear and its MIDI input has connected, then
// plays the file in real time and writes the recording (the file's length
// plus the tail) as a 32-bit float stereo WAV. The server is the default
// one (JACK_DEFAULT_SERVER). It finds the program by its JACK names (the
// client "Quorvane", or --program's) and
// gives up after --wait seconds (60 by default); at the end it prints the
// recording's length and peak level. Bad input is one line on stderr and
// exit 2; a note-on sent while the recording was quiet that it does not
// hold (the program did not play it) is one line each and exit 3.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/change_waiter.h"
#include "tx81z/sysex_file.h"

namespace {

using namespace std::chrono_literals;

[[noreturn]] void Fail(const std::string& text, int code = 2) {
  std::fprintf(stderr, "quorvane-jack-demo: %s\n", text.c_str());
  std::exit(code);
}

// A note-on that follows a quiet stretch (below kQuiet) is heard when the
// recording rises above kHeard within 150 ms of it.
constexpr float kQuiet = 1e-3f;   // -60 dBFS
constexpr float kHeard = 1e-2f;   // -40 dBFS

struct Event {
  uint64_t frame;
  uint8_t bytes[3];
};

struct Player {
  jack_client_t* client = nullptr;
  jack_port_t* notes = nullptr;
  jack_port_t* in[2] = {};
  std::vector<Event> events;
  std::vector<std::vector<uint8_t>> sysex;  // sent in the first cycle after sendSysEx is raised
  std::atomic<bool> sendSysEx{false};
  bool sysexSent = false;  // under mutex
  std::vector<float> recording;  // interleaved stereo
  uint64_t totalFrames = 0;
  std::atomic<bool> playing{false};
  uint64_t position = 0;
  size_t next = 0;
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  // The graph's changes (ports registered, connections made), from libjack's thread.
  qrvn::tools::ChangeWaiter graph;
};

int Process(jack_nframes_t n, void* data) {
  auto* p = static_cast<Player*>(data);
  void* midi = jack_port_get_buffer(p->notes, n);
  jack_midi_clear_buffer(midi);
  if (p->sendSysEx.load(std::memory_order_acquire) && !p->sysexSent) {
    for (const auto& m : p->sysex) jack_midi_event_write(midi, 0, m.data(), m.size());
    std::lock_guard<std::mutex> lock(p->mutex);
    p->sysexSent = true;
    p->changed.notify_all();
  }
  if (!p->playing.load(std::memory_order_acquire)) return 0;
  const auto* l = static_cast<const float*>(jack_port_get_buffer(p->in[0], n));
  const auto* r = static_cast<const float*>(jack_port_get_buffer(p->in[1], n));
  while (p->next < p->events.size() && p->events[p->next].frame < p->position + n) {
    const Event& e = p->events[p->next++];
    const jack_nframes_t offset = e.frame > p->position ? static_cast<jack_nframes_t>(e.frame - p->position) : 0;
    jack_midi_event_write(midi, offset, e.bytes, (e.bytes[0] & 0xF0) == 0xC0 || (e.bytes[0] & 0xF0) == 0xD0 ? 2 : 3);
  }
  for (jack_nframes_t i = 0; i < n && p->position < p->totalFrames; ++i, ++p->position) {
    p->recording[2 * p->position] = l[i];
    p->recording[2 * p->position + 1] = r[i];
  }
  if (p->position >= p->totalFrames) {
    p->playing.store(false, std::memory_order_release);
    std::lock_guard<std::mutex> lock(p->mutex);
    p->done = true;
    p->changed.notify_all();
  }
  return 0;
}

// The program's name on JACK: one client "Quorvane" with its sound and its
// merged MIDI input.
constexpr const char* kProgramClient = "Quorvane";

bool ConnectedToClient(jack_port_t* port, const std::string& client) {
  const char** others = jack_port_get_connections(port);
  bool found = false;
  for (int i = 0; others != nullptr && others[i] != nullptr; ++i)
    found = found || std::string(others[i]).rfind(client + ":", 0) == 0 || std::string(others[i]).rfind(client + "-", 0) == 0;
  if (others) jack_free(others);
  return found;
}

void OnGraphChange(void* data) { static_cast<Player*>(data)->graph.Announce(); }

// A connection that is there, made now or before.
bool Connect(jack_client_t* client, const char* from, const char* to) {
  const int result = jack_connect(client, from, to);
  return result == 0 || result == EEXIST;
}
void OnPortRegistration(jack_port_id_t, int, void* data) { OnGraphChange(data); }
// The server has switched to a new graph: connections announced before are
// now what jack_port_get_connections reads.
int OnGraphOrder(void* data) {
  OnGraphChange(data);
  return 0;
}
void OnConnect(jack_port_id_t, jack_port_id_t, int, void* data) { OnGraphChange(data); }

}  // namespace

int main(int argc, char** argv) {
  std::string midiPath, outPath, sysexPath, program = kProgramClient;
  double tail = 2.0;
  double wait = 60.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--midi") midiPath = argv[i + 1];
    else if (opt == "--out") outPath = argv[i + 1];
    else if (opt == "--sysex") sysexPath = argv[i + 1];
    else if (opt == "--tail") tail = std::atof(argv[i + 1]);
    else if (opt == "--wait") wait = std::atof(argv[i + 1]);
    else if (opt == "--program") program = argv[i + 1];
    else Fail("unknown option " + opt);
  }
  if (midiPath.empty() || outPath.empty() || argc % 2 == 0 || !(tail >= 0 && tail <= 60) || !(wait >= 1 && wait <= 600))
    Fail("usage: quorvane-jack-demo --midi FILE.mid --out FILE.wav [--sysex FILE] [--tail SECONDS (0..60)] "
         "[--wait SECONDS (1..600)] [--program CLIENT]");

  std::ifstream file(midiPath, std::ios::binary);
  if (!file) Fail("cannot read " + midiPath);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  qrvn::MidiFileSong song;
  std::string error;
  if (!qrvn::ReadMidiFile(bytes.data(), bytes.size(), song, error)) Fail(error + ": " + midiPath);
  if (!(song.lengthSeconds <= 600)) Fail("the MIDI file lasts longer than 600 s: " + midiPath);

  Player p;
  if (!sysexPath.empty()) {
    std::ifstream sysexFile(sysexPath, std::ios::binary);
    if (!sysexFile) Fail("cannot read " + sysexPath);
    const std::vector<uint8_t> sysexBytes((std::istreambuf_iterator<char>(sysexFile)), std::istreambuf_iterator<char>());
    for (const auto& m : qrvn::SplitSysExFile(sysexBytes.data(), sysexBytes.size())) p.sysex.emplace_back(m.begin(), m.end());
    if (p.sysex.empty()) Fail("no SysEx messages in " + sysexPath);
  }
  jack_status_t status{};
  p.client = jack_client_open("quorvane-demo", JackNoStartServer, &status);
  if (p.client == nullptr) Fail("no JACK server is running", 1);
  const double rate = jack_get_sample_rate(p.client);
  for (const qrvn::MidiFileEvent& e : song.events)
    if (e.kind == qrvn::MidiFileEventKind::Channel)
      p.events.push_back({static_cast<uint64_t>(e.seconds * rate), {e.bytes[0], e.bytes[1], e.bytes[2]}});
  p.totalFrames = static_cast<uint64_t>((song.lengthSeconds + tail) * rate);
  p.recording.assign(p.totalFrames * 2, 0.0f);
  p.notes = jack_port_register(p.client, "notes", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  p.in[0] = jack_port_register(p.client, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  p.in[1] = jack_port_register(p.client, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(p.client, Process, &p);
  jack_set_port_registration_callback(p.client, OnPortRegistration, &p);
  jack_set_port_connect_callback(p.client, OnConnect, &p);
  jack_set_graph_order_callback(p.client, OnGraphOrder, &p);
  if (jack_activate(p.client) != 0) Fail("cannot activate the JACK client", 1);
  std::printf("ready\n");
  std::fflush(stdout);

  // The program's outputs appear, and its input connects to "notes".
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(wait * 1000));
  bool connected = false, linked = false;
  // The program's ports may appear while they are looked for: the wait
  // counts a change announced during the look.
  const bool appeared = p.graph.WaitFor(
      [&] {
        if (!connected) {
          const char** ports = jack_get_ports(p.client, ("^" + program + ":").c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
          if (ports != nullptr && ports[0] != nullptr && ports[1] != nullptr)
            connected = Connect(p.client, ports[0], "quorvane-demo:left") && Connect(p.client, ports[1], "quorvane-demo:right");
          if (ports) jack_free(ports);
        }
        linked = ConnectedToClient(p.notes, program);
        return connected && linked;
      },
      deadline, 250ms);
  if (!appeared)
    Fail(std::string("the program did not appear on JACK (") + (connected ? "" : "no \"" + program + "\" audio outputs") +
             (connected || linked ? "" : ", ") + (linked ? "" : "no \"" + program + ":in\" input connected") + ")",
         1);
  std::unique_lock<std::mutex> lock(p.mutex);
  // The sound first, then a moment for the program to take it and for its
  // input to settle before the first note.
  p.sendSysEx.store(true, std::memory_order_release);
  if (!p.changed.wait_until(lock, deadline, [&] { return p.sysexSent; })) Fail("JACK stopped calling back", 1);
  lock.unlock();
  std::this_thread::sleep_for(500ms);
  // Marks in the log (stderr, which scripts/run gives the server's log too)
  // between which the server's xrun reports fall on the recording.
  std::fprintf(stderr, "quorvane-jack-demo: recording\n");
  p.playing.store(true, std::memory_order_release);
  lock.lock();
  const auto playDeadline = std::chrono::steady_clock::now() +
                            std::chrono::seconds(static_cast<int>(song.lengthSeconds + tail) + 30);
  if (!p.changed.wait_until(lock, playDeadline, [&] { return p.done; })) Fail("JACK stopped calling back", 1);
  lock.unlock();
  std::fprintf(stderr, "quorvane-jack-demo: recording ended\n");
  jack_client_close(p.client);

  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* wav = sf_open(outPath.c_str(), SFM_WRITE, &info);
  if (wav == nullptr) Fail("cannot write " + outPath);
  sf_writef_float(wav, p.recording.data(), static_cast<sf_count_t>(p.totalFrames));
  sf_close(wav);
  float peak = 0;
  for (float v : p.recording) peak = std::max(peak, std::fabs(v));
  std::printf("length %.1f s, peak %.1f dBFS\n", static_cast<double>(p.totalFrames) / rate,
              peak > 0 ? 20.0 * std::log10(static_cast<double>(peak)) : -999.0);
  std::fflush(stdout);
  // Each note-on sent while the recording was quiet is heard right after it.
  const auto peakOf = [&](uint64_t from, uint64_t to) {
    float level = 0;
    for (uint64_t f = from; f < std::min(to, p.totalFrames); ++f)
      level = std::max({level, std::fabs(p.recording[2 * f]), std::fabs(p.recording[2 * f + 1])});
    return level;
  };
  const auto window = static_cast<uint64_t>(0.15 * rate);
  int unheard = 0;
  for (const Event& e : p.events) {
    if ((e.bytes[0] & 0xF0) != 0x90 || e.bytes[2] == 0) continue;
    const bool quietBefore = peakOf(e.frame > window ? e.frame - window : 0, e.frame) < kQuiet;
    if (quietBefore && peakOf(e.frame, e.frame + window) < kHeard) {
      std::fprintf(stderr, "quorvane-jack-demo: the recording does not hold the note %d sent at %.2f s\n", e.bytes[1],
                   static_cast<double>(e.frame) / rate);
      ++unheard;
    }
  }
  return unheard == 0 ? 0 : 3;
}
