// quorvane-shell action: the editor's preset operations, each reply printed
// as a line of JSON.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <thread>

#include "editor/protocol/msg_tags.h"
#include "kit/recording_web_view.h"
#include "library/library_root.h"
#include "library/path_text.h"
#include "platform/file_dialogs.h"
#include "platform/json_text.h"
#include "tools/shell/commands.h"
#include "tools/shell/shell.h"

namespace qrvn::shell {

namespace {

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


}  // namespace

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

namespace {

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

}  // namespace

std::span<const ActionEntry> ActionEntries() { return kActions; }

}  // namespace qrvn::shell
