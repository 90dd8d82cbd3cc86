// Side by side: Quorvane against hexter, Debian's DX7 DSSI plug-in, used
// only as a speed yardstick (loaded from the system with dlopen; nothing of
// it is part of Quorvane). Both render 48 kHz in blocks of 512 with 8, 16
// and 32 held notes; Quorvane also with its five effects and in silence.
// Besides the chords, one held note and a melody of one note every 0.25 s
// (no effects), reported in ms of CPU per second of audio against 8 notes.
// Every case runs in turns, one after the other, nine times, and the median
// real-time factor (seconds of audio per second of CPU on this thread) of
// each is printed with its ratio to hexter at the same note count.
//
// Before the runs it measures one instance: how much resident memory
// constructing, preparing and rendering the first block adds, and how long
// that takes; then what 5 s of 32 notes at polyphony 32 (four operators
// sounding) add, and the peak resident memory of the whole process with that
// one instance. After the runs: the ratio of 8 notes to 32 (no effects).
//
// With --held, only held chords of the given note counts (no effects) run
// against hexter's, each reported in ms of CPU per second of audio, as a
// share of the 8-note chord's and as a multiple of hexter's at that count;
// no memory or start-up figures.
//
//   bench_compare [--turns N] [--seconds S] [--hexter PATH] [--held 1,2,4,8,16,32]
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#if __has_include(<dssi.h>)
#include <dssi.h>
#define QRVN_HAVE_DSSI 1
#else
#define QRVN_HAVE_DSSI 0
#endif

#include "kit/midi.h"
#include "plugin/quorvane.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The process's peak resident memory (VmHWM), in MB.
double PeakResidentMegabytes() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0.0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  }
  std::fclose(f);
  return static_cast<double>(kb) / 1024.0;
}

double ResidentMegabytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0.0;
  long size = 0;
  long resident = 0;
  const int got = std::fscanf(f, "%ld %ld", &size, &resident);
  std::fclose(f);
  if (got != 2) return 0.0;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// One thing that renders blocks: a case of the comparison.
struct Case {
  std::string name;
  int notes = 0;
  bool yardstick = false;  // hexter
  std::function<void()> block;
  std::vector<double> rtf;
};

enum class Effects { kNone, kHall };

class QuorvaneRunner {
 public:
  QuorvaneRunner(Effects effects, int notes)
      : mPlugin(qrvn::kit::InstanceInfo{qrvn::kit::EAPI::kCli, ""}), mLeft(kBlock), mRight(kBlock) {
    auto setReal = [&](int index, double real) {
      mPlugin.GetParam(index)->Set(real);
      mPlugin.OnParamChange(index);
    };
    setReal(qrvn::kParamPolyphony, 3);  // 32 voices
    if (effects == Effects::kHall) {
      const double types[5] = {2, 4, 5, 7, 10};  // Studio Chorus, Delay, Phaser, EQ, Reverb (Hall by default)
      for (int s = 0; s < 5; ++s) setReal(qrvn::FxTypeParam(s), types[s]);
    }
    for (int op = 1; op <= 4; ++op) setReal(qrvn::OperatorParamIndex(op, qrvn::kOpOutputLevel), 90);
    mPlugin.HostReset(kRate, kBlock);
    std::vector<qrvn::kit::IMidiMsg> midi;
    for (int i = 0; i < notes; ++i) midi.emplace_back(0, 0x90, static_cast<uint8_t>(36 + i), 100);
    double* out[2] = {mLeft.data(), mRight.data()};
    mPlugin.HostProcess(nullptr, out, kBlock, midi);
    mPlugin.ClearMidiOutput();
  }
  void Block() {
    double* out[2] = {mLeft.data(), mRight.data()};
    mPlugin.ProcessBlock(nullptr, out, kBlock);
  }
  // A melody: every 0.25 s the last note ends and a new one starts, up and
  // down an octave of a major scale, at the sample where it falls.
  void MelodyBlock() {
    static constexpr uint8_t kScale[] = {60, 62, 64, 65, 67, 69, 71, 72, 71, 69, 67, 65, 64, 62};
    constexpr int64_t kStep = static_cast<int64_t>(kRate / 4);
    std::vector<qrvn::kit::IMidiMsg> midi;
    const int64_t next = (mSample + kStep - 1) / kStep * kStep;
    if (next < mSample + kBlock) {
      const auto offset = static_cast<int>(next - mSample);
      if (mNote >= 0) midi.emplace_back(offset, 0x80, static_cast<uint8_t>(mNote), 0);
      mNote = kScale[(next / kStep) % std::size(kScale)];
      midi.emplace_back(offset, 0x90, static_cast<uint8_t>(mNote), 100);
    }
    double* out[2] = {mLeft.data(), mRight.data()};
    if (midi.empty()) {
      mPlugin.ProcessBlock(nullptr, out, kBlock);
    } else {
      mPlugin.HostProcess(nullptr, out, kBlock, midi);
      mPlugin.ClearMidiOutput();
    }
    mSample += kBlock;
  }

