// The plug-in's side of the editor page: the page's tagged messages, the
// page's loading and initial state, the oscilloscope's UI side, the editor
// preferences, the link-port choice and file, and the page's bank state.
// UI thread only.
#include "plugin/page/page_bridge.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <span>
#include <vector>

#include "editor/protocol/action_reply.h"
#include "editor/protocol/editor_sender.h"
#include "editor/protocol/key_forwarding.h"
#include "editor/protocol/msg_tags.h"
#include "editor/protocol/page_messages.h"
#include "editor/protocol/page_resource.h"
#include "kit/plugin_base.h"
#include "library/file_helpers.h"
#include "library/library_root.h"
#include "library/path_text.h"
#include "platform/clipboard.h"
#include "platform/install_folders.h"
#include "platform/json_text.h"
#include "platform/shell_open.h"
#include "plugin/link/hardware_link.h"
#include "platform/logger.h"
#include "plugin/midi/midi_control.h"
#include "plugin/presets/preset_actions.h"
#include "plugin/quorvane_params.h"
#include "plugin/state/saved_state.h"
#include "plugin/window/editor_window.h"

namespace qrvn {

namespace fs = std::filesystem;

namespace {

// The page draws its last four scope frames over each other.
constexpr int32_t kScopeStillRepeats = 4;

// "chain" for the hosts that take keys through their own window chain.
const char* HostKeyMode(const std::string& hostName) {
  return (hostName == "logic" || hostName == "bitwig studio") ? "chain" : "send";
}

// The log's number for the host: 0 for any host the program does not single out.
int HostIdentifier(const std::string& hostName) {
  if (hostName == "logic") return 1;
  if (hostName == "bitwig studio") return 2;
  return 0;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}


constexpr const char* kViewportProbe =
    "JSON.stringify({iw: window.innerWidth,ih: window.innerHeight,dpr: window.devicePixelRatio,"
    "docW: document.documentElement.scrollWidth,docH: document.documentElement.scrollHeight,"
    "bodyW: document.body ? document.body.scrollWidth : -1,bodyH: document.body ? document.body.scrollHeight : -1,"
    "rootKids: (function(r){return r ? r.childNodes.length : -1})(document.getElementById('root')),"
    "err: window.__qrvnFirstError || null,ua: navigator.userAgent})";

bool FileHoldsBytes(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return false;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size != bytes.size()) return false;
  std::vector<uint8_t> onDisk;
  std::string error;
  if (!ReadFileBytes(path, onDisk, error, bytes.size())) return false;
  return std::memcmp(onDisk.data(), bytes.data(), bytes.size()) == 0;
}

void LogViewport(const std::string& result) {
  Logger::Instance().Log("Viewport: %s", result.empty() ? "(null)" : result.c_str());
}

}  // namespace

PageBridge::PageBridge(kit::PluginBase& kit, PageBridgeHost& host, ScopeCapture& scope, Parts parts)
    : mKit(kit),
      mHost(host),
      mPresets(parts.presets),
      mWindow(parts.window),
      mLink(parts.link),
      mMidi(parts.midi),
      mScopeCapture(scope),
      mMidiLearnOps(&parts.midi),
      mState(parts.state) {
  ForgetShownValues();
}

void PageBridge::LogLine(const std::string& line) { Logger::Instance().Log("%s", line.c_str()); }

std::string PageBridge::HostKeyMode() const { QRVN_CHECK_UI(); return qrvn::HostKeyMode(mKit.GetHostName()); }

// ---- Messages from the page -----------------------------------------------------

bool PageBridge::IsDroppedPageMessage(const std::string& json) { QRVN_CHECK_UI(); return IsPageKeyMessage(json); }

