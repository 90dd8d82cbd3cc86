// quorvane-shell: drives the plug-in object from the command line.
//
//   quorvane-shell render --out FILE.wav [--midi FILE.mid] [--sysex FILE.syx]...
//                         [--performance NAME | --voice NAME]
//                         [--param NAME=VALUE]... [--rate HZ] [--block N]
//                         [--tail SECONDS] [--seconds SECONDS]
//                         [--state-in FILE] [--state-out FILE]
//   quorvane-shell voice --out FILE.qvv [--voice NAME] [--sysex FILE.syx]... [--param NAME=VALUE]...
//   quorvane-shell list voices | performances | actions
//   quorvane-shell list params [--voice NAME | --performance NAME] [--param NAME=VALUE]...
//   quorvane-shell params [the same options]   (the table as JSON)
//   quorvane-shell action JSON [JSON]... [--dialog ANSWER]...
//   quorvane-shell --help (also after a command) | --version
//
// The options that set up the sound (--state-in, --voice, --performance,
// --param, --sysex) take effect in the order given: a later one overrides
// what an earlier one set. A voice or Performance NAME is a file, or a
// name the lists show: with or without its folder and extension, in any
// letter case, without the slot an import gave it. A parameter is given by
// its host ID (which never moves) or its name; an effect knob is named for
// the effect type its slot holds. A choice takes its value by number or by
// name.
//
// render and voice end with one line on what they wrote. Bad input, or
// output that cannot be written, gives one line on stderr and exit status
// 2. action prints every reply and library message as one JSON line and
// ends with status 1 when a reply said "error". The instance is the command
// line's own kind: it opens no MIDI ports and reads none of the standalone
// program's files; it logs to a file of its own, which each run continues.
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
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/protocol/msg_tags.h"
#include "effects/fx_knob_layout.h"
#include "kit/midi.h"
#include "kit/param.h"
#include "kit/recording_web_view.h"
#include "kit/thread_tags.h"
#include "platform/file_dialogs.h"
#include "platform/files.h"
#include "platform/logger.h"
#include "effects/effect_base.h"
#include "library/factory_presets.h"
#include "library/file_helpers.h"
#include "library/library_paths.h"
#include "library/library_root.h"
#include "plugin/param_display.h"
#include "plugin/quorvane.h"
#include "presets/builtin_performances.h"
#include "presets/performance_document.h"
#include "tools/wav_format.h"
#include "tx81z/sysex_classify.h"
#include "tx81z/sysex_file.h"
#include "library/path_text.h"
#include "library/preset_names.h"
#include "presets/voice_document.h"
#include "platform/json_text.h"
#include "quorvane_build_info.h"

