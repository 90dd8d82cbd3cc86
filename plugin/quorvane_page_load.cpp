// Loading the editor page and the initial state the page needs.
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "editor/protocol/msg_tags.h"
#include "editor/protocol/page_resource.h"
#include "library/file_helpers.h"
#include "library/library_root.h"
#include "library/path_text.h"
#include "plugin/logger.h"
#include "plugin/quorvane.h"

namespace qrvn {

namespace {

// Evaluated in the page, it yields one JSON string. A count or size of -1 marks a missing element:
// rootKids is -1 when there is no root element and 0 when there is one that is still empty.
constexpr const char* kViewportProbe =
    "JSON.stringify({iw: window.innerWidth,ih: window.innerHeight,dpr: window.devicePixelRatio,"
    "docW: document.documentElement.scrollWidth,docH: document.documentElement.scrollHeight,"
    "bodyW: document.body ? document.body.scrollWidth : -1,bodyH: document.body ? document.body.scrollHeight : -1,"
    "rootKids: (function(r){return r ? r.childNodes.length : -1})(document.getElementById('root')),"
    "err: window.__qrvnFirstError || null,ua: navigator.userAgent})";

// True only for an exact match. A missing file, a failed size query or a failed read all count as
// a mismatch, which makes LoadIndexHtml write the page again.
bool FileHoldsBytes(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return false;
  const auto size = std::filesystem::file_size(path, ec);
  // The size is compared before anything is read, so a file of another length is turned down
  // without loading it.
  if (ec || size != bytes.size()) return false;
  std::vector<uint8_t> onDisk;
  std::string error;
  if (!ReadFileBytes(path, onDisk, error, bytes.size())) return false;
  return std::memcmp(onDisk.data(), bytes.data(), bytes.size()) == 0;
}

}  // namespace

void LogViewport(const std::string& result) {
  Logger::Instance().Log("Viewport: %s", result.empty() ? "(null)" : result.c_str());
}

// Tries three sources in turn: without an embedded page, index.html from the data folder;
// otherwise the embedded page through a file on disk; and if that file does not exist after the
// write attempt, the same bytes as a string. A failed write is logged and does not end the load by
// itself.
void Quorvane::LoadIndexHtml() {
  Logger& log = Logger::Instance();
  const std::span<const uint8_t> page = EditorPageResource();
  if (page.empty()) {
    log.Log("LoadIndexHtml[Release]: IDR_INDEX_HTML not found in module (rc=%lu)", 0ul);
    log.Log("LoadIndexHtml[Release]: embedded resource path failed, falling back to __FILE__");
    // Only the program's own data folder, never the current folder, may supply the page.
    LoadFile(PathToUtf8String(GetAppFolder() / "web" / "index.html"));
    return;
  }
  log.Log("LoadIndexHtml[Release]: embedded RCDATA %lu bytes", static_cast<unsigned long>(page.size()));
  const std::filesystem::path path = GetAppFolder() / "web" / PageFileName(page);
  // The file is written only when its bytes differ, so an unchanged page costs a read and a
  // compare, and a cut or altered copy is replaced.
  if (!FileHoldsBytes(path, page)) {
    std::string error;
    if (!WriteBytesFile(path, page.data(), page.size(), error)) {
      log.Log("LoadIndexHtml[Release]: disk extract failed (%s)", error.c_str());
    }
  }
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    const std::string utf8 = PathToUtf8String(path);
    log.Log("LoadIndexHtml[Release]: LoadFile (virtual host) %s", utf8.c_str());
    LoadFile(utf8);
    return;
  }
  log.Log("LoadIndexHtml[Release]: fallback NavigateToString (may fail if >2MB)");
  // The length is passed along because the resource is a plain span of bytes, with no closing zero
  // to count on.
  LoadHTML(std::string(reinterpret_cast<const char*>(page.data()), page.size()));
}

void Quorvane::OnWebContentLoaded() {
  Logger::Instance().Log("OnWebContentLoaded");
  // A plug-in build follows its host's window before the page gets its state.
  mWindow.PollParentClientRect();
  // With false the library always goes through SendInitialLibrary, even when a snapshot is already
  // stored.
  SendInitialState(false);
}

// reuseSnapshot is only a wish: with no stored snapshot the library is sent as on a first load.
// Everything else is sent alike in both cases.
void Quorvane::SendInitialState(bool reuseSnapshot) {
  Logger& log = Logger::Instance();
  // A host may ignore a resize asked before the page existed: asked again.
  mWindow.RunDeferredHostResize();
  SendParameterSchema();

  const std::string keyMode = PageHostKeyMode();
  SendArbitraryMsgFromDelegate(kMsgTagHostKeyMode, static_cast<int>(keyMode.size()), keyMode.data());

  // All values travel in one message of back-to-back records, each a 4-byte index and then an
  // 8-byte double, the same layout OnParamChangeUI sends for a single parameter. Record i starts
  // at i times the record size.
  std::vector<uint8_t> records(static_cast<size_t>(kNumParams) * kParamRealValueMsgSize);
  for (int32_t i = 0; i < kNumParams; ++i) {
    const double real = GetParam(i)->Value();
    uint8_t* at = records.data() + static_cast<size_t>(i) * kParamRealValueMsgSize;
    std::memcpy(at, &i, sizeof i);  // little-endian on every supported target
    // Offset 4 is not aligned for a double, so the bytes are copied rather than stored through a
    // cast pointer.
    std::memcpy(at + 4, &real, sizeof real);
  }
  SendArbitraryMsgFromDelegate(kMsgTagParamRealValue, static_cast<int>(records.size()), records.data());

  const std::string bankState = mSavedState.GetBankStateJson();
  if (!bankState.empty()) {
    SendArbitraryMsgFromDelegate(kMsgTagBankStateRestore, static_cast<int>(bankState.size()), bankState.data());
    log.Log("BankStateRestore sent: %zu bytes", bankState.size());
  } else {
    log.Log("BankStateRestore skipped (empty)");
  }

  if (reuseSnapshot && !mPresets.LibrarySnapshotJson().empty()) {
    // The stored lists, then the current status members over them.
    const std::string snapshot = mPresets.LibrarySnapshotJson();
    SendArbitraryMsgFromDelegate(kMsgTagPresetLibrary, static_cast<int>(snapshot.size()), snapshot.data());
    SendPresetLibraryStatus();
  } else {
    SendInitialLibrary();
  }

  // Loading comes before GetUIPrefsJson is asked, so the page gets the preferences as just loaded;
  // an empty text sends no message at all.
  LoadUIPrefs();
  UpdateKnobMode();
  const std::string& prefs = GetUIPrefsJson();
  if (!prefs.empty()) {
    SendArbitraryMsgFromDelegate(kMsgTagUIPrefs, static_cast<int>(prefs.size()), prefs.data());
    log.Log("UIPrefs sent: %zu bytes", prefs.size());
  } else {
    log.Log("UIPrefs: no preferences file yet");
  }
  // Without a stored state object nothing is sent. Otherwise the state travels as an ordinary
  // action result, so the page has to tell it apart by the action name browserState.
  if (mPresets.BrowserState().is_object()) {
    ActionReply reply = MakeActionReply("browserState", "ok", "");
    reply["state"] = mPresets.BrowserState();
    SendJsonMessage(kMsgTagPresetActionResult, reply);
  }
  SendMidiPortList("", "");
  // The MIDI-learn state joins here with its owner.

  EvaluateJavaScript(kViewportProbe, [](const std::string& result) { LogViewport(result); });
}

void Quorvane::SendInitialLibrary() { mPresets.SendPresetLibrarySnapshot(); }

}  // namespace qrvn
