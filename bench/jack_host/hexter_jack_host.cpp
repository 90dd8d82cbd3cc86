// hexter-jack-host [CLIENT]: Debian's hexter (a DX7-style DSSI synthesizer,
// the speed yardstick of the benches) in a minimal JACK host, for the xrun
// comparison of scripts/xrun-table: one client (default "hexter") with a
// MIDI input "in" and an audio output "out", hexter's first program, 32
// voices. Each cycle hands the cycle's MIDI events to hexter at their frames
// and plays its output; nothing else. Runs until SIGINT or SIGTERM.
#include <alsa/seq_event.h>
#include <dlfcn.h>
#include <dssi.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The signal handlers only store to this flag; main polls it every 100 ms and does the teardown
// itself, outside signal context.
std::atomic<bool> gQuit{false};

// Shared between main and the JACK process callback without a lock: main fills in every other
// field before jack_activate, and from then on the callback alone writes events.
struct Host {
  const DSSI_Descriptor* dssi = nullptr;
  LADSPA_Handle handle = nullptr;
  unsigned long audioPort = 0;
  jack_port_t* in = nullptr;
  jack_port_t* out = nullptr;
  // One slot per plugin port, indexed by port number. The plugin holds pointers into it, so it
  // must not be resized once the ports are connected.
  std::vector<float> controls;
  snd_seq_event_t events[512];
};

int Process(jack_nframes_t frames, void* data) {
  auto* h = static_cast<Host*>(data);
  void* midi = jack_port_get_buffer(h->in, frames);
  const jack_nframes_t count = jack_midi_get_event_count(midi);
  unsigned long n = 0;
  // The array is fixed so that the callback never allocates; note events beyond the 512th in a
  // cycle are dropped.
  for (jack_nframes_t i = 0; i < count && n < 512; ++i) {
    jack_midi_event_t e{};
    if (jack_midi_event_get(&e, midi, i) != 0 || e.size < 3) continue;
    const uint8_t kind = e.buffer[0] & 0xF0;
    if (kind != 0x90 && kind != 0x80) continue;
    snd_seq_event_t& s = h->events[n++];
    std::memset(&s, 0, sizeof s);
    // A note-on with velocity 0 is a note-off in MIDI: the bytes 0x90 60 0 become
    // SND_SEQ_EVENT_NOTEOFF.
    s.type = kind == 0x90 && e.buffer[2] > 0 ? SND_SEQ_EVENT_NOTEON : SND_SEQ_EVENT_NOTEOFF;
    // DSSI reads the tick as a frame offset into the block, the same unit as JACK's event time, so
    // no conversion is needed.
    s.time.tick = e.time;
    s.data.note.channel = e.buffer[0] & 0x0F;
    s.data.note.note = e.buffer[1];
    s.data.note.velocity = e.buffer[2];
  }
  auto* out = static_cast<float*>(jack_port_get_buffer(h->out, frames));
  // JACK may hand out a different buffer each cycle, so the port is connected again before every
  // run.
  h->dssi->LADSPA_Plugin->connect_port(h->handle, h->audioPort, out);
  h->dssi->run_synth(h->handle, frames, h->events, n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "hexter";
  void* lib = dlopen("/usr/lib/dssi/hexter.so", RTLD_NOW | RTLD_LOCAL);
  auto fn = lib ? reinterpret_cast<DSSI_Descriptor_Function>(dlsym(lib, "dssi_descriptor")) : nullptr;
  Host h;
  h.dssi = fn ? fn(0) : nullptr;
  // run_synth is optional in DSSI; Process calls it unchecked, so it is required here.
  if (h.dssi == nullptr || h.dssi->run_synth == nullptr) {
    std::fprintf(stderr, "hexter-jack-host: hexter is not installed (/usr/lib/dssi/hexter.so)\n");
    return 2;
  }
  jack_client_t* client = jack_client_open(name, JackNoStartServer, nullptr);
  if (client == nullptr) {
    std::fprintf(stderr, "hexter-jack-host: no JACK server\n");
    return 2;
  }
  const LADSPA_Descriptor* ld = h.dssi->LADSPA_Plugin;
  h.handle = ld->instantiate(ld, jack_get_sample_rate(client));
  h.controls.assign(ld->PortCount, 0.0f);
  // Gives audio ports a valid target until Process connects JACK's own buffer.
  static std::vector<float> scratch(16384);
  for (unsigned long p = 0; p < ld->PortCount; ++p) {
    const LADSPA_PortDescriptor pd = ld->PortDescriptors[p];
    if (LADSPA_IS_PORT_AUDIO(pd)) {
      h.audioPort = p;
      ld->connect_port(h.handle, p, scratch.data());
      continue;
    }
    const LADSPA_PortRangeHint& hint = ld->PortRangeHints[p];
    // The lower bound is the starting value, replaced only by a middle or maximum default: bounds
    // 0 and 4 with a middle default give 2.
    float v = LADSPA_IS_HINT_BOUNDED_BELOW(hint.HintDescriptor) ? hint.LowerBound : 0.0f;
    if (LADSPA_IS_HINT_DEFAULT_MIDDLE(hint.HintDescriptor)) v = 0.5f * (hint.LowerBound + hint.UpperBound);
    if (LADSPA_IS_HINT_DEFAULT_MAXIMUM(hint.HintDescriptor)) v = hint.UpperBound;
    h.controls[p] = v;
    ld->connect_port(h.handle, p, &h.controls[p]);
  }
  if (h.dssi->configure != nullptr) {
    char key[] = "polyphony", value[] = "32";
    // configure returns null on success, otherwise a message the host must free; a refusal is not
    // fatal.
    if (char* error = h.dssi->configure(h.handle, key, value)) std::free(error);
  }
  if (ld->activate != nullptr) ld->activate(h.handle);
  // Comes after the ports are connected because selecting a program may rewrite the control values
  // set above.
  if (h.dssi->select_program != nullptr) h.dssi->select_program(h.handle, 0, 0);
  h.in = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  h.out = jack_port_register(client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  // Callbacks can begin as soon as the client is activated, so the instance and both ports must
  // exist by then.
  jack_set_process_callback(client, &Process, &h);
  if (jack_activate(client) != 0) return 2;
  std::signal(SIGINT, [](int) { gQuit = true; });
  std::signal(SIGTERM, [](int) { gQuit = true; });
  std::printf("ready\n");
  // Flushed so that a script reading through a pipe sees the line at once.
  std::fflush(stdout);
  while (!gQuit) ::usleep(100000);
  // Closing the client first ends the callbacks, so Process cannot run on a handle that is being
  // cleaned up.
  jack_client_close(client);
  if (ld->deactivate != nullptr) ld->deactivate(h.handle);
  ld->cleanup(h.handle);
  return 0;
}
