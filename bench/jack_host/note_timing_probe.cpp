// note-timing-probe: when a synthesizer on JACK sounds a note-on, against the
// frame of the period it was sent at. Two clients of its own: "timing-send"
// with a MIDI output "out" and "timing-rec" with an audio input "in" (two,
// so that the graph runs sender, synthesizer, recorder in every cycle and
// both read one frame clock). It sends short notes, each at a chosen
// fraction of a period (the first frame, about 30 % in, about 80 % in, in
// turn), records the synthesizer's output and finds each note's first
// sample above a threshold. Prints one line a fraction: the frame sent at,
// the median delay in frames from the send to the first sound, and the
// smallest and largest. A note near a cycle that JACK reported late, or
// that it ran without the probe (a busy machine), is left out and counted.
//
//   note-timing-probe --audio-from PORT [--midi-to PORT] [--notes N] [--wait SECONDS]
//
// --midi-to connects "timing-send:out" to the synthesizer's input; without
// it the synthesizer connects itself (the program's merged inputs take
// every MIDI output there is when they open: start it after "ready").
// --audio-from is the synthesizer's output port, connected once it exists.
// The server is the default one (JACK_DEFAULT_SERVER).
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr double kFractions[] = {0.0, 0.3, 0.8};
constexpr int kFractionCount = 3;
// Each note: 50 ms on, then quiet until the next, a second after it.
constexpr double kNoteSeconds = 0.05;
constexpr double kSpacingSeconds = 1.0;
// The first sample louder than this share of the recording's peak, and
// louder than four times what still sounded before the note (an earlier
// note's tail), is where a note sounds (synthesizers differ in level by
// tens of dB).
constexpr float kThresholdOfPeak = 0.02f;
constexpr float kAboveTail = 4.0f;

[[noreturn]] void Fail(const std::string& text) {
  std::fprintf(stderr, "note-timing-probe: %s\n", text.c_str());
  std::exit(1);
}

struct Note {
  jack_nframes_t on = 0, off = 0;  // absolute frames (jack_last_frame_time's count)
  int fraction = 0;
  bool late = false;  // its cycle was skipped: sent in a later one
};

// A stretch of frames a client's cycles skipped (JACK ran cycles without it).
struct Gap {
  jack_nframes_t from = 0, to = 0;
};
constexpr size_t kMaxGaps = 4096;

struct Probe {
  jack_client_t* send = nullptr;
  jack_client_t* rec = nullptr;
  jack_port_t* out = nullptr;
  jack_port_t* in = nullptr;
  std::vector<Note> notes;
  std::atomic<bool> start{false};
  jack_nframes_t first = 0;  // set before start
  size_t nextOn = 0, nextOff = 0;
  std::vector<float> recording;  // from recStart on
  std::atomic<jack_nframes_t> recStart{0};
  std::atomic<bool> recording_on{false};
  std::atomic<size_t> recorded{0};
  // Each client's skipped stretches (read once both have stopped).
  std::vector<Gap> gaps = std::vector<Gap>(kMaxGaps);
  std::atomic<size_t> gapCount{0};
  jack_nframes_t sendNext = 0, recNext = 0;
  bool sendStarted = false, recStarted = false;
};

// A cycle that does not begin where the client's last one ended: the
// frames between were skipped.
void AddGap(Probe& p, Gap gap) {
  const size_t k = p.gapCount.fetch_add(1, std::memory_order_acq_rel);
  if (k < kMaxGaps) p.gaps[k] = gap;
}

void NoteGap(Probe& p, jack_nframes_t now, jack_nframes_t n, jack_nframes_t& next, bool& started) {
  if (started && now != next) AddGap(p, {next, now});
  next = now + n;
  started = true;
}

// Any client's late cycle (the synthesizer's too): the frames around it.
int OnXrun(void* data) {
  auto* p = static_cast<Probe*>(data);
  const jack_nframes_t now = jack_frame_time(p->send);
  const jack_nframes_t period = jack_get_buffer_size(p->send);
  AddGap(*p, {now - 3 * period, now + period});
  return 0;
}

bool Within(jack_nframes_t frame, jack_nframes_t begin, jack_nframes_t n) {
  return static_cast<jack_nframes_t>(frame - begin) < n;
}
// Within this cycle, or before it.
bool Due(jack_nframes_t frame, jack_nframes_t begin, jack_nframes_t n) {
  return static_cast<int32_t>(frame - begin) < static_cast<int32_t>(n);
}