namespace {

constexpr const char* kUsage =
    "usage: quorvane-shell render --out FILE.wav [--midi FILE.mid] [--sysex FILE.syx]...\n"
    "                             [--performance NAME | --voice NAME]\n"
    "                             [--state-in FILE] [--state-out FILE]\n"
    "                             [--param NAME=VALUE]... [--rate HZ] [--block N]\n"
    "                             [--tail SECONDS] [--seconds SECONDS]\n"
    "       quorvane-shell voice --out FILE.qvv [--voice NAME] [--sysex FILE.syx]... [--param NAME=VALUE]...\n"
    "       quorvane-shell list voices | performances | actions\n"
    "       quorvane-shell list params [--voice NAME | --performance NAME] [--param NAME=VALUE]...\n"
    "       quorvane-shell params [the same options]   (as JSON)\n"
    "       quorvane-shell action JSON [JSON]... [--dialog PATH]...   (JSON: {\"operation\":...}, see list actions)\n"
    "       quorvane-shell --help | --version\n"
    "The options that set up the sound (--state-in, --voice, --performance, --param,\n"
    "--sysex) take effect in the order given: a later one overrides an earlier one.\n"
    "NAME: a file, or a voice or Performance of the lists, with or without its folder\n"
    "and extension, in any letter case. A parameter: its ID or its name (list params);\n"
    "a choice's value: its number or its name.\n";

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

// ASCII letters lower-cased: names are found in any letter case.
std::string Folded(std::string_view text) {
  std::string folded(text);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

struct ParamSetting {
  int index = 0;
  double value = 0.0;
};

// The options that set up the sound. They take effect in the order the
// command line gives them, so a later one overrides what an earlier one set,
// the files they load included.
enum class SetupKind { kStateIn, kParam, kVoice, kPerformance, kSysEx };

struct SetupOption {
  SetupKind kind;
  std::string text;
};

// Takes one of the setup options a command accepts; false for any other.
bool TakeSetupOption(const std::string& opt, const std::string& value, bool soundFiles,
                     std::vector<SetupOption>& setup) {
  if (opt == "--param") {
    setup.push_back({SetupKind::kParam, value});
  } else if (opt == "--sysex") {
    setup.push_back({SetupKind::kSysEx, value});
  } else if (soundFiles && opt == "--state-in") {
    setup.push_back({SetupKind::kStateIn, value});
  } else if (soundFiles && opt == "--voice") {
    setup.push_back({SetupKind::kVoice, value});
  } else if (soundFiles && opt == "--performance") {
    setup.push_back({SetupKind::kPerformance, value});
  } else {
    return false;
  }
  return true;
}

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

// The name the command line shows and accepts for parameter index (an
// effect knob named for the effect type its slot holds; "FX 1 P2" is
// accepted as well).
std::string ParamName(const qrvn::Quorvane& plugin, int index) { return qrvn::ParamDisplayName(plugin, index); }

// The choices of an effect knob that selects (the Reverb's Mode), or none.
std::span<const char* const> KnobChoices(const qrvn::Quorvane& plugin, int index) {
  return qrvn::FxKnobChoicesOf(plugin, index);
}

// A selecting knob's value (0..1) for choice i of n: the knob picks choice
// round(v (n - 1)).
double KnobChoiceValue(size_t i, size_t n) { return n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0; }

// The parameter a number or a name gives, with the sound as it stands: a
// knob's name depends on the effect type its slot holds. A number is the
// parameter's host ID, which stays with its parameter when the table grows
// (its index would move), so a script keeps its meaning after an update.
int FindParam(const std::string& text, const qrvn::Quorvane& plugin) {
  if (const auto id = ParseLong(text)) {
    const int index = *id >= 0 && *id <= INT32_MAX ? qrvn::ParamOfHostId(static_cast<int32_t>(*id)) : -1;
    if (index < 0) Fail("no parameter has the ID " + text + " (quorvane-shell list params shows them)");
    return index;
  }
  const std::string wanted = Folded(text);
  std::vector<int> found;
  for (int i = 0; i < plugin.NParams(); ++i)
    if (wanted == Folded(ParamName(plugin, i)) || wanted == Folded(plugin.GetParam(i)->GetName())) found.push_back(i);
  if (found.size() == 1) return found.front();
  if (found.empty()) Fail("no parameter named " + text + " (quorvane-shell list params shows them)");
  std::string list;
  for (int i : found) list += (list.empty() ? "" : ", ") + std::to_string(qrvn::HostIdOfParam(i));
  Fail(std::to_string(found.size()) + " parameters are named " + text + ": give its ID (" + list + ")");
}

// A choice's value by the text list params shows beside its number ("Reverb"),
// in any letter case.
std::optional<double> ChoiceValue(const qrvn::kit::IParam& p, const std::string& text) {
  const std::string wanted = Folded(text);
  for (int i = 0; i < p.NDisplayTexts(); ++i)
    if (Folded(p.GetDisplayText(p.GetMin() + i)) == wanted) return p.GetMin() + i;
  return std::nullopt;
}

// The choices of a parameter, as an error message lists them.
std::string ChoiceList(const qrvn::kit::IParam& p) {
  std::string list;
  for (int i = 0; i < p.NDisplayTexts(); ++i) {
    const std::string name = p.GetDisplayText(p.GetMin() + i);
    if (!name.starts_with("(")) list += (list.empty() ? "" : ", ") + name;  // not "(reserved)"
  }
  return list;
}

bool IsParamNumber(const std::string& text) { return ParseLong(text.substr(0, text.find('='))).has_value(); }

ParamSetting ParseParam(const std::string& text, const qrvn::Quorvane& plugin) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) Fail("bad --param (NAME=VALUE or ID=VALUE): " + text);
  const int index = FindParam(text.substr(0, eq), plugin);
  const qrvn::kit::IParam* p = plugin.GetParam(index);
  const std::string valueText = text.substr(eq + 1);
  // A number in the range is the value; else a choice of that name (the
  // polyphony's choices are numbers themselves: "16").
  std::optional<double> value = ParseDouble(valueText);
  if (!value || *value < p->GetMin() || *value > p->GetMax())
    if (const auto choice = ChoiceValue(*p, valueText)) value = choice;
  // An effect knob that selects takes its choice's name as well as its
  // value from 0 to 1.
  const std::span<const char* const> knobChoices = KnobChoices(plugin, index);
  if (!value) {
    for (size_t i = 0; i < knobChoices.size(); ++i)
      if (Folded(knobChoices[i]) == Folded(valueText)) value = KnobChoiceValue(i, knobChoices.size());
  }
  if (!value && !knobChoices.empty()) {
    std::string list;
    for (const char* choice : knobChoices) list += (list.empty() ? "" : ", ") + std::string(choice);
    Fail("bad parameter value: " + valueText + " (" + ParamName(plugin, index) + " takes 0 to 1 or one of " + list +
         ")");
  }
  if (!value && p->NDisplayTexts() > 0)
    Fail("bad parameter value: " + valueText + " (" + ParamName(plugin, index) + " takes a number or one of " +
         ChoiceList(*p) + ")");
  if (!value) Fail("bad parameter value: " + valueText);
  if (*value < p->GetMin() || *value > p->GetMax())
    Fail("value " + valueText + " outside the range of parameter " + std::to_string(qrvn::HostIdOfParam(index)));
  return {index, *value};
}

// Sets one parameter as a host does. Choosing an effect type also sets the
// type's knobs to the defaults the editor sets when the type is chosen, so
// that a Reverb chosen here sounds as one chosen in the editor. The defaults
// are taken at the knobs' step, as a saved state keeps them, so that the
// state saved after a render plays the same samples again.
void SetParameter(qrvn::Quorvane& plugin, const ParamSetting& s) {
  plugin.HostSetParameter(s.index, plugin.GetParam(s.index)->ToNormalized(s.value));
  if (s.index < qrvn::kParamFxFirst || s.index > qrvn::kParamFxLast ||
      (s.index - qrvn::kParamFxFirst) % qrvn::dsp::kNumFxSlotValues != 0)
    return;
  const long type = std::lround(s.value);
  const qrvn::dsp::FxKnobRow* row = qrvn::dsp::FxKnobRowOf(static_cast<int>(type));
  if (row == nullptr) return;
  for (int k = 0; k < row->knobCount; ++k) {
    const int index = s.index + 1 + row->knobs[k].paramOffset;
    const qrvn::kit::IParam* knob = plugin.GetParam(index);
    plugin.HostSetParameter(index, knob->ToNormalized(knob->RoundToStep(row->knobs[k].defaultValue)));
  }
}

// The bytes of an input file; what names the kind of file expected.
std::vector<uint8_t> ReadInputFile(const std::string& path, const std::string& what) {
  std::error_code ec;
  if (std::filesystem::is_directory(qrvn::Utf8ToPath(path), ec)) Fail(path + " is a folder, not " + what);
  std::vector<uint8_t> bytes;
  std::string error;
  if (!qrvn::ReadFileBytes(qrvn::Utf8ToPath(path), bytes, error, qrvn::kMaxSysExFileBytes)) Fail(error);
  return bytes;
}

