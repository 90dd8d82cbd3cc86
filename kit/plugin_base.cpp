/*
 * Ties a plug-in's parameters, MIDI and state to the host, the audio thread and the page in the
 * web view. Page messages arrive as JSON and are dispatched by their "msg" name, while everything
 * for the page leaves as a short script. The audio side never calls the page: it queues parameter
 * moves, and the periodic UI tick delivers them and then tells the host which values were stored.
 * Editor MIDI and SysEx travel the other way through queues that the processing call empties.
 * Processing output collects in storage allocated at construction until it is cleared.
 */
#include "kit/plugin_base.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "kit/host_view.h"
#include "kit/script_text.h"
#include "platform/json_text.h"

namespace qrvn::kit {

const char* APIName(EAPI api) {
  switch (api) {
    case EAPI::kApp: return "APP";
    case EAPI::kVST3: return "VST3";
    case EAPI::kAAX: return "AAX";
    case EAPI::kCli: return "CLI";
  }
  return "APP";
}

PluginBase::PluginBase(const InstanceInfo& info, const Config& config)
    : mInfo(info), mConfig(config), mParamStores(std::max(config.nParams, 0)) {
  const int n = std::max(config.nParams, 0);
  mParams.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    mParams.push_back(std::make_unique<IParam>());
    // Each parameter marks its own index in the shared flags on every store, which is how
    // ReportValueChangesToHost later finds it.
    mParams.back()->ReportStoresTo(&mParamStores, i);
  }
  // One report lists a parameter at most once, so room for n indices is enough and reporting need
  // not allocate.
  mStoredParams.reserve(static_cast<size_t>(n));
  mMoveLast.assign(static_cast<size_t>(n), 0.0);
  mMoveSeen.assign(static_cast<size_t>(n), 0);
  mLatency.store(config.latency, std::memory_order_relaxed);
  mEditorWidth = config.editorWidth;
  mEditorHeight = config.editorHeight;
  mMidiOut.reserve(kMidiOutputCapacity);
  mSysExOut.resize(kSysExOutputCapacity);
  // One block serves all outgoing SysEx: message i owns the kSysExOutputMaxSize bytes that start
  // at i * kSysExOutputMaxSize.
  mSysExOutBytes.reset(new uint8_t[static_cast<size_t>(kSysExOutputCapacity) * kSysExOutputMaxSize]);
}

PluginBase::~PluginBase() = default;

void PluginBase::UiLockMissing() {
  std::fprintf(stderr, "kit: a UI call without the instance's UI lock\n");
  std::abort();
}

#if QRVN_THREAD_CHECKS
void UiCallOnAudioThread(const char* function) {
  std::fprintf(stderr, "kit: a UI-only call on the audio thread: %s\n", function);
  std::abort();
}
#endif

IParam* PluginBase::GetParam(int paramIdx) {
  if (paramIdx < 0 || paramIdx >= NParams()) return nullptr;
  return mParams[static_cast<size_t>(paramIdx)].get();
}

const IParam* PluginBase::GetParam(int paramIdx) const {
  if (paramIdx < 0 || paramIdx >= NParams()) return nullptr;
  return mParams[static_cast<size_t>(paramIdx)].get();
}

std::string PluginBase::GetParamDisplayText(int paramIdx, double normalized) const {
  const IParam* p = GetParam(paramIdx);
  // FromNormalized constrains first, so a stepped parameter shows the value it would really take.
  return p == nullptr ? std::string() : p->DisplayTextOf(p->FromNormalized(normalized));
}

bool PluginBase::GetParamValueFromText(int paramIdx, const std::string& text, double& normalized) const {
  const IParam* p = GetParam(paramIdx);
  double real = 0.0;
  if (p == nullptr || !p->ValueOfText(text, real)) return false;
  normalized = p->ToNormalized(real);
  return true;
}

// ---- Processor ------------------------------------------------------------

void PluginBase::ProcessBlock(double** inputs, double** outputs, int nFrames) {
  (void)inputs;
  if (outputs == nullptr || nFrames <= 0) return;
  const size_t dash = mConfig.channelIO.find('-');
  // The output count is the number after the dash: "0-2" gives 2. Without a dash, two channels are
  // assumed.
  const int nOut = dash == std::string::npos ? 2 : std::atoi(mConfig.channelIO.c_str() + dash + 1);
  for (int c = 0; c < nOut; ++c) {
    if (outputs[c] != nullptr) std::fill(outputs[c], outputs[c] + nFrames, 0.0);
  }
}

