// quorvane-shell render: a MIDI file played through the sound the options
// set up, at exact sample offsets, into a WAV file.
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "kit/byte_chunk.h"
#include "kit/midi.h"
#include "kit/thread_tags.h"
#include "library/file_helpers.h"
#include "platform/files.h"
#include "tools/shell/commands.h"
#include "tools/shell/shell.h"
#include "tools/wav_format.h"
#include "tx81z/sysex_file.h"

namespace qrvn::shell {

namespace {

// Frames of output gathered before a write to the WAV file (64 KiB of
// floats): few system calls, and few fresh pages to fault in.
constexpr int64_t kWriteFrames = 8192;

struct RenderOptions {
  std::string out;
  std::string midi;
  std::vector<SetupOption> setup;
  std::string stateOut;
  long rate = 48000;
  long block = 512;
  double tail = 1.0;
  std::optional<double> seconds;
};

RenderOptions ParseRenderOptions(int argc, char** argv) {
  RenderOptions o;
  for (int i = 2; i < argc; ++i) {
    const std::string opt = argv[i];
    if (IsHelp(opt)) throw HelpRequested{};
    if (i + 1 >= argc) Fail("missing value after " + opt);
    const std::string value = argv[++i];
    if (TakeSetupOption(opt, value, true, o.setup)) {
      continue;
    } else if (opt == "--out") {
      o.out = value;
    } else if (opt == "--midi") {
      o.midi = value;
    } else if (opt == "--state-out") {
      o.stateOut = value;
    } else if (opt == "--rate") {
      const auto v = ParseLong(value);
      if (!v || *v < 8000 || *v > 384000) Fail("bad --rate (8000..384000 Hz): " + value);
      o.rate = *v;
    } else if (opt == "--block") {
      const auto v = ParseLong(value);
      if (!v || *v < 1 || *v > 65536) Fail("bad --block (1..65536): " + value);
      o.block = *v;
    } else if (opt == "--tail") {
      const auto v = ParseDouble(value);
      if (!v || *v < 0.0 || *v > kMaxSeconds) Fail("bad --tail (0..3600 s): " + value);
      o.tail = *v;
    } else if (opt == "--seconds") {
      const auto v = ParseDouble(value);
      if (!v || *v <= 0.0 || *v > kMaxSeconds) Fail("bad --seconds (above 0, at most 3600): " + value);
      o.seconds = *v;
    } else {
      Fail("unknown option: " + opt);
    }
  }
  if (o.out.empty()) Fail("render needs --out FILE.wav");
  const auto chooses = [&](SetupKind kind) {
    return std::any_of(o.setup.begin(), o.setup.end(), [&](const SetupOption& s) { return s.kind == kind; });
  };
  // A voice plays in Single mode and a Performance in Performance mode:
  // together one of them would silently not play.
  if (chooses(SetupKind::kVoice) && chooses(SetupKind::kPerformance))
    Fail("--voice and --performance both choose the sound that plays: give one of them");
  return o;
}

struct TimedEvent {
  int64_t sample = 0;
  qrvn::kit::IMidiMsg msg;
  int sysex = -1;  // index into the SysEx store, or -1 for a short message
};

struct MidiSong {
  std::vector<TimedEvent> events;
  std::vector<std::vector<uint8_t>> sysex;
  double lengthSeconds = 0.0;
};

MidiSong LoadMidi(const std::string& path, double rate) {
  const std::vector<uint8_t> bytes = ReadInputFile(path, "a MIDI file");
  qrvn::MidiFileSong file;
  std::string error;
  if (!qrvn::ReadMidiFile(bytes.data(), bytes.size(), file, error)) Fail(error + ": " + path);
  if (!(file.lengthSeconds <= kMaxSeconds))
    Fail("the MIDI file lasts longer than 3600 s, the longest render: " + path);
  MidiSong song;
  song.lengthSeconds = file.lengthSeconds;
  for (qrvn::MidiFileEvent& event : file.events) {
    TimedEvent e;
    e.sample = std::llround(event.seconds * rate);
    if (event.kind == qrvn::MidiFileEventKind::SysEx) {
      if (event.sysex.size() > static_cast<size_t>(qrvn::kMaxHostSysExSize)) continue;
      e.sysex = static_cast<int>(song.sysex.size());
      song.sysex.push_back(std::move(event.sysex));
    } else if (event.kind == qrvn::MidiFileEventKind::Channel) {
      e.msg = qrvn::kit::IMidiMsg(0, event.bytes[0], event.bytes[1], event.bytes[2]);
    } else {
      continue;  // tempo changes are already in the event times
    }
    song.events.push_back(e);
  }
  return song;
}

// The line a render ends with: the file, its length and its peak level.
std::string RenderSummary(const std::string& out, int64_t frames, long rate, float peak) {
  char text[160];
  const double seconds = static_cast<double>(frames) / static_cast<double>(rate);
  if (peak > 0.0f) {
    std::snprintf(text, sizeof text, ": %.2f s at %ld Hz, stereo, peak %.1f dBFS", seconds, rate,
                  20.0 * std::log10(static_cast<double>(peak)));
  } else {
    std::snprintf(text, sizeof text, ": %.2f s at %ld Hz, stereo, silent", seconds, rate);
  }
  return "wrote " + out + text + "\n";
}

}  // namespace

int Render(int argc, char** argv) {
  const RenderOptions o = ParseRenderOptions(argc, argv);
  const double rate = static_cast<double>(o.rate);
  const int block = static_cast<int>(o.block);

  qrvn::Quorvane plugin{qrvn::kit::InstanceInfo{qrvn::kit::EAPI::kCli, ""}};
  const std::vector<SetupStep> setup = ReadSetup(o.setup, plugin);
  MidiSong song;
  if (!o.midi.empty()) song = LoadMidi(o.midi, rate);
  const std::filesystem::path stateOut = o.stateOut.empty() ? std::filesystem::path() : OutputPath(o.stateOut);

  // Everything is in place before the instance is prepared, as a host
  // restores a state before it starts the audio: nothing sounded yet, so no
  // sound-change fade reaches the first samples.
  ApplySetup(plugin, setup);
  // Without notes nothing plays: a render of silence is asked for by its length.
  if (o.midi.empty() && !o.seconds) Fail("render needs --midi FILE.mid to play (or --seconds SECONDS without notes)");
  plugin.HostReset(rate, block);
  plugin.HostActivate(true);

  const double seconds = o.seconds ? *o.seconds : song.lengthSeconds + o.tail;
  const int64_t total = std::llround(seconds * rate);

  SF_INFO info{};
  info.samplerate = static_cast<int>(o.rate);
  info.channels = 2;
  info.format = qrvn::tools::WavFormatFor(total, info.channels);

  std::vector<double> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
  double* outs[2] = {left.data(), right.data()};
  // The interleaved output gathers many blocks and goes to the file in large
  // writes: a write per block costs a system call each.
  const int64_t bufferFrames = std::max<int64_t>(block, kWriteFrames);
  std::vector<float> interleaved(static_cast<size_t>(std::min(bufferFrames, std::max<int64_t>(total, 0))) * 2);
  std::vector<qrvn::kit::IMidiMsg> midi;
  std::vector<qrvn::kit::ISysEx> sysex;
  float peak = 0.0f;
  // Plays the whole render into wav and closes it; false with errno saying
  // why a write failed.
  const auto play = [&](SNDFILE* wav) {
    int64_t buffered = 0;
    size_t next = 0;
    for (int64_t pos = 0; pos < total; pos += block) {
      const int n = static_cast<int>(std::min<int64_t>(block, total - pos));
      midi.clear();
      sysex.clear();
      while (next < song.events.size() && song.events[next].sample < pos + n) {
        const TimedEvent& e = song.events[next++];
        const int offset = static_cast<int>(std::max<int64_t>(0, e.sample - pos));
        if (e.sysex >= 0) {
          const auto& data = song.sysex[static_cast<size_t>(e.sysex)];
          sysex.emplace_back(offset, data.data(), static_cast<int>(data.size()));
        } else {
          qrvn::kit::IMidiMsg m = e.msg;
          m.mOffset = offset;
          midi.push_back(m);
        }
      }
      {
        // The block is this thread's audio processing, as a host's would be.
        const qrvn::kit::AudioThreadScope audioThread;
        plugin.HostProcess(nullptr, outs, n, midi, sysex);
        plugin.ClearMidiOutput();
      }
      float* frame = interleaved.data() + 2 * buffered;
      for (int i = 0; i < n; ++i) {
        frame[2 * i] = static_cast<float>(left[static_cast<size_t>(i)]);
        frame[2 * i + 1] = static_cast<float>(right[static_cast<size_t>(i)]);
        peak = std::max({peak, std::fabs(frame[2 * i]), std::fabs(frame[2 * i + 1])});
      }
      buffered += n;
      if (buffered + block > bufferFrames || pos + n >= total) {
        errno = 0;
        if (sf_writef_float(wav, interleaved.data(), buffered) != buffered) {
          const int cause = errno;
          sf_close(wav);
          errno = cause;
          return false;
        }
        buffered = 0;
      }
      plugin.Tick();
    }
    errno = 0;
    return sf_close(wav) == 0;
  };
  const std::filesystem::path outPath = OutputPath(o.out);
  std::error_code ec;
  const std::filesystem::file_status target = std::filesystem::status(outPath, ec);
  if (std::filesystem::exists(target) && !std::filesystem::is_regular_file(target) &&
      !std::filesystem::is_directory(target)) {
    // A device (/dev/null) holds no file to keep: written as it is.
    SNDFILE* wav = sf_open(o.out.c_str(), SFM_WRITE, &info);
    if (wav == nullptr) Fail("cannot write " + o.out + ": " + sf_strerror(nullptr));
    if (!play(wav)) Fail("cannot write " + o.out + ": " + qrvn::platform::ErrorText(errno != 0 ? errno : EIO));
  } else {
    // The render goes into a file beside the target that replaces it only
    // when complete: a full disk or a failed write leaves the old file.
    std::string openError;
    qrvn::platform::TempWriteStep step = qrvn::platform::TempWriteStep::None;
    const bool written = qrvn::platform::WriteFileThroughTemp(
        outPath,
        [&](int fd) {
          SNDFILE* wav = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
          if (wav == nullptr) {
            openError = sf_strerror(nullptr);
            return false;
          }
          return play(wav);
        },
        ec, step);
    if (!written) Fail("cannot write " + o.out + ": " + (openError.empty() ? qrvn::platform::ErrorCodeText(ec) : openError));
  }
  if (!stateOut.empty()) {
    qrvn::kit::IByteChunk chunk;
    if (!plugin.SerializeState(chunk)) Fail("cannot save the state chunk");
    std::string error;
    if (!qrvn::WriteBytesFile(stateOut, chunk.Bytes(), error))
      Fail(error.empty() ? "cannot write " + o.stateOut : error);
  }
  WriteStdout(RenderSummary(o.out, std::max<int64_t>(total, 0), o.rate, peak));
  FinishStdout();
  return 0;
}

}  // namespace qrvn::shell
