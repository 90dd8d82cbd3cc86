// The page's parameter model: the voice parameter table, display metadata
// and the conversion between normalised and real values.
import { firstParamOf, fxParams, fxSlots, voiceDisplay } from './pageTables.js';

export const OP_PARAMS = [
  // k, id, label, short, group, min, max, defaults per operator
  [0, 'operator_enable', 'On/Off', 'ON', 'OP', 0, 1, [1, 1, 1, 1]],
  [1, 'waveform', 'Wave Form', 'OSW', 'OP', 0, 7, [0, 0, 0, 0]],
  [2, 'fixed_frequency', 'Fixed', 'FIX', 'OP', 0, 1, [0, 0, 0, 0]],
  [3, 'fixed_frequency_range', 'Fixed Range', 'FIXRG', 'OP', 0, 7, [0, 0, 0, 0]],
  [4, 'frequency', 'Coarse', 'F', 'OP', 0, 63, [4, 4, 4, 4]],
  [5, 'frequency_fine', 'Fine', 'FINE', 'OP', 0, 15, [0, 0, 0, 0]],
  [6, 'detune', 'Detune', 'DET', 'OP', 0, 6, [3, 3, 3, 3]],
  [7, 'output_level', 'Output', 'OUT', 'OP', 0, 99, [99, 0, 0, 0]],
  [8, 'key_velocity_sensitivity', 'Velocity Sens', 'KVS', 'OP', 0, 7, [0, 0, 0, 0]],
  [9, 'attack_rate', 'AR', 'AR', 'OP EG', 0, 31, [31, 31, 31, 31]],
  [10, 'decay1_rate', 'D1R', 'D1R', 'OP EG', 0, 31, [0, 0, 0, 0]],
  [11, 'decay1_level', 'D1L', 'D1L', 'OP EG', 0, 15, [0, 0, 0, 0]],
  [12, 'decay2_rate', 'D2R', 'D2R', 'OP EG', 0, 31, [0, 0, 0, 0]],
  [13, 'release_rate', 'RR', 'RR', 'OP EG', 1, 15, [15, 15, 15, 15]],
  [14, 'eg_shift', 'EG Shift', 'EFSFT', 'OP EG', 0, 3, [0, 0, 0, 0]],
  [15, 'rate_scaling', 'Key Rate Scaling', 'RS', 'OP Scaling', 0, 3, [0, 0, 0, 0]],
  [16, 'level_scaling', 'Key Level Scaling', 'LS', 'OP Scaling', 0, 99, [0, 0, 0, 0]],
  [17, 'eg_bias_sensitivity', 'Breath EG Bias Sens', 'EBS', 'OP Scaling', 0, 7, [0, 0, 0, 0]],
  [18, 'amplitude_mod_enable', 'Amp Mod Enable', 'AME', 'LFO', 0, 1, [0, 0, 0, 0]],
];

