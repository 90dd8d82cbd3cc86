#pragma once
// Every effect type a slot can run, in type order: the name hosts and the
// editor show and the type's place in the editor's type menu. The type's
// key (which names its help texts) and its knobs are its row of
// FxKnobLayout; its effect class is its place in EffectClasses. The slots,
// the type parameter's value names, MIDI control, the editor's menu and the
// tests all follow these rows, so a new type is a row here, a knob row and
// its class, and a build that misses one of them fails.
#include <cstddef>
#include <iterator>

#include "effects/effect_base.h"

namespace qrvn::dsp {

struct EffectTypeInfo {
  EffectType type;
  const char* name;
  int menuPosition;  // 0 is the menu's first entry
};

inline constexpr EffectTypeInfo kEffectTypes[] = {
    {EffectType::Off, "Off", 0},
    {EffectType::SynthChorus, "Synth Chorus", 1},
    {EffectType::StudioChorus, "Studio Chorus", 2},
    {EffectType::DigitalChorus, "Digital Chorus", 4},
    {EffectType::Delay, "Delay", 5},
    {EffectType::Phaser, "Phaser", 6},
    {EffectType::Flanger, "Flanger", 7},
    {EffectType::EQ, "EQ", 8},
    {EffectType::Compressor, "Compressor", 9},
    {EffectType::Distortion, "Distortion", 10},
    {EffectType::Reverb, "Reverb", 11},
    {EffectType::PitchChorus, "Pitch Chorus", 3},
    {EffectType::Arpeggiator, "Arpeggiator", 12},
};

// Types 1..kNumEffectTypes select an effect; 0 is Off.
inline constexpr int kNumEffectTypes = static_cast<int>(std::size(kEffectTypes)) - 1;

// The type parameter hosts see keeps 16 values however many types there
// are: its normalised value t / 15 means type t in every saved session and
// automation lane. Values no type uses yet are shown as reserved and act as Off.
inline constexpr int kEffectTypeChoices = 16;

constexpr bool IsEffectType(int type) { return type >= 1 && type <= kNumEffectTypes; }

// The value name of the type parameter at `type` (0..kEffectTypeChoices - 1).
constexpr const char* EffectTypeName(int type) {
  return type >= 0 && type <= kNumEffectTypes ? kEffectTypes[type].name : "(reserved)";
}

// Each row sits at its type's place, and the menu shows every type once.
consteval bool EffectTypesWellFormed() {
  if (kNumEffectTypes + 1 > kEffectTypeChoices) return false;
  for (int t = 0; t <= kNumEffectTypes; ++t) {
    if (static_cast<int>(kEffectTypes[t].type) != t) return false;
    const int at = kEffectTypes[t].menuPosition;
    if (at < 0 || at > kNumEffectTypes) return false;
    for (int u = 0; u < t; ++u)
      if (kEffectTypes[u].menuPosition == at) return false;
  }
  return true;
}
static_assert(EffectTypesWellFormed(), "an effect type row is out of place");

}  // namespace qrvn::dsp