bool PageBridge::OnMessage(int msgTag, int dataSize, const void* pData) {
  QRVN_CHECK_UI();
  Logger& log = Logger::Instance();
  const bool hasData = dataSize > 0 && pData != nullptr;
  switch (msgTag) {
    case kMsgTagRequestInit:
      log.Log("OnMessage[RequestInit]: re-sending initial state to UI");
      SendInitialState(true);
      return true;

    case kMsgTagBankState:
      mState.SetBankStateJson(PayloadText(dataSize, pData));
      return true;

    case kMsgTagPresetAction:
      if (hasData) {
        mPresets.HandlePresetAction(PayloadText(dataSize, pData));
      } else {
        qrvn::SendPresetActionResult(mKit, MakeActionReply("unknown", "error", "Preset action payload is empty"), &PageBridge::LogLine);
      }
      return true;

    case kMsgTagUIPrefs:
      if (hasData) {
        // A list changed by one entry comes back whole, as merged with what
        // other editors saved.
        if (mUIPrefs.Save(PayloadText(dataSize, pData))) SendUIPrefs();
      } else {
        mUIPrefs.Clear();
      }
      UpdateKnobMode();
      return true;

    case kMsgTagClipboardWrite:
      if (hasData) platform::WriteClipboardText(PayloadText(dataSize, pData));
      return true;

    case kMsgTagClipboardReadRequest: {
      std::string text;
      platform::ReadClipboardText(text);  // empty when there is none
      mKit.SendArbitraryMsgFromDelegate(kMsgTagClipboardReadResult, static_cast<int>(text.size()),
                                   text.empty() ? nullptr : text.data());
      return true;
    }

    case kMsgTagMidiLearnRequest:
      if (hasData && mMidiLearnOps != nullptr) {
        if (const auto request = ParseJsonObjectPayload(dataSize, pData)) {
          qrvn::HandleMidiLearnRequest(*request, *mMidiLearnOps);
        }
      }
      return true;

    case kMsgTagMidiPortSelect:
      // An empty selection asks for the list, as a refresh does.
      if (hasData) {
        MidiPortSelect(PayloadText(dataSize, pData));
      } else {
        SendMidiPortList("", "");
      }
      return true;
    case kMsgTagMidiPortRefresh:
      SendMidiPortList("", "");
      return true;

    case kMsgTagForwardKeyEvent: {
      if (!hasData) return true;
      const auto object = ParseJsonObjectPayload(dataSize, pData);
      if (!object) return true;
      const ForwardedKeyEvent event = ParseForwardedKeyEvent(*object);
      if (event.type == "keydown") {
        log.Log("KeyFwd: host=%d mode=%s code=%s", HostIdentifier(mKit.GetHostName()), qrvn::HostKeyMode(mKit.GetHostName()),
                event.code.c_str());
      }
      KeyFwd(event, mEditorWindow, &PageBridge::LogLine);
      return true;
    }

    case kMsgTagKeyFocusRequest:
      return true;

    case kMsgTagScopeConfig:
      ApplyScopeConfig(pData, dataSize);
      return true;

    case kMsgTagOpenUrl: {
      if (!hasData) return true;
      const std::string url = PayloadText(dataSize, pData);
      // Only web addresses, exactly as written: a page must not open files or
      // start programs through this message. The address is one argument of
      // the opener, never part of a command line.
      if (StartsWith(url, "https://") || StartsWith(url, "http://")) {
        platform::ShellOpenPath(url);
      } else {
        log.Log("OnMessage[OpenUrl]: rejected non-http(s) url");
      }
      return true;
    }

    case kMsgTagResizeEditor:
      return mWindow.OnResizeEditorMessage(pData, dataSize);

    case kMsgTagOpenManualPdf: {
      const auto* bytes = static_cast<const char*>(pData);
      const std::string language = (dataSize >= 2 && pData != nullptr && bytes[0] == 'j' && bytes[1] == 'a') ? "ja" : "en";
      const std::string fileName = "Quorvane-Manual-" + language + ".pdf";
      // Where an install put the manuals (the prefix's share folder, then the
      // XDG data folders), then a copy the user keeps beside the library.
      std::vector<fs::path> candidates;
      for (const auto& folder : platform::InstalledDataFolders()) candidates.push_back(folder / fileName);
      candidates.push_back(GetDocumentsFolder() / "Quorvane" / fileName);
      // When it cannot be opened the page says why and where the manual is.
      for (const auto& c : candidates) {
        std::error_code ec;
        if (fs::exists(fs::status(c, ec))) {
          if (platform::ShellOpenPath(c.string())) return true;
          log.Log("OnMessage[OpenManualPdf]: no program opened %s", c.string().c_str());
          ActionReply reply = MakeActionError("openManualPdf", "No program was found that opens PDF files: the manual is " + c.string());
          reply["reason"] = "noViewer";
          reply["path"] = c.string();
          qrvn::SendPresetActionResult(mKit, reply, &PageBridge::LogLine);
          return true;
        }
      }
      log.Log("OnMessage[OpenManualPdf]: manual PDF not found (%s)", fileName.c_str());
      ActionReply reply = MakeActionError("openManualPdf", "The manual " + fileName + " is not installed");
      reply["reason"] = "notFound";
      reply["file"] = fileName;
      qrvn::SendPresetActionResult(mKit, reply, &PageBridge::LogLine);
      return true;
    }

    default:
      return false;
  }
}