export const COMMON_PARAMS = [
  [76, 'algorithm', 'Algorithm', 'ALG', 'Algorithm', 0, 7, 0],
  [77, 'feedback', 'Feedback', 'FBL', 'Algorithm', 0, 7, 0],
  [78, 'lfo_wave', 'LFO Wave', 'LFW', 'LFO', 0, 3, 0],
  [79, 'lfo_sync', 'LFO Sync', 'SY', 'LFO', 0, 1, 0],
  [80, 'lfo_speed', 'LFO Speed', 'LFS', 'LFO', 0, 99, 0],
  [81, 'lfo_delay', 'LFO Delay', 'LFD', 'LFO', 0, 99, 0],
  [82, 'lfo_pitch_mod_depth', 'LFO Pitch Depth', 'PMD', 'LFO', 0, 99, 0],
  [83, 'pitch_mod_sensitivity', 'LFO Pitch Sens', 'PMS', 'LFO', 0, 7, 0],
  [84, 'lfo_amp_mod_depth', 'LFO Amp Depth', 'AMD', 'LFO', 0, 99, 0],
  [85, 'amp_mod_sensitivity', 'LFO Amp Sens', 'AMS', 'LFO', 0, 3, 0],
  [86, 'mod_wheel_pitch', 'MW Pitch Range', 'MW PITCH', 'Mod Wheel', 0, 99, 0],
  [87, 'mod_wheel_amplitude', 'MW Amp Range', 'MW AMPLI', 'Mod Wheel', 0, 99, 0],
  [88, 'foot_pitch', 'FC Pitch Range', 'FC PITCH', 'Foot Control', 0, 99, 0],
  [89, 'foot_amplitude', 'FC Amp Range', 'FC AMPLI', 'Foot Control', 0, 99, 0],
  [90, 'breath_pitch', 'BC Pitch Range', 'BC PITCH', 'Breath Control', 0, 99, 0],
  [91, 'breath_amplitude', 'BC Amp Range', 'BC AMPLI', 'Breath Control', 0, 99, 0],
  [92, 'breath_pitch_bias', 'BC Pitch Bias', 'BC P BIAS', 'Breath Control', 0, 99, 50],
  [93, 'breath_eg_bias', 'BC EG Bias', 'BC E BIAS', 'Breath Control', 0, 99, 0],
  [94, 'poly_mono', 'Poly/Mono', 'MO', 'Portamento', 0, 1, 0],
  [95, 'portamento_mode', 'Porta Mode', 'PM', 'Portamento', 0, 1, 0],
  [96, 'portamento_time', 'Porta Time', 'PORT', 'Portamento', 0, 99, 0],
  [97, 'portamento_foot_switch', 'Porta Foot SW', 'PO', 'Portamento', 0, 1, 0],
  [98, 'sustain', 'Sustain', 'SU', 'Portamento', 0, 1, 0],
  [99, 'pitch_bend_range', 'Bend Range', 'PBR', 'Misc', 0, 12, 2],
  [100, 'transpose', 'Transpose Middle C', 'TRPS', 'Misc', 0, 48, 24],
  [101, 'reverb_rate', 'Reverb Rate', 'REV', 'Misc', 0, 7, 0],
  [102, 'chorus', 'Chorus', 'CH', 'Misc', 0, 1, 0],
  [103, 'foot_volume', 'Foot Volume', 'FC VOL', 'Misc', 0, 99, 99],
];

const OFF_ON = ['Off', 'On'];
// The value names and display offsets of the voice parameters: the plug-in's.
const VOICE_DISPLAY = new Map(voiceDisplay.map((d) => [d.id, d]));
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

export const opParamIndex = (op, k) => (op - 1) * 19 + k;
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
  for (let op = 1; op <= 4; ++op) {
    for (const [k, id, label, short, group, min, max, defs] of OP_PARAMS) {
      const offset = VOICE_DISPLAY.get(id)?.offset ?? 0;
      rows.push({ index: opParamIndex(op, k), id, label, short, group, min, max, default: defs[op - 1], offset, op });
    }
  }
  for (const [index, id, label, short, group, min, max, def] of COMMON_PARAMS) {
    const offset = VOICE_DISPLAY.get(id)?.offset ?? 0;
    rows.push({ index, id, label, short, group, min, max, default: def, offset });
  }
  return rows;
})();
const VOICE_BY_INDEX = new Map(VOICE_TABLE.map((r) => [r.index, r]));
export const voiceParam = (index) => VOICE_BY_INDEX.get(index);

// Display metadata of one index, or undefined when the page has none.
export function displayMeta(index) {
  const row = VOICE_BY_INDEX.get(index);
  if (row) {
    const meta = { decimals: 0, wheelStep: 1, wheelFineStep: 1 };
    const choices = VOICE_DISPLAY.get(row.id)?.choices;
    if (choices) meta.enumLabels = choices;
    if (row.offset !== 0) {
      meta.displayOffset = row.offset;
      meta.bipolar = row.min + row.offset < 0;
    }
    return meta;
  }
  if (index === Param.MasterVolume) return { unit: 'dB', decimals: 1, wheelStep: 1, wheelFineStep: 0.1 };
  if (index === Param.MasterTune) return { decimals: 0, bipolar: true, wheelStep: 1, wheelFineStep: 1 };
  if (index === Param.PatchVolume) return { unit: 'dB', decimals: 1, bipolar: true, wheelStep: 1, wheelFineStep: 0.1 };
  if (isSlotType(index)) return { quantizeSteps: 16 };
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

export const effectTypeFromNormalized = (v) => clamp(Math.round(v * 15), 0, 15);
export const effectTypeToNormalized = (t) => t / 15;

// Indices that make up a "patch" for the dirty test and the baseline.
export const TRACKED = (() => {
  const out = [];
  for (let i = 0; i <= 103; ++i) out.push(i);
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