// A SysEx file (raw, or the SysEx events of a MIDI file), read as the
// program's import reads one: its bytes, at most the import's largest file,
// are kept and its F0..F7 messages walked one at a time when they are
// delivered, so a file of millions of tiny messages costs no memory per
// message. A file without a message is refused.
std::vector<uint8_t> ReadSysExFile(const std::string& path) {
  std::vector<uint8_t> bytes = ReadInputFile(path, "a SysEx file");
  bool any = false;
  qrvn::ForEachSysExMessage(bytes.data(), bytes.size(), [&](const uint8_t*, size_t) {
    any = true;
    return false;
  });
  if (!any) Fail("no SysEx messages in " + path);
  return bytes;
}

// Why the messages of a SysEx file leave the voice as it was, or "" when one
// of them changes it (a voice dump, or a voice parameter change).
std::string NoVoiceReason(const std::vector<uint8_t>& bytes) {
  bool changes = false, badChecksum = false, bank = false;
  qrvn::ForEachSysExMessage(bytes.data(), bytes.size(), [&](const uint8_t* message, size_t size) {
    if (size > static_cast<size_t>(qrvn::kMaxHostSysExSize)) return true;
    const qrvn::SysExInfo info = qrvn::ClassifySysEx(message, static_cast<int32_t>(size));
    switch (info.kind) {
      case qrvn::SysExKind::VcedBulk:
      case qrvn::SysExKind::AcedBulk:
        (info.checksumOk ? changes : badChecksum) = true;
        break;
      case qrvn::SysExKind::VcedParam:
      case qrvn::SysExKind::AcedParam: changes = true; break;
      case qrvn::SysExKind::VmemBulk: bank = true; break;
      default: break;
    }
    return !changes;
  });
  if (changes) return "";
  if (badChecksum) return "its voice dump failed its checksum";
  if (bank) return "it holds a 32-voice bank, not one voice (the importSysExFile action puts a bank into the library)";
  return "it holds no TX81Z voice dump (VCED or ACED) and no voice parameter change";
}

// Hands a SysEx file's messages to the plug-in as a host delivers SysEx, and
// runs the UI timer until its host SysEx queue is drained, so what they set
// is in place. A message a host could not deliver (longer than 4104 bytes)
// is dropped by the plug-in as a host's would be; it does not end the run.
void DeliverHostSysEx(qrvn::Quorvane& plugin, const std::vector<uint8_t>& bytes) {
  int queued = 0;
  qrvn::ForEachSysExMessage(bytes.data(), bytes.size(), [&](const uint8_t* message, size_t size) {
    plugin.ProcessSysEx(qrvn::kit::ISysEx(0, message, static_cast<int>(size)));
    if (++queued == qrvn::kHostSysExQueueCapacity / 2) {
      plugin.Tick();
      queued = 0;
    }
    return true;
  });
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

// What a --voice or --performance option may name, per kind of document.
struct DocumentKind {
  std::string kind;      // "voice", "Performance"
  std::string folder;    // the library's and the factory set's folder
  std::string extension;
};
const DocumentKind kVoiceKind{"voice", "Voices", ".qvv"};
const DocumentKind kPerformanceKind{"Performance", "Performances", ".qvp"};

// The first byte that is not white space (or a byte order mark) opens a JSON
// object: the file is meant as a document, damaged or not.
bool LooksLikeJsonObject(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  char c = 0;
  while (in.get(c)) {
    if (c == '{') return true;
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\xEF' && c != '\xBB' && c != '\xBF') return false;
  }
  return false;
}

// A document file: a reader's error is passed on, except for a file that is
// no JSON document at all (a MIDI file given as a voice), which is refused as
// not a document of the kind.
nlohmann::json ReadDocumentFile(const std::filesystem::path& path, const std::string& text, const DocumentKind& kind,
                                 const std::string& notThisKind) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) Fail(text + " is a folder, not a " + kind.kind + " document");
  nlohmann::json doc;
  std::string error;
  if (!qrvn::ReadJsonFile(path, doc, error)) {
    if (std::filesystem::is_regular_file(path, ec) && !LooksLikeJsonObject(path)) Fail(notThisKind + text);
    Fail(error);
  }
  return doc;
}

// The name without the slot an import gave it ("I08 AC Piano.8" ->
// "AC Piano.8"): one or two capitals, two digits and a space.
std::string WithoutSlotPrefix(const std::string& name) {
  size_t letters = 0;
  while (letters < 2 && letters < name.size() && name[letters] >= 'A' && name[letters] <= 'Z') ++letters;
  if (letters == 0 || name.size() < letters + 4) return name;
  const auto digit = [&](size_t i) { return name[i] >= '0' && name[i] <= '9'; };
  if (!digit(letters) || !digit(letters + 1) || name[letters + 2] != ' ') return name;
  return name.substr(letters + 3);
}

// One voice or Performance that a name may find: a built-in Performance, a
// library file or a factory document.
struct NamedDocument {
  std::string shown;  // the name a listing shows and every command accepts
  std::string relative;  // its path in the kind's folder, extension kept ("Bass/Round Sub.qvv")
  std::filesystem::path file;  // a library file
  std::optional<qrvn::FactoryPresetEntry> factory;
  std::optional<qrvn::BuiltinPerformanceEntry> builtin;
};

// The documents of one source, in the order they are listed.
using NamedDocuments = std::vector<NamedDocument>;

std::string WithoutExtension(const std::string& relative) {
  const size_t dot = relative.rfind('.');
  const size_t slash = relative.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return relative;
  return relative.substr(0, dot);
}

