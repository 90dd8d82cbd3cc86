// quorvane-shell voice: the sound set up by the options, saved as a voice document.
#include <cstdio>

#include "library/file_helpers.h"
#include "library/library_paths.h"
#include "library/library_root.h"
#include "library/path_text.h"
#include "library/preset_names.h"
#include "tools/shell/commands.h"
#include "tools/shell/shell.h"
#include "tx81z/sysex_classify.h"
#include "tx81z/sysex_file.h"

namespace qrvn::shell {

namespace {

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

}  // namespace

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

}  // namespace qrvn::shell
