#pragma once
// The plug-in base: what every deliverable's host (a plug-in format, the
// standalone shell, the test shell) drives, and what a plug-in derives from.
//
// A plug-in overrides the virtual hooks below. A host drives the object
// through the Host* methods and Tick(), which stand in for the framework's
// processing call, parameter automation, state calls and 20 ms UI timer.
//
// Threads: each declaration starts with its thread tag (kit/thread_tags.h):
// QRVN_AUDIO, QRVN_UI or QRVN_ANY. What both threads touch is atomic or passes
// through single-producer single-consumer rings. What the plug-in tells its
// host goes through the host's HostCallbacks (kit/host_callbacks.h).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/byte_chunk.h"
#include "kit/host_callbacks.h"
#include "kit/midi.h"
#include "kit/param.h"
#include "kit/param_change_flags.h"
#include "kit/spsc_ring.h"
#include "kit/thread_tags.h"
#include "kit/web_view.h"

namespace qrvn::kit {

class HostView;

// The deliverable's plug-in format. kCli is the command-line tools and the
// benchmarks: an instance with no devices of its own, which never opens MIDI
// ports nor reads the standalone program's files.
enum class EAPI { kApp, kVST3, kAAX, kCli };
// "APP", "VST3", "AAX" or "CLI".
const char* APIName(EAPI api);

// Given by the deliverable's factory to the plug-in constructor.
struct InstanceInfo {
  EAPI api = EAPI::kApp;
  std::string hostName;  // lower case, e.g. "bitwig studio"; empty when unknown
};

enum class EPlugType { kEffect, kInstrument, kMidiEffect };

// The plug-in's configuration record.
struct Config {
  int nParams = 0;
  int nPresets = 1;
  std::string channelIO = "0-2";
  std::string pluginName;
  std::string productName;
  std::string mfrName;
  int vendorVersion = 0;  // 0xMMMMmmpp
  uint32_t uniqueID = 0;  // four-character code
  uint32_t mfrID = 0;
  int latency = 0;
  bool plugDoesMidiIn = false;
  bool plugDoesMidiOut = false;
  bool plugDoesMPE = false;
  EPlugType plugType = EPlugType::kEffect;
  bool plugHasUI = false;
  int editorWidth = 0;
  int editorHeight = 0;
  int minWidth = 0;
  int minHeight = 0;
  int maxWidth = 100000;
  int maxHeight = 100000;
  bool hostResize = false;
  std::string bundleID;
  std::string appGroupID;
};

// A four-character code, 'QRVN' style.
constexpr uint32_t FourCC(const char (&c)[5]) {
  return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
         uint32_t(uint8_t(c[3]));
}

// Host time information, set by the host before each block.
struct TimeInfo {
  double tempo = 120.0;   // beats per minute
  double ppqPos = 0.0;    // musical position in quarter notes
  bool transportIsRunning = false;
};

class PluginBase : public WebViewClient {
 public:
  // Capacities of the editor's queues towards the audio thread.
  static constexpr int kMidiFromEditorCapacity = 64;
  static constexpr int kSysExFromEditorCapacity = 4;
  // A whole 32-voice bank bulk (4104 bytes) fits, so nothing sent to the
  // host's MIDI output has to be cut.
  static constexpr int kSysExFromEditorMaxSize = 4104;
  // Room for what the plug-in sends to the host's MIDI output per block.
  static constexpr int kMidiOutputCapacity = 1024;
  static constexpr int kSysExOutputCapacity = 16;
  static constexpr int kSysExOutputMaxSize = 4104;
  // Parameter moves on the audio thread waiting for the UI tick.
  static constexpr int kParamMoveQueueCapacity = 512;
  static constexpr int kDefaultMaxJSStringLength = 8192;

  PluginBase(const InstanceInfo& info, const Config& config);
  virtual ~PluginBase();
  PluginBase(const PluginBase&) = delete;
  PluginBase& operator=(const PluginBase&) = delete;

  // ---- Configuration and identity -------------------------------------
  const Config& GetConfig() const { return mConfig; }
  EAPI GetAPI() const { return mInfo.api; }
  const char* GetAPIString() const { return APIName(mInfo.api); }
  const std::string& GetHostName() const { return mInfo.hostName; }

  // ---- Parameters ------------------------------------------------------
  QRVN_ANY int NParams() const { return static_cast<int>(mParams.size()); }
  // Nullptr for an index outside 0..NParams()-1.
  QRVN_ANY IParam* GetParam(int paramIdx);
  QRVN_ANY const IParam* GetParam(int paramIdx) const;
  // Readers of which parameters were stored since they last looked.
  QRVN_ANY ParamChangeFlags& ParamStores() { return mParamStores; }

