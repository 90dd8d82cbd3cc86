// What the instance adds to its Performance side (plugin/performance/): the
// output fade when a Performance is installed, the effects that follow the
// mode, the link's mirror of an edit, and on the audio thread the reset of
// what sounds when a newly published record is taken.
#include <mutex>
#include <optional>
#include <string>

#include "platform/json_text.h"
#include "platform/logger.h"
#include "plugin/quorvane.h"
#include "presets/builtin_performances.h"
#include "presets/performance_document.h"

namespace qrvn {

namespace {
constexpr const char* kInitSinglePath = "- Initialize/Init SINGLE.qvp";
}  // namespace

// ---- UI thread ---------------------------------------------------------------

void Quorvane::InstallPerformance(const PerformanceRecord& record, const std::string& path, bool dirty) {
  QRVN_CHECK_UI();
  StartOutputFade(0.04);
  mPerformance.Install(record, path, dirty);
}

void Quorvane::SelectSingle(AppliedValues* applied) {
  QRVN_CHECK_UI();
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    if (mPerformance.On()) mPerformance.SetDormant(mPerformance.Active());
    MarkStatusDirty();
    mPerformance.Deactivate();
    Logger::Instance().Log("Performance: single selected from UI, generation=%llu",
                           static_cast<unsigned long long>(mPerformance.Generation()));
  }
  mPatch.SwapParkedEffects(false, applied);
}

void Quorvane::LoadEmbeddedInitPerformance() {
  QRVN_CHECK_UI();
  // The built-in document never changes: it is read once for the process,
  // not again at every restore of a state that holds no Performance.
  static const std::optional<PerformanceRecord> embedded = [] {
    PerformanceRecord record;
    const auto entry = FindBuiltinPerformance(kBuiltinInitSingleName);
    const nlohmann::json doc =
        entry ? ParseJsonText(entry->document) : nlohmann::json(nlohmann::json::value_t::discarded);
    if (doc.is_discarded() || !PerformanceFromJson(doc, record)) return std::optional<PerformanceRecord>();
    return std::optional<PerformanceRecord>(std::move(record));
  }();
  if (!embedded) {
    Logger::Instance().Log("Performance: %s", "Embedded Init.qvp is not a valid Performance");
    return;
  }
  std::lock_guard<StateMutex> lock(mStateMutex);
  mPerformance.SetDormant(*embedded);
  mPerformance.SetPath(kInitSinglePath);
  mPerformance.SetDirty(false);
  mPatch.ResetDormantPerformanceEffects();
}

int32_t Quorvane::ApplyPerformanceEdit(PerformanceEdit edit, const std::string& generationText) {
  QRVN_CHECK_UI();
  const int32_t r = mPerformance.ApplyEdit(edit, generationText);
  if (r == kEditQueued) {
    MarkStatusDirty();
    MirrorPerformanceEdit(edit);
  }
  return r;
}

// ---- Audio thread ------------------------------------------------------------

void Quorvane::PerformanceSwitchReset() {
  ReleaseArpeggiatorNotes();
  if (dsp::Arpeggiator* arp = mRenderer.Chain().FindActiveArpeggiator()) arp->Reset();
  mRenderer.SingleVoice().AllVoicesOff();
  mRenderer.Resampler().Reset();
  mRenderer.OutFilter().Reset();
}

}  // namespace qrvn
