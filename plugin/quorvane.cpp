#include "plugin/quorvane.h"

#include "plugin/logger.h"
#include "plugin/midi_stack.h"
#include "plugin/standalone_window_policy.h"
#include "presets/voice_document.h"

namespace qrvn {

namespace {
constexpr int kMaxJSStringLength = 262144;
constexpr const char* kVersionText = kProgramVersion;
}  // namespace

kit::Config Quorvane::MakeConfig() {
  kit::Config c;
  c.nParams = kNumParams;
  c.nPresets = 1;
  c.channelIO = "0-2";
  c.pluginName = "Quorvane";
  c.productName = "Quorvane";
  c.mfrName = "Kestrelworks";
  c.vendorVersion = 0x00010005;
  c.uniqueID = kit::FourCC("QRVN");
  c.mfrID = kit::FourCC("Vrqd");
  c.latency = 0;  // the real latency is reported by OnReset
  c.plugDoesMidiIn = true;
  c.plugDoesMidiOut = true;
  c.plugDoesMPE = false;
  c.plugType = kit::EPlugType::kInstrument;
  c.plugHasUI = true;
  c.editorWidth = 1420;
  c.editorHeight = 900;
  c.minWidth = 1020;
  c.minHeight = 620;
  c.maxWidth = 100000;
  c.maxHeight = 100000;
  c.hostResize = true;
  return c;
}

Quorvane::Quorvane(const kit::InstanceInfo& info, std::unique_ptr<EditorWindowPolicy> windowPolicy)
    : kit::PluginBase(info, MakeConfig()), mWindowPolicy(std::move(windowPolicy)) {
  if (!mWindowPolicy) mWindowPolicy = std::make_unique<StandaloneWindowPolicy>();
  for (auto& v : mParamChangeCache) v.store(-1.0, std::memory_order_relaxed);
  for (int32_t i = 0; i < kVoiceParamCount; ++i) mPendingVoiceValues[static_cast<size_t>(i)].store(0);
  for (auto& w : mPendingVoiceDirty) w.store(0);
  for (auto& cc : mCcMap) cc.store(-1, std::memory_order_relaxed);
  for (auto& cc : mPerfFieldCc) cc.store(-1, std::memory_order_relaxed);
  for (auto& cc : mActionCc) cc.store(-1, std::memory_order_relaxed);
  for (auto& v : mActionCcLast) v.store(-1, std::memory_order_relaxed);

  Logger& log = Logger::Instance();
  log.Log("ctor: kNumParams=%d, maxJSStringLength=%d", kNumParams, kMaxJSStringLength);
  log.Log("ctor: Quorvane v%s %s", kVersionText, GetAPIString());
  // The standalone application installs the crash handler here
  // (AppCrashHandler::Install); the plug-ins leave crashes to their host.
  MidiStack();

  BuildParamRangeTable();
  maxJSStringLength = kMaxJSStringLength;
  InitQuorvaneParams(*this);

  LoadDefaultMidiMap();
  DeriveCcMap(true);
  LoadUIPrefs();
  UpdateKnobMode();
  mEditorInitFunc = [this] { LoadIndexHtml(); };
  if (GetAPI() == kit::EAPI::kApp) LoadStandaloneMidi();
  LoadWindowState();

  RefreshParamValueCache();
  // A fresh instance plays a single voice with "Init SINGLE" dormant.
  LoadEmbeddedInitPerformance();
}

Quorvane::~Quorvane() = default;

int32_t Quorvane::GetCcMapEntry(int32_t param) const {
  if (param < 0 || param >= kNumMappableParams) return -1;
  return mCcMap[static_cast<size_t>(param)].load(std::memory_order_relaxed);
}

void Quorvane::ResetCcTakeover(int32_t param) { mCcTakeover[static_cast<size_t>(param)].Reset(); }

void Quorvane::DeriveCcMap(bool resetAll) {
  for (int32_t i = 0; i < kNumMappableParams; ++i) {
    const int32_t cc = CcFromMapValue(GetParam(kParamCcMapFirst + i)->Value());
    const int32_t old = mCcMap[static_cast<size_t>(i)].exchange(cc, std::memory_order_relaxed);
    if (resetAll || old != cc) ResetCcTakeover(i);
  }
}

}  // namespace qrvn