// By default a message passes straight through to the output; an override that wants this must
// send it itself.
void PluginBase::ProcessMidiMsg(const IMidiMsg& msg) { SendMidiMsg(msg); }

void PluginBase::SetLatency(int samples) { mLatency.store(samples, std::memory_order_relaxed); }

bool PluginBase::SendMidiMsg(const IMidiMsg& msg) {
  if (mMidiOut.size() >= kMidiOutputCapacity) return false;
  mMidiOut.push_back(msg);  // within the reserved capacity: no allocation
  return true;
}

bool PluginBase::SendSysEx(const ISysEx& msg) {
  // The size check keeps the copy below inside one message's share of the block. Messages that are
  // empty, too long or beyond the capacity are refused whole.
  if (msg.mData == nullptr || msg.mSize <= 0 || msg.mSize > kSysExOutputMaxSize) return false;
  if (mSysExOutCount >= kSysExOutputCapacity) return false;
  uint8_t* bytes = mSysExOutBytes.get() + static_cast<size_t>(mSysExOutCount) * kSysExOutputMaxSize;
  // The incoming data is only borrowed, so it is copied before the call returns.
  std::memcpy(bytes, msg.mData, static_cast<size_t>(msg.mSize));
  SysExMessage& slot = mSysExOut[static_cast<size_t>(mSysExOutCount++)];
  slot.offset = msg.mOffset;
  // Points into the shared block, so it is valid only until ClearMidiOutput lets the slot be used
  // again.
  slot.data = {bytes, static_cast<size_t>(msg.mSize)};
  return true;
}

std::vector<PluginBase::SysExCopy> PluginBase::SysExOutput() const {
  std::vector<SysExCopy> out;
  // Copies the bytes too, so the result outlives the next ClearMidiOutput.
  for (const SysExMessage& m : PendingSysExOutput()) out.push_back({m.offset, {m.data.begin(), m.data.end()}});
  return out;
}

void PluginBase::ClearMidiOutput() {
  mMidiOut.clear();
  // Resetting the count is enough; the bytes stay until later messages overwrite them.
  mSysExOutCount = 0;
}

// ---- Parameter notifications ------------------------------------------------

void PluginBase::OnParamChange(int paramIdx, EParamSource source, int sampleOffset) {
  (void)sampleOffset;
  // Stored before the simpler overload runs, so the source is already current while that overload
  // handles the change.
  mLastParamSource.store(source, std::memory_order_relaxed);
  OnParamChange(paramIdx);
}

void PluginBase::OnParamReset(EParamSource source) {
  QRVN_CHECK_UI();
  // Notifies for each parameter, whether or not its value differs from before.
  for (int i = 0; i < NParams(); ++i) OnParamChange(i, source);
}

void PluginBase::OnRestoreState() {
  QRVN_CHECK_UI();
  for (int i = 0; i < NParams(); ++i) SendParameterValueFromDelegate(i, GetParam(i)->GetNormalized(), true);
}

// ---- State --------------------------------------------------------------

bool PluginBase::SerializeState(IByteChunk& chunk) {
  QRVN_CHECK_UI();
  // The state is the bare real values in index order, with no names or count. Reordering,
  // inserting or removing parameters therefore changes how saved states are read.
  for (const auto& p : mParams) {
    const double v = p->Value();
    if (chunk.Put(&v) <= 0) return false;
  }
  return true;
}

int PluginBase::UnserializeState(const IByteChunk& chunk, int startPos) {
  QRVN_CHECK_UI();
  int pos = startPos;
  for (int i = 0; i < NParams(); ++i) {
    double v = 0.0;
    pos = chunk.Get(&v, pos);
    // A chunk that ends early stops the restore here: the values already read stay set, and the
    // reset notification below is not sent.
    if (pos < 0) return -1;
    // Set constrains the value, so a stored number outside the present range ends up at its limit.
    GetParam(i)->Set(v);
  }
  OnParamReset(EParamSource::kPreset);
  return pos;
}

// ---- Editor delegate ----------------------------------------------------------