  // ---- Processor hooks (audio thread) ----------------------------------
  // Outputs are the channels of channelIO's output side (2 for "0-2").
  // Default: silence.
  QRVN_AUDIO virtual void ProcessBlock(double** inputs, double** outputs, int nFrames);
  // Default: passes the message to the MIDI output.
  QRVN_AUDIO virtual void ProcessMidiMsg(const IMidiMsg& msg);
  QRVN_AUDIO virtual void ProcessSysEx(const ISysEx& msg) { (void)msg; }
  // The host prepared processing; sample rate and block size are known.
  QRVN_UI virtual void OnReset() { QRVN_CHECK_UI(); }
  QRVN_UI virtual void OnActivate(bool active) { QRVN_CHECK_UI(); (void)active; }
  // How long the output may ring on after the input stops, in samples at
  // the current rate: 0 for none. Default: none.
  QRVN_ANY virtual int GetTailSamples() { return 0; }

  QRVN_ANY double GetSampleRate() const { return mSampleRate.load(std::memory_order_relaxed); }
  QRVN_ANY int GetBlockSize() const { return mBlockSize.load(std::memory_order_relaxed); }
  QRVN_ANY int GetLatency() const { return mLatency.load(std::memory_order_relaxed); }
  // Reports the latency in samples to the host.
  QRVN_ANY void SetLatency(int samples);
  QRVN_ANY double GetTempo() const { return mTempo.load(std::memory_order_relaxed); }
  QRVN_ANY double GetPPQPos() const { return mPPQPos.load(std::memory_order_relaxed); }
  QRVN_ANY bool GetTransportIsRunning() const { return mTransportRunning.load(std::memory_order_relaxed); }

  // MIDI output of the current block (audio thread). False when the block's
  // output is full, or for a SysEx that is empty or longer than 4104 bytes.
  QRVN_AUDIO bool SendMidiMsg(const IMidiMsg& msg);
  QRVN_AUDIO bool SendSysEx(const ISysEx& msg);

  // ---- Parameter notifications -----------------------------------------
  // A parameter's value changed (any thread that changed it).
  QRVN_ANY virtual void OnParamChange(int paramIdx) { (void)paramIdx; }
  // The kit's change entry: notes the source, then calls OnParamChange(idx).
  // A plug-in that overrides OnParamChange(int) should add
  // `using kit::PluginBase::OnParamChange;` to keep this overload visible.
  QRVN_ANY void OnParamChange(int paramIdx, EParamSource source, int sampleOffset = -1);
  // Tell the user interface.
  QRVN_UI virtual void OnParamChangeUI(int paramIdx, EParamSource source) {
    QRVN_CHECK_UI();
    (void)paramIdx;
    (void)source;
  }
  // All values were reset or replaced (UI thread). Default: the change entry
  // for every parameter with that source.
  QRVN_UI virtual void OnParamReset(EParamSource source);
  // After a host restored the state: every parameter's value to the page.
  QRVN_UI virtual void OnRestoreState();
  // The text a host shows for a parameter's normalised value, and back
  // (false when the text means no value). Default: the parameter's own.
  QRVN_ANY virtual std::string GetParamDisplayText(int paramIdx, double normalized) const;
  QRVN_ANY virtual bool GetParamValueFromText(int paramIdx, const std::string& text, double& normalized) const;
  QRVN_ANY EParamSource LastParamChangeSource() const { return mLastParamSource.load(std::memory_order_relaxed); }

  // ---- State ----------------------------------------------------------
  // Default: one float64 per parameter in index order.
  QRVN_UI virtual bool SerializeState(IByteChunk& chunk);
  // Reads from startPos; the position after what was read, or -1.
  QRVN_UI virtual int UnserializeState(const IByteChunk& chunk, int startPos);

  // ---- UI thread -------------------------------------------------------
  // Called by the 20 ms UI timer (Tick).
  QRVN_UI virtual void OnIdle() { QRVN_CHECK_UI(); }