 private:
  int64_t mSample = 0;
  int mNote = -1;
  qrvn::Quorvane mPlugin;
  std::vector<double> mLeft;
  std::vector<double> mRight;
};

#if QRVN_HAVE_DSSI
class HexterRunner {
 public:
  static std::unique_ptr<HexterRunner> Load(const std::string& path, int notes) {
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    auto fn = reinterpret_cast<DSSI_Descriptor_Function>(dlsym(lib, "dssi_descriptor"));
    const DSSI_Descriptor* d = fn != nullptr ? fn(0) : nullptr;
    if (d == nullptr || d->LADSPA_Plugin == nullptr || d->run_synth == nullptr) return nullptr;
    return std::unique_ptr<HexterRunner>(new HexterRunner(d, notes));
  }
  ~HexterRunner() {
    const LADSPA_Descriptor* ld = mDescriptor->LADSPA_Plugin;
    if (ld->deactivate != nullptr) ld->deactivate(mHandle);
    ld->cleanup(mHandle);
  }
  void Block() { mDescriptor->run_synth(mHandle, kBlock, nullptr, 0); }

 private:
  HexterRunner(const DSSI_Descriptor* d, int notes) : mDescriptor(d) {
    const LADSPA_Descriptor* ld = d->LADSPA_Plugin;
    mHandle = ld->instantiate(ld, static_cast<unsigned long>(kRate));
    mControls.assign(ld->PortCount, 0.0f);
    mAudio.assign(ld->PortCount, std::vector<float>(kBlock));
    for (unsigned long p = 0; p < ld->PortCount; ++p) {
      const LADSPA_PortDescriptor pd = ld->PortDescriptors[p];
      if (LADSPA_IS_PORT_AUDIO(pd)) {
        ld->connect_port(mHandle, p, mAudio[p].data());
        continue;
      }
      // Control ports at the middle or the lower bound of their range.
      const LADSPA_PortRangeHint& h = ld->PortRangeHints[p];
      float v = 0.0f;
      if (LADSPA_IS_HINT_BOUNDED_BELOW(h.HintDescriptor)) v = h.LowerBound;
      if (LADSPA_IS_HINT_BOUNDED_BELOW(h.HintDescriptor) && LADSPA_IS_HINT_BOUNDED_ABOVE(h.HintDescriptor) &&
          LADSPA_IS_HINT_DEFAULT_MIDDLE(h.HintDescriptor)) {
        v = 0.5f * (h.LowerBound + h.UpperBound);
      }
      if (LADSPA_IS_HINT_DEFAULT_MAXIMUM(h.HintDescriptor)) v = h.UpperBound;
      mControls[p] = v;
      ld->connect_port(mHandle, p, &mControls[p]);
    }
    if (d->configure != nullptr) {
      char key[] = "polyphony";
      char value[] = "32";
      if (char* error = d->configure(mHandle, key, value)) {
        std::fprintf(stderr, "hexter: polyphony: %s\n", error);
        std::free(error);
      }
    }
    if (ld->activate != nullptr) ld->activate(mHandle);
    if (d->select_program != nullptr) d->select_program(mHandle, 0, 0);
    std::vector<snd_seq_event_t> events(static_cast<size_t>(notes));
    for (int i = 0; i < notes; ++i) {
      snd_seq_event_t& e = events[static_cast<size_t>(i)];
      std::memset(&e, 0, sizeof e);
      e.type = SND_SEQ_EVENT_NOTEON;
      e.time.tick = 0;
      e.data.note.channel = 0;
      e.data.note.note = static_cast<unsigned char>(36 + i);
      e.data.note.velocity = 100;
    }
    d->run_synth(mHandle, kBlock, events.data(), static_cast<unsigned long>(events.size()));
  }