bool PluginBase::OnMessage(int msgTag, int ctrlTag, int dataSize, const void* pData) {
  QRVN_CHECK_UI();
  (void)msgTag;
  (void)ctrlTag;
  (void)dataSize;
  (void)pData;
  return false;
}

namespace {
// An integer member (also a float holding a whole number); false otherwise.
bool IntMember(const nlohmann::json& j, const char* key, int& out) {
  const auto it = j.find(key);
  if (it == j.end()) return false;
  if (it->is_number_integer()) {
    const auto v = it->get<int64_t>();
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int>(v);
    return true;
  }
  if (it->is_number_unsigned()) {
    const auto v = it->get<uint64_t>();
    if (v > INT32_MAX) return false;
    out = static_cast<int>(v);
    return true;
  }
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // 3.0 counts as 3 while 3.5 is refused. The range is checked before the cast, since converting
    // an out-of-range double to int is undefined.
    if (!std::isfinite(d) || d != std::floor(d) || d < INT32_MIN || d > INT32_MAX) return false;
    out = static_cast<int>(d);
    return true;
  }
  return false;
}
}  // namespace

void PluginBase::OnMessageFromWebView(const std::string& json) {
  AssertUiThread();
  const nlohmann::json j = ParseJsonText(json);
  // Broken JSON is reported as a discarded value, not an exception, and is dropped like any text
  // that is not an object.
  if (j.is_discarded() || !j.is_object()) return;
  const auto msgIt = j.find("msg");
  if (msgIt == j.end() || !msgIt->is_string()) return;
  const std::string& msg = msgIt->get_ref<const std::string&>();

  if (msg == "SPVFUI") {
    int idx = 0;
    const auto v = j.find("value");
    if (!IntMember(j, "paramIdx", idx) || v == j.end() || !v->is_number()) return;
    // A dragged control (a value inside the page's gesture) lands on the
    // parameter's step, as the host's own controls do; the page then draws the
    // value the plug-in kept. Plain writes (the fine wheel's 0.1 dB notches on
    // the volumes, a typed value) are kept as sent.
    double value = v->get<double>();
    // With a range of -70..24 and a step of 0.5, a dragged 0.503 means -22.718, rounds to -22.5
    // and goes on as about 0.5053. An unknown index or NaN skips the rounding and is dropped by
    // SendParameterValueFromUI.
    if (const IParam* p = GetParam(idx); p != nullptr && !std::isnan(value) && mPageGestures.count(idx) != 0)
      value = p->ToNormalized(p->RoundToStep(p->FromNormalized(value)));
    SendParameterValueFromUI(idx, value);
  } else if (msg == "BPCFUI") {
    int idx = 0;
    if (IntMember(j, "paramIdx", idx)) {
      // Only existing parameters enter the gesture set, so made-up indices from the page cannot
      // make it grow.
      if (GetParam(idx) != nullptr) mPageGestures.insert(idx);
      BeginInformHostOfParamChangeFromUI(idx);
    }
  } else if (msg == "EPCFUI") {
    int idx = 0;
    if (IntMember(j, "paramIdx", idx)) {
      // From here on, values for this parameter count as plain writes again and keep what the page
      // sent.
      mPageGestures.erase(idx);
      EndInformHostOfParamChangeFromUI(idx);
    }
  } else if (msg == "SAMFUI") {
    int msgTag = 0;
    int ctrlTag = -1;
    if (!IntMember(j, "msgTag", msgTag)) return;
    // The control tag is optional: missing or not an integer, it becomes -1, whereas a bad msgTag
    // drops the message.
    if (j.contains("ctrlTag") && !IntMember(j, "ctrlTag", ctrlTag)) ctrlTag = -1;
    const auto d = j.find("data");
    if (d != j.end() && d->is_string()) {
      auto bytes = Base64Decode(d->get_ref<const std::string&>());
      if (!bytes) return;  // malformed payload: dropped
      // An empty payload is passed as a null pointer with size 0, the same form as a message
      // without data, so handlers see one kind of "nothing".
      if (bytes->empty()) {
        OnMessage(msgTag, ctrlTag, 0, nullptr);
      } else {
        OnMessage(msgTag, ctrlTag, static_cast<int>(bytes->size()), bytes->data());
      }
    } else {
      OnMessage(msgTag, ctrlTag, 0, nullptr);
    }
  } else if (msg == "SMMFUI") {
    int s = 0, d1 = 0, d2 = 0;
    if (!IntMember(j, "statusByte", s) || !IntMember(j, "dataByte1", d1) || !IntMember(j, "dataByte2", d2)) return;
    // A status byte has its top bit set and data bytes have seven bits. Checking this first also
    // means the casts to uint8_t lose nothing.
    if (s < 0x80 || s > 0xFF || d1 < 0 || d1 > 0x7F || d2 < 0 || d2 > 0x7F) return;
    SendMidiMsgFromUI(IMidiMsg(0, static_cast<uint8_t>(s), static_cast<uint8_t>(d1), static_cast<uint8_t>(d2)));
  } else if (msg == "SKPFUI") {
    OnKeyMessageFromWebView(json);
  }
}