  // ---- Editor delegate and page transport (UI thread) ------------------
  // A tagged message from the page ("SAMFUI"): true when handled.
  QRVN_UI virtual bool OnMessage(int msgTag, int ctrlTag, int dataSize, const void* pData);
  // Every raw message from the page. Default: the kit's decoding of
  // "SPVFUI", "BPCFUI", "EPCFUI", "SAMFUI", "SMMFUI" and "SKPFUI".
  QRVN_UI void OnMessageFromWebView(const std::string& json) override;
  // The page finished loading.
  QRVN_UI void OnWebContentLoaded() override { QRVN_CHECK_UI(); }
  // A key message of the page ("SKPFUI"), the kit's key handling. Default: nothing.
  QRVN_UI virtual void OnKeyMessageFromWebView(const std::string& json) { QRVN_CHECK_UI(); (void)json; }

  // A tagged message to the page: "SAMFD(tag, length, 'base64')" where length
  // is the base64 size plus one (0 for no data). Default: dropped when the
  // script would exceed maxJSStringLength.
  QRVN_UI virtual void SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* pData);
  // "SCVFD(ctrlTag, value)".
  QRVN_UI void SendControlValueFromDelegate(int ctrlTag, double normalizedValue);
  // "SPVFD(paramIdx, normalised value)".
  QRVN_UI void SendParameterValueFromDelegate(int paramIdx, double value, bool normalized);
  // The parameter schema (tag -1): {"id": "params", "params": [GetJSON ...]}.
  QRVN_ANY std::string GetParamSchemaJson() const;
  QRVN_UI void SendParameterSchema();

  // A parameter set from the editor: value stored, host informed (an edit's
  // value), OnParamChange(idx, kUI) and OnParamChangeUI(idx, kUI).
  QRVN_UI void SendParameterValueFromUI(int paramIdx, double normalizedValue);
  QRVN_UI void BeginInformHostOfParamChangeFromUI(int paramIdx);
  // Reports every parameter's current value to the host as a change (the
  // saved state changed in a way the parameters do not show).
  QRVN_UI void DirtyParametersFromUI();
  QRVN_UI void EndInformHostOfParamChangeFromUI(int paramIdx);

  // MIDI from the editor, handed to ProcessMidiMsg at the start of the next
  // block. False when the queue is full (dropped).
  QRVN_UI virtual bool SendMidiMsgFromUI(const IMidiMsg& msg);
  // SysEx from the editor, sent to the MIDI output with the next block.
  // At most 4 wait; a message longer than 4104 bytes is refused whole (never
  // cut). False when refused or dropped.
  QRVN_UI virtual bool SendSysexMsgFromUI(const ISysEx& msg);

  // Script evaluation in the page; nothing without a web view.
  QRVN_UI void EvaluateJavaScript(const std::string& script, WebView::Completion completion = {});
  QRVN_UI void LoadFile(const std::string& path);
  QRVN_UI void LoadHTML(const std::string& html);

  // Attaches the page's web view (not owned) and runs mEditorInitFunc.
  QRVN_UI void AttachWebView(WebView* view);
  QRVN_UI void DetachWebView() {
    QRVN_CHECK_UI();
    mWebView = nullptr;
    mPageGestures.clear();
  }
  // The same page again after a pause (nothing reloads).
  QRVN_UI void ResumeWebView(WebView* view) { QRVN_CHECK_UI(); mWebView = view; }
  QRVN_UI WebView* GetWebView() const { QRVN_CHECK_UI(); return mWebView; }

  // ---- Editor window ---------------------------------------------------
  QRVN_UI virtual void* OpenWindow(void* pParent);
  QRVN_UI virtual void CloseWindow();
  QRVN_UI virtual void OnHostViewResize(int width, int height) { QRVN_CHECK_UI(); (void)width, (void)height; }
  QRVN_UI virtual void OnParentWindowResize(int width, int height) { QRVN_CHECK_UI(); (void)width, (void)height; }
  // Clamps a proposed size to the configured limits; true when it may be used.
  QRVN_UI virtual bool ConstrainEditorResize(int& width, int& height) const;
  QRVN_UI int GetEditorWidth() const { QRVN_CHECK_UI(); return mEditorWidth; }
  QRVN_UI int GetEditorHeight() const { QRVN_CHECK_UI(); return mEditorHeight; }
  QRVN_UI void SetEditorSize(int width, int height);
  // The editor asks for a new size: EditorResize when the platform has to
  // resize, else nothing but true. Every call is recorded.
  QRVN_UI virtual bool EditorResizeFromUI(int width, int height, bool needsPlatformResize);
  // A size other than the current one becomes the editor size and is asked
  // of the host (HostCallbacks::ResizeView), or without one of the
  // simulated host's view container; the host's answer.
  QRVN_UI virtual bool EditorResize(int width, int height);
  // The web view's bounds in logical pixels; the kit multiplies them by the
  // window's display scale itself.
  QRVN_UI void SetWebViewBounds(float x, float y, float width, float height, float scale = 1.0f);
  QRVN_UI bool IsWindowOpen() const { QRVN_CHECK_UI(); return mWindowOpen; }
  // The simulated host's view container (not owned; HostView connects itself).
  QRVN_UI void SetHostView(HostView* view) { QRVN_CHECK_UI(); mHostView = view; }
  QRVN_UI HostView* GetHostView() const { QRVN_CHECK_UI(); return mHostView; }