  const DSSI_Descriptor* mDescriptor;
  LADSPA_Handle mHandle = nullptr;
  std::vector<float> mControls;
  std::vector<std::vector<float>> mAudio;
};
#endif

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// With the five effects chosen, as the comparison runs them.
void MeasureOneInstance() {
  const double before = ResidentMegabytes();
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = ThreadSeconds();
  auto plugin = std::make_unique<qrvn::Quorvane>(qrvn::kit::InstanceInfo{qrvn::kit::EAPI::kCli, ""});
  auto setReal = [&](int index, double real) {
    plugin->GetParam(index)->Set(real);
    plugin->OnParamChange(index);
  };
  const double types[5] = {2, 4, 5, 7, 10};
  for (int s = 0; s < 5; ++s) setReal(qrvn::FxTypeParam(s), types[s]);
  // As the speed cases play: 32 voices, all four operators sounding.
  setReal(qrvn::kParamPolyphony, 3);
  for (int op = 1; op <= 4; ++op) setReal(qrvn::OperatorParamIndex(op, qrvn::kOpOutputLevel), 90);
  plugin->HostReset(kRate, kBlock);
  std::vector<double> left(kBlock), right(kBlock);
  double* out[2] = {left.data(), right.data()};
  plugin->ProcessBlock(nullptr, out, kBlock);
  const double cpu = ThreadSeconds() - cpuStart;
  const auto end = std::chrono::steady_clock::now();
  const double after = ResidentMegabytes();
  std::printf("one instance at 48 kHz, five effects: %.1f MB resident added; construct + prepare + first block "
              "%.1f ms (%.1f ms CPU)\n",
              after - before, std::chrono::duration<double, std::milli>(end - start).count(), 1000.0 * cpu);
  // Once 32 notes have run through every line of the effects in use.
  std::vector<qrvn::kit::IMidiMsg> midi;
  for (int i = 0; i < 32; ++i) midi.emplace_back(0, 0x90, static_cast<uint8_t>(36 + i), 100);
  plugin->HostProcess(nullptr, out, kBlock, midi);
  plugin->ClearMidiOutput();
  for (int b = 0; b < static_cast<int>(5.0 * kRate / kBlock); ++b) plugin->ProcessBlock(nullptr, out, kBlock);
  std::printf("after 5 seconds of 32 notes at polyphony 32: %.1f MB resident added; the whole process's peak: %.1f MB\n",
              ResidentMegabytes() - before, PeakResidentMegabytes());
}


// The turns of every case one after the other, turns times; each case's
// real-time factors (seconds of audio per second of CPU on this thread).
void RunTurns(std::vector<Case>& cases, int turns, double seconds) {
  const int blocks = std::max(1, static_cast<int>(seconds * kRate / kBlock));
  const double audioSeconds = blocks * kBlock / kRate;
  for (int t = 0; t < turns; ++t) {
    for (Case& c : cases) {
      const double start = ThreadSeconds();
      for (int b = 0; b < blocks; ++b) c.block();
      const double used = ThreadSeconds() - start;
      c.rtf.push_back(used > 0.0 ? audioSeconds / used : 0.0);
    }
  }
}