void PluginBase::SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* pData) {
  QRVN_CHECK_UI();
  std::string b64;
  if (dataSize > 0 && pData != nullptr) b64 = Base64Encode(pData, static_cast<size_t>(dataSize));
  // The length passed is one more than the Base64 text, or 0 without data: the three bytes "abc"
  // become 'YWJj' with length 5.
  const size_t length = b64.empty() ? 0 : b64.size() + 1;
  std::string script = "SAMFD(" + std::to_string(msgTag) + ", " + std::to_string(length) + ", '";
  // The Base64 alphabet has no quotes or backslashes, so the text can stand in the script's quotes
  // unescaped.
  script += b64;
  script += "')";
  // A script over the limit is dropped whole and without notice; a truncated one would not parse.
  if (static_cast<int64_t>(script.size()) > maxJSStringLength) return;
  EvaluateJavaScript(script);
}

void PluginBase::SendControlValueFromDelegate(int ctrlTag, double normalizedValue) {
  QRVN_CHECK_UI();
  std::string script = FormatScriptCall("SCVFD", ctrlTag, normalizedValue);
  if (static_cast<int64_t>(script.size()) > maxJSStringLength) return;
  EvaluateJavaScript(script);
}

void PluginBase::SendParameterValueFromDelegate(int paramIdx, double value, bool normalized) {
  QRVN_CHECK_UI();
  const IParam* p = GetParam(paramIdx);
  if (p == nullptr) return;
  // The page is sent the 0..1 form, so a real value is converted first.
  const double n = normalized ? value : p->ToNormalized(value);
  std::string script = FormatScriptCall("SPVFD", paramIdx, n);
  if (static_cast<int64_t>(script.size()) > maxJSStringLength) return;
  EvaluateJavaScript(script);
}

std::string PluginBase::GetParamSchemaJson() const {
  std::string text = "{\"id\":\"params\",\"params\":[";
  for (int i = 0; i < NParams(); ++i) {
    if (i > 0) text += ',';
    text += GetParam(i)->GetJSON(i);
  }
  text += "]}";
  return text;
}

void PluginBase::SendParameterSchema() {
  QRVN_CHECK_UI();
  const std::string text = GetParamSchemaJson();
  // The schema takes the ordinary message path, so the script limit applies to its Base64 form:
  // 3000 bytes of JSON become 4000 characters.
  SendArbitraryMsgFromDelegate(-1, static_cast<int>(text.size()), text.data());
}

void PluginBase::SendParameterValueFromUI(int paramIdx, double normalizedValue) {
  AssertUiThread();
  IParam* p = GetParam(paramIdx);
  if (p == nullptr || std::isnan(normalizedValue)) return;
  p->SetNormalized(normalizedValue);
  // The host is given the value read back after the store, not the one the page sent, so it sees
  // any clamping and step rounding.
  if (mHost != nullptr) mHost->PerformEdit(paramIdx, p->GetNormalized());
  OnParamChange(paramIdx, EParamSource::kUI);
  OnParamChangeUI(paramIdx, EParamSource::kUI);
}

void PluginBase::DirtyParametersFromUI() {
  AssertUiThread();
  if (mHost == nullptr) return;
  // Reports the current values without begin or end calls around them; nothing is stored and no
  // change notification runs.
  for (int i = 0; i < NParams(); ++i) mHost->PerformEdit(i, GetParam(i)->GetNormalized());
}