int ProcessSend(jack_nframes_t n, void* data) {
  auto* p = static_cast<Probe*>(data);
  void* buffer = jack_port_get_buffer(p->out, n);
  jack_midi_clear_buffer(buffer);
  if (!p->start.load(std::memory_order_acquire)) return 0;
  const jack_nframes_t now = jack_last_frame_time(p->send);
  NoteGap(*p, now, n, p->sendNext, p->sendStarted);
  // Note-ons and note-offs in time order within the cycle; one whose cycle
  // was skipped goes at the start of this one, marked late.
  for (;;) {
    const bool on = p->nextOn < p->notes.size() && Due(p->notes[p->nextOn].on, now, n);
    const bool off = p->nextOff < p->nextOn && Due(p->notes[p->nextOff].off, now, n);
    if (!on && !off) break;
    const bool takeOff = off && (!on || p->notes[p->nextOff].off <= p->notes[p->nextOn].on);
    Note& note = p->notes[takeOff ? p->nextOff++ : p->nextOn++];
    const jack_nframes_t at = takeOff ? note.off : note.on;
    const bool late = !Within(at, now, n);
    if (late && !takeOff) note.late = true;
    const uint8_t bytes[3] = {static_cast<uint8_t>(takeOff ? 0x80 : 0x90), 60, static_cast<uint8_t>(takeOff ? 0 : 100)};
    jack_midi_event_write(buffer, late ? 0 : at - now, bytes, 3);
  }
  return 0;
}

int ProcessRec(jack_nframes_t n, void* data) {
  auto* p = static_cast<Probe*>(data);
  if (!p->recording_on.load(std::memory_order_acquire)) return 0;
  const auto* in = static_cast<const float*>(jack_port_get_buffer(p->in, n));
  const jack_nframes_t now = jack_last_frame_time(p->rec);
  NoteGap(*p, now, n, p->recNext, p->recStarted);
  size_t at = p->recorded.load(std::memory_order_relaxed);
  if (at == 0) p->recStart.store(now, std::memory_order_relaxed);
  // A cycle that was skipped leaves its frames silent, in place.
  const size_t want = static_cast<size_t>(static_cast<jack_nframes_t>(now - p->recStart.load(std::memory_order_relaxed)));
  at = std::max(at, want);
  for (jack_nframes_t i = 0; i < n && at < p->recording.size(); ++i) p->recording[at++] = in[i];
  p->recorded.store(at, std::memory_order_release);
  return 0;
}

jack_client_t* Open(const char* name) {
  jack_status_t status{};
  jack_client_t* c = jack_client_open(name, JackNoStartServer, &status);
  if (c == nullptr) Fail("no JACK server is running");
  return c;
}

