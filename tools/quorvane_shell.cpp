// quorvane-shell: drives the plug-in object from the command line.
//
//   quorvane-shell render --out FILE.wav [--midi FILE.mid] [--sysex FILE.syx]...
//                         [--performance NAME_OR_FILE.qvp]
//                         [--param INDEX=VALUE]... [--rate HZ] [--block N]
//                         [--tail SECONDS] [--seconds SECONDS]
//                         [--voice FILE.qvv]
//                         [--state-in FILE] [--state-out FILE]
//   quorvane-shell voice --out FILE.qvv [--sysex FILE.syx]... [--param INDEX=VALUE]...
//   quorvane-shell params
//   quorvane-shell action JSON [JSON]... [--dialog ANSWER]...
//   quorvane-shell --help (also after a command)
//
// Bad input, or output that cannot be written, gives one line on stderr and
// exit status 2. action prints every reply and library message as one JSON
// line and ends with status 1 when a reply said "error". The instance is the
// command line's own kind: it opens no MIDI ports and reads none of the
// standalone program's files.
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/msg_tags.h"
#include "kit/midi.h"
#include "kit/param.h"
#include "kit/recording_web_view.h"
#include "platform/file_dialogs.h"
#include "library/file_helpers.h"
#include "plugin/quorvane.h"
#include "presets/builtin_performances.h"
#include "presets/performance_document.h"
#include "tools/wav_format.h"
#include "tx81z/sysex_file.h"
#include "library/path_text.h"
#include "library/preset_names.h"
#include "presets/voice_document.h"
#include "platform/json_text.h"

namespace {

constexpr const char* kUsage =
    "usage: quorvane-shell render --out FILE.wav [--midi FILE.mid] [--sysex FILE.syx]...\n"
    "                             [--performance NAME_OR_FILE.qvp] [--voice FILE.qvv]\n"
    "                             [--state-in FILE] [--state-out FILE]\n"
    "                             [--param INDEX=VALUE]... [--rate HZ] [--block N]\n"
    "                             [--tail SECONDS] [--seconds SECONDS]\n"
    "       quorvane-shell voice --out FILE.qvv [--sysex FILE.syx]... [--param INDEX=VALUE]...\n"
    "       quorvane-shell action JSON [JSON]... [--dialog PATH]...\n"
    "       quorvane-shell params\n"
    "       quorvane-shell --help\n";

constexpr int kExitBadInput = 2;
constexpr double kMaxSeconds = 3600.0;
// Frames of output gathered before a write to the WAV file (64 KiB of
// floats): few system calls, and few fresh pages to fault in.
constexpr int64_t kWriteFrames = 8192;

struct UsageError {
  std::string message;
};

[[noreturn]] void Fail(const std::string& message) { throw UsageError{message}; }

// Asked for the usage: it goes to standard output and the run ends well.
struct HelpRequested {};

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// Standard output: a write that fails (a full disk, a closed pipe) is an
// error like any other, found by the stream's error flag at the end.
void WriteStdout(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void FinishStdout() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) Fail("cannot write the output");
}

// Whole-string number parsing; nothing else is accepted.
std::optional<double> ParseDouble(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<long> ParseLong(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

struct ParamSetting {
  int index = 0;
  double value = 0.0;
};

struct RenderOptions {
  std::string out;
  std::string midi;
  std::vector<std::string> sysex;
  std::string performance;
  std::vector<std::string> paramTexts;
  std::string voice;
  std::string stateIn;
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
    if (opt == "--out") {
      o.out = value;
    } else if (opt == "--midi") {
      o.midi = value;
    } else if (opt == "--sysex") {
      o.sysex.push_back(value);
    } else if (opt == "--performance") {
      o.performance = value;
    } else if (opt == "--param") {
      o.paramTexts.push_back(value);
    } else if (opt == "--state-in") {
      o.stateIn = value;
    } else if (opt == "--state-out") {
      o.stateOut = value;
    } else if (opt == "--voice") {
      o.voice = value;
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
  return o;
}

ParamSetting ParseParam(const std::string& text, const qrvn::Quorvane& plugin) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) Fail("bad --param (INDEX=VALUE): " + text);
  const auto index = ParseLong(text.substr(0, eq));
  if (!index || *index < 0 || *index >= qrvn::kNumParams) Fail("bad parameter index: " + text.substr(0, eq));
  const auto value = ParseDouble(text.substr(eq + 1));
  if (!value) Fail("bad parameter value: " + text.substr(eq + 1));
  const qrvn::kit::IParam* p = plugin.GetParam(static_cast<int>(*index));
  if (*value < p->GetMin() || *value > p->GetMax())
    Fail("value " + text.substr(eq + 1) + " outside the range of parameter " + std::to_string(*index));
  return {static_cast<int>(*index), *value};
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!qrvn::ReadFileBytes(path, bytes, error, qrvn::kMaxSysExFileBytes)) Fail(error);
  return bytes;
}