// Whether the name given on the command line names the document: its name
// with or without its folder in the kind's folder, its extension or the
// slot an import gave it, in any letter case.
bool NameFinds(const std::string& text, const NamedDocument& doc, const DocumentKind& kind) {
  std::string wanted = Folded(text);
  if (wanted.size() > kind.extension.size() && wanted.ends_with(kind.extension))
    wanted.resize(wanted.size() - kind.extension.size());
  if (doc.builtin) {
    return wanted == Folded(doc.shown) || wanted == Folded(WithoutExtension(std::string(doc.builtin->name)));
  }
  // A folder given must be the document's folder; the name is matched alone.
  const size_t slash = doc.relative.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : Folded(doc.relative.substr(0, slash + 1));
  const size_t wantedSlash = wanted.rfind('/');
  if (wantedSlash != std::string::npos) {
    if (wanted.substr(0, wantedSlash + 1) != folder) return false;
    wanted.erase(0, wantedSlash + 1);
  }
  const std::string name = WithoutExtension(doc.relative.substr(slash + 1));
  return wanted == Folded(name) || wanted == Folded(WithoutSlotPrefix(name));
}

// The built-in Init Performances, by their short names ("Init MONO8").
NamedDocuments BuiltinDocuments(const DocumentKind& kind) {
  NamedDocuments docs;
  if (kind.extension != kPerformanceKind.extension) return docs;
  for (const qrvn::BuiltinPerformanceEntry& entry : qrvn::BuiltinInitPerformances()) {
    NamedDocument doc;
    const std::string name(entry.name);
    doc.shown = WithoutExtension(name.substr(name.rfind('/') + 1));
    doc.relative = name;
    doc.builtin = entry;
    docs.push_back(std::move(doc));
  }
  return docs;
}

// The documents of the kind in the library's folder, sorted by path.
NamedDocuments LibraryDocuments(const DocumentKind& kind) {
  const std::filesystem::path folder = qrvn::GetDocumentsFolder() / "Quorvane" / kind.folder;
  NamedDocuments docs;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return docs;
  // Symbolic links to folders are not followed, so a loop cannot hold the walk.
  std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                                   ec);
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& file = it->path();
    if (!it->is_regular_file(ec) || qrvn::LowerCaseExtension(file) != kind.extension) continue;
    NamedDocument doc;
    doc.relative = qrvn::PathToUtf8(file.lexically_relative(folder));
    doc.file = file;
    docs.push_back(std::move(doc));
  }
  std::sort(docs.begin(), docs.end(), [](const auto& a, const auto& b) { return a.relative < b.relative; });
  return docs;
}

// The factory set's documents of the kind.
NamedDocuments FactoryDocuments(const DocumentKind& kind) {
  const std::string prefix = kind.folder + "/";
  NamedDocuments docs;
  for (const qrvn::FactoryPresetEntry& entry : qrvn::kFactoryPresets) {
    if (!entry.path.starts_with(prefix)) continue;
    NamedDocument doc;
    doc.relative = std::string(entry.path.substr(prefix.size()));
    if (qrvn::LowerCaseExtension(qrvn::Utf8ToPath(doc.relative)) != kind.extension) continue;
    doc.factory = entry;
    docs.push_back(std::move(doc));
  }
  return docs;
}

// Where names are looked up, in turn: the built-ins, the library (which a
// user may have changed), then the factory set (which the library copies
// when the editor first opens it).
std::vector<NamedDocuments> DocumentSources(const DocumentKind& kind) {
  return {BuiltinDocuments(kind), LibraryDocuments(kind), FactoryDocuments(kind)};
}

// The documents a listing shows, each under the shortest name that finds
// it alone: its name when no other document of the listing has it, else
// its path. A factory document the library holds at the same path is the
// library's.
NamedDocuments ListedDocuments(const DocumentKind& kind) {
  NamedDocuments listed;
  std::vector<std::string> taken;
  for (NamedDocuments& source : DocumentSources(kind)) {
    for (NamedDocument& doc : source) {
      const std::string key = Folded(doc.relative);
      if (std::find(taken.begin(), taken.end(), key) != taken.end()) continue;
      taken.push_back(key);
      listed.push_back(std::move(doc));
    }
  }
  for (NamedDocument& doc : listed) {
    if (doc.builtin) continue;
    const std::string name = WithoutExtension(doc.relative.substr(doc.relative.rfind('/') + 1));
    const auto finds = [&](const NamedDocument& other) { return NameFinds(name, other, kind); };
    doc.shown = std::count_if(listed.begin(), listed.end(), finds) == 1 ? name : WithoutExtension(doc.relative);
  }
  return listed;
}

// The document a name finds: the first source that has it; a name that
// finds several documents of one source is refused with their paths.
std::optional<NamedDocument> FindNamedDocument(const std::string& text, const DocumentKind& kind) {
  for (NamedDocuments& source : DocumentSources(kind)) {
    NamedDocuments found;
    for (NamedDocument& doc : source)
      if (NameFinds(text, doc, kind)) found.push_back(std::move(doc));
    if (found.size() == 1) return std::move(found.front());
    if (found.size() > 1) {
      std::string list;
      for (const NamedDocument& doc : found) list += (list.empty() ? "" : ", ") + doc.relative;
      Fail(std::to_string(found.size()) + " " + kind.kind + "s are named " + text + ": " + list +
           "; give one of these");
    }
  }
  return std::nullopt;
}

// Edits (insertions, deletions, changes) from a to b.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The listed names nearest to one that found nothing, for the message: those
// that hold it ("piano" in "Tine Piano") first, then those a few letters off
// it; at most five, "" when none is near.
std::string ClosestNames(const std::string& text, const DocumentKind& kind) {
  // The name alone: a folder given may be the wrong one.
  std::string wanted = Folded(text.substr(text.rfind('/') + 1));
  if (wanted.ends_with(kind.extension)) wanted.resize(wanted.size() - kind.extension.size());
  if (wanted.empty()) return "";
  std::vector<std::pair<size_t, std::string>> near;
  for (const NamedDocument& doc : ListedDocuments(kind)) {
    const std::string name = Folded(doc.shown);
    const size_t distance = name.find(wanted) != std::string::npos ? 0 : EditDistance(wanted, name) + 1;
    if (distance <= std::max<size_t>(2, wanted.size() / 3) + 1) near.emplace_back(distance, doc.shown);
  }
  std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string list;
  for (size_t i = 0; i < near.size() && i < 5; ++i) list += (i == 0 ? "" : ", ") + near[i].second;
  return list;
}

