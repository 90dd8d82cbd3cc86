#include "effects/effect_chain.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <type_traits>
#include <utility>

#include "effects/fx_knob_layout.h"
#include "effects/page_block.h"
#include "engine/zero_scan.h"

namespace qrvn::dsp {

namespace {

// Whether an effect class has long lines of its own to make resident.
template <class Fx>
constexpr bool HasLines() {
  return !std::is_same_v<decltype(&Fx::MakeResident), void (EffectBase::*)() const>;
}

// Bit t for each type t whose effect has no such lines.
constexpr uint32_t kLinelessTypes = []<std::size_t... I>(std::index_sequence<I...>) {
  return ((HasLines<std::tuple_element_t<I, EffectClasses>>() ? 0u : 1u << (I + 1)) | ...);
}(std::make_index_sequence<kNumEffectTypes>{});
static_assert((kLinelessTypes & (1u << static_cast<int>(EffectType::Reverb))) == 0);
static_assert((kLinelessTypes & (1u << static_cast<int>(EffectType::EQ))) != 0);

}  // namespace

EffectSlot::EffectSlot() : mResidentTypes(kLinelessTypes) {
  // Element i of EffectClasses is type i + 1.
  std::apply([this](auto&... effect) {
    int type = 0;
    ((mByType[++type] = &effect), ...);
  }, mEffects);
  for (std::atomic<double>& p : mParams) p.store(0.0, std::memory_order_relaxed);
}

EffectBase* EffectSlot::EffectForType(uint8_t type) {
  return (type >= 1 && type <= kNumEffectTypes) ? mByType[type] : nullptr;
}

void EffectSlot::ResetActive() {
  if (mActive != nullptr) mActive->Reset();
}

void EffectSlot::LoadKnownParams() {
  mGliding = 0;
  mHeld = 0;
  mGivenKnown = 0;
  if (mActive == nullptr) return;
  const uint32_t known = mKnownParams.load(std::memory_order_acquire);
  for (int i = 0; i < kNumFxParams; ++i) {
    if (known & (1u << i)) {
      mGiven[i] = mParams[i].load(std::memory_order_relaxed);
      mActive->SetParam(i, mGiven[i]);
    }
  }
  mGivenKnown = known;
}

namespace {

// Bit k for each continuous knob Pk of a type: a selector jumps between its
// choices, and the arpeggiator's knobs act on notes, not on the sound.
constexpr std::array<uint32_t, kNumEffectTypes + 1> kGlidingKnobs = [] {
  std::array<uint32_t, kNumEffectTypes + 1> mask{};
  for (int t = 1; t <= kNumEffectTypes; ++t) {
    if (t == static_cast<int>(EffectType::Arpeggiator)) continue;
    const FxKnobRow& row = FxKnobLayout[t];
    for (int k = 0; k < row.knobCount; ++k) {
      if (row.knobs[k].choices.empty()) mask[static_cast<size_t>(t)] |= 1u << row.knobs[k].paramOffset;
    }
  }
  return mask;
}();

}  // namespace

void EffectSlot::SetKnob(int index, double value, int glideSamples) {
  const uint32_t bit = 1u << index;
  if (glideSamples > 1 && (mGivenKnown & bit) != 0 && (kGlidingKnobs[mType] & bit) != 0 &&
      !mActive->GlidesItself(index)) {
    if (value == mGiven[index]) {
      mGliding &= ~bit;
      return;
    }
    // From wherever the knob is now, a running glide included.
    mGlideTarget[index] = value;
    mGlideStep[index] = (value - mGiven[index]) / glideSamples;
    mGlideLeft[index] = glideSamples;
    mGliding |= bit;
    return;
  }
  mGliding &= ~bit;
  if (mActive->GlidesItself(index) && mActive->Settling()) {
    mGlideTarget[index] = value;
    mHeld |= bit;
    return;
  }
  mHeld &= ~bit;
  mGiven[index] = value;
  mGivenKnown |= bit;
  mActive->SetParam(index, value);
}

void EffectSlot::GiveHeldKnobs() {
  for (uint32_t bits = mHeld; bits != 0; bits &= bits - 1) {
    const int i = __builtin_ctz(bits);
    mGiven[i] = mGlideTarget[i];
    mGivenKnown |= 1u << i;
    mActive->SetParam(i, mGiven[i]);
  }
  mHeld = 0;
}

void EffectSlot::GlideStep() {
  if (mHeld != 0 && !mActive->Settling()) GiveHeldKnobs();
  for (uint32_t bits = mGliding; bits != 0; bits &= bits - 1) {
    const int i = __builtin_ctz(bits);
    if (--mGlideLeft[i] <= 0) {
      mGiven[i] = mGlideTarget[i];
      mGliding &= ~(1u << i);
    } else {
      mGiven[i] += mGlideStep[i];
    }
    mActive->SetParam(i, mGiven[i]);
  }
}

void EffectSlot::EndGlides() {
  for (uint32_t bits = mGliding; bits != 0; bits &= bits - 1) {
    const int i = __builtin_ctz(bits);
    mGiven[i] = mGlideTarget[i];
    mActive->SetParam(i, mGiven[i]);
  }
  mGliding = 0;
  GiveHeldKnobs();
}

namespace {
uint32_t TypeBit(uint8_t type) { return (type >= 1 && type <= kNumEffectTypes) ? 1u << type : 0u; }
}  // namespace

bool EffectSlot::SwitchMayStart(uint8_t next) {
  if (next == mType) return true;
  const uint32_t current = TypeBit(mType);
  mTypesInUse.store(current | TypeBit(next), std::memory_order_seq_cst);
  if (mTouchingType.load(std::memory_order_seq_cst) != next) return true;
  mTypesInUse.store(current, std::memory_order_seq_cst);
  return false;
}

bool EffectSlot::BeginTouching(uint8_t type) {
  mTouchingType.store(type, std::memory_order_seq_cst);
  if ((mTypesInUse.load(std::memory_order_seq_cst) & TypeBit(type)) == 0) return true;
  mTouchingType.store(0, std::memory_order_release);
  return false;
}

void EffectSlot::EndTouching() { mTouchingType.store(0, std::memory_order_release); }

void EffectSlot::RequestedKnobs(double* knobs) const {
  for (int i = 0; i < kNumFxParams; ++i) knobs[i] = mParams[i].load(std::memory_order_relaxed);
}

bool EffectSlot::LinesResident(uint8_t type, const double* knobs) const {
  const EffectBase* effect = mByType[(type >= 1 && type <= kNumEffectTypes) ? type : 0];
  if (effect == nullptr) return true;
  return (mResidentTypes.load(std::memory_order_acquire) & TypeBit(type)) != 0 && effect->KnobLinesResident(knobs);
}

void EffectSlot::MakeLinesResident(uint8_t type, const double* knobs, bool knobLines) {
  EffectBase* effect = EffectForType(type);
  if (effect == nullptr) return;
  if ((mResidentTypes.load(std::memory_order_acquire) & TypeBit(type)) == 0) {
    // A type the audio thread runs now has its lines written there.
    if (BeginTouching(type)) {
      effect->MakeResidentFor(knobs);
      EndTouching();
    }
    mResidentTypes.fetch_or(TypeBit(type), std::memory_order_release);
  }
  if (knobLines) effect->MakeKnobLinesResident(knobs);
}

void EffectSlot::ApplyPending(bool waitForLines, int glideSamples) {
  if (mActive != nullptr) mActive->WaitForResidentLines(waitForLines);
  // Type change: re-point, clear and load the slot's current parameters.
  const uint32_t typeReq = mTypeRequests.load(std::memory_order_acquire);
  const uint8_t requested = mRequestedType.load(std::memory_order_relaxed);
  bool mayStart = typeReq != mTypeApplied;
  if (mayStart && waitForLines && requested != mType) {
    double knobs[kNumFxParams];
    RequestedKnobs(knobs);
    mayStart = LinesResident(requested, knobs);
  } else if (mayStart && !waitForLines) {
    // Played at once, the type's lines fault in as it writes them; no other
    // thread touches them from here on.
    mResidentTypes.fetch_or(TypeBit(requested), std::memory_order_relaxed);
  }
  if (mayStart && SwitchMayStart(requested)) {
    mTypeApplied = typeReq;
    mType = requested;
    mActive = EffectForType(mType);
    if (mActive != nullptr) mActive->WaitForResidentLines(waitForLines);
    // The old type's lines are no longer written from here on.
    mTypesInUse.store(TypeBit(mType), std::memory_order_release);
    // The type change clears the new effect itself, so a reset requested
    // with it is already done. Clearing again after the knobs were loaded
    // would undo what they set up (voice phases, running crossfades).
    mResetsApplied = mResetRequests.load(std::memory_order_acquire);
    // Taken before the values are read: a value stored after this point
    // marks itself again and is applied next time.
    mDirtyParams.exchange(0, std::memory_order_acquire);
    ResetActive();
    LoadKnownParams();
  }

  const uint32_t resetReq = mResetRequests.load(std::memory_order_acquire);
  if (resetReq != mResetsApplied) {
    mResetsApplied = resetReq;
    ResetActive();
  }

  const uint32_t dirty = mDirtyParams.exchange(0, std::memory_order_acquire);
  if (dirty != 0 && mActive != nullptr) {
    for (int i = 0; i < kNumFxParams; ++i) {
      if (dirty & (1u << i)) SetKnob(i, mParams[i].load(std::memory_order_relaxed), glideSamples);
    }
  }

  // Read the on-count first: the flag it was raised with is then visible too.
  const uint32_t bypassOn = mBypassOnRequests.load(std::memory_order_acquire);
  if (bypassOn != mBypassOnApplied) {
    mBypassOnApplied = bypassOn;
    ResetActive();
  }
  mBypass = mRequestedBypass.load(std::memory_order_acquire);
}

void EffectChain::SlotBlockDeleter::operator()(EffectSlot* slots) const {
  for (int s = kNumFxSlots; s-- > 0;) slots[s].~EffectSlot();
  UnmapPageBlock(slots, sizeof(EffectSlot) * kNumFxSlots);
}

std::unique_ptr<EffectSlot[], EffectChain::SlotBlockDeleter> EffectChain::MakeSlots() {
  static_assert(alignof(EffectSlot) <= 4096);
  void* block = MapPageBlock(sizeof(EffectSlot) * kNumFxSlots, true);
  if (block == nullptr) throw std::bad_alloc();
  auto* slots = static_cast<EffectSlot*>(block);
  int built = 0;
  try {
    for (; built < kNumFxSlots; ++built) new (&slots[built]) EffectSlot();
  } catch (...) {
    while (built-- > 0) slots[built].~EffectSlot();
    UnmapPageBlock(block, sizeof(EffectSlot) * kNumFxSlots);
    throw;
  }
  return std::unique_ptr<EffectSlot[], SlotBlockDeleter>(slots);
}

EffectChain::EffectChain() : mSlots(MakeSlots()) {}

void EffectChain::RebuildProcessList() {
  mProcessCount = 0;
  for (int s = 0; s < kNumFxSlots; ++s) {
    EffectSlot& sl = mSlots[s];
    // The arpeggiator leaves the audio unchanged: no call needed.
    if (mMasterBypass || sl.mBypass || sl.mActive == nullptr ||
        sl.mType == static_cast<uint8_t>(EffectType::Arpeggiator)) {
      // A knob of a slot that does not play has nothing to glide over.
      if (sl.Gliding()) sl.EndGlides();
      continue;
    }
    mProcessSlots[mProcessCount] = &sl;
    mProcessList[mProcessCount++] = sl.mActive;
  }
}

namespace {

// Looks at the block in pieces: a busy block is found out at its first
// piece, a silent one is scanned at vector speed.
bool Silent(const double* left, const double* right, int count) {
  constexpr int kPiece = 64;
  for (int i = 0; i < count; i += kPiece) {
    const int n = std::min(kPiece, count - i);
    if (!AllZero(left + i, n) || !AllZero(right + i, n)) return false;
  }
  return true;
}

}  // namespace

void EffectChain::ProcessBlock(double* left, double* right, int count) {
  if (count <= 0 || mProcessCount == 0) return;
  // The block is looked at only for an effect that could skip it, and only
  // once until an effect changes it (-1: not looked at since).
  int silent = -1;
  for (int e = 0; e < mProcessCount; ++e) {
    EffectBase* fx = mProcessList[e];
    if (mProcessSlots[e]->Gliding()) {
      ProcessGliding(*mProcessSlots[e], left, right, count);
      silent = -1;
      continue;
    }
    if (fx->AtRest()) {
      if (silent < 0) silent = Silent(left, right, count) ? 1 : 0;
      if (silent == 1) {
        fx->AdvanceSilence(count);
        continue;
      }
    }
    fx->ProcessBlock(left, right, count);
    silent = -1;
  }
}

// A slot whose knobs glide, sample by sample while they do; the rest of the
// block in one run once the glides end.
void EffectChain::ProcessGliding(EffectSlot& slot, double* left, double* right, int count) {
  int done = 0;
  for (; done < count && slot.Gliding(); ++done) {
    slot.GlideStep();
    slot.mActive->ProcessBlock(left + done, right + done, 1);
  }
  if (done < count) slot.mActive->ProcessBlock(left + done, right + done, count - done);
}

void EffectChain::ApplyPending() {
  ApplyPendingRequests(mWaitForLines.load(std::memory_order_relaxed), mGlideSamples);
}

void EffectChain::ApplyPendingRequests(bool waitForLines, int glideSamples) {
  for (int s = 0; s < kNumFxSlots; ++s) mSlots[s].ApplyPending(waitForLines, glideSamples);
  const uint32_t on = mMasterBypassOnRequests.load(std::memory_order_acquire);
  if (on != mMasterBypassOnApplied) {
    mMasterBypassOnApplied = on;
    for (int s = 0; s < kNumFxSlots; ++s) mSlots[s].ResetActive();
  }
  mMasterBypass = mRequestedMasterBypass.load(std::memory_order_acquire);
  RebuildProcessList();
}

void EffectChain::PrepareAll(double sampleRate) {
  for (int s = 0; s < kNumFxSlots; ++s) {
    EffectSlot& sl = mSlots[s];
    sl.mActive = sl.EffectForType(sl.mType);
    for (int t = 1; t <= kNumEffectTypes; ++t) sl.mByType[t]->Prepare(sampleRate);
    sl.EndGlides();
    sl.mResidentTypes.store(kLinelessTypes, std::memory_order_relaxed);  // Prepare may have given new lines
  }
  constexpr double kGlideSeconds = 0.02;
  mGlideSamples = std::max(1, static_cast<int>(std::lround(kGlideSeconds * SanitizeSampleRate(sampleRate))));
  // Pending parameters are computed against the new rate. No block runs:
  // ResetAll makes what plays resident before one does.
  ApplyPendingRequests(false, 0);
}

void EffectChain::MakeRequestedTypesResident() {
  for (int s = 0; s < kNumFxSlots; ++s) {
    EffectSlot& sl = mSlots[s];
    double knobs[kNumFxParams];
    sl.RequestedKnobs(knobs);
    const uint8_t type = sl.mRequestedType.load(std::memory_order_relaxed);
    if (!sl.LinesResident(type, knobs)) sl.MakeLinesResident(type, knobs, KnobLinesWanted());
  }
}

bool EffectChain::RequestedTypesResident() const {
  for (int s = 0; s < kNumFxSlots; ++s) {
    const EffectSlot& sl = mSlots[s];
    double knobs[kNumFxParams];
    sl.RequestedKnobs(knobs);
    if (!sl.LinesResident(sl.mRequestedType.load(std::memory_order_relaxed), knobs)) return false;
  }
  return true;
}

void EffectChain::MakeTypeResident(int slot, uint8_t type, const double* knobs) {
  if (!ValidSlot(slot) || knobs == nullptr) return;
  EffectSlot& sl = mSlots[slot];
  if (!sl.LinesResident(type, knobs)) sl.MakeLinesResident(type, knobs, KnobLinesWanted());
}

void EffectChain::ResetAll() {
  ApplyPendingRequests(false, 0);
  for (int s = 0; s < kNumFxSlots; ++s) {
    for (int t = 1; t <= kNumEffectTypes; ++t) mSlots[s].mByType[t]->Reset();
  }
  // No block runs here, so the lines of every type now in use are made
  // resident directly: the touching handshake would see them in use and
  // leave them to fault in page by page on the audio thread. After the
  // reset, not before it: a reset ends a reverb's fade between modes, and
  // the mode it fades out of would otherwise be made resident for nothing.
  for (int s = 0; s < kNumFxSlots; ++s) {
    EffectSlot& sl = mSlots[s];
    if (sl.mActive != nullptr) sl.mActive->MakeResident();
    sl.mResidentTypes.fetch_or(TypeBit(sl.mType), std::memory_order_relaxed);
  }
  MakeRequestedTypesResident();
}

void EffectChain::SetSlotType(int slot, uint8_t type) {
  if (!ValidSlot(slot)) return;
  EffectSlot& sl = mSlots[slot];
  sl.mRequestedType.store(type, std::memory_order_relaxed);
  sl.mTypeRequests.fetch_add(1, std::memory_order_acq_rel);
}

void EffectChain::SetSlotTypeWithParams(int slot, uint8_t type, const double* values) {
  if (!ValidSlot(slot)) return;
  SetSlotParams(slot, values);
  SetSlotType(slot, type);
}

void EffectChain::SetSlotParam(int slot, int index, double value) {
  if (!ValidSlot(slot) || index < 0 || index >= kNumFxParams) return;
  EffectSlot& sl = mSlots[slot];
  sl.mParams[index].store(value, std::memory_order_relaxed);
  sl.mKnownParams.fetch_or(1u << index, std::memory_order_release);
  sl.mDirtyParams.fetch_or(1u << index, std::memory_order_release);
}

void EffectChain::SetSlotParams(int slot, const double* values) {
  if (!ValidSlot(slot) || values == nullptr) return;
  for (int i = 0; i < kNumFxParams; ++i) SetSlotParam(slot, i, values[i]);
}

void EffectChain::SetSlotBypass(int slot, bool on) {
  if (!ValidSlot(slot)) return;
  EffectSlot& sl = mSlots[slot];
  const bool was = sl.mRequestedBypass.exchange(on, std::memory_order_acq_rel);
  if (on && !was) sl.mBypassOnRequests.fetch_add(1, std::memory_order_acq_rel);
}

void EffectChain::SetMasterBypass(bool on) {
  const bool was = mRequestedMasterBypass.exchange(on, std::memory_order_acq_rel);
  if (on && !was) mMasterBypassOnRequests.fetch_add(1, std::memory_order_acq_rel);
}

void EffectChain::ResetSlot(int slot) {
  if (!ValidSlot(slot)) return;
  mSlots[slot].mResetRequests.fetch_add(1, std::memory_order_acq_rel);
}

void EffectChain::ResetActiveEffects() {
  for (int s = 0; s < kNumFxSlots; ++s) ResetSlot(s);
}

void EffectChain::SetTempo(double bpm) {
  for (int s = 0; s < kNumFxSlots; ++s) {
    if (mSlots[s].mActive != nullptr) mSlots[s].mActive->SetTempo(bpm);
  }
}

Arpeggiator* EffectChain::FindActiveArpeggiator() {
  if (mMasterBypass) return nullptr;
  for (int s = 0; s < kNumFxSlots; ++s) {
    EffectSlot& sl = mSlots[s];
    if (!sl.mBypass && sl.mType == static_cast<uint8_t>(EffectType::Arpeggiator)) return &sl.GetArpeggiator();
  }
  return nullptr;
}

}  // namespace qrvn::dsp