// The F0..F7 messages of a SysEx file (raw, or the SysEx events of a MIDI
// file), read by the program's own SysEx file reader. A message a host could
// not deliver (longer than 4104 bytes) is dropped by the plug-in as a host's
// would be; it does not end the run.
qrvn::SysExMessageList ReadSysExFile(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  qrvn::SysExMessageList messages = qrvn::SplitSysExFile(bytes.data(), bytes.size());
  if (messages.empty()) Fail("no SysEx messages in " + path);
  return messages;
}

// Hands the messages to the plug-in as a host delivers SysEx, and runs the UI
// timer until its host SysEx queue is drained, so what they set is in place.
void DeliverHostSysEx(qrvn::Quorvane& plugin, const std::vector<qrvn::SysExMessageList>& files) {
  int queued = 0;
  for (const auto& file : files) {
    for (const auto& msg : file) {
      plugin.ProcessSysEx(qrvn::kit::ISysEx(0, msg.data(), static_cast<int>(msg.size())));
      if (++queued == qrvn::Quorvane::kHostSysExQueueCapacity / 2) {
        plugin.Tick();
        queued = 0;
      }
    }
  }
  plugin.Tick();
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
  const std::vector<uint8_t> bytes = ReadBytes(path);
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

// A built-in Performance by its name ("Init MONO8" or its full table name) or
// a Performance document file.
qrvn::PerformanceRecord LoadPerformance(const std::string& nameOrFile, std::string& sourcePath) {
  std::optional<qrvn::BuiltinPerformanceEntry> builtin = qrvn::FindBuiltinPerformance(nameOrFile);
  if (!builtin) builtin = qrvn::FindBuiltinPerformance(std::string(qrvn::kBuiltinInitFolder) + "/" + nameOrFile + ".qvp");
  nlohmann::json doc;
  if (builtin) {
    doc = qrvn::ParseJsonText(builtin->document);
    sourcePath = std::string(builtin->name);
  } else {
    std::error_code ec;
    if (!std::filesystem::exists(nameOrFile, ec)) Fail("no built-in Performance or file named " + nameOrFile);
    std::string error;
    if (!qrvn::ReadJsonFile(nameOrFile, doc, error)) Fail(error);
    sourcePath = nameOrFile;
  }
  qrvn::PerformanceRecord record;
  if (!qrvn::PerformanceFromJson(doc, record)) Fail("not a valid Performance document: " + nameOrFile);
  return record;
}

// A voice document from a file; anything else is refused.
nlohmann::json ReadVoiceDocument(const std::string& path) {
  nlohmann::json doc;
  std::string error;
  if (!qrvn::ReadJsonFile(qrvn::Utf8ToPath(path), doc, error)) Fail(error);
  if (!qrvn::IsVoiceDocument(doc)) Fail(std::string(qrvn::kNotAVoiceFileText) + ": " + path);
  return doc;
}

// Loads the document as the single voice, as the editor's voice load does.
void LoadVoiceDocument(qrvn::Quorvane& plugin, const nlohmann::json& doc) {
  qrvn::AppliedValues applied = nlohmann::json::object();
  plugin.ApplyVoiceDocument(doc, applied);
}

// What the options set up before the first sample: a saved state first, so
// that the other options change it as they would a fresh instance, then the
// parameters, the voice document, the SysEx files and the Performance.
struct SoundSetup {
  std::vector<uint8_t> stateIn;
  std::string stateInPath;
  std::vector<ParamSetting> params;
  nlohmann::json voice;
  std::vector<qrvn::SysExMessageList> sysexFiles;
  std::optional<qrvn::PerformanceRecord> performance;
  std::string performancePath;
};

void ApplySetup(qrvn::Quorvane& plugin, const SoundSetup& setup) {
  if (!setup.stateInPath.empty()) {
    if (setup.stateIn.size() > static_cast<size_t>(INT32_MAX)) Fail("cannot read the state chunk " + setup.stateInPath);
    qrvn::kit::IByteChunk chunk;
    chunk.Assign(setup.stateIn.data(), static_cast<int>(setup.stateIn.size()));
    if (plugin.UnserializeState(chunk, 0) < 0) Fail("cannot read the state chunk " + setup.stateInPath);
    plugin.Tick();
  }
  for (const ParamSetting& s : setup.params) {
    qrvn::kit::IParam* p = plugin.GetParam(s.index);
    plugin.HostSetParameter(s.index, p->ToNormalized(s.value));
  }
  if (!setup.voice.is_null()) LoadVoiceDocument(plugin, setup.voice);
  plugin.Tick();
  DeliverHostSysEx(plugin, setup.sysexFiles);
  if (setup.performance) plugin.InstallPerformance(*setup.performance, setup.performancePath, false);
}

// A path as given, made absolute: a bare file name is a file in the current folder.
std::filesystem::path OutputPath(const std::string& text) {
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::absolute(qrvn::Utf8ToPath(text), ec);
  if (path.empty() || ec) Fail("cannot write " + text);
  return path;
}

// quorvane-shell voice --out FILE.qvv [--sysex FILE.syx]... [--param INDEX=VALUE]...
int Voice(int argc, char** argv) {
  std::string out;
  std::vector<std::string> paramTexts;
  std::vector<std::string> sysexPaths;
  for (int i = 2; i < argc; ++i) {
    const std::string opt = argv[i];
    if (IsHelp(opt)) throw HelpRequested{};
    if (i + 1 >= argc) Fail("missing value after " + opt);
    const std::string value = argv[++i];
    if (opt == "--out") {
      out = value;
    } else if (opt == "--param") {
      paramTexts.push_back(value);
    } else if (opt == "--sysex") {
      sysexPaths.push_back(value);
    } else {
      Fail("unknown option: " + opt);
    }
  }
  if (out.empty()) Fail("voice needs --out FILE.qvv");
  qrvn::Quorvane plugin{qrvn::kit::InstanceInfo{qrvn::kit::EAPI::kCli, ""}};
  SoundSetup setup;
  for (const std::string& t : paramTexts) setup.params.push_back(ParseParam(t, plugin));
  for (const std::string& path : sysexPaths) setup.sysexFiles.push_back(ReadSysExFile(path));
  ApplySetup(plugin, setup);
  const std::filesystem::path path = OutputPath(out);
  std::string error;
  if (!qrvn::WritePresetDocument(path, plugin.MakeVoiceDocument(qrvn::PresetDisplayName(path)), error))
    Fail(error.empty() ? "cannot write " + out : error);
  return 0;
}

int Render(int argc, char** argv) {
  const RenderOptions o = ParseRenderOptions(argc, argv);
  const double rate = static_cast<double>(o.rate);
  const int block = static_cast<int>(o.block);

  qrvn::Quorvane plugin{qrvn::kit::InstanceInfo{qrvn::kit::EAPI::kCli, ""}};
  SoundSetup setup;
  for (const std::string& t : o.paramTexts) setup.params.push_back(ParseParam(t, plugin));
  for (const std::string& path : o.sysex) setup.sysexFiles.push_back(ReadSysExFile(path));
  MidiSong song;
  if (!o.midi.empty()) song = LoadMidi(o.midi, rate);
  if (!o.performance.empty()) setup.performance = LoadPerformance(o.performance, setup.performancePath);
  if (!o.voice.empty()) setup.voice = ReadVoiceDocument(o.voice);
  if (!o.stateIn.empty()) {
    setup.stateIn = ReadBytes(o.stateIn);
    setup.stateInPath = o.stateIn;
  }
  const std::filesystem::path stateOut = o.stateOut.empty() ? std::filesystem::path() : OutputPath(o.stateOut);

  // Everything is in place before the instance is prepared, as a host
  // restores a state before it starts the audio: nothing sounded yet, so no
  // sound-change fade reaches the first samples.
  ApplySetup(plugin, setup);
  plugin.HostReset(rate, block);
  plugin.HostActivate(true);

  const double seconds = o.seconds ? *o.seconds : song.lengthSeconds + o.tail;
  const int64_t total = std::llround(seconds * rate);

  SF_INFO info{};
  info.samplerate = static_cast<int>(o.rate);
  info.channels = 2;
  info.format = qrvn::tools::WavFormatFor(total, info.channels);
  SNDFILE* wav = sf_open(o.out.c_str(), SFM_WRITE, &info);
  if (wav == nullptr) Fail("cannot write " + o.out + ": " + sf_strerror(nullptr));

  std::vector<double> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
  double* outs[2] = {left.data(), right.data()};
  // The interleaved output gathers many blocks and goes to the file in large
  // writes: a write per block costs a system call each.
  const int64_t bufferFrames = std::max<int64_t>(block, kWriteFrames);
  std::vector<float> interleaved(static_cast<size_t>(std::min(bufferFrames, std::max<int64_t>(total, 0))) * 2);
  int64_t buffered = 0;
  std::vector<qrvn::kit::IMidiMsg> midi;
  std::vector<qrvn::kit::ISysEx> sysex;
  size_t next = 0;
  bool writeFailed = false;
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
    plugin.HostProcess(nullptr, outs, n, midi, sysex);
    plugin.ClearMidiOutput();
    float* frame = interleaved.data() + 2 * buffered;
    for (int i = 0; i < n; ++i) {
      frame[2 * i] = static_cast<float>(left[static_cast<size_t>(i)]);
      frame[2 * i + 1] = static_cast<float>(right[static_cast<size_t>(i)]);
    }
    buffered += n;
    if (buffered + block > bufferFrames || pos + n >= total) {
      if (sf_writef_float(wav, interleaved.data(), buffered) != buffered) {
        writeFailed = true;
        break;
      }
      buffered = 0;
    }
    plugin.Tick();
  }
  const int closeError = sf_close(wav);
  if (writeFailed || closeError != 0) Fail("cannot write " + o.out);
  if (!stateOut.empty()) {
    qrvn::kit::IByteChunk chunk;
    if (!plugin.SerializeState(chunk)) Fail("cannot save the state chunk");
    std::string error;
    if (!qrvn::WriteBytesFile(stateOut, chunk.Bytes(), error))
      Fail(error.empty() ? "cannot write " + o.stateOut : error);
  }
  return 0;
}

