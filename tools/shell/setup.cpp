// The options that set up the sound (--state-in, --voice, --performance,
// --param, --sysex): read and checked first, then applied in their order.
#include "kit/byte_chunk.h"
#include "kit/midi.h"
#include "library/file_helpers.h"
#include "library/path_text.h"
#include "tools/shell/shell.h"
#include "tx81z/sysex_file.h"

namespace qrvn::shell {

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

namespace {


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

}  // namespace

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

}  // namespace qrvn::shell