void PluginBase::BeginInformHostOfParamChangeFromUI(int paramIdx) {
  AssertUiThread();
  // Begin and end must come in pairs from the caller; no count of open gestures is kept here.
  if (GetParam(paramIdx) != nullptr && mHost != nullptr) mHost->BeginEdit(paramIdx);
}

void PluginBase::EndInformHostOfParamChangeFromUI(int paramIdx) {
  AssertUiThread();
  if (GetParam(paramIdx) != nullptr && mHost != nullptr) mHost->EndEdit(paramIdx);
}

// Waits in a queue until the next HostProcess, which plays it at offset 0.
bool PluginBase::SendMidiMsgFromUI(const IMidiMsg& msg) { QRVN_CHECK_UI(); return mMidiFromEditor.Push(msg); }

bool PluginBase::SendSysexMsgFromUI(const ISysEx& msg) {
  QRVN_CHECK_UI();
  if (msg.mData == nullptr || msg.mSize <= 0 || msg.mSize > kSysExFromEditorMaxSize) return false;
  // The message is written directly into the queue's slot, so the size must be checked before this
  // point.
  return mSysExFromEditor.PushWith([&](EditorSysEx& slot) {
    slot.size = msg.mSize;
    std::memcpy(slot.data, msg.mData, static_cast<size_t>(msg.mSize));
  });
}

void PluginBase::EvaluateJavaScript(const std::string& script, WebView::Completion completion) {
  QRVN_CHECK_UI();
  // With no view attached the script is dropped and the completion is not called.
  if (mWebView != nullptr) mWebView->EvaluateJavaScript(script, std::move(completion));
}

void PluginBase::LoadFile(const std::string& path) {
  QRVN_CHECK_UI();
  if (mWebView != nullptr) mWebView->LoadFile(path);
}

void PluginBase::LoadHTML(const std::string& html) {
  QRVN_CHECK_UI();
  if (mWebView != nullptr) mWebView->LoadHTML(html);
}

void PluginBase::AttachWebView(WebView* view) {
  QRVN_CHECK_UI();
  mWebView = view;
  // The view is set before this runs, so scripts sent by the init function already reach it. It
  // runs again for each view attached, but not when the view is detached with null.
  if (mWebView != nullptr && mEditorInitFunc) mEditorInitFunc();
}

// ---- Editor window ------------------------------------------------------------

void* PluginBase::OpenWindow(void* pParent) {
  QRVN_CHECK_UI();
  mWindowOpen = true;
  return pParent;
}

void PluginBase::CloseWindow() {
  QRVN_CHECK_UI();
  mWindowOpen = false;
  // Only the pointer is dropped, the view is not deleted here. Later scripts are ignored until
  // another view is attached.
  mWebView = nullptr;
}

bool PluginBase::ConstrainEditorResize(int& width, int& height) const {
  QRVN_CHECK_UI();
  // std::clamp needs its lower limit to be no greater than the upper. If the minimum is 400 and
  // the maximum 300, the inner max makes both 400.
  width = std::clamp(width, mConfig.minWidth, std::max(mConfig.minWidth, mConfig.maxWidth));
  height = std::clamp(height, mConfig.minHeight, std::max(mConfig.minHeight, mConfig.maxHeight));
  return true;
}

void PluginBase::SetEditorSize(int width, int height) {
  QRVN_CHECK_UI();
  mEditorWidth = width;
  mEditorHeight = height;
}

bool PluginBase::EditorResizeFromUI(int width, int height, bool needsPlatformResize) {
  AssertUiThread();
  mResizeRequests.push_back({width, height, needsPlatformResize});
  // A request that needs no platform resize is only recorded; the editor size stays as it was.
  if (!needsPlatformResize) return true;
  return EditorResize(width, height);
}

bool PluginBase::EditorResize(int width, int height) {
  QRVN_CHECK_UI();
  if (width == mEditorWidth && height == mEditorHeight) return true;
  // Recorded before the host is asked, because the host may answer during the request. A nested
  // call with the same size then returns at the check above.
  SetEditorSize(width, height);
  if (mHost != nullptr) return mHost->ResizeView(width, height);
  // The host interface takes precedence over the host view; with neither, the request counts as
  // accepted.
  return mHostView == nullptr || mHostView->RequestResize(width, height);
}

