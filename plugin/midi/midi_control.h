#pragma once
// MidiControl: the plug-in's MIDI control. The CC map (the mappable
// parameters, the two preset actions and the 32 Performance fields), knob takeover, MIDI
// learn and the ".qvm" map documents.
//
// Threads. HandleMappedCc, IsCcMapped and ResolveFxKnobParam run on the audio
// thread and never lock, allocate or log: every word they read is atomic, and
// what the UI thread must do leaves through the three rings the UI timer
// drains (learn captures, Performance field moves, preset steps). Everything
// else runs on the UI thread.
//
// The plug-in owns one and reaches back through MidiControlHost; the
// assignments of the mappable parameters (0..kNumMappableParams - 1) are
// themselves parameters (kParamCcMapFirst..kParamCcMapLast), so the CC cache
// follows their changes (OnCcMapParamChange, DeriveCcMap).
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plugin/midi/midi_learn_request.h"
#include "kit/midi.h"
#include "kit/param.h"
#include "kit/spsc_ring.h"
#include "plugin/midi/knob_takeover.h"
#include "plugin/midi/midi_map_document.h"
#include "plugin/quorvane_params.h"
#include "tx81z/performance_record.h"

namespace qrvn {

// Learn targets beyond the mappable parameters.
inline constexpr int32_t kLearnTargetPresetPrev = 10000;
inline constexpr int32_t kLearnTargetPresetNext = 10001;
inline constexpr int32_t kLearnTargetPerfFieldFirst = 20000;
inline constexpr int32_t kNumActionTargets = 2;
inline constexpr int32_t kNumPerfFieldTargets = 32;  // part x 4 + field
inline constexpr int32_t kMaxMappableCc = 120;       // 120..127 are channel mode messages
enum EPerfField : int32_t { kPerfFieldPan = 0, kPerfFieldVolume = 1, kPerfFieldMute = 2, kPerfFieldSolo = 3 };

struct LearnCapture {
  int32_t target = -1;
  int32_t cc = -1;
};

struct PerfFieldCcMove {
  int32_t part = 0;
  int32_t field = 0;
  int32_t value = 0;
};

// A mappable parameter, one of the two preset actions or one of the 32
// Performance fields.
bool IsLearnTarget(int32_t target);

// What MIDI control asks of the plug-in that owns it.
class MidiControlHost {
 public:
  // Any thread: the plug-in's parameter index.
  virtual kit::IParam* ControlParam(int32_t index) = 0;
  virtual const kit::IParam* ControlParam(int32_t index) const = 0;
  // Audio thread: a mapped CC set parameter index to normalized; the plug-in
  // reacts as to any change and tells the page on the UI timer.
  virtual void ControlParamMoved(int32_t index, double normalized) = 0;
  // Audio thread: the soloed part of the Performance (-1 none).
  virtual int32_t ControlSoloPart() const = 0;
  // UI thread: a parameter set through the host, recorded like a user edit.
  virtual void ControlSetParamFromUI(int32_t index, double normalized) = 0;
  // UI thread: a JSON message to the page.
  virtual void ControlSendToPage(int32_t tag, const nlohmann::json& value) = 0;

 protected:
  ~MidiControlHost() = default;
};

class MidiControl : public MidiLearnOps {
 public:
  static constexpr int kLearnCaptureQueueCapacity = 64;
  static constexpr int kPerfFieldCcQueueCapacity = 128;
  static constexpr int kPresetStepQueueCapacity = 32;

  explicit MidiControl(MidiControlHost& host);
  MidiControl(const MidiControl&) = delete;
  MidiControl& operator=(const MidiControl&) = delete;

  // ---- Audio thread -------------------------------------------------------
  // A CC of the MIDI map; playing is the Performance the audio thread plays,
  // or null while the single-voice engine plays (Performance fields then rest).
  void HandleMappedCc(int32_t cc, int32_t value, const PerformanceRecord* playing = nullptr);
  // For an effect knob parameter, the parameter a CC mapped to it drives now.
  int32_t ResolveFxKnobParam(int32_t paramIndex) const;
  // True when cc drives a parameter, an action or a Performance field.
  bool IsCcMapped(int32_t cc) const;

