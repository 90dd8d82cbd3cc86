// The page's parameter model: the voice parameter table, display metadata
// and the conversion between normalised and real values.
import { firstParamOf, fxParams, fxSlots, fxTypeChoices, voiceOperatorRows, voiceRows } from './pageTables.js';

// The voice parameter rows, the plug-in's own: the operator rows (defaults
// for operators 1 to 4), then the common rows.
export const OP_PARAMS = voiceRows.slice(0, voiceOperatorRows);
export const COMMON_PARAMS = voiceRows.slice(voiceOperatorRows);

const OFF_ON = ['Off', 'On'];
export const Param = Object.freeze({
  Enable: 0, Waveform: 1, FixedFrequency: 2, FixedFrequencyRange: 3, Frequency: 4, FrequencyFine: 5,
  Detune: 6, OutputLevel: 7, KeyVelocitySensitivity: 8, AttackRate: 9, Decay1Rate: 10, Decay1Level: 11,
  Decay2Rate: 12, ReleaseRate: 13, EgShift: 14, RateScaling: 15, LevelScaling: 16, EgBiasSensitivity: 17,
  AmplitudeModEnable: 18,
  Algorithm: 76, Feedback: 77, LfoWave: 78, LfoSync: 79, LfoSpeed: 80, LfoDelay: 81, LfoPitchModDepth: 82,
  PitchModSensitivity: 83, LfoAmpModDepth: 84, AmpModSensitivity: 85, ModWheelPitch: 86, ModWheelAmplitude: 87,
  FootPitch: 88, FootAmplitude: 89, BreathPitch: 90, BreathAmplitude: 91, BreathPitchBias: 92, BreathEgBias: 93,
  PolyMono: 94, PortamentoMode: 95, PortamentoTime: 96, PortamentoFootSwitch: 97, Sustain: 98,
  PitchBendRange: 99, Transpose: 100, ReverbRate: 101, Chorus: 102, FootVolume: 103,
  MasterVolume: firstParamOf('Master Volume'), MasterTune: firstParamOf('Master Tune'),
  PatchVolume: firstParamOf('Patch Volume'), Slot1Type: firstParamOf('Effects'),
  EffectChainLock: firstParamOf('FX Chain Lock'), Slot1Bypass: firstParamOf('FX Bypass'),
  OutputStage: firstParamOf('Analog Out'), Polyphony: firstParamOf('Polyphony'),
  EffectsMasterBypass: firstParamOf('FX Master Bypass'),
});

export const opParamIndex = (op, k) => (op - 1) * voiceOperatorRows + k;
// A slot's parameters: its type, then its knobs P0..P7.
const SLOT_STRIDE = 1 + fxParams;
export const slotTypeIndex = (s) => Param.Slot1Type + SLOT_STRIDE * s;
export const slotParamIndex = (s, p) => Param.Slot1Type + SLOT_STRIDE * s + 1 + p;
export const slotBypassIndex = (s) => Param.Slot1Bypass + s;
const FX_LAST = slotTypeIndex(fxSlots) - 1;
const isSlotType = (index) => index >= Param.Slot1Type && index <= FX_LAST && (index - Param.Slot1Type) % SLOT_STRIDE === 0;
const isSlotBypass = (index) => index >= Param.Slot1Bypass && index < Param.Slot1Bypass + fxSlots;

// The page's table of voice parameters 0..103, one row per index.
export const VOICE_TABLE = (() => {
  const rows = [];
  const row = ({ id, label, group, min, max, offset, choices }) => ({ id, label, group, min, max, offset, choices });
  for (let op = 1; op <= 4; ++op) {
    OP_PARAMS.forEach((r, k) => rows.push({ index: opParamIndex(op, k), ...row(r), default: r.defaults[op - 1], op }));
  }
  COMMON_PARAMS.forEach((r, i) => rows.push({ index: 4 * voiceOperatorRows + i, ...row(r), default: r.defaults[0] }));
  return rows;
})();
const VOICE_BY_INDEX = new Map(VOICE_TABLE.map((r) => [r.index, r]));
export const voiceParam = (index) => VOICE_BY_INDEX.get(index);