void PluginBase::SetWebViewBounds(float x, float y, float width, float height, float scale) {
  QRVN_CHECK_UI();
  if (mHostView != nullptr) mHostView->RecordWebViewBounds(x, y, width, height, scale);
}

// ---- Host side --------------------------------------------------------------

void PluginBase::SetTimeInfo(const TimeInfo& info) {
  // The three values are separate atomics: each is read whole, but a reader on another thread may
  // combine values of two calls.
  mTempo.store(info.tempo, std::memory_order_relaxed);
  mPPQPos.store(info.ppqPos, std::memory_order_relaxed);
  mTransportRunning.store(info.transportIsRunning, std::memory_order_relaxed);
}

void PluginBase::HostReset(double sampleRate, int blockSize) {
  AssertUiThread();
  SetSampleRate(sampleRate);
  SetBlockSize(blockSize);
  // Comes last so that the override finds the new sample rate and block size in place.
  OnReset();
}

void PluginBase::HostProcess(double** inputs, double** outputs, int nFrames, std::span<const IMidiMsg> midi,
                             std::span<const ISysEx> sysex) {
  // Lives until the function returns, so all plug-in code called below runs inside the audio
  // thread scope.
  const AudioThreadScope audioThread;
  IMidiMsg fromEditor;
  // Editor MIDI goes ahead of the host's, and its offset is forced to 0 because it has no position
  // in the block.
  while (mMidiFromEditor.Pop(fromEditor)) {
    fromEditor.mOffset = 0;
    ProcessMidiMsg(fromEditor);
  }
  // Without SysEx, or with nothing to split, the block is handled in one call after all its
  // messages.
  if (sysex.empty() || nFrames <= 0 || outputs == nullptr) {
    for (const IMidiMsg& m : midi) ProcessMidiMsg(m);
    for (const ISysEx& s : sysex) ProcessSysEx(s);
    ProcessBlock(inputs, outputs, nFrames);
  } else {
    ProcessSplitAtSysEx(outputs, nFrames, midi, sysex);
  }
  // Editor SysEx goes to the output, not to ProcessSysEx. SendSysEx copies the bytes, so the queue
  // may reuse the slot once the callback returns.
  while (mSysExFromEditor.PopWith([&](EditorSysEx& slot) { SendSysEx(ISysEx(0, slot.data, slot.size)); })) {
  }
}

// With 100 frames and SysEx at 40 and 250, the second counts as 99 and the pieces are 0..40,
// 40..99 and 99..100. The caller guarantees a positive nFrames and a non-null outputs array, which
// must hold two channel pointers.
void PluginBase::ProcessSplitAtSysEx(double** outputs, int nFrames, std::span<const IMidiMsg> midi,
                                     std::span<const ISysEx> sysex) {
  // The block in pieces that end where a SysEx message falls, so what it
  // changes is heard from its own sample on. SysEx offsets outside the
  // block count as its edges; messages may come in any order. The MIDI of a
  // piece gets offsets from the piece's start (one beyond the block stays
  // beyond it, for the next block, as without SysEx).
  const auto at = [nFrames](int offset) { return std::clamp(offset, 0, nFrames - 1); };
  int pos = 0;
  while (pos < nFrames) {
    int end = nFrames;
    for (const ISysEx& s : sysex) {
      const int o = at(s.mOffset);
      if (o == pos) ProcessSysEx(s);
      // Only offsets beyond pos can shorten the piece, so each piece has at least one frame and
      // the loop ends.
      if (o > pos) end = std::min(end, o);
    }
    // Marks where this piece's output begins, so that only its own entries are shifted below. It
    // is taken after the SysEx calls, which receive offsets in the whole block.
    const size_t midiOut = mMidiOut.size();
    const int sysExOut = mSysExOutCount;
    for (const IMidiMsg& m : midi) {
      const int o = std::max(m.mOffset, 0);
      // Each message falls into exactly one piece. The last piece has no upper bound, which lets
      // messages beyond the block through.
      if (o < pos || (o >= end && end < nFrames)) continue;
      IMidiMsg piece = m;
      // In the piece 40..99 a note at 70 gets offset 30; if passed on to the output, it is moved
      // back to 70 below. A negative offset only occurs in the first piece and stays as it is.
      piece.mOffset = m.mOffset - pos;
      ProcessMidiMsg(piece);
    }
    double* out[2] = {outputs[0] != nullptr ? outputs[0] + pos : nullptr,
                      outputs[1] != nullptr ? outputs[1] + pos : nullptr};
    // The instrument reads no inputs.
    ProcessBlock(nullptr, out, end - pos);
    // What the piece sent keeps its place in the whole block.
    for (size_t i = midiOut; i < mMidiOut.size(); ++i) mMidiOut[i].mOffset += pos;
    for (int i = sysExOut; i < mSysExOutCount; ++i) mSysExOut[static_cast<size_t>(i)].offset += pos;
    pos = end;
  }
}