// The page of the action command: prints what the plug-in says to it.
class PrintingWebView final : public qrvn::kit::WebView {
 public:
  void EvaluateJavaScript(const std::string& script, Completion completion) override {
    (void)completion;
    qrvn::kit::RecordingWebView::ArbitraryMsg msg;
    if (!qrvn::kit::RecordingWebView::ParseArbitraryMsg(script, msg)) return;
    if (msg.tag != qrvn::kMsgTagPresetActionResult && msg.tag != qrvn::kMsgTagPresetLibrary) return;
    // No throw through the plug-in: a failed write leaves the stream's error
    // flag, which the end of the command checks.
    const std::string text = msg.Text();
    WriteStdout(text + "\n");
    if (msg.tag == qrvn::kMsgTagPresetActionResult) {
      ++replies;
      const nlohmann::json reply = qrvn::ParseJsonText(text);
      if (reply.is_object() && reply.value("status", "") == "error") failed = true;
    }
  }
  void LoadFile(const std::string&) override {}
  void LoadHTML(const std::string&) override {}
  int replies = 0;
  bool failed = false;
};

// Answers the file dialogs with the --dialog paths in order, then cancels.
class AnswerDialogs final : public qrvn::platform::DialogBackend {
 public:
  explicit AnswerDialogs(std::deque<std::filesystem::path> answers) : mAnswers(std::move(answers)) {
    qrvn::platform::SetDialogBackend(this);
  }
  ~AnswerDialogs() override { qrvn::platform::SetDialogBackend(nullptr); }
  std::vector<std::filesystem::path> Show(const qrvn::platform::DialogRequest&) override {
    if (mAnswers.empty()) return {};
    std::vector<std::filesystem::path> answer{mAnswers.front()};
    mAnswers.pop_front();
    return answer;
  }

