// Writes the seed corpora of the reader and instance fuzzers, one folder each
// under the given folder, with the program's own writers: documents, per-user
// files, state extensions, the page's messages and the MIDI the unit sends.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/host_settings.h"
#include "editor/protocol/msg_tags.h"
#include "editor/protocol/ui_prefs.h"
#include "editor/protocol/window_state.h"
#include "library/factory_presets.h"
#include "library/file_helpers.h"
#include "library/library_root.h"
#include "library/preset_summary_cache.h"
#include "plugin/quorvane.h"
#include "presets/builtin_performances.h"
#include "presets/performance_document.h"
#include "presets/table_document.h"
#include "presets/voice_document.h"
#include "tx81z/performance_formats.h"
#include "tx81z/sysex_messages.h"
#include "tx81z/voice_formats.h"

namespace {

namespace fs = std::filesystem;

// Shared by all folders and never reset, so no two seeds of one run have the same number. Numbers
// run on from one folder to the next: if the documents end at seed-40, the first user file is
// seed-41.
int gCount = 0;

// Creates the folder on demand, so a caller may name one that does not exist yet. The counter goes
// up before it is used, which makes the first file seed-1. Binary mode keeps line breaks and
// control bytes as given.
void Write(const fs::path& folder, std::string_view bytes) {
  fs::create_directories(folder);
  std::ofstream(folder / ("seed-" + std::to_string(++gCount)), std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
// Puts one selector byte ahead of the message bytes and stores both as one seed. Going through a
// string is harmless for zero bytes, because Write takes the length from the view and not from a
// terminator.
void WriteBytes(const fs::path& folder, uint8_t first, const std::vector<uint8_t>& bytes) {
  std::string text(1, static_cast<char>(first));
  text.append(bytes.begin(), bytes.end());
  Write(folder, text);
}
// Reads the whole file unchanged. A file that cannot be opened gives an empty string, which the
// callers here would store as an empty seed.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Parses the built-in document by name into a record. If the name is not found, the record comes
// back as constructed. The parse has no error handling of its own, so malformed JSON throws out of
// here.
qrvn::PerformanceRecord InitSingle() {
  qrvn::PerformanceRecord record;
  const auto entry = qrvn::FindBuiltinPerformance(qrvn::kBuiltinInitSingleName);
  if (entry) qrvn::PerformanceFromJson(nlohmann::json::parse(entry->document), record);
  return record;
}

// Stores the init voice and each factory preset as they are embedded, then one table document for
// each kind that WriteTableFile accepts.
void Documents(const fs::path& folder) {
  Write(folder, qrvn::kInitVoiceDocument);
  for (const qrvn::FactoryPresetEntry& entry : qrvn::kFactoryPresets) Write(folder, entry.json);
  qrvn::PerformanceRecord record = InitSingle();
  // Both flags must be set before the loop, as the same record is handed to the writer for each
  // kind.
  record.tuning.octavePresent = true;
  record.tuning.fullPresent = true;
  // Steps through the kinds by number, so the table kinds must stay consecutive from octave to
  // program. A kind placed outside that range would get no seed.
  for (int32_t kind = qrvn::kTableKindOctave; kind <= qrvn::kTableKindProgram; ++kind) {
    nlohmann::json table;
    if (qrvn::WriteTableFile(record, kind, "Seed", table)) Write(folder, qrvn::DumpJsonPretty(table));
  }
}

// Lets each writer produce its real file, then copies that file's bytes into a seed. The scratch
// folder lies beside the seed folder, not in it, so the working files do not become part of the
// corpus.
void UserFiles(const fs::path& folder, qrvn::Quorvane& plugin) {
  const fs::path scratch = folder.parent_path() / "scratch";
  fs::create_directories(scratch);
  // The summary cache of a library holding the factory presets.
  plugin.HandlePresetAction(R"({"operation":"refreshLibrary"})");
  qrvn::PresetSummaryCache cache;
  const qrvn::LibraryRoot root = qrvn::GetLibraryRoot();
  std::vector<qrvn::SummaryJob> jobs;
  // The jobs are collected after the refresh above, so they cover what the library root holds by
  // then. Folders are skipped, and a root that does not exist would throw here.
  for (const auto& entry : fs::recursive_directory_iterator(root.root)) {
    if (entry.is_regular_file()) jobs.push_back(qrvn::SummaryJob{entry.path(), {}, false});
  }
  // Resolve has to run before Save, which is given the same cache and job list.
  cache.Resolve(jobs, 8, nullptr, nullptr);
  std::error_code ec;
  if (cache.Save(scratch / "cache.json", jobs, ec)) Write(folder, ReadText(scratch / "cache.json"));

  qrvn::app::HostSettings settings;
  qrvn::app::WriteSettingsFile(scratch / "settings.ini", settings);
  Write(folder, ReadText(scratch / "settings.ini"));
  // The same file is written again, so the seed with default settings had to be copied first. The
  // tab inside this name gives the corpus a value with a control character in it.
  settings.midiInput = "TX81Z OUT\tKeys";
  settings.bufferSize = 256;
  qrvn::app::WriteSettingsFile(scratch / "settings.ini", settings);
  Write(folder, ReadText(scratch / "settings.ini"));

  qrvn::UIPrefs prefs{nullptr};
  prefs.Save(R"({"lang":"ja","knobMode":"pickup","uiScale":1.25,"favorites":["Bass/Deep.qvv"]})");
  // Preferences are read from the program's own path and not from scratch, so the removal at the
  // end does not cover this file.
  Write(folder, ReadText(qrvn::GetPreferencesPath()));

  qrvn::WindowState window;
  std::string error;
  // The size is marked as pending first, so that Save has a change to write.
  window.MarkPending(1300, 840, 0);
  window.Save(true, 1000, scratch / "window-state.json", error);
  Write(folder, ReadText(scratch / "window-state.json"));

  qrvn::StandaloneLinkPorts ports;
  ports.savedIn = "TX81Z OUT";
  ports.savedOut = "TX81Z IN";
  qrvn::SaveStandaloneMidi(scratch / "standalone-midi.json", ports, nullptr);
  Write(folder, ReadText(scratch / "standalone-midi.json"));
  // Only now may scratch go, since each seed above was read back from a file in it.
  fs::remove_all(scratch);
}

// Takes the extension twice from one instance: first as the earlier steps left it, then with a
// Performance and controller assignments added. The order matters, because the first seed must be
// built before anything is installed.
void StateExtensions(const fs::path& folder, qrvn::Quorvane& plugin) {
  Write(folder, plugin.State().BuildChunkExt());
  plugin.InstallPerformance(InitSingle(), "/tmp/Seed.qvp", true);
  // The three assignments use different controller numbers, 22, 64 and 10, so none of them
  // competes with another for the same one.
  plugin.Midi().SetParamCc(3, 22);
  plugin.Midi().SetActionCc(1, 64);
  plugin.Midi().SetPerformanceFieldCc(0, 10);
  Write(folder, plugin.State().BuildChunkExt());
}

// The route byte of the page message fuzzer: the index of the tag in its list.
void PageMessages(const fs::path& folder) {
  // Puts the route byte before the payload. The payload is a view with its own length, so binary
  // messages with zero bytes pass through whole, and an empty one leaves a seed of just the route
  // byte.
  const auto message = [&](uint8_t route, std::string_view text) {
    std::string bytes(1, static_cast<char>(route));
    bytes += text;
    Write(folder, bytes);
  };
  // These numbers must follow the order of the fuzzer's tag list. If a tag is inserted there, the
  // later values shift, and seeds written with the old numbers would reach the wrong reader. Each
  // route has at least one message below.
  constexpr uint8_t kResize = 0, kBank = 1, kAction = 2, kPrefs = 3, kUrl = 4, kPortSelect = 5, kPortRefresh = 6,
                    kKey = 7, kClipboardWrite = 8, kClipboardRead = 9, kLearn = 10, kManual = 11, kInit = 12,
                    kFocus = 13, kScope = 14, kKitText = 15;
  const char* actions[] = {
      R"({"operation":"refreshLibrary"})",
      R"({"operation":"setBrowserState","state":{"voices":{"folder":"Bass","search":"","tags":["Bass"]}}})",
      R"({"operation":"setNavScope","scope":"folder"})",
      R"({"operation":"loadVoice","path":"builtin:init"})",
      R"({"operation":"loadVoice","path":"Bass/Synth Drop.qvv"})",
      R"({"operation":"saveVoice","path":"Seed/Voice.qvv","name":"Seed"})",
      R"({"operation":"setTags","path":"Seed/Voice.qvv","tags":["Bass","Lead"]})",
      R"({"operation":"loadPerformance","path":"- Initialize/Init SINGLE.qvp"})",
      R"({"operation":"savePerformance","path":"Seed/Perf.qvp","name":"Seed"})",
      R"({"operation":"selectPerformance","path":"- Initialize/Init SINGLE.qvp"})",
      R"({"operation":"selectSingle"})",
      R"({"operation":"editPerformancePart","generation":"1","part":0,"field":"volume","value":80})",
      R"({"operation":"editPerformanceCommon","generation":"1","field":"assignMode","value":1})",
      R"({"operation":"editPerformanceParameter","generation":"1","part":0,"index":3,"value":20})",
      R"({"operation":"setPerformanceSolo","part":1})",
      R"({"operation":"initPerformanceTable","table":"octave","preset":10})",
      R"({"operation":"saveTableFile","table":"chord"})",
      R"({"operation":"loadTableFile","table":"program","path":"/nonexistent.qvpctable"})",
      R"({"operation":"loadPartVoice","part":2,"path":"builtin:init"})",
      R"({"operation":"capturePartVoice","part":0})",
      R"({"operation":"savePartVoice","part":0,"path":"Seed/Part.qvv"})",
      R"({"operation":"editPartVoiceInSingle","part":0})",
      R"({"operation":"captureSnapshot"})",
      R"({"operation":"restoreSnapshot"})",
      R"({"operation":"discardSnapshot"})",
      R"({"operation":"importSysExFile","path":"/nonexistent.syx","what":"voices"})",
      R"({"operation":"exportVoiceBankFile","paths":["Bass/Synth Drop.qvv"]})",
      R"({"operation":"exportSysExFile","what":"performance"})",
      R"({"operation":"dumpSysExFileToHardware","path":"/nonexistent.syx"})",
      R"({"operation":"dumpVoiceToHardware"})",
      R"({"operation":"dumpTableToHardware","table":"octave"})",
      R"({"operation":"sendPerformanceToHardware"})",
      R"({"operation":"requestHardwareDump","what":"voice"})",
      R"({"operation":"importFromHardware","what":"performances"})",
      R"({"operation":"cancelHardwarePerformanceRead"})",
      R"({"operation":"openLibraryFolder","kind":"voice"})",
  };
  // Each action becomes a seed of its own, so one input holds one operation.
  for (const char* action : actions) message(kAction, action);
  message(kBank, R"({"patch":{"path":"Bass/Synth Drop.qvv","kind":"voice"},"bank":[]})");
  message(kPrefs, R"({"lang":"en","knobMode":"jump"})");
  message(kUrl, "https://example.com/manual");
  message(kPortSelect, R"({"direction":"in","name":"TX81Z OUT"})");
  message(kPortSelect, R"({"direction":"out","name":"TX81Z IN"})");
  message(kPortRefresh, "");
  message(kKey, R"({"type":"keydown","key":"a","code":"KeyA","keyCode":65,"shift":false,"ctrl":true,"alt":false})");
  message(kClipboardWrite, R"({"kind":"quorvane-module","data":{}})");
  message(kClipboardRead, "");
  message(kLearn, R"({"op":"setActive","active":true})");
  message(kLearn, R"({"op":"select","paramIdx":5})");
  message(kLearn, R"({"op":"clearAll"})");
  message(kManual, "ja");
  message(kInit, "");
  message(kFocus, "");
  // The length of 8 is needed because the literals here and in the next call contain zero bytes.
  // Without it the string would end at the first one: this payload would shrink to one byte and
  // the next to none.
  message(kScope, std::string("\x01\x00\x00\x00\x40\x00\x00\x00", 8));
  message(kResize, std::string("\x00\x05\x00\x00\x84\x03\x00\x00", 8));
  message(kKitText, R"({"msg":"SPVFUI","paramIdx":104,"value":0.5})");
  message(kKitText, R"({"msg":"BPCFUI","paramIdx":3})");
  message(kKitText, R"({"msg":"SMMFUI","statusByte":144,"dataByte1":60,"dataByte2":100})");
}

// Host MIDI (first byte even) and the unit's messages on the link (odd).
void Midi(const fs::path& folder) {
  // In order: note 60 on, note 64 on, controller 1 at 64, pitch bend, program change 5, note 60
  // off. The bend is 80 * 128 + 0 = 10240, which is 2048 above the centre of 8192. Note 64 gets no
  // note-off, so it is still held when the seed ends.
  const std::vector<uint8_t> notes = {0x90, 60, 100, 0x90, 64, 90, 0xB0, 1, 64, 0xE0, 0, 80, 0xC0, 5, 0x80, 60, 0};
  WriteBytes(folder, 0, notes);
  uint8_t vced[qrvn::kVcedSize];
  uint8_t aced[qrvn::kAcedSize];
  qrvn::EncodeVcedAced(qrvn::kInitVoiceParams, qrvn::kInitVoiceName, vced, aced);
  std::vector<uint8_t> voice = qrvn::BuildAcedBulk(0, aced);
  const std::vector<uint8_t> vcedBulk = qrvn::BuildVcedBulk(0, vced);
  // Both bulks form a single seed, with the ACED part ahead of the VCED part.
  voice.insert(voice.end(), vcedBulk.begin(), vcedBulk.end());
  qrvn::PerformanceRecord record = InitSingle();
  uint8_t pced[qrvn::kPcedSize];
  qrvn::EncodePced(record.pced, pced);
  const std::vector<uint8_t> performance = qrvn::BuildPcedBulk(0, pced);
  qrvn::VmemBank bank;
  qrvn::InitVmemBank(bank);
  // The encoder gets only a bare pointer, so the buffer must have the full bank size beforehand.
  std::vector<uint8_t> vmem(qrvn::kVmemBankSize);
  qrvn::EncodeVmemBank(bank.voices.data(), nullptr, vmem.data());
  const std::vector<uint8_t> vmemBulk = qrvn::BuildVmemBulk(0, vmem.data());
  const std::vector<uint8_t> change = qrvn::BuildVcedParamChange(0, 5, 20);
  // Each message is stored under both selector bytes, so the same bytes arrive once as host MIDI
  // and once on the link. Four messages give eight seeds.
  for (uint8_t link : {0, 1}) {
    WriteBytes(folder, link, voice);
    WriteBytes(folder, link, performance);
    WriteBytes(folder, link, vmemBulk);
    WriteBytes(folder, link, change);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_reader_seed_writer FOLDER\n");
    return 2;
  }
  const fs::path folder = argv[1];
  qrvn::Quorvane plugin{qrvn::kit::InstanceInfo{}};
  // The instance is reset with a sample rate and block size and then activated before any step
  // uses it. UserFiles and StateExtensions share it, so what one changes is seen by the next.
  plugin.HostReset(48000.0, 64);
  plugin.HostActivate(true);
  Documents(folder / "preset_documents");
  UserFiles(folder / "user_files", plugin);
  StateExtensions(folder / "state_extension", plugin);
  PageMessages(folder / "page_messages");
  Midi(folder / "midi_input");
  return 0;
}
