// The plug-in measured from outside, start-up included: times the
// command-line host (`quorvane-shell render`) on two generated MIDI files,
// with the settings the side-by-side comparison uses (polyphony 32, every
// operator audible, Studio Chorus, Delay, Phaser, EQ and Reverb at their
// default knobs, which select the Hall core):
//   - 32 notes held for 20 seconds;
//   - 60 seconds of silence.
// The two renders run in turns, one after the other, and the median wall
// time of each gives its real-time factor (seconds of audio per second).
//
//   bench_shell [--turns N] [--shell PATH]
//
// Without --shell the host is looked up beside this program's build folder
// (../tools/quorvane-shell). Run it by hand like the other benchmarks, best
// pinned to one core (taskset -c N).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "plugin/quorvane_params.h"
#include "tx81z/voice_params.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kDivision = 480;                // ticks per quarter note
constexpr double kSecondsPerQuarter = 0.5;    // the default tempo, 120 bpm

void PutVarLen(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t bytes[5];
  int n = 0;
  bytes[n++] = static_cast<uint8_t>(v & 0x7F);
  while ((v >>= 7) != 0) bytes[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
  while (n > 0) out.push_back(bytes[--n]);
}

void PutBigEndian(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A format-0 file: `notes` notes (from C1 up) start at 0 and end after
// `seconds`, where the track ends.
std::vector<uint8_t> HeldNotesFile(int notes, double seconds) {
  std::vector<uint8_t> track;
  for (int i = 0; i < notes; ++i) {
    PutVarLen(track, 0);
    track.insert(track.end(), {0x90, static_cast<uint8_t>(36 + i), 100});
  }
  const auto end = static_cast<uint32_t>(seconds / kSecondsPerQuarter * kDivision);
  for (int i = 0; i < notes; ++i) {
    PutVarLen(track, i == 0 ? end : 0);
    track.insert(track.end(), {0x80, static_cast<uint8_t>(36 + i), 0});
  }
  PutVarLen(track, notes == 0 ? end : 0);
  track.insert(track.end(), {0xFF, 0x2F, 0x00});

  std::vector<uint8_t> file = {'M', 'T', 'h', 'd'};
  PutBigEndian(file, 6, 4);
  PutBigEndian(file, 0, 2);  // format 0
  PutBigEndian(file, 1, 2);  // one track
  PutBigEndian(file, kDivision, 2);
  file.insert(file.end(), {'M', 'T', 'r', 'k'});
  PutBigEndian(file, static_cast<uint32_t>(track.size()), 4);
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

bool WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

struct Render {
  std::string name;
  double audioSeconds = 0.0;
  std::vector<std::string> args;
  std::vector<double> wall;
  std::vector<double> cpu;
};

// Runs the host once (an argument vector, no shell); wall and CPU seconds
// of the child, or false when it could not run or failed.
bool RunOnce(const std::vector<std::string>& args, double& wall, double& cpu) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // The host's line on what it wrote would break up the report.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return false;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  int turns = 5;
  std::string shell;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--turns") {
      turns = std::max(1, std::atoi(argv[i + 1]));
    } else if (opt == "--shell") {
      shell = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: %s [--turns N] [--shell PATH]\n", argv[0]);
      return 2;
    }
  }
  if ((argc - 1) % 2 != 0) {
    std::fprintf(stderr, "usage: %s [--turns N] [--shell PATH]\n", argv[0]);
    return 2;
  }
  std::error_code ec;
  if (shell.empty()) {
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    shell = (self.parent_path().parent_path() / "tools" / "quorvane-shell").string();
  }
  if (!fs::exists(shell, ec)) {
    std::fprintf(stderr, "no command-line host at %s (build quorvane-shell or pass --shell)\n", shell.c_str());
    return 1;
  }

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/bench_shell.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "cannot make a folder for the files\n");
    return 1;
  }
  const fs::path dir = pattern;
  const fs::path notes = dir / "32_notes_20s.mid";
  const fs::path silence = dir / "silence_60s.mid";
  const fs::path wav = dir / "out.wav";
  if (!WriteFile(notes, HeldNotesFile(32, 20.0)) || !WriteFile(silence, HeldNotesFile(0, 60.0))) {
    std::fprintf(stderr, "cannot write the MIDI files in %s\n", dir.c_str());
    fs::remove_all(dir, ec);
    return 1;
  }

  // The settings of the side-by-side comparison, as --param real values.
  std::vector<std::string> settings = {"--param", std::to_string(qrvn::kParamPolyphony) + "=3"};
  const int types[5] = {2, 4, 5, 7, 10};  // Studio Chorus, Delay, Phaser, EQ, Reverb (Hall by default)
  for (int s = 0; s < 5; ++s) {
    settings.push_back("--param");
    settings.push_back(std::to_string(qrvn::FxTypeParam(s)) + "=" + std::to_string(types[s]));
  }
  // A type chosen on the command line comes with the editor's knob defaults
  // (the Reverb's is Plate); the knobs go back to 0, as the in-process
  // comparison leaves them, so both run the same effects.
  for (int s = 0; s < 5; ++s) {
    for (int k = 0; k < 8; ++k) {
      settings.push_back("--param");
      settings.push_back(std::to_string(qrvn::FxKnobParam(s, k)) + "=0");
    }
  }
  for (int op = 1; op <= 4; ++op) {
    settings.push_back("--param");
    settings.push_back(std::to_string(qrvn::OperatorParamIndex(op, qrvn::kOpOutputLevel)) + "=90");
  }
  auto command = [&](const fs::path& midi, double seconds) {
    std::vector<std::string> args = {shell, "render", "--out", wav.string(), "--midi", midi.string(),
                                     "--seconds", std::to_string(seconds), "--rate", "48000", "--block", "512"};
    args.insert(args.end(), settings.begin(), settings.end());
    return args;
  };
  std::vector<Render> renders = {
      {"32 notes held, five effects (Hall), 20 s", 20.0, command(notes, 20.0), {}, {}},
      {"silence, five effects (Hall), 60 s", 60.0, command(silence, 60.0), {}, {}},
  };

  int status = 0;
  for (int t = 0; t < turns && status == 0; ++t) {
    for (Render& r : renders) {
      double wall = 0.0, cpu = 0.0;
      if (!RunOnce(r.args, wall, cpu)) {
        std::fprintf(stderr, "the render failed: %s\n", r.name.c_str());
        status = 1;
        break;
      }
      r.wall.push_back(wall);
      r.cpu.push_back(cpu);
    }
  }
  fs::remove_all(dir, ec);
  if (status != 0) return status;

  std::printf("quorvane-shell render, 48 kHz, block 512, polyphony 32, start-up and WAV writing included\n");
  std::printf("%-44s %12s %14s %12s\n", "case", "median wall", "x real time", "(CPU time)");
  for (const Render& r : renders) {
    const double wall = Median(r.wall);
    const double cpu = Median(r.cpu);
    std::printf("%-44s %10.3f s %14.1f %10.3f s\n", r.name.c_str(), wall, r.audioSeconds / wall, cpu);
  }
  return 0;
}