void PluginBase::HostSetParameter(int paramIdx, double normalizedValue, int sampleOffset) {
  IParam* p = GetParam(paramIdx);
  if (p == nullptr || std::isnan(normalizedValue)) return;
  p->SetNormalized(normalizedValue);
  OnParamChange(paramIdx, EParamSource::kHost, sampleOffset);
  // The page must not be called from here, so the constrained value is queued for the next Tick.
  mParamMoves.Push({paramIdx, p->GetNormalized(), true});
}

void PluginBase::ParamMovedOnAudioThread(int paramIdx, double normalizedValue) {
  // Only announces the move to the page; the parameter's stored value is not changed here.
  mParamMoves.Push({paramIdx, normalizedValue, false});
}

void PluginBase::HostSetParameterFromUI(int paramIdx, double normalizedValue) {
  AssertUiThread();
  IParam* p = GetParam(paramIdx);
  if (p == nullptr || std::isnan(normalizedValue)) return;
  p->SetNormalized(std::clamp(normalizedValue, 0.0, 1.0));
  OnParamChange(paramIdx, EParamSource::kHost);
  // Being on the UI thread, this updates the page at once and needs no queue.
  SendParameterValueFromDelegate(paramIdx, p->GetNormalized(), true);
  OnParamChangeUI(paramIdx, EParamSource::kHost);
}

bool PluginBase::HostSaveState(IByteChunk& chunk) {
  AssertUiThread();
  return SerializeState(chunk);
}

int PluginBase::HostRestoreState(const IByteChunk& chunk) {
  AssertUiThread();
  const int pos = UnserializeState(chunk, 0);
  // Runs after a failed read too, so the page shows whatever values the parameters now hold.
  OnRestoreState();
  return pos;
}

void PluginBase::Tick() {
  AssertUiThread();
  // Host automation in order, each to the page and OnParamChangeUI; the
  // plug-in's own moves once per parameter, the last value, in index order.
  ParamMove move;
  bool moved = false;
  while (mParamMoves.Pop(move)) {
    if (move.fromHost) {
      // The index needs no check, as HostSetParameter queues only existing parameters.
      SendParameterValueFromDelegate(move.paramIdx, move.normalized, true);
      OnParamChangeUI(move.paramIdx, EParamSource::kHost);
    } else if (move.paramIdx >= 0 && move.paramIdx < NParams()) {
      // A later move overwrites an earlier one: 0.2, 0.5 and 0.4 in one tick send just 0.4.
      mMoveLast[static_cast<size_t>(move.paramIdx)] = move.normalized;
      mMoveSeen[static_cast<size_t>(move.paramIdx)] = 1;
      moved = true;
    }
  }
  for (int i = 0; moved && i < NParams(); ++i) {
    if (mMoveSeen[static_cast<size_t>(i)] == 0) continue;
    // Cleared before sending, so the next tick starts without old marks.
    mMoveSeen[static_cast<size_t>(i)] = 0;
    SendParameterValueFromDelegate(i, mMoveLast[static_cast<size_t>(i)], true);
  }
  OnIdle();
  // Follows OnIdle, so values stored there are part of the same report.
  ReportValueChangesToHost();
}

void PluginBase::ReportValueChangesToHost() {
  AssertUiThread();
  mStoredParams.clear();
  // The marks are taken even without a host, so none pile up for one connected later.
  mParamStores.Take(ParamChangeFlags::kHostReport, [this](int i) { mStoredParams.push_back(i); });
  // The host receives indices only, and is not called when nothing was stored.
  if (mHost != nullptr && !mStoredParams.empty()) mHost->ValuesChanged(mStoredParams);
}

}  // namespace qrvn::kit