 private:
  std::deque<std::filesystem::path> mAnswers;
};

// Operations that answer nothing (or only with a library message).
bool IsSilentOperation(const std::string& operation) {
  return operation == "setNavScope" || operation == "setBrowserState" || operation == "captureSnapshot" ||
         operation == "discardSnapshot" || operation == "openLibraryFolder" || operation == "refreshLibrary" ||
         operation == "cancelHardwarePerformanceRead";
}

// quorvane-shell action JSON [JSON]... [--dialog ANSWER]...
int Action(int argc, char** argv) {
  std::vector<std::string> requests;
  std::deque<std::filesystem::path> answers;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (IsHelp(arg)) throw HelpRequested{};
    if (arg == "--dialog") {
      if (i + 1 >= argc) Fail("missing value after --dialog");
      std::error_code ec;
      const std::filesystem::path path = std::filesystem::absolute(qrvn::Utf8ToPath(argv[++i]), ec);
      if (path.empty() || ec) Fail(std::string("bad --dialog path: ") + argv[i]);
      answers.push_back(path);
      continue;
    }
    const nlohmann::json request = qrvn::ParseJsonText(arg);
    if (request.is_discarded() || !request.is_object() || !request.contains("operation"))
      Fail("not a preset action (a JSON object with \"operation\"): " + arg);
    requests.push_back(arg);
  }
  if (requests.empty()) Fail("action needs at least one JSON request");

  AnswerDialogs dialogs(std::move(answers));
  PrintingWebView page;
  qrvn::Quorvane plugin{qrvn::kit::InstanceInfo{qrvn::kit::EAPI::kCli, ""}};
  plugin.HostReset(48000.0, 512);
  plugin.AttachWebView(&page);
  // Asynchronous answers (transfers to and from the unit) come in on later
  // timer ticks; the wait is bounded by the unit's own 6 s deadlines.
  constexpr int kMaxTicks = 400;
  for (const std::string& text : requests) {
    const nlohmann::json request = nlohmann::json::parse(text);
    const std::string operation = request["operation"].is_string() ? request["operation"].get<std::string>() : "";
    const int before = page.replies;
    plugin.HandlePresetAction(text);
    plugin.Tick();
    for (int tick = 0; page.replies == before && !IsSilentOperation(operation) && tick < kMaxTicks; ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      plugin.Tick();
    }
  }
  plugin.DetachWebView();
  FinishStdout();
  return page.failed ? 1 : 0;
}

