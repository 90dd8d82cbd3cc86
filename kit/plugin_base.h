#pragma once
// The plug-in base: what every deliverable's host (a plug-in format, the
// standalone shell, the test shell) drives, and what a plug-in derives from.
//
// A plug-in overrides the virtual hooks below. A host drives the object
// through the Host* methods and Tick(), which stand in for the framework's
// processing call, parameter automation, state calls and 20 ms UI timer.
//
// Threads: ProcessBlock, ProcessMidiMsg, ProcessSysEx, SendMidiMsg,
// SendSysEx and HostProcess/HostSetParameter run on the audio thread; the
// editor, Tick/OnIdle, state save and restore and parameter UI notifications
// on the one UI thread. What both threads touch is atomic or passes through
// single-producer single-consumer rings.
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
#include "kit/midi.h"
#include "kit/param.h"
#include "kit/spsc_ring.h"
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
  // Parameter changes from the audio thread waiting for the UI tick.
  static constexpr int kParamChangeQueueCapacity = 512;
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
  int NParams() const { return static_cast<int>(mParams.size()); }
  // Nullptr for an index outside 0..NParams()-1.
  IParam* GetParam(int paramIdx);
  const IParam* GetParam(int paramIdx) const;

  // ---- Processor hooks (audio thread) ----------------------------------
  // Outputs are the channels of channelIO's output side (2 for "0-2").
  // Default: silence.
  virtual void ProcessBlock(double** inputs, double** outputs, int nFrames);
  // Default: passes the message to the MIDI output.
  virtual void ProcessMidiMsg(const IMidiMsg& msg);
  virtual void ProcessSysEx(const ISysEx& msg) { (void)msg; }
  // The host prepared processing; sample rate and block size are known.
  virtual void OnReset() {}
  virtual void OnActivate(bool active) { (void)active; }

  double GetSampleRate() const { return mSampleRate.load(std::memory_order_relaxed); }
  int GetBlockSize() const { return mBlockSize.load(std::memory_order_relaxed); }
  int GetLatency() const { return mLatency.load(std::memory_order_relaxed); }
  // Reports the latency in samples to the host.
  void SetLatency(int samples);
  double GetTempo() const { return mTempo.load(std::memory_order_relaxed); }
  double GetPPQPos() const { return mPPQPos.load(std::memory_order_relaxed); }
  bool GetTransportIsRunning() const { return mTransportRunning.load(std::memory_order_relaxed); }

  // MIDI output of the current block (audio thread). False when the block's
  // output is full, or for a SysEx that is empty or longer than 4104 bytes.
  bool SendMidiMsg(const IMidiMsg& msg);
  bool SendSysEx(const ISysEx& msg);

  // ---- Parameter notifications -----------------------------------------
  // A parameter's value changed (any thread that changed it).
  virtual void OnParamChange(int paramIdx) { (void)paramIdx; }
  // The kit's change entry: notes the source, then calls OnParamChange(idx).
  // A plug-in that overrides OnParamChange(int) should add
  // `using kit::PluginBase::OnParamChange;` to keep this overload visible.
  void OnParamChange(int paramIdx, EParamSource source, int sampleOffset = -1);
  // Tell the user interface (UI thread).
  virtual void OnParamChangeUI(int paramIdx, EParamSource source) {
    (void)paramIdx;
    (void)source;
  }
  // All values were reset or replaced (UI thread). Default: the change entry
  // for every parameter with that source.
  virtual void OnParamReset(EParamSource source);
  // After a host restored the state: every parameter's value to the page.
  virtual void OnRestoreState();
  EParamSource LastParamChangeSource() const { return mLastParamSource.load(std::memory_order_relaxed); }

  // ---- State ----------------------------------------------------------
  // Default: one float64 per parameter in index order.
  virtual bool SerializeState(IByteChunk& chunk);
  // Reads from startPos; the position after what was read, or -1.
  virtual int UnserializeState(const IByteChunk& chunk, int startPos);

  // ---- UI thread -------------------------------------------------------
  // Called by the 20 ms UI timer (Tick).
  virtual void OnIdle() {}

  // ---- Editor delegate and page transport (UI thread) ------------------
  // A tagged message from the page ("SAMFUI"): true when handled.
  virtual bool OnMessage(int msgTag, int ctrlTag, int dataSize, const void* pData);
  // Every raw message from the page. Default: the kit's decoding of
  // "SPVFUI", "BPCFUI", "EPCFUI", "SAMFUI", "SMMFUI" and "SKPFUI".
  void OnMessageFromWebView(const std::string& json) override;
  // The page finished loading.
  void OnWebContentLoaded() override {}
  // A key message of the page ("SKPFUI"), the kit's key handling. Default: nothing.
  virtual void OnKeyMessageFromWebView(const std::string& json) { (void)json; }

  // A tagged message to the page: "SAMFD(tag, length, 'base64')" where length
  // is the base64 size plus one (0 for no data). Default: dropped when the
  // script would exceed maxJSStringLength.
  virtual void SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* pData);
  // "SCVFD(ctrlTag, value)".
  void SendControlValueFromDelegate(int ctrlTag, double normalizedValue);
  // "SPVFD(paramIdx, normalised value)".
  void SendParameterValueFromDelegate(int paramIdx, double value, bool normalized);
  // The parameter schema (tag -1): {"id": "params", "params": [GetJSON ...]}.
  std::string GetParamSchemaJson() const;
  void SendParameterSchema();

  // A parameter set from the editor: value stored, host informed,
  // OnParamChange(idx, kUI) and OnParamChangeUI(idx, kUI).
  void SendParameterValueFromUI(int paramIdx, double normalizedValue);
  void BeginInformHostOfParamChangeFromUI(int paramIdx);
  // Reports every parameter's current value to the host as a change (the
  // saved state changed in a way the parameters do not show).
  void DirtyParametersFromUI();
  void EndInformHostOfParamChangeFromUI(int paramIdx);

  // MIDI from the editor, handed to ProcessMidiMsg at the start of the next
  // block. False when the queue is full (dropped).
  virtual bool SendMidiMsgFromUI(const IMidiMsg& msg);
  // SysEx from the editor, sent to the MIDI output with the next block.
  // At most 4 wait; a message longer than 4104 bytes is refused whole (never
  // cut). False when refused or dropped.
  virtual bool SendSysexMsgFromUI(const ISysEx& msg);

  // Script evaluation in the page; nothing without a web view.
  void EvaluateJavaScript(const std::string& script, WebView::Completion completion = {});
  void LoadFile(const std::string& path);
  void LoadHTML(const std::string& html);

  // Attaches the page's web view (not owned) and runs mEditorInitFunc.
  void AttachWebView(WebView* view);
  void DetachWebView() {
    mWebView = nullptr;
    mPageGestures.clear();
  }
  // The same page again after a pause (nothing reloads).
  void ResumeWebView(WebView* view) { mWebView = view; }
  WebView* GetWebView() const { return mWebView; }

  // ---- Editor window ---------------------------------------------------
  virtual void* OpenWindow(void* pParent);
  virtual void CloseWindow();
  virtual void OnHostViewResize(int width, int height) { (void)width, (void)height; }
  virtual void OnParentWindowResize(int width, int height) { (void)width, (void)height; }
  // Clamps a proposed size to the configured limits; true when it may be used.
  virtual bool ConstrainEditorResize(int& width, int& height) const;
  int GetEditorWidth() const { return mEditorWidth; }
  int GetEditorHeight() const { return mEditorHeight; }
  void SetEditorSize(int width, int height);
  // The editor asks for a new size: EditorResize when the platform has to
  // resize, else nothing but true. Every call is recorded.
  virtual bool EditorResizeFromUI(int width, int height, bool needsPlatformResize);
  // A size other than the current one becomes the editor size and is asked
  // of the host's view container; the host's answer.
  virtual bool EditorResize(int width, int height);
  // The web view's bounds in logical pixels; the kit multiplies them by the
  // window's display scale itself.
  void SetWebViewBounds(float x, float y, float width, float height, float scale = 1.0f);
  bool IsWindowOpen() const { return mWindowOpen; }
  // The host's view container (not owned; HostView connects itself).
  void SetHostView(HostView* view) { mHostView = view; }
  HostView* GetHostView() const { return mHostView; }
  // A real host's resize request (a plug-in format's view), asked instead of
  // the simulated host view while set; its answer is EditorResize's.
  using HostResizeRequest = std::function<bool(int width, int height)>;
  void SetHostResizeRequest(HostResizeRequest request) { mHostResizeRequest = std::move(request); }

  // Run once the web view is ready (AttachWebView).
  std::function<void()> mEditorInitFunc;
  // Longest script the kit's own senders evaluate.
  int maxJSStringLength = kDefaultMaxJSStringLength;

  // ---- Host side: what a host or test shell drives ----------------------
  void SetSampleRate(double sampleRate) { mSampleRate.store(sampleRate, std::memory_order_relaxed); }
  void SetBlockSize(int blockSize) { mBlockSize.store(blockSize, std::memory_order_relaxed); }
  void SetTimeInfo(const TimeInfo& info);
  // Sets rate and block size, then OnReset().
  void HostReset(double sampleRate, int blockSize);
  void HostActivate(bool active) { OnActivate(active); }
  // One processing call: the editor's MIDI to ProcessMidiMsg, the host's
  // MIDI and SysEx to ProcessMidiMsg/ProcessSysEx, ProcessBlock, then the
  // editor's SysEx to the MIDI output.
  void HostProcess(double** inputs, double** outputs, int nFrames, std::span<const IMidiMsg> midi = {},
                   std::span<const ISysEx> sysex = {});
  // Automation from the host (audio thread): value stored, OnParamChange(idx,
  // kHost, offset); the page and OnParamChangeUI follow at the next Tick.
  void HostSetParameter(int paramIdx, double normalizedValue, int sampleOffset = -1);
  bool HostSaveState(IByteChunk& chunk) { return SerializeState(chunk); }
  // UnserializeState from 0, then OnRestoreState.
  int HostRestoreState(const IByteChunk& chunk);
  // The 20 ms UI timer: parameter changes the audio thread made go to the
  // page and OnParamChangeUI(idx, kHost); then OnIdle().
  void Tick();

  // What the host received: MIDI output since the last clear (read on the
  // thread that runs HostProcess, between blocks).
  struct SysExMessage {
    int offset = 0;
    std::vector<uint8_t> data;
  };
  const std::vector<IMidiMsg>& MidiOutput() const { return mMidiOut; }
  std::vector<SysExMessage> SysExOutput() const;
  // The same without a copy, for a host's audio thread.
  std::span<const SysExMessage> PendingSysExOutput() const {
    return {mSysExOut.data(), static_cast<size_t>(mSysExOutCount)};
  }
  void ClearMidiOutput();

  // What the simulated host learnt from the editor (UI thread).
  struct HostParamEvent {
    enum Kind { kBegin, kValue, kEnd } kind = kValue;
    int paramIdx = 0;
    double normalizedValue = 0.0;
  };
  const std::vector<HostParamEvent>& HostParamEvents() const { return mHostParamEvents; }
  void ClearHostParamEvents() { mHostParamEvents.clear(); }
  struct ResizeRequest {
    int width = 0;
    int height = 0;
    bool needsPlatformResize = false;
  };
  const std::vector<ResizeRequest>& HostResizeRequests() const { return mResizeRequests; }

 protected:
  // Parameters are created by the plug-in constructor through GetParam(i)->Init*.

 private:
  struct ParamChange {
    int paramIdx = 0;
    double normalized = 0.0;
  };
  struct EditorSysEx {
    int size = 0;
    uint8_t data[kSysExFromEditorMaxSize] = {};
  };

  InstanceInfo mInfo;
  Config mConfig;
  std::vector<std::unique_ptr<IParam>> mParams;

  std::atomic<double> mSampleRate{44100.0};
  std::atomic<int> mBlockSize{512};
  std::atomic<int> mLatency{0};
  std::atomic<double> mTempo{120.0};
  std::atomic<double> mPPQPos{0.0};
  std::atomic<bool> mTransportRunning{false};
  std::atomic<EParamSource> mLastParamSource{EParamSource::kUnknown};

  SpscRing<ParamChange> mParamChangesFromProcessor{kParamChangeQueueCapacity};
  SpscRing<IMidiMsg> mMidiFromEditor{kMidiFromEditorCapacity};
  SpscRing<EditorSysEx> mSysExFromEditor{kSysExFromEditorCapacity};

  std::vector<IMidiMsg> mMidiOut;
  std::vector<SysExMessage> mSysExOut;
  int mSysExOutCount = 0;

  WebView* mWebView = nullptr;
  // Parameters the page is dragging (between its begin and end of a gesture).
  std::set<int> mPageGestures;
  HostView* mHostView = nullptr;
  HostResizeRequest mHostResizeRequest;
  bool mWindowOpen = false;
  int mEditorWidth = 0;
  int mEditorHeight = 0;
  std::vector<HostParamEvent> mHostParamEvents;
  std::vector<ResizeRequest> mResizeRequests;
};

}  // namespace qrvn::kit
