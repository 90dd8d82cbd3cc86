#pragma once
// PageBridge: the plug-in's side of the editor page. It takes the page's
// tagged messages, loads the page and sends it the initial state, runs the
// oscilloscope's UI side, keeps the editor preferences, the link-port choice
// with the standalone program's port file, the page's bank state (the page's
// own text, never parsed but for its "patch") and the editor window handle
// keys are forwarded to.
//
// Threads. UI thread only (page messages, the UI timer, state restore); the
// bank state also takes its own lock, since a host may save the state from
// another thread. The scope capture it reads is written by the audio thread.
//
// The plug-in owns one; it talks to the page through the kit's page
// transport and uses the parts it is given (the preset actions, the editor
// window, the link, MIDI control); it reaches back only through
// PageBridgeHost.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/midi/midi_learn_request.h"
#include "editor/protocol/msg_tags.h"
#include "editor/protocol/scope_frames.h"
#include "editor/protocol/ui_prefs.h"
#include "kit/thread_tags.h"

namespace qrvn {

inline constexpr int32_t kParamRealValueMsgSize = 12;  // int32 index + float64 real value

namespace kit {
class PluginBase;
}
class EditorWindow;
class HardwareLink;
class MidiControl;
class PresetActions;
class SavedState;

// What the page bridge asks of the plug-in that owns it. UI thread.
class PageBridgeHost {
 public:
  // Adds the Performance and link members of the status object (takes the state lock).
  virtual void BuildPerformanceStateJson(nlohmann::json& object) = 0;

 protected:
  ~PageBridgeHost() = default;
};

class PageBridge {
 public:
  struct Parts {
    PresetActions& presets;
    EditorWindow& window;
    HardwareLink& link;
    MidiControl& midi;
    SavedState& state;  // keeps the page's bank state with the saved state
  };
  PageBridge(kit::PluginBase& kit, PageBridgeHost& host, ScopeCapture& scope, Parts parts);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // ---- The page's messages ---------------------------------------------------
  // One tagged message; false for a tag that is not the plug-in's.
  QRVN_UI bool OnMessage(int msgTag, int dataSize, const void* pData);
  // The kit's own key messages are dropped: keys arrive as ForwardKeyEvent.
  QRVN_UI static bool IsDroppedPageMessage(const std::string& json);

  // ---- Loading the page and its initial state ----------------------------------
  QRVN_UI void LoadIndexHtml();
  QRVN_UI void OnWebContentLoaded();
  QRVN_UI void SendInitialState(bool reuseSnapshot);
  // "chain" for hosts whose own key chain takes the page's keys, else "send".
  QRVN_UI std::string HostKeyMode() const;
  // The status members alone (tag 204).
  QRVN_UI void SendPresetLibraryStatus();

  // ---- Oscilloscope --------------------------------------------------------------
  QRVN_UI void ApplyScopeConfig(const void* bytes, int32_t size);
  // The UI timer's step: one frame to the page while the scope is on and the
  // page is there, unless the page already shows that very picture.
  QRVN_UI void StepScope();
  ScopeCapture& Scope() { return mScopeCapture; }
  const ScopeConfig& GetScopeConfig() const { return mScopeConfig; }

  // ---- Values the UI timer shows ------------------------------------------------
  // A meter, wheel, volume or tempo value (a control tag of msg_tags.h) for
  // the page: sent only when it differs from what the page last got, so an
  // editor where nothing changes gets no calls and draws nothing.
  QRVN_UI void ShowControlValue(int32_t ctrlTag, double value);
  // The output meters' levels (dB) of one tick. They go to the page every
  // fifth tick (10 times a second), each the highest level of the ticks
  // since, and at once to a page that has none: every value the page gets
  // repaints its meter, and the web view's painting costs the same for any
  // update, so at the timer's full rate a playing editor spends most of its
  // time on the meter.
  QRVN_UI void ShowMeterLevels(double left, double right);
  static constexpr int kMeterTicks = 5;

  // ---- Editor preferences ----------------------------------------------------------
  QRVN_UI void LoadUIPrefs();
  QRVN_UI void SaveUIPrefs(std::string_view payload);
  // The knob mode the preferences name goes to MIDI control.
  QRVN_UI void UpdateKnobMode();
  // The whole preference text to the page.
  QRVN_UI void SendUIPrefs();
  // Every kPrefsCheckTicks timer ticks: when another editor (another
  // instance or program) changed the preference file, its text is read
  // again and goes to the page and to MIDI control.
  QRVN_UI void FollowUIPrefsFile();
  static constexpr int kPrefsCheckTicks = 25;
  const std::string& GetUIPrefsJson() const { return mUIPrefs.Text(); }

  // ---- The link's ports --------------------------------------------------------------
  // The page's choice of a port ({"direction", "name"}; an empty name closes it).
  QRVN_UI void MidiPortSelect(std::string_view payload);
  QRVN_UI void SendMidiPortList(const std::string& failedDirection, const std::string& failedName);
  // The standalone program's own port file.
  QRVN_UI void LoadStandaloneMidi();
  QRVN_UI void SaveStandaloneMidi();
  StandaloneLinkPorts& LinkPorts() { return mLinkPorts; }

  // ---- Where requests go ----------------------------------------------------------------
  // Where MidiLearnRequest messages go (not owned; nullptr: nowhere).
  void SetMidiLearnOps(MidiLearnOps* ops) { mMidiLearnOps = ops; }
  // The editor window the kit opened, for key forwarding (nullptr when closed).
  QRVN_UI void SetEditorWindowHandle(void* window) { QRVN_CHECK_UI(); mEditorWindow = window; }
  void* EditorWindowHandle() const { return mEditorWindow; }

 private:
  static void LogLine(const std::string& line);
  // A page that is new (or asked for its state again) has seen none of the timer's values and frames.
  void ForgetShownValues();

  kit::PluginBase& mKit;
  PageBridgeHost& mHost;
  PresetActions& mPresets;
  EditorWindow& mWindow;
  HardwareLink& mLink;
  MidiControl& mMidi;
  ScopeCapture& mScopeCapture;      // the audio thread writes, the UI timer reads
  ScopeFrameBuilder mScopeFrames;
  ScopeConfig mScopeConfig;
  // The page draws its last few frames over each other: a still picture is
  // sent until it has replaced them all, then no more until it changes.
  int32_t mSameScopeFrames = 0;
  std::vector<uint8_t> mSentScopeFrame;
  std::array<double, kNumCtrlTags> mShownControls{};  // NaN: not sent to this page yet
  // The meters' highest levels since they last went, and the ticks since.
  std::array<double, 2> mMeterHigh{-1e9, -1e9};
  int32_t mMeterTicks = 0;
  int32_t mPrefsTicks = 0;
  UIPrefs mUIPrefs{&PageBridge::LogLine};
  StandaloneLinkPorts mLinkPorts;
  MidiLearnOps* mMidiLearnOps;  // the instance's own learn state unless a test replaces it
  void* mEditorWindow = nullptr;
  SavedState& mState;
};

}  // namespace qrvn