  // ---- UI thread: what the UI timer drains ----------------------------------
  bool PopLearnCapture(LearnCapture& out) { return mLearnCaptureQueue.Pop(out); }
  bool PopPerfFieldCcMove(PerfFieldCcMove& out) { return mPerfFieldCcQueue.Pop(out); }
  bool PopPresetStep(int32_t& out) { return mPresetStepQueue.Pop(out); }
  // Any thread: a capture or move waits for the UI timer.
  bool HasQueuedMoves() const {
    return !mLearnCaptureQueue.Empty() || !mPerfFieldCcQueue.Empty() || !mPresetStepQueue.Empty();
  }
  // Applies the learn captures of the audio thread; true when one was used.
  bool ApplyLearnCaptures();

  // ---- UI thread: the CC cache of the mappable parameters -----------------
  // Re-derives the cache from the CC-map parameters; resets a target's takeover
  // state always (resetAll) or only when its CC changed.
  void DeriveCcMap(bool resetAll);
  void RebuildCcMapCache(bool force) { DeriveCcMap(force); }
  // Parameter kParamCcMapFirst + target changed to value.
  void OnCcMapParamChange(int32_t target, double value);
  int32_t GetCcMapEntry(int32_t param) const;
  KnobTakeoverState GetCcTakeover(int32_t param) const { return mCcTakeover[static_cast<size_t>(param)].Load(); }
  void SetKnobMode(int32_t mode) { mKnobMode.store(mode, std::memory_order_relaxed); }
  int32_t GetKnobMode() const { return mKnobMode.load(std::memory_order_relaxed); }

  // ---- UI thread: learn and maps (midi_control_learn.cpp) --------------------
  void SetParamCc(int32_t index, int32_t cc) override;
  void SetActionCc(int32_t index, int32_t cc) override;
  void SetPerformanceFieldCc(int32_t index, int32_t cc) override;
  void ClearMidiMap() override;
  MidiMapTables GetMidiMapTables() const;
  nlohmann::json BuildMidiLearnState() const;
  void SendMidiLearnState() override;
  // The page's MidiLearnRequest (tag 218) payload.
  void HandleMidiLearnRequest(std::string_view payload);
  bool WriteMidiMapFile(const std::filesystem::path& path, std::string& error);
  void ExportMidiMap() override;
  void ImportMidiMap() override;
  void SaveDefaultMidiMap() override;
  void SetLearnActive(bool active) override { mMidiLearnActive.store(active, std::memory_order_relaxed); }
  void SelectLearnTarget(int32_t target) override { mMidiLearnTarget.store(target, std::memory_order_relaxed); }
  // The per-user default map, read once while no host is attached.
  void LoadDefaultMidiMap();
  bool GetMidiLearnActive() const { return mMidiLearnActive.load(std::memory_order_relaxed); }
  int32_t GetMidiLearnTarget() const { return mMidiLearnTarget.load(std::memory_order_relaxed); }

 private:
  void ResetCcTakeover(int32_t param) { mCcTakeover[static_cast<size_t>(param)].Reset(); }
  void SendMidiLearnReply(const nlohmann::json& reply);

  MidiControlHost& mHost;
  // CC assignments of the mappable parameters, derived from the CC-map
  // parameters.
  std::array<std::atomic<int32_t>, kNumMappableParams> mCcMap;
  std::array<AtomicKnobTakeover, kNumMappableParams> mCcTakeover;
  // The rest of the MIDI map and the learn state: written by the UI thread,
  // read by the audio thread, so every word is atomic.
  std::array<std::atomic<int32_t>, kNumPerfFieldTargets> mPerfFieldCc;
  std::array<AtomicKnobTakeover, kNumPerfFieldTargets> mPerfFieldTakeover;
  std::array<std::atomic<int32_t>, kNumActionTargets> mActionCc;
  std::array<std::atomic<int32_t>, kNumActionTargets> mActionCcLast;
  std::atomic<int32_t> mKnobMode{kKnobModeScaling};
  std::atomic<bool> mMidiLearnActive{false};
  std::atomic<int32_t> mMidiLearnTarget{-1};
  // From the audio thread to the UI timer.
  kit::SpscRing<LearnCapture> mLearnCaptureQueue{kLearnCaptureQueueCapacity};
  kit::SpscRing<PerfFieldCcMove> mPerfFieldCcQueue{kPerfFieldCcQueueCapacity};
  kit::SpscRing<int32_t> mPresetStepQueue{kPresetStepQueueCapacity};
};

}  // namespace qrvn