// ---- Loading the page and its initial state ------------------------------------------

namespace {

// A page of another release ("index-" + 16 hexadecimal digits + ".html").
bool IsPageFileName(const std::string& name) {
  if (name.size() != 27 || !name.starts_with("index-") || !name.ends_with(".html")) return false;
  return std::all_of(name.begin() + 6, name.begin() + 22, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Each release extracts its own page beside the others; what older releases
// left goes. A page written in the last minute stays: another release may
// be about to load the file it just wrote (one that is running extracts its
// page again when it next opens its editor).
void RemoveOlderPages(const std::filesystem::path& current) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(current.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& file = it->path();
    std::error_code fileEc;
    if (file.filename() == current.filename() || !IsPageFileName(file.filename().string()) ||
        !it->is_regular_file(fileEc) || now - fs::last_write_time(file, fileEc) < std::chrono::minutes(1) || fileEc)
      continue;
    if (fs::remove(file, fileEc))
      Logger::Instance().Log("LoadIndexHtml: removed an older release's page %s", PathToUtf8String(file).c_str());
  }
}

}  // namespace

void PageBridge::LoadIndexHtml() {
  QRVN_CHECK_UI();
  Logger& log = Logger::Instance();
  const std::span<const uint8_t> page = EditorPageResource();
  if (page.empty()) {
    log.Log("LoadIndexHtml[Release]: IDR_INDEX_HTML not found in module (rc=%lu)", 0ul);
    log.Log("LoadIndexHtml[Release]: embedded resource path failed, falling back to __FILE__");
    // Only the program's own data folder, never the current folder, may supply the page.
    mKit.LoadFile(PathToUtf8String(GetAppFolder() / "web" / "index.html"));
    return;
  }
  log.Log("LoadIndexHtml[Release]: embedded RCDATA %lu bytes", static_cast<unsigned long>(page.size()));
  const std::filesystem::path path = GetAppFolder() / "web" / PageFileName(page);
  if (!FileHoldsBytes(path, page)) {
    std::string error;
    if (!WriteBytesFile(path, page.data(), page.size(), error)) {
      log.Log("LoadIndexHtml[Release]: disk extract failed (%s)", error.c_str());
    }
  }
  RemoveOlderPages(path);
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    const std::string utf8 = PathToUtf8String(path);
    log.Log("LoadIndexHtml[Release]: LoadFile (virtual host) %s", utf8.c_str());
    mKit.LoadFile(utf8);
    return;
  }
  log.Log("LoadIndexHtml[Release]: fallback NavigateToString (may fail if >2MB)");
  mKit.LoadHTML(std::string(reinterpret_cast<const char*>(page.data()), page.size()));
}

void PageBridge::OnWebContentLoaded() {
  QRVN_CHECK_UI();
  Logger::Instance().Log("OnWebContentLoaded");
  // A plug-in build follows its host's window before the page gets its state.
  mWindow.PollParentClientRect();
  SendInitialState(false);
}

void PageBridge::SendInitialState(bool reuseSnapshot) {
  QRVN_CHECK_UI();
  Logger& log = Logger::Instance();
  ForgetShownValues();
  // A host may ignore a resize asked before the page existed: asked again.
  mWindow.RunDeferredHostResize();
  mKit.SendParameterSchema();

  const std::string keyMode = HostKeyMode();
  mKit.SendArbitraryMsgFromDelegate(kMsgTagHostKeyMode, static_cast<int>(keyMode.size()), keyMode.data());

  std::vector<uint8_t> records(static_cast<size_t>(kNumParams) * kParamRealValueMsgSize);
  for (int32_t i = 0; i < kNumParams; ++i) {
    const double real = mKit.GetParam(i)->Value();
    uint8_t* at = records.data() + static_cast<size_t>(i) * kParamRealValueMsgSize;
    std::memcpy(at, &i, sizeof i);  // little-endian on every supported target
    std::memcpy(at + 4, &real, sizeof real);
  }
  mKit.SendArbitraryMsgFromDelegate(kMsgTagParamRealValue, static_cast<int>(records.size()), records.data());

  const std::string bankState = mState.GetBankStateJson();
  if (!bankState.empty()) {
    mKit.SendArbitraryMsgFromDelegate(kMsgTagBankStateRestore, static_cast<int>(bankState.size()), bankState.data());
    log.Log("BankStateRestore sent: %zu bytes", bankState.size());
  } else {
    log.Log("BankStateRestore skipped (empty)");
  }

  if (reuseSnapshot && !mPresets.LibrarySnapshotJson().empty()) {
    // The stored lists, then the current status members over them.
    const std::string snapshot = mPresets.LibrarySnapshotJson();
    mKit.SendArbitraryMsgFromDelegate(kMsgTagPresetLibrary, static_cast<int>(snapshot.size()), snapshot.data());
    SendPresetLibraryStatus();
  } else {
    mPresets.SendPresetLibrarySnapshot();
  }

  LoadUIPrefs();
  UpdateKnobMode();
  SendUIPrefs();
  if (mPresets.BrowserState().is_object()) {
    ActionReply reply = MakeActionReply("browserState", "ok", "");
    reply["state"] = mPresets.BrowserState();
    qrvn::SendJsonMessage(mKit, kMsgTagPresetActionResult, reply);
  }
  SendMidiPortList("", "");
  // The MIDI-learn state joins here with its owner.

  mKit.EvaluateJavaScript(kViewportProbe, [](const std::string& result) { LogViewport(result); });
}

