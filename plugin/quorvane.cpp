/*
 * Builds one plug-in instance: the configuration handed to the kit's base class, then the
 * constructor that joins the parts to their adapters. The adapters are made on the instance
 * itself, and several parts share the state mutex, the Performance side or the link by reference.
 * The constructor body resets the words that carry voice changes to the audio thread, sets up the
 * parameters, loads the MIDI map and the page and window preferences, and ends by installing the
 * built-in Performance.
 */
#include "plugin/quorvane.h"

#include "editor/protocol/editor_sender.h"

#include "platform/logger.h"
#include "plugin/midi_stack.h"
#include "plugin/quorvane_link_host.h"
#include "plugin/quorvane_midi_host.h"
#include "plugin/quorvane_patch_host.h"
#include "plugin/quorvane_preset_host.h"
#include "plugin/quorvane_state_host.h"
#include "plugin/quorvane_sysex_host.h"
#include "plugin/window/kit_window_host.h"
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

// Members are built in the order the header declares them, not the order of this list, so an
// adapter must be declared before its part. mSavedState gets a reference to mMidiControl, which is
// built later, so its constructor may only keep that reference.
Quorvane::Quorvane(const kit::InstanceInfo& info, std::unique_ptr<EditorWindowPolicy> windowPolicy)
    : kit::PluginBase(info, MakeConfig()),
      mPatchHost(std::make_unique<QuorvanePatchHost>(*this)),
      mPatch{*mPatchHost},
      mStateHost(std::make_unique<QuorvaneStateHost>(*this)),
      mSavedState{*mStateHost, mStateMutex, mPerformance, mPatch, mMidiControl},
      mMidiHost(std::make_unique<QuorvaneMidiHost>(*this)),
      mMidiControl{*mMidiHost},
      mLinkHost(std::make_unique<QuorvaneLinkHost>(*this)),
      mLink{*mLinkHost},
      mSysExHost(std::make_unique<QuorvaneSysExHost>(*this)),
      mSysExIntake{*mSysExHost, SystemSetup{}.exclusive ? SystemSetup{}.basicReceiveChannel : -1},
      mUnit{*mSysExHost, mStateMutex, mPerformance, mLink, mSysExIntake},
      mPresetHost(std::make_unique<QuorvanePresetHost>(*this)),
      mPresets{*mPresetHost},
      mWindowKit(std::make_unique<KitWindowHost>(*this)),
      mWindow(*mWindowKit, std::move(windowPolicy)) {
  QRVN_CHECK_UI();
  for (auto& v : mParamChangeCache) v.store(-1.0, std::memory_order_relaxed);
  for (int32_t i = 0; i < kVoiceParamCount; ++i) mPendingVoiceValues[static_cast<size_t>(i)].store(0);
  for (auto& w : mPendingVoiceDirty) w.store(0);

  Logger& log = Logger::Instance();
  log.Log("ctor: kNumParams=%d, maxJSStringLength=%d", kNumParams, kMaxJSStringLength);
  log.Log("ctor: Quorvane v%s %s", kVersionText, GetAPIString());
  // The standalone application installs the crash handler here
  // (AppCrashHandler::Install); the plug-ins leave crashes to their host.
  MidiStack();

  BuildParamRangeTable();
  maxJSStringLength = kMaxJSStringLength;
  InitQuorvaneParams(*this);

  mMidiControl.LoadDefaultMidiMap();
  mMidiControl.DeriveCcMap(true);
  mPage.LoadUIPrefs();
  mPage.UpdateKnobMode();
  // Captures this and loads the page only when the kit calls it, not during construction.
  mEditorInitFunc = [this] { mPage.LoadIndexHtml(); };
  if (GetAPI() == kit::EAPI::kApp) mPage.LoadStandaloneMidi();
  mWindow.LoadWindowState();

  RefreshParamValueCache();
  // A fresh instance plays a single voice with "Init SINGLE" dormant.
  LoadEmbeddedInitPerformance();
}

// Defaulted here, not in the header, where the adapter classes are only forward declared:
// unique_ptr needs the complete type to delete one.
Quorvane::~Quorvane() = default;

}  // namespace qrvn