  // Run once the web view is ready (AttachWebView).
  std::function<void()> mEditorInitFunc;
  // Longest script the kit's own senders evaluate.
  int maxJSStringLength = kDefaultMaxJSStringLength;

  // ---- Host side: what a host or test shell drives ----------------------
  // The host's side of the seam (not owned): what the plug-in tells its
  // host. Installed once, before the host drives the instance.
  QRVN_UI void SetHostCallbacks(HostCallbacks* host) { QRVN_CHECK_UI(); mHost = host; }
  // The lock a format takes around every UI call (not owned); where the
  // thread checks are on, UI calls check that they hold it.
  QRVN_UI void SetUiMutex(const UiMutex* mutex) { QRVN_CHECK_UI(); mUiMutex = mutex; }
  QRVN_ANY void SetSampleRate(double sampleRate) { mSampleRate.store(sampleRate, std::memory_order_relaxed); }
  QRVN_ANY void SetBlockSize(int blockSize) { mBlockSize.store(blockSize, std::memory_order_relaxed); }
  QRVN_AUDIO void SetTimeInfo(const TimeInfo& info);
  // Sets rate and block size, then OnReset().
  QRVN_UI void HostReset(double sampleRate, int blockSize);
  QRVN_UI void HostActivate(bool active) { QRVN_CHECK_UI(); OnActivate(active); }
  // One processing call: the editor's MIDI to ProcessMidiMsg, the host's
  // MIDI and SysEx to ProcessMidiMsg/ProcessSysEx, ProcessBlock, then the
  // editor's SysEx to the MIDI output. With SysEx the block is processed in
  // pieces split at each message's offset, the message handed over at the
  // start of its piece.
  QRVN_AUDIO void HostProcess(double** inputs, double** outputs, int nFrames,
                              std::span<const IMidiMsg> midi = {}, std::span<const ISysEx> sysex = {});
  // Automation from the host: value stored, OnParamChange(idx, kHost,
  // offset); the page and OnParamChangeUI follow at the next Tick.
  QRVN_AUDIO void HostSetParameter(int paramIdx, double normalizedValue, int sampleOffset = -1);
  // The host's own value from its UI side (its controls, a session it
  // builds): value stored, OnParamChange(idx, kHost), the page, then
  // OnParamChangeUI(idx, kHost).
  QRVN_UI void HostSetParameterFromUI(int paramIdx, double normalizedValue);
  QRVN_UI bool HostSaveState(IByteChunk& chunk);
  // UnserializeState from 0, then OnRestoreState.
  QRVN_UI int HostRestoreState(const IByteChunk& chunk);
  // The 20 ms UI timer: the parameter moves the audio thread made go to the
  // page (host automation also to OnParamChangeUI(idx, kHost)); OnIdle();
  // then ReportValueChangesToHost().
  QRVN_UI void Tick();
  // Tells the host which parameters were stored since the last report
  // (HostCallbacks::ValuesChanged).
  QRVN_UI void ReportValueChangesToHost();
  // What the 20 ms timer has to do. A format whose timer rests while this
  // is false must be woken for work that arrives later: AudioLeftUiWork
  // after each block, and a tick after each host call into the UI side.
  // The audio thread's hand-offs wait for the timer (lock-free, any thread).
  QRVN_ANY virtual bool AudioLeftUiWork() const { return !mParamMoves.Empty() || mParamStores.Any(ParamChangeFlags::kHostReport); }
  // Anything at all, the audio thread's hand-offs among it (after a tick).
  QRVN_UI virtual bool HasUiWork() { QRVN_CHECK_UI(); return AudioLeftUiWork(); }