void PageBridge::SendPresetLibraryStatus() {
  QRVN_CHECK_UI();
  nlohmann::json object = nlohmann::json::object();
  mHost.BuildPerformanceStateJson(object);
  qrvn::SendJsonMessage(mKit, kMsgTagPresetLibrary, object);
}

// ---- Oscilloscope ------------------------------------------------------------------

void PageBridge::ApplyScopeConfig(const void* bytes, int32_t size) {
  QRVN_CHECK_UI();
  bool active = false;
  if (!ParseScopeConfig(size, bytes, mScopeConfig, active)) return;
  mScopeFrames.ForgetComplete();
  mSameScopeFrames = 0;
  mScopeCapture.SetActive(active);
}

void PageBridge::StepScope() {
  QRVN_CHECK_UI();
  // No frames are built for a page that is away (a hidden editor).
  if (!mScopeCapture.IsActive() || mKit.GetWebView() == nullptr) return;
  if (!mScopeFrames.BuildForTick(mScopeCapture, mScopeConfig)) return;
  const auto& frame = mScopeFrames.Frame();
  if (frame == mSentScopeFrame) {
    if (mSameScopeFrames >= kScopeStillRepeats) return;
    ++mSameScopeFrames;
  } else {
    mSentScopeFrame = frame;  // same size every time: no allocation after the first
    mSameScopeFrames = 1;
  }
  mKit.SendArbitraryMsgFromDelegate(kMsgTagScopeFrame, static_cast<int>(frame.size()), frame.data());
}

// ---- Values the UI timer shows -------------------------------------------------------

void PageBridge::ShowControlValue(int32_t ctrlTag, double value) {
  QRVN_CHECK_UI();
  if (ctrlTag < 0 || ctrlTag >= kNumCtrlTags) return;
  if (mKit.GetWebView() == nullptr) {
    // A page that sleeps meanwhile (a hidden editor) hears nothing: it gets every value again when it resumes.
    mShownControls.fill(std::numeric_limits<double>::quiet_NaN());
    return;
  }
  double& shown = mShownControls[static_cast<size_t>(ctrlTag)];
  if (shown == value) return;  // NaN (never sent) differs from everything
  shown = value;
  mKit.SendControlValueFromDelegate(ctrlTag, value);
}

void PageBridge::ShowMeterLevels(double left, double right) {
  QRVN_CHECK_UI();
  mMeterHigh[0] = std::max(mMeterHigh[0], left);
  mMeterHigh[1] = std::max(mMeterHigh[1], right);
  const bool unknown = std::isnan(mShownControls[kCtrlTagOutMeterL]) || std::isnan(mShownControls[kCtrlTagOutMeterR]);
  if (++mMeterTicks < kMeterTicks && !unknown) return;
  ShowControlValue(kCtrlTagOutMeterL, mMeterHigh[0]);
  ShowControlValue(kCtrlTagOutMeterR, mMeterHigh[1]);
  mMeterHigh = {-1e9, -1e9};
  mMeterTicks = 0;
}

void PageBridge::ForgetShownValues() {
  mShownControls.fill(std::numeric_limits<double>::quiet_NaN());
  mSameScopeFrames = 0;
  mSentScopeFrame.clear();
}

// ---- Editor preferences -------------------------------------------------------------