// --held: Quorvane and hexter holding chords of each count, no effects.
int HeldTable(const std::vector<int>& counts, int turns, double seconds, const std::string& hexterPath) {
  std::vector<std::unique_ptr<QuorvaneRunner>> quorvanes;
  std::vector<Case> cases;
#if QRVN_HAVE_DSSI
  std::vector<std::unique_ptr<HexterRunner>> hexters;
#endif
  for (int notes : counts) {
#if QRVN_HAVE_DSSI
    if (auto h = HexterRunner::Load(hexterPath, notes)) {
      HexterRunner* raw = h.get();
      hexters.push_back(std::move(h));
      cases.push_back({"hexter", notes, true, [raw] { raw->Block(); }, {}});
    }
#else
    (void)hexterPath;
#endif
    auto q = std::make_unique<QuorvaneRunner>(Effects::kNone, notes);
    QuorvaneRunner* raw = q.get();
    quorvanes.push_back(std::move(q));
    cases.push_back({"quorvane", notes, false, [raw] { raw->Block(); }, {}});
  }
  RunTurns(cases, turns, seconds);
  const auto msPerSecond = [&](bool yardstick, int notes) {
    for (const Case& c : cases) {
      if (c.yardstick == yardstick && c.notes == notes) {
        const double m = Median(c.rtf);
        return m > 0.0 ? 1000.0 / m : 0.0;
      }
    }
    return 0.0;
  };
  const double chord = msPerSecond(false, 8);
  std::printf("%-6s %14s %14s %10s %12s\n", "notes", "quorvane ms/s", "hexter ms/s", "x hexter", "x 8 notes");
  for (int notes : counts) {
    const double q = msPerSecond(false, notes);
    const double h = msPerSecond(true, notes);
    std::printf("%-6d %14.3f %14.3f %10.2f %12.2f\n", notes, q, h, h > 0.0 ? q / h : 0.0, chord > 0.0 ? q / chord : 0.0);
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  int turns = 9;
  double seconds = 1.0;
  std::string hexterPath = "/usr/lib/dssi/hexter.so";
  std::vector<int> held;  // --held: the note counts of the held-chord table
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--turns") {
      turns = std::max(1, std::atoi(argv[i + 1]));
    } else if (opt == "--seconds") {
      seconds = std::max(0.05, std::atof(argv[i + 1]));
    } else if (opt == "--hexter") {
      hexterPath = argv[i + 1];
    } else if (opt == "--held") {
      for (const char* p = argv[i + 1]; *p != '\0';) {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        if (end == p || n < 1 || n > 32) break;
        held.push_back(static_cast<int>(n));
        p = *end == ',' ? end + 1 : end;
      }
    } else {
      std::fprintf(stderr, "usage: %s [--turns N] [--seconds S] [--hexter PATH] [--held 1,2,4,...]\n", argv[0]);
      return 2;
    }
  }

  if (!held.empty()) return HeldTable(held, turns, seconds, hexterPath);

  MeasureOneInstance();

  std::vector<std::unique_ptr<QuorvaneRunner>> quorvanes;
  std::vector<Case> cases;
#if QRVN_HAVE_DSSI
  std::vector<std::unique_ptr<HexterRunner>> hexters;
#endif
#if QRVN_HAVE_DSSI
  if (auto h = HexterRunner::Load(hexterPath, 0)) {
    HexterRunner* raw = h.get();
    hexters.push_back(std::move(h));
    cases.push_back({"hexter silent", 0, true, [raw] { raw->Block(); }, {}});
  }