  // A parameter the plug-in moved on the audio thread (a mapped controller,
  // knob takeover): the page hears of it at the next Tick, once per
  // parameter with the last value.
  QRVN_AUDIO void ParamMovedOnAudioThread(int paramIdx, double normalizedValue);
  // The moves waiting for the next Tick, host automation among them (Tick
  // takes them; tests may look).
  struct ParamMove {
    int paramIdx = 0;
    double normalized = 0.0;
    bool fromHost = false;
  };
  QRVN_UI bool PopParamMove(ParamMove& out) { QRVN_CHECK_UI(); return mParamMoves.Pop(out); }

  // What the host received: MIDI output since the last clear (read on the
  // audio thread, between blocks). A message's bytes stay in the instance's
  // output room until the next clear.
  struct SysExMessage {
    int offset = 0;
    std::span<const uint8_t> data;
  };
  // A message with bytes of its own, for readers that keep it.
  struct SysExCopy {
    int offset = 0;
    std::vector<uint8_t> data;
  };
  QRVN_AUDIO const std::vector<IMidiMsg>& MidiOutput() const { return mMidiOut; }
  QRVN_AUDIO std::vector<SysExCopy> SysExOutput() const;
  // The same without a copy, for a host's audio thread.
  QRVN_AUDIO std::span<const SysExMessage> PendingSysExOutput() const {
    return {mSysExOut.data(), static_cast<size_t>(mSysExOutCount)};
  }
  QRVN_AUDIO void ClearMidiOutput();

  // What the editor asked of EditorResizeFromUI, every call.
  struct ResizeRequest {
    int width = 0;
    int height = 0;
    bool needsPlatformResize = false;
  };
  QRVN_UI const std::vector<ResizeRequest>& HostResizeRequests() const { QRVN_CHECK_UI(); return mResizeRequests; }

 protected:
  // Parameters are created by the plug-in constructor through GetParam(i)->Init*.

  // Where the thread checks are on: the caller is not on the audio thread and
  // holds the UI lock the format gave (if any).
  void AssertUiThread(const char* function = __builtin_FUNCTION()) const {
#if QRVN_THREAD_CHECKS
    CheckNotOnAudioThread(function);
    if (mUiMutex != nullptr && !mUiMutex->HeldByThisThread()) UiLockMissing();
#else
    (void)function;
#endif
  }

 private:
  [[noreturn]] static void UiLockMissing();
  // HostProcess with SysEx: the block in pieces split at each message.
  void ProcessSplitAtSysEx(double** outputs, int nFrames, std::span<const IMidiMsg> midi,
                           std::span<const ISysEx> sysex);
  struct EditorSysEx {
    int size = 0;
    uint8_t data[kSysExFromEditorMaxSize] = {};
  };

  InstanceInfo mInfo;
  Config mConfig;
  std::vector<std::unique_ptr<IParam>> mParams;
  ParamChangeFlags mParamStores;
  std::vector<int> mStoredParams;  // ReportValueChangesToHost's list, reserved
  std::vector<double> mMoveLast;   // Tick's last moved value per parameter
  std::vector<char> mMoveSeen;

  std::atomic<double> mSampleRate{44100.0};
  std::atomic<int> mBlockSize{512};
  std::atomic<int> mLatency{0};
  std::atomic<double> mTempo{120.0};
  std::atomic<double> mPPQPos{0.0};
  std::atomic<bool> mTransportRunning{false};
  std::atomic<EParamSource> mLastParamSource{EParamSource::kUnknown};

  SpscRing<ParamMove> mParamMoves{kParamMoveQueueCapacity};
  SpscRing<IMidiMsg> mMidiFromEditor{kMidiFromEditorCapacity};
  SpscRing<EditorSysEx> mSysExFromEditor{kSysExFromEditorCapacity};

  std::vector<IMidiMsg> mMidiOut;
  std::vector<SysExMessage> mSysExOut;
  // The bytes of the SysEx output, kSysExOutputMaxSize per message, in one
  // block left unwritten until a message needs it: most instances never send
  // SysEx to the host, and a host that adds many instances (Ardour) pays a
  // page fault for every page an instance touches.
  std::unique_ptr<uint8_t[]> mSysExOutBytes;
  int mSysExOutCount = 0;

  WebView* mWebView = nullptr;
  // Parameters the page is dragging (between its begin and end of a gesture).
  std::set<int> mPageGestures;
  HostView* mHostView = nullptr;
  HostCallbacks* mHost = nullptr;
  const UiMutex* mUiMutex = nullptr;
  bool mWindowOpen = false;
  int mEditorWidth = 0;
  int mEditorHeight = 0;
  std::vector<ResizeRequest> mResizeRequests;
};

}  // namespace qrvn::kit