bool WaitFor(double seconds, auto done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string midiTo, audioFrom;
  int perFraction = 9;
  double wait = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--midi-to") midiTo = argv[i + 1];
    else if (opt == "--audio-from") audioFrom = argv[i + 1];
    else if (opt == "--notes") perFraction = std::atoi(argv[i + 1]);
    else if (opt == "--wait") wait = std::atof(argv[i + 1]);
    else Fail("unknown option " + opt);
  }
  if (audioFrom.empty() || argc % 2 == 0 || perFraction < 1 || perFraction > 100 || !(wait >= 1))
    Fail("usage: note-timing-probe --audio-from PORT [--midi-to PORT] [--notes N (1..100)] [--wait SECONDS]");

  Probe p;
  p.send = Open("timing-send");
  p.rec = Open("timing-rec");
  p.out = jack_port_register(p.send, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  p.in = jack_port_register(p.rec, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(p.send, ProcessSend, &p);
  jack_set_process_callback(p.rec, ProcessRec, &p);
  jack_set_xrun_callback(p.send, OnXrun, &p);
  if (jack_activate(p.send) != 0 || jack_activate(p.rec) != 0) Fail("cannot activate the clients");
  const jack_nframes_t period = jack_get_buffer_size(p.send);
  const double rate = jack_get_sample_rate(p.send);
  std::printf("ready\n");
  std::fflush(stdout);

  // The synthesizer's ports: its output appears, its input is connected.
  if (!WaitFor(wait, [&] { return jack_port_by_name(p.rec, audioFrom.c_str()) != nullptr; }))
    Fail("no port " + audioFrom);
  if (jack_connect(p.rec, audioFrom.c_str(), "timing-rec:in") != 0) Fail("cannot connect " + audioFrom);
  if (!midiTo.empty()) {
    if (!WaitFor(wait, [&] { return jack_port_by_name(p.send, midiTo.c_str()) != nullptr; })) Fail("no port " + midiTo);
    if (jack_connect(p.send, "timing-send:out", midiTo.c_str()) != 0) Fail("cannot connect to " + midiTo);
  } else if (!WaitFor(wait, [&] { return jack_port_connected(p.out) > 0; })) {
    Fail("nothing connected to timing-send:out");
  }
  std::this_thread::sleep_for(500ms);  // the connections in the graph

  // The notes, from a second on, each at its fraction of a period.
  const auto spacing = static_cast<jack_nframes_t>(std::ceil(kSpacingSeconds * rate / period)) * period;
  const auto length = static_cast<jack_nframes_t>(kNoteSeconds * rate);
  const size_t count = static_cast<size_t>(perFraction) * kFractionCount;
  p.recording.assign(static_cast<size_t>(spacing) * (count + 3), 0.0f);
  p.recording_on.store(true, std::memory_order_release);
  if (!WaitFor(wait, [&] { return p.recorded.load() > 0; })) Fail("JACK does not call back");
  const jack_nframes_t base = p.recStart.load() + static_cast<jack_nframes_t>(rate) / period * period + period;
  for (size_t k = 0; k < count; ++k) {
    Note n;
    n.fraction = static_cast<int>(k % kFractionCount);
    n.on = base + static_cast<jack_nframes_t>(k) * spacing +
           static_cast<jack_nframes_t>(std::lround(kFractions[n.fraction] * period));
    n.off = n.on + length;
    p.notes.push_back(n);
  }
  p.start.store(true, std::memory_order_release);
  const double seconds = static_cast<double>(p.recording.size()) / rate;
  if (!WaitFor(seconds + wait, [&] { return p.recorded.load() >= p.recording.size(); })) Fail("JACK stopped calling back");
  jack_client_close(p.send);
  jack_client_close(p.rec);

  // Each note's first sound, from a period before its send on (a synthesizer
  // that plays early shows a negative delay).
  float peak = 0;
  for (float x : p.recording) peak = std::max(peak, std::fabs(x));
  const float threshold = peak * kThresholdOfPeak;
  std::vector<std::vector<long>> delays(kFractionCount);
  int missing = 0, skipped = 0;
  const size_t gapCount = std::min(p.gapCount.load(), kMaxGaps);
  for (const Note& n : p.notes) {
    // A note sent late, or near a late or skipped cycle, is not measured:
    // what it shows is the server's, not the synthesizer's.
    const jack_nframes_t around = n.on - 2 * period, until = n.on + spacing / 2;
    bool nearGap = false;
    for (size_t g = 0; g < gapCount; ++g)
      nearGap = nearGap || (static_cast<int32_t>(p.gaps[g].to - around) > 0 && static_cast<int32_t>(until - p.gaps[g].from) > 0);
    if (n.late || nearGap) {
      ++skipped;
      continue;
    }
    const long sent = static_cast<long>(static_cast<jack_nframes_t>(n.on - p.recStart.load()));
    long found = -1;
    const long from = std::max(0L, sent - static_cast<long>(period));
    float tail = 0;
    for (long i = std::max(0L, from - static_cast<long>(period)); i < from; ++i)
      tail = std::max(tail, std::fabs(p.recording[static_cast<size_t>(i)]));
    const float level = std::max(threshold, kAboveTail * tail);
    for (long i = from; i < sent + static_cast<long>(spacing) / 2; ++i) {
      if (std::fabs(p.recording[static_cast<size_t>(i)]) > level) {
        found = i;
        break;
      }
    }
    if (found < 0) {
      ++missing;
      continue;
    }
    delays[static_cast<size_t>(n.fraction)].push_back(found - sent);
  }
  for (int f = 0; f < kFractionCount; ++f) {
    std::vector<long>& d = delays[static_cast<size_t>(f)];
    if (d.empty()) {
      std::printf("frame %ld: no sound\n", std::lround(kFractions[f] * period));
      continue;
    }
    std::sort(d.begin(), d.end());
    std::printf("frame %ld: median %ld (min %ld, max %ld, %zu notes)\n", std::lround(kFractions[f] * period),
                d[d.size() / 2], d.front(), d.back(), d.size());
  }
  std::printf("peak %.1f dBFS, notes without sound: %d, left out near late cycles: %d\n",
              peak > 0 ? 20 * std::log10(static_cast<double>(peak)) : -999.0, missing, skipped);
  return 0;
}