void PageBridge::LoadUIPrefs() { QRVN_CHECK_UI(); mUIPrefs.Load(); }

void PageBridge::SaveUIPrefs(std::string_view payload) { QRVN_CHECK_UI(); mUIPrefs.Save(payload); }

void PageBridge::SendUIPrefs() {
  QRVN_CHECK_UI();
  const std::string& prefs = GetUIPrefsJson();
  if (!prefs.empty()) {
    mKit.SendArbitraryMsgFromDelegate(kMsgTagUIPrefs, static_cast<int>(prefs.size()), prefs.data());
    Logger::Instance().Log("UIPrefs sent: %zu bytes", prefs.size());
  } else {
    Logger::Instance().Log("UIPrefs: no preferences file yet");
  }
}

void PageBridge::FollowUIPrefsFile() {
  QRVN_CHECK_UI();
  if (++mPrefsTicks < kPrefsCheckTicks) return;
  mPrefsTicks = 0;
  if (!mUIPrefs.ReloadIfChanged()) return;
  UpdateKnobMode();
  SendUIPrefs();
}

void PageBridge::UpdateKnobMode() {
  QRVN_CHECK_UI();
  const int32_t mode = KnobModeFromPrefs(mUIPrefs.Text());
  mMidi.SetKnobMode(mode);
  Logger::Instance().Log("UIPrefs: knobMode=%d", mode);
}

void PageBridge::LoadStandaloneMidi() { QRVN_CHECK_UI(); qrvn::LoadStandaloneMidi(GetStandaloneMidiPath(), mLinkPorts, &PageBridge::LogLine); }

void PageBridge::SaveStandaloneMidi() { QRVN_CHECK_UI(); qrvn::SaveStandaloneMidi(GetStandaloneMidiPath(), mLinkPorts, &PageBridge::LogLine); }

// ---- The link's ports ----------------------------------------------------------------

void PageBridge::MidiPortSelect(std::string_view payload) {
  QRVN_CHECK_UI();
  Logger& log = Logger::Instance();
  if (mLink.HasReadSession()) {
    SendMidiPortList("", "");
    qrvn::SendPresetActionResult(
        mKit,
        MakeActionReply("requestHardwareDump", "error",
                        "Wait for the Performance import and hardware restoration before changing MIDI ports."),
        &PageBridge::LogLine);
    return;
  }
  std::string failedDirection;
  std::string failedName;
  const nlohmann::json request = ParseJsonText(payload);
  if (request.is_object()) {
    const auto text = [&](const char* key) {
      const auto it = request.find(key);
      return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string direction = text("direction");
    const std::string name = text("name");
    MidiPortIo& io = mLink.LinkPorts();
    const bool isIn = direction == "in";
    if (isIn || direction == "out") {
      if (name.empty()) {
        isIn ? io.CloseIn() : io.CloseOut();
      } else {
        isIn ? io.OpenIn(name) : io.OpenOut(name);
      }
      const bool open = isIn ? io.IsInOpen() : io.IsOutOpen();
      log.Log(isIn ? "MidiPortSelect[in]: '%s' -> open=%d" : "MidiPortSelect[out]: '%s' -> open=%d", name.c_str(),
              open ? 1 : 0);
      if (!name.empty() && !open) {
        failedDirection = direction;
        failedName = name;
      }
      mLink.SetSelectedLinkPort(isIn, name);
      if (mKit.GetAPI() == kit::EAPI::kApp && open) {
        (isIn ? mLinkPorts.savedIn : mLinkPorts.savedOut) = name;
      }
    }
  }
  SendMidiPortList(failedDirection, failedName);
  mLink.ResetLinkForPortChange();
  if (mKit.GetAPI() == kit::EAPI::kApp) SaveStandaloneMidi();
  mKit.DirtyParametersFromUI();
}

void PageBridge::SendMidiPortList(const std::string& failedDirection, const std::string& failedName) {
  QRVN_CHECK_UI();
  MidiPortIo& io = mLink.LinkPorts();
  nlohmann::json list = {{"inputs", io.ListInputs()},
                         {"outputs", io.ListOutputs()},
                         {"selectedIn", io.IsInOpen() ? io.InName() : std::string()},
                         {"selectedOut", io.IsOutOpen() ? io.OutName() : std::string()}};
  if (!failedDirection.empty() && !failedName.empty())
    list["openFailed"] = {{"direction", failedDirection}, {"name", failedName}};
  qrvn::SendJsonMessage(mKit, kMsgTagMidiPortList, list);
}

}  // namespace qrvn