// A voice or Performance document named on the command line: a file as
// given; else the built-in, library or factory document the name finds.
// source says where it came from.
nlohmann::json ReadNamedDocument(const std::string& text, const DocumentKind& kind, const std::string& notThisKind,
                                 std::string& source) {
  std::error_code ec;
  const std::filesystem::path given = qrvn::Utf8ToPath(text);
  if (given.is_absolute() || std::filesystem::exists(given, ec)) {
    source = text;
    return ReadDocumentFile(given, text, kind, notThisKind);
  }
  const std::optional<NamedDocument> doc = FindNamedDocument(text, kind);
  if (!doc) {
    const std::string closest = ClosestNames(text, kind);
    Fail("no " + kind.kind + " file, library " + kind.kind + " or factory " + kind.kind + " named " + text + "; " +
         (closest.empty() ? "" : "the closest: " + closest + "; ") + "quorvane-shell list " + Folded(kind.folder) +
         " shows them all");
  }
  if (doc->builtin) {
    source = std::string(doc->builtin->name);
    return qrvn::ParseJsonText(doc->builtin->document);
  }
  if (doc->factory) {
    // Where the library keeps its copy, as the editor would name it.
    source = qrvn::PathToUtf8(qrvn::GetDocumentsFolder() / "Quorvane" / qrvn::Utf8ToPath(doc->factory->path));
    return qrvn::ParseJsonText(doc->factory->json);
  }
  source = qrvn::PathToUtf8(doc->file);
  return ReadDocumentFile(doc->file, source, kind, notThisKind);
}

// A Performance by its built-in name ("Init MONO8", its full table name or
// "builtin:init"), or a document named as ReadNamedDocument reads it.
qrvn::PerformanceRecord LoadPerformance(const std::string& nameOrFile, nlohmann::json& doc, std::string& sourcePath) {
  const std::string notPerformance = "not a valid Performance document: ";
  if (const std::optional<qrvn::BuiltinPerformanceEntry> builtin = qrvn::FindBuiltinPerformance(nameOrFile)) {
    doc = qrvn::ParseJsonText(builtin->document);
    sourcePath = std::string(builtin->name);
  } else {
    doc = ReadNamedDocument(nameOrFile, kPerformanceKind, notPerformance, sourcePath);
  }
  qrvn::PerformanceRecord record;
  if (!qrvn::PerformanceFromJson(doc, record)) Fail(notPerformance + nameOrFile);
  return record;
}

// A voice document named on the command line; anything else is refused.
nlohmann::json ReadVoiceDocument(const std::string& text) {
  const std::string notVoice = std::string(qrvn::kNotAVoiceFileText) + ": ";
  std::string source;
  nlohmann::json doc = ReadNamedDocument(text, kVoiceKind, notVoice, source);
  if (!qrvn::IsVoiceDocument(doc)) Fail(notVoice + text);
  return doc;
}

// One setup option, read and checked before anything is set up or written.
struct SetupStep {
  SetupKind kind = SetupKind::kParam;
  std::string text;
  ParamSetting param;
  std::vector<uint8_t> bytes;        // a state chunk, or a SysEx file's bytes
  nlohmann::json document;           // a voice or Performance document
  qrvn::PerformanceRecord performance;
  std::string source;
};