// Display metadata of one index, or undefined when the page has none.
export function displayMeta(index) {
  const row = VOICE_BY_INDEX.get(index);
  if (row) {
    const meta = { decimals: 0, wheelStep: 1, wheelFineStep: 1 };
    if (row.choices) meta.enumLabels = row.choices;
    if (row.offset !== 0) {
      meta.displayOffset = row.offset;
      meta.bipolar = row.min + row.offset < 0;
    }
    return meta;
  }
  if (index === Param.MasterVolume) return { unit: 'dB', decimals: 1, wheelStep: 1, wheelFineStep: 0.1 };
  if (index === Param.MasterTune) return { decimals: 0, bipolar: true, wheelStep: 1, wheelFineStep: 1 };
  if (index === Param.PatchVolume) return { unit: 'dB', decimals: 1, bipolar: true, wheelStep: 1, wheelFineStep: 0.1 };
  if (isSlotType(index)) return { quantizeSteps: fxTypeChoices };
  if (index === Param.EffectChainLock || index === Param.OutputStage || index === Param.EffectsMasterBypass ||
      isSlotBypass(index)) {
    return { quantizeSteps: 2, enumLabels: OFF_ON };
  }
  if (index === Param.Polyphony) return { quantizeSteps: 4, enumLabels: ['8', '16', '24', '32'] };
  return undefined;
}
export const hasDisplayMeta = (index) => displayMeta(index) !== undefined;

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

export function toReal(v, min, max, meta = {}) {
  const x = clamp(Number(v) || 0, 0, 1);
  const range = max - min;
  const q = meta.quantizeSteps ?? 0;
  if (q > 1) return min + Math.round(x * (q - 1));
  if (meta.curve === 'log' && min > 0 && max > min) return min * Math.pow(max / min, x);
  if (meta.curve === 'cube') return min + range * x * x * x;
  if (meta.curve === 'square') return min + range * x * x;
  return min + x * range;
}

export function toNormalized(r, min, max, meta = {}) {
  const range = max - min;
  if (!(range > 0)) return 0;
  const q = meta.quantizeSteps ?? 0;
  if (q > 1) return clamp(Math.round(r - min), 0, q - 1) / (q - 1);
  if (meta.curve === 'log' && r > 0 && min > 0) return clamp(Math.log(r / min) / Math.log(max / min), 0, 1);
  const lin = clamp((r - min) / range, 0, 1);
  if (meta.curve === 'cube') return Math.cbrt(lin);
  if (meta.curve === 'square') return Math.sqrt(lin);
  return lin;
}

// A slot's type parameter: type t is t / (fxTypeChoices - 1).
export const clampEffectType = (t) => clamp(Math.round(t), 0, fxTypeChoices - 1);
export const effectTypeFromNormalized = (v) => clampEffectType(v * (fxTypeChoices - 1));
export const effectTypeToNormalized = (t) => t / (fxTypeChoices - 1);

// Indices that make up a "patch" for the dirty test and the baseline.
export const TRACKED = (() => {
  const out = [];
  for (let i = 0; i < VOICE_TABLE.length; ++i) out.push(i);
  out.push(Param.PatchVolume);
  for (let i = Param.Slot1Type; i <= FX_LAST; ++i) out.push(i);
  return out;
})();

// Text shown for a parameter's real value.
export function formatValue(index, real) {
  const meta = displayMeta(index) ?? {};
  if (real === undefined || real === null || !Number.isFinite(real)) return '';
  if (meta.enumLabels) {
    const min = voiceParam(index)?.min ?? 0;
    return meta.enumLabels[clamp(Math.round(real - min), 0, meta.enumLabels.length - 1)];
  }
  const shown = real + (meta.displayOffset ?? 0);
  const text = shown.toFixed(meta.decimals ?? 0);
  const signed = meta.bipolar && shown > 0 ? `+${text}` : text;
  return meta.unit ? `${signed} ${meta.unit}` : signed;
}

// MIDI-learn target numbers.
export const learnTarget = {
  param: (index) => index,
  action: (a) => 10000 + (a === 'presetNext' ? 1 : 0),
  partField: (part, field) => 20000 + part * 4 + ['pan', 'volume', 'mute', 'solo'].indexOf(field),
};