#endif
  for (int notes : {8, 16, 32}) {
#if QRVN_HAVE_DSSI
    if (auto h = HexterRunner::Load(hexterPath, notes)) {
      HexterRunner* raw = h.get();
      hexters.push_back(std::move(h));
      cases.push_back({"hexter " + std::to_string(notes) + " notes", notes, true, [raw] { raw->Block(); }, {}});
    }
#endif
    for (Effects fx : {Effects::kNone, Effects::kHall}) {
      auto q = std::make_unique<QuorvaneRunner>(fx, notes);
      QuorvaneRunner* raw = q.get();
      quorvanes.push_back(std::move(q));
      cases.push_back({"quorvane " + std::to_string(notes) + " notes" +
                           (fx == Effects::kHall ? ", five effects (Hall)" : ", no effects"),
                       notes, false, [raw] { raw->Block(); }, {}});
    }
  }
  for (Effects fx : {Effects::kNone, Effects::kHall}) {
    auto q = std::make_unique<QuorvaneRunner>(fx, 0);
    QuorvaneRunner* raw = q.get();
    quorvanes.push_back(std::move(q));
    cases.push_back({std::string("quorvane silent") + (fx == Effects::kHall ? ", five effects (Hall)" : ", no effects"),
                     0, false, [raw] { raw->Block(); }, {}});
  }
  // What musicians play most: one held note, and a melody of one note at a
  // time; each should cost about what a chord of 8 does.
  {
    auto held = std::make_unique<QuorvaneRunner>(Effects::kNone, 1);
    QuorvaneRunner* raw = held.get();
    quorvanes.push_back(std::move(held));
    cases.push_back({"quorvane 1 note held, no effects", 1, false, [raw] { raw->Block(); }, {}});
    auto melody = std::make_unique<QuorvaneRunner>(Effects::kNone, 0);
    raw = melody.get();
    quorvanes.push_back(std::move(melody));
    cases.push_back({"quorvane melody (a note every 0.25 s), no effects", 1, false, [raw] { raw->MelodyBlock(); }, {}});
  }
  bool haveHexter = false;
  for (const Case& c : cases) haveHexter = haveHexter || c.yardstick;
  if (!haveHexter) std::printf("hexter not found at %s: no ratios (install the hexter package)\n", hexterPath.c_str());

  RunTurns(cases, turns, seconds);

  std::printf("%-46s %12s %14s\n", "case (48 kHz, block 512, polyphony 32)", "median rtf", "x hexter");
  for (const Case& c : cases) {
    const double m = Median(c.rtf);
    double ref = 0.0;
    for (const Case& h : cases) {
      if (h.yardstick && h.notes == c.notes) ref = Median(h.rtf);
    }
    if (ref > 0.0 && !c.yardstick) {
      std::printf("%-46s %12.1f %14.2f\n", c.name.c_str(), m, m / ref);
    } else {
      std::printf("%-46s %12.1f %14s\n", c.name.c_str(), m, "");
    }
  }
  double eight = 0.0, thirtyTwo = 0.0;
  for (const Case& c : cases) {
    if (c.name == "quorvane 8 notes, no effects") eight = Median(c.rtf);
    if (c.name == "quorvane 32 notes, no effects") thirtyTwo = Median(c.rtf);
  }
  if (eight > 0.0 && thirtyTwo > 0.0)
    std::printf("8 notes against 32 notes, no effects: %.2fx faster\n", eight / thirtyTwo);
  // Milliseconds of CPU per second of audio, against the 8-note chord.
  if (eight > 0.0) {
    for (const Case& c : cases) {
      if (c.yardstick || c.name.find(", no effects") == std::string::npos) continue;
      const double m = Median(c.rtf);
      if (m > 0.0)
        std::printf("%-50s %6.2f ms CPU per s of audio, %.2fx the 8-note chord\n", c.name.c_str(), 1000.0 / m,
                    eight / m);
    }
  }
  return 0;
}