std::vector<SetupStep> ReadSetup(const std::vector<SetupOption>& options, const qrvn::Quorvane& plugin) {
  std::vector<SetupStep> steps;
  for (const SetupOption& o : options) {
    SetupStep step;
    step.kind = o.kind;
    step.text = o.text;
    switch (o.kind) {
      case SetupKind::kStateIn: step.bytes = ReadInputFile(o.text, "a state chunk"); break;
      case SetupKind::kParam:
        // A name is found when the parameter is set: an effect knob's name
        // depends on what the options before it chose.
        if (IsParamNumber(o.text)) step.param = ParseParam(o.text, plugin);
        else if (o.text.find('=') == std::string::npos) Fail("bad --param (NAME=VALUE or ID=VALUE): " + o.text);
        break;
      case SetupKind::kVoice: step.document = ReadVoiceDocument(o.text); break;
      case SetupKind::kPerformance: step.performance = LoadPerformance(o.text, step.document, step.source); break;
      case SetupKind::kSysEx: step.bytes = ReadSysExFile(o.text); break;
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

// Sets up the sound as the steps say, in their order: a state chunk is
// restored as a host restores one, a voice loads as the editor's voice load
// does (the voice, the effects unless FX Chain Lock is on, and Patch
// Volume), a Performance as the editor's Performance load does (with its
// effects and Patch Volume unless the lock is on), SysEx arrives as a host
// sends it.
void ApplySetup(qrvn::Quorvane& plugin, const std::vector<SetupStep>& steps) {
  for (const SetupStep& step : steps) {
    switch (step.kind) {
      case SetupKind::kStateIn: {
        if (step.bytes.size() > static_cast<size_t>(INT32_MAX)) Fail("cannot read the state chunk " + step.text);
        qrvn::kit::IByteChunk chunk;
        chunk.Assign(step.bytes.data(), static_cast<int>(step.bytes.size()));
        if (plugin.UnserializeState(chunk, 0) < 0) Fail("cannot read the state chunk " + step.text);
        break;
      }
      case SetupKind::kParam: SetParameter(plugin, ParseParam(step.text, plugin)); break;
      case SetupKind::kVoice: {
        qrvn::AppliedValues applied = nlohmann::json::object();
        plugin.Patch().ApplyVoiceDocument(step.document, applied);
        break;
      }
      case SetupKind::kPerformance: {
        qrvn::AppliedValues applied = nlohmann::json::object();
        plugin.LoadPerformanceDocument(step.performance, step.document, step.source, applied);
        break;
      }
      case SetupKind::kSysEx: DeliverHostSysEx(plugin, step.bytes); break;
    }
    plugin.Tick();
  }
}

// A path as given, made absolute: a bare file name is a file in the current folder.
std::filesystem::path OutputPath(const std::string& text) {
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::absolute(qrvn::Utf8ToPath(text), ec);
  if (path.empty() || ec) Fail("cannot write " + text);
  return path;
}

// quorvane-shell voice --out FILE.qvv [--voice NAME] [--sysex FILE.syx]... [--param NAME=VALUE]...
int Voice(int argc, char** argv) {
  std::string out;
  std::vector<SetupOption> options;
  for (int i = 2; i < argc; ++i) {
    const std::string opt = argv[i];
    if (IsHelp(opt)) throw HelpRequested{};
    if (i + 1 >= argc) Fail("missing value after " + opt);
    const std::string value = argv[++i];
    if (opt == "--voice") {
      options.push_back({SetupKind::kVoice, value});
    } else if (TakeSetupOption(opt, value, false, options)) {
      continue;
    } else if (opt == "--out") {
      out = value;
    } else {
      Fail("unknown option: " + opt);
    }
  }
  if (out.empty()) Fail("voice needs --out FILE.qvv");
  qrvn::Quorvane plugin{qrvn::kit::InstanceInfo{qrvn::kit::EAPI::kCli, ""}};
  const std::vector<SetupStep> setup = ReadSetup(options, plugin);
  // A SysEx file given for a voice that brings none would save the voice
  // as it was, as though the file had been taken.
  for (const SetupStep& step : setup) {
    if (step.kind != SetupKind::kSysEx) continue;
    const std::string reason = NoVoiceReason(step.bytes);
    if (!reason.empty()) Fail("no voice in " + step.text + ": " + reason);
  }
  ApplySetup(plugin, setup);
  const std::filesystem::path path = OutputPath(out);
  const nlohmann::json doc = plugin.Patch().MakeVoiceDocument(qrvn::PresetDisplayName(path));
  std::string error;
  if (!qrvn::WritePresetDocument(path, doc, error)) Fail(error.empty() ? "cannot write " + out : error);
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(path, ec);
  // The voice's own name is the file's, cut to the ten characters a TX81Z shows.
  const std::string name = doc.value("name", "");
  const std::string fileName = qrvn::PresetDisplayName(path);
  WriteStdout("wrote " + out + ": the voice \"" + name + "\"" +
              (name != fileName ? " (\"" + fileName + "\" cut to the 10 characters a TX81Z shows)" : "") +
              (ec ? "" : ", " + std::to_string(bytes) + " bytes") + "\n");
  FinishStdout();
  // Only the library's Voices folder is listed, by list voices and the editor.
  const std::filesystem::path voices = qrvn::GetDocumentsFolder() / "Quorvane" / kVoiceKind.folder;
  std::filesystem::path inside;
  if (!qrvn::GetPathInsideFolder(path, voices, inside))
    std::fprintf(stderr,
                 "quorvane-shell: %s is outside the library: list voices and the editor show the voices in %s "
                 "(voice --out \"%s\" saves it there)\n",
                 out.c_str(), qrvn::PathToUtf8(voices).c_str(),
                 qrvn::PathToUtf8(voices / path.filename()).c_str());
  return 0;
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
    nlohmann::json reply;
    if (msg.tag == qrvn::kMsgTagPresetActionResult) {
      reply = qrvn::ParseJsonText(text);
      // A running import's progress reports are for a page that shows them.
      if (reply.is_object() && reply.value("operation", "") == "importSysExFileProgress") return;
    }
    WriteStdout(text + "\n");
    if (msg.tag == qrvn::kMsgTagPresetActionResult) {
      ++replies;
      lastReply = reply;
      if (reply.is_object() && reply.value("status", "") == "error") failed = true;
      lastStatus = reply.is_object() ? reply.value("status", "") : "";
    }
  }
  void LoadFile(const std::string&) override {}
  void LoadHTML(const std::string&) override {}
  int replies = 0;
  bool failed = false;
  std::string lastStatus;
  nlohmann::json lastReply;
};

// Answers the file dialogs with the --dialog paths in order, then cancels.
class AnswerDialogs final : public qrvn::platform::DialogBackend {
 public:
  explicit AnswerDialogs(std::deque<std::filesystem::path> answers) : mAnswers(std::move(answers)) {
    qrvn::platform::SetDialogBackend(this);
  }
  ~AnswerDialogs() override { qrvn::platform::SetDialogBackend(nullptr); }
  std::vector<std::filesystem::path> Show(const qrvn::platform::DialogRequest&) override {
    if (mAnswers.empty()) {
      ++unanswered;
      return {};
    }
    std::vector<std::filesystem::path> answer{mAnswers.front()};
    lastAnswer = mAnswers.front();
    mAnswers.pop_front();
    return answer;
  }
  int unanswered = 0;  // dialogs shown once no answer was left
  std::filesystem::path lastAnswer;

 private:
  std::deque<std::filesystem::path> mAnswers;
};

// Operations that answer nothing (or only with a library message).
bool IsSilentOperation(const std::string& operation) {
  return operation == "setNavScope" || operation == "setBrowserState" || operation == "captureSnapshot" ||
         operation == "discardSnapshot" || operation == "openLibraryFolder" || operation == "refreshLibrary" ||
         operation == "cancelHardwarePerformanceRead" || operation == "cancelSysExImport";
}

// Operations whose "path", "paths" and "folder" name the user's own files
// and folders (not paths inside a library folder, as loadVoice takes them):
// a relative one is taken from the current folder, as every other path of
// the command line is.
bool NamesUserFiles(const std::string& operation) {
  static constexpr std::string_view kOperations[] = {
      "saveVoice",         "savePerformance",         "saveTableFile",   "loadTableFile",     "exportSysExFile",
      "exportVoiceBankFile", "dumpSysExFileToHardware", "importSysExFile", "importFromHardware"};
  return std::find(std::begin(kOperations), std::end(kOperations), operation) != std::end(kOperations);
}

void MakePathAbsolute(nlohmann::json& value) {
  if (!value.is_string()) return;
  const std::string text = value.get<std::string>();
  if (text.empty() || text.starts_with("builtin:") || qrvn::Utf8ToPath(text).is_absolute()) return;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(qrvn::Utf8ToPath(text), ec);
  if (!ec) value = qrvn::PathToUtf8(absolute.lexically_normal());
}

std::string WithAbsolutePaths(const std::string& text) {
  nlohmann::json request = nlohmann::json::parse(text);
  if (!request["operation"].is_string() || !NamesUserFiles(request["operation"].get<std::string>())) return text;
  for (const char* key : {"path", "folder"})
    if (request.contains(key)) MakePathAbsolute(request[key]);
  if (request.contains("paths") && request["paths"].is_array())
    for (nlohmann::json& path : request["paths"]) MakePathAbsolute(path);
  return request.dump();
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
    requests.push_back(WithAbsolutePaths(arg));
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
    const int unansweredBefore = dialogs.unanswered;
    dialogs.lastAnswer.clear();
    page.lastReply = nullptr;
    plugin.HandlePresetAction(text);
    plugin.Tick();
    for (int tick = 0; page.replies == before && !IsSilentOperation(operation) && tick < kMaxTicks; ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      plugin.Tick();
    }
    // A SysEx file import answers when its files are read and written, however long that takes.
    while (plugin.Presets().SysExImportRunning()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      plugin.Tick();
    }
    // A path the request named that was not taken: the operation asked in a
    // dialog instead, and nothing answered it.
    std::string named;
    for (const char* key : {"path", "folder"})
      if (named.empty() && request.contains(key) && request[key].is_string()) named = request[key].get<std::string>();
    if (!named.empty() && dialogs.unanswered > unansweredBefore && page.lastStatus == "cancelled") {
      std::fprintf(stderr,
                   "quorvane-shell: %s did not use %s: a request writes only inside the library (%s), else it asks "
                   "in a file dialog; give a path there, or the dialog's answer with --dialog PATH\n",
                   operation.c_str(), named.c_str(),
                   qrvn::PathToUtf8(qrvn::GetDocumentsFolder() / "Quorvane").c_str());
      page.failed = true;
    }
    // An export asked for as "x.syx" is written as "x.mid" (a Standard MIDI
    // File): the file written is said, not only carried in the reply.
    const std::string asked = !dialogs.lastAnswer.empty() ? qrvn::PathToUtf8(dialogs.lastAnswer) : named;
    const std::string written = page.lastReply.is_object() ? page.lastReply.value("filePath", "") : "";
    if (!asked.empty() && !written.empty() && written != asked)
      std::fprintf(stderr, "quorvane-shell: %s wrote %s, not %s%s\n", operation.c_str(), written.c_str(),
                   asked.c_str(), written.ends_with(".mid") ? ": SysEx exports are Standard MIDI Files (.mid)" : "");
  }
  plugin.DetachWebView();
  FinishStdout();
  return page.failed ? 1 : 0;
}

// What the plug-in's preset actions do, for `list actions`: the operations
// `action` accepts, each with the members its request mostly carries.
struct ActionEntry {
  const char* operation;
  const char* what;
};
constexpr ActionEntry kActions[] = {
    {"refreshLibrary", "sends the library's lists of voices and Performances"},
    {"loadVoice", "loads a voice: \"path\" in the library (\"Bass/Round Sub.qvv\"), none for a file dialog"},
    {"saveVoice", "saves the current voice: \"path\", or \"defaultName\" for a file dialog"},
    {"loadPerformance", "loads a Performance: \"path\" in the library, none for a file dialog"},
    {"savePerformance", "saves the current Performance: \"path\", or \"defaultName\" for a file dialog"},
    {"selectSingle", "plays the single voice (Single mode)"},
    {"selectPerformance", "plays the Performance (Performance mode)"},
    {"setTags", "sets the tags of a library file: \"kind\", \"path\", \"tags\""},
    {"setNavScope", "sets the list that next/previous steps through: \"kind\", \"paths\""},
    {"setBrowserState", "keeps the editor's browser state"},
    {"openLibraryFolder", "opens the library's folder in the file manager"},
    {"captureSnapshot", "keeps a restore point of the sound"},
    {"restoreSnapshot", "goes back to the restore point"},
    {"discardSnapshot", "drops the restore point"},
    {"editPerformanceCommon", "changes a Performance setting: \"field\", \"value\""},
    {"editPerformancePart", "changes a part of the Performance: \"part\" (0..7), \"field\", \"value\""},
    {"editPerformanceParameter", "changes a Performance parameter"},
    {"setPerformanceSolo", "solos a part of the Performance: \"part\""},
    {"loadPartVoice", "loads a voice into a part: \"part\", \"path\""},
    {"capturePartVoice", "takes the single voice into a part: \"part\""},
    {"savePartVoice", "saves a part's voice as a voice file: \"part\""},
    {"editPartVoiceInSingle", "edits a part's voice as the single voice: \"part\""},
    {"initPerformanceTable", "sets a table (micro tuning and the like) to its start values: \"table\""},
    {"loadTableFile", "loads a table file: \"table\", \"path\""},
    {"saveTableFile", "saves a table as a file: \"table\""},
    {"importSysExFile", "imports SysEx or MIDI files: \"what\" (\"voices\"...), \"paths\" or \"path\", \"folder\""},
    {"cancelSysExImport", "stops a SysEx file import that is running (files already written stay)"},
    {"exportSysExFile", "exports as a SysEx file: \"what\" (\"voice\"...), \"name\"; the file dialog's answer is --dialog"},
    {"exportVoiceBankFile", "exports voices as a 32-voice bank file: \"slots\" (library paths), \"path\""},
    {"dumpVoiceToHardware", "sends the voice to the TX81Z"},
    {"dumpTableToHardware", "sends a table to the TX81Z: \"table\""},
    {"dumpSysExFileToHardware", "sends a SysEx file to the TX81Z: \"path\""},
    {"sendPerformanceToHardware", "sends the Performance and its voices to the TX81Z"},
    {"requestHardwareDump", "asks the TX81Z for a dump"},
    {"importFromHardware", "imports the TX81Z's voices into the library"},
    {"cancelHardwarePerformanceRead", "stops reading a Performance from the TX81Z"},
};

// A number as the listing shows it.
std::string NumberText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A value as the listing shows it: the number --param takes, and a choice's
// text beside it (an effect knob's that selects too).
std::string ValueText(const qrvn::Quorvane& plugin, int index, double value) {
  const qrvn::kit::IParam& p = *plugin.GetParam(index);
  if (p.NDisplayTexts() > 0) return NumberText(value) + " (" + p.DisplayTextOf(value) + ")";
  const std::span<const char* const> choices = KnobChoices(plugin, index);
  if (!choices.empty()) {
    const auto i = static_cast<size_t>(std::clamp(std::lround(value * static_cast<double>(choices.size() - 1)), 0L,
                                                  static_cast<long>(choices.size() - 1)));
    return NumberText(value) + " (" + choices[i] + ")";
  }
  return NumberText(value);
}

// quorvane-shell params [--voice NAME] [--performance NAME] [--param NAME=VALUE]...
// quorvane-shell list voices | performances | actions | params [those options]
// The setup options matter to parameters: an effect knob is named for the
// effect type its slot holds once they are applied.
std::vector<SetupOption> ParseListSetup(int argc, char** argv, int first, const std::string& command) {
  std::vector<SetupOption> setup;
  for (int i = first; i < argc; ++i) {
    const std::string opt = argv[i];
    if (IsHelp(opt)) throw HelpRequested{};
    if (opt.rfind("--", 0) != 0) Fail(command + " takes no " + opt);
    if (i + 1 >= argc) Fail("missing value after " + opt);
    if (!TakeSetupOption(opt, argv[++i], true, setup)) Fail("unknown option: " + opt);
  }
  return setup;
}

int Params(int argc, char** argv, int first, bool asTable) {
  const std::vector<SetupOption> options = ParseListSetup(argc, argv, first, asTable ? "list params" : "params");
  qrvn::Quorvane plugin{qrvn::kit::InstanceInfo{qrvn::kit::EAPI::kCli, ""}};
  ApplySetup(plugin, ReadSetup(options, plugin));
  std::string text = asTable ? "" : "[\n";
  for (int i = 0; i < plugin.NParams(); ++i) {
    const qrvn::kit::IParam* p = plugin.GetParam(i);
    if (asTable) {
      char line[256];
      std::snprintf(line, sizeof line, "%3d  %-32s %s..%s, now %s\n", qrvn::HostIdOfParam(i), ParamName(plugin, i).c_str(),
                    NumberText(p->GetMin()).c_str(), NumberText(p->GetMax()).c_str(),
                    ValueText(plugin, i, p->Value()).c_str());
      text += line;
      continue;
    }
    nlohmann::ordered_json j;
    j["index"] = i;
    j["id"] = qrvn::HostIdOfParam(i);
    j["name"] = ParamName(plugin, i);
    j["group"] = p->GetGroup();
    j["min"] = p->GetMin();
    j["max"] = p->GetMax();
    j["default"] = p->GetDefault();
    j["step"] = p->GetStep();
    text += "  " + j.dump();
    text += i + 1 < plugin.NParams() ? ",\n" : "\n";
  }
  if (!asTable) text += "]\n";
  WriteStdout(text);
  FinishStdout();
  return 0;
}

// Two columns, the first as wide as its widest entry and two spaces.
std::string Columns(const std::vector<std::pair<std::string, std::string>>& rows) {
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  std::string text;
  for (const auto& [first, second] : rows) text += first + std::string(width + 2 - first.size(), ' ') + second + "\n";
  return text;
}

int List(int argc, char** argv) {
  if (argc > 2 && IsHelp(argv[2])) throw HelpRequested{};
  if (argc < 3) Fail("list what? voices, performances, params or actions");
  const std::string what = Folded(argv[2]);
  if (what == "params" || what == "parameters") return Params(argc, argv, 3, true);
  if (argc > 3) Fail("list " + what + " takes no options: " + argv[3]);
  std::string text;
  if (what == "voices" || what == "performances") {
    // The shortest name that finds each, in a column; where it lives beside it.
    const DocumentKind& kind = what == "voices" ? kVoiceKind : kPerformanceKind;
    std::vector<std::pair<std::string, std::string>> rows;
    for (const NamedDocument& doc : ListedDocuments(kind))
      rows.emplace_back(doc.shown, doc.builtin ? "built in" : doc.factory ? "factory: " + doc.relative : doc.relative);
    text = Columns(rows);
  } else if (what == "actions") {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const ActionEntry& a : kActions) rows.emplace_back(a.operation, a.what);
    text = Columns(rows);
  } else {
    Fail("cannot list " + std::string(argv[2]) + ": voices, performances, params or actions");
  }
  WriteStdout(text);
  FinishStdout();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Many short runs in a row: each continues the command line's own log, so
  // none of them pushes the program's or the plug-in's log aside.
  qrvn::Logger::Instance().UseOwnContinuedFile("quorvane-shell.log");
  try {
    if (argc < 2) Fail("usage: quorvane-shell render --out FILE.wav [options] | voice --out FILE.qvv [options] | "
           "list voices|performances|params|actions | params | action JSON [JSON]... [--dialog PATH]... | --help | "
           "--version");
    const std::string command = argv[1];
    if (IsHelp(command)) throw HelpRequested{};
    if (command == "--version") {
      WriteStdout(std::string("quorvane-shell ") + qrvn::build_info::kVersion + "\n");
      FinishStdout();
      return 0;
    }
    if (command == "render") return Render(argc, argv);
    if (command == "voice") return Voice(argc, argv);
    if (command == "action") return Action(argc, argv);
    if (command == "params") return Params(argc, argv, 2, false);
    if (command == "list") return List(argc, argv);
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
