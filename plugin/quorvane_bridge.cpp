// The editor bridge: the page's tagged messages, the senders to the page,
// the oscilloscope's UI side, the editor preferences and the standalone
// link-port file. UI thread only.
#include <cstdlib>
#include <filesystem>

#include "editor/protocol/editor_sender.h"
#include "editor/protocol/key_forwarding.h"
#include "editor/protocol/page_messages.h"
#include "library/library_root.h"
#include "platform/clipboard.h"
#include "platform/shell_open.h"
#include "plugin/logger.h"
#include "plugin/quorvane.h"

namespace qrvn {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

void Quorvane::LogLine(const std::string& line) { Logger::Instance().Log("%s", line.c_str()); }

std::string Quorvane::PageHostKeyMode() const { return HostKeyMode(GetHostName()); }

// ---- Messages from the page -----------------------------------------------------

void Quorvane::OnMessageFromWebView(const std::string& json) {
  // Keys reach the plug-in as ForwardKeyEvent; the kit's own key messages are dropped.
  if (IsPageKeyMessage(json)) return;
  kit::PluginBase::OnMessageFromWebView(json);
}

bool Quorvane::OnMessage(int msgTag, int ctrlTag, int dataSize, const void* pData) {
  (void)ctrlTag;
  Logger& log = Logger::Instance();
  const bool hasData = dataSize > 0 && pData != nullptr;
  switch (msgTag) {
    case kMsgTagRequestInit:
      log.Log("OnMessage[RequestInit]: re-sending initial state to UI");
      SendInitialState(true);
      return true;

    case kMsgTagBankState:
      mSavedState.SetBankStateJson(PayloadText(dataSize, pData));
      return true;

    case kMsgTagPresetAction:
      if (hasData) {
        HandlePresetAction(PayloadText(dataSize, pData));
      } else {
        SendPresetActionResult(MakeActionReply("unknown", "error", "Preset action payload is empty"));
      }
      return true;

    case kMsgTagUIPrefs:
      if (hasData) {
        SaveUIPrefs(PayloadText(dataSize, pData));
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
      SendArbitraryMsgFromDelegate(kMsgTagClipboardReadResult, static_cast<int>(text.size()),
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
        log.Log("KeyFwd: host=%d mode=%s code=%s", HostIdentifier(GetHostName()), HostKeyMode(GetHostName()),
                event.code.c_str());
      }
      KeyFwd(event, mEditorWindow, &Quorvane::LogLine);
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
      std::vector<fs::path> candidates;
      for (const char* var : {"ProgramFiles", "ProgramFiles(x86)"}) {
        if (const char* v = std::getenv(var); v != nullptr) candidates.push_back(fs::path(v) / "Quorvane" / fileName);
      }
      candidates.push_back(GetDocumentsFolder() / "Quorvane" / fileName);
      for (const auto& c : candidates) {
        std::error_code ec;
        if (fs::exists(fs::status(c, ec))) {
          platform::ShellOpenPath(c.string());
          return true;
        }
      }
      log.Log("OnMessage[OpenManualPdf]: manual PDF not found (%s)", fileName.c_str());
      return true;
    }

    default:
      return false;
  }
}

// ---- Messages to the page ---------------------------------------------------------

void Quorvane::SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* pData) {
  SendArbitraryMsgUnlimited(*this, msgTag, dataSize, pData);
}

void Quorvane::SendJsonMessage(int32_t tag, const nlohmann::json& value) { qrvn::SendJsonMessage(*this, tag, value); }

void Quorvane::SendPresetActionResult(const ActionReply& reply) {
  qrvn::SendPresetActionResult(*this, reply, &Quorvane::LogLine);
}

// ---- Oscilloscope ------------------------------------------------------------------

void Quorvane::ApplyScopeConfig(const void* bytes, int32_t size) {
  bool active = false;
  if (!ParseScopeConfig(size, bytes, mScopeConfig, active)) return;
  mScopeFrames.ForgetComplete();
  mScopeCapture.SetActive(active);
}

void Quorvane::StepScope() {
  // No frames are built for a page that is away (a hidden editor).
  if (!mScopeCapture.IsActive() || GetWebView() == nullptr) return;
  if (mScopeFrames.BuildForTick(mScopeCapture, mScopeConfig)) {
    const auto& frame = mScopeFrames.Frame();
    SendArbitraryMsgFromDelegate(kMsgTagScopeFrame, static_cast<int>(frame.size()), frame.data());
  }
}

// ---- Editor preferences and the standalone link-port file ---------------------------

void Quorvane::LoadUIPrefs() { mUIPrefs.Load(); }

void Quorvane::SaveUIPrefs(std::string_view payload) { mUIPrefs.Save(payload); }

void Quorvane::UpdateKnobMode() {
  const int32_t mode = KnobModeFromPrefs(mUIPrefs.Text());
  mMidiControl.SetKnobMode(mode);
  Logger::Instance().Log("UIPrefs: knobMode=%d", mode);
}

void Quorvane::LoadStandaloneMidi() { qrvn::LoadStandaloneMidi(GetStandaloneMidiPath(), mLinkPorts, &Quorvane::LogLine); }

void Quorvane::SaveStandaloneMidi() { qrvn::SaveStandaloneMidi(GetStandaloneMidiPath(), mLinkPorts, &Quorvane::LogLine); }

}  // namespace qrvn