int Params() {
  qrvn::Quorvane plugin{qrvn::kit::InstanceInfo{qrvn::kit::EAPI::kCli, ""}};
  std::string text = "[\n";
  for (int i = 0; i < plugin.NParams(); ++i) {
    const qrvn::kit::IParam* p = plugin.GetParam(i);
    nlohmann::ordered_json j;
    j["index"] = i;
    j["name"] = p->GetName();
    j["group"] = p->GetGroup();
    j["min"] = p->GetMin();
    j["max"] = p->GetMax();
    j["default"] = p->GetDefault();
    j["step"] = p->GetStep();
    text += "  " + j.dump();
    text += i + 1 < plugin.NParams() ? ",\n" : "\n";
  }
  text += "]\n";
  WriteStdout(text);
  FinishStdout();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) Fail("usage: quorvane-shell render --out FILE.wav [options] | voice --out FILE.qvv [options] | params | "
           "action JSON [JSON]... [--dialog PATH]... | --help");
    const std::string command = argv[1];
    if (IsHelp(command)) throw HelpRequested{};
    if (command == "render") return Render(argc, argv);
    if (command == "voice") return Voice(argc, argv);
    if (command == "action") return Action(argc, argv);
    if (command == "params") {
      if (argc > 2 && IsHelp(argv[2])) throw HelpRequested{};
      if (argc > 2) Fail(std::string("params takes no options: ") + argv[2]);
      return Params();
    }
    Fail("unknown command: " + command);
  } catch (const HelpRequested&) {
    try {
      WriteStdout(kUsage);
      FinishStdout();
      return 0;
    } catch (const UsageError& e) {
      std::fprintf(stderr, "quorvane-shell: %s\n", e.message.c_str());
      return kExitBadInput;
    }
  } catch (const UsageError& e) {
    std::fprintf(stderr, "quorvane-shell: %s\n", e.message.c_str());
    return kExitBadInput;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvane-shell: %s\n", e.what());
    return kExitBadInput;
  }
}
