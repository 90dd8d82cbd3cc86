// The effect definitions: for each effect type, which of a slot's eight
// parameters are knobs, in which order, with which label, range and default.
// The plug-in resolves a mapped controller on "FX n Pk" to the k-th visible
// knob, so the order and the visibility rule must match its own layout.
import { layoutToReal } from '../../model/effectKnob.js';
const NOTE_VALUES = ['1/64', '1/32', '1/16T', '1/16', '1/8T', '1/16.', '1/8', '1/4T', '1/8.', '1/4', '1/4.', '1/2'];

const k = (pos, paramOffset, label, knobKey, layout) => ({ pos, paramOffset, label, knobKey, ...layout });
const pct = (max, def) => ({ unit: '%', min: 0, max, precision: 0, defaultValue: def });
const width = (def) => ({ unit: '%', min: 0, max: 200, bipolarCenter: 100, precision: 0, defaultValue: def });
const choices = (enumOptions, def) => ({ enumOptions, defaultValue: def });

const TYPES = [
  [0, 'Off', 'off', []],
  [1, 'Synth Chorus', 'synthChorus', [
    k(0, 0, 'Model', 'model', choices(['60', '106'], 0)),
    k(1, 1, 'Mode', 'mode', choices(['I', 'II', 'I+II'], 0)),
    k(2, 2, 'Width', 'width', width(0.5)),
    k(3, 3, 'Amount', 'amount', pct(100, 1)),
  ]],
  [2, 'Studio Chorus', 'studioChorus', [
    k(0, 0, 'Mode', 'mode', choices(['1', '2', '3', '4'], 0.3333)),
    k(1, 1, 'Width', 'width', width(0.5)),
  ]],
  [11, 'Pitch Chorus', 'pitchChorus', [
    k(0, 0, 'Pitch A', 'pitchA', { unit: 'cent', min: -50, max: 50, bipolarCenter: 0, precision: 1, defaultValue: 0.59 }),
    k(1, 1, 'Pitch B', 'pitchB', { unit: 'cent', min: -50, max: 50, bipolarCenter: 0, precision: 1, defaultValue: 0.41 }),
    k(2, 2, 'Delay A', 'delayA', { unit: 'ms', min: 0, max: 500, precision: 1, defaultValue: 0 }),
    k(3, 3, 'Delay B', 'delayB', { unit: 'ms', min: 0, max: 500, precision: 1, defaultValue: 0.05 }),
    k(4, 4, 'Mod Depth', 'modDepth', pct(100, 0.1)),
    k(5, 5, 'Mod Rate', 'modRate', { unit: 'Hz', min: 0.05, max: 6, curve: 'log', precision: 2, defaultValue: 0.481 }),
    k(6, 6, 'Feedback', 'feedback', pct(100, 0)),
    k(7, 7, 'Mix', 'mix', pct(100, 0.5)),
  ]],
  [3, 'Digital Chorus', 'digitalChorus', [
    k(0, 0, 'Rate', 'rate', { unit: 'Hz', min: 0.05, max: 6, curve: 'log', precision: 2, defaultValue: 0.7132 }),
    k(1, 1, 'Depth', 'depth', pct(100, 0.05)),
    k(2, 5, 'Voices', 'voices', choices(['1', '2', '3', '4'], 0.3333)),
    k(3, 6, 'Detune', 'detune', pct(100, 0.3)),
    k(4, 2, 'Width', 'width', width(0.5)),
    k(5, 3, 'Feedback', 'feedback', pct(100, 0.5)),
    k(6, 4, 'Mix', 'mix', pct(100, 0.5)),
  ]],
  [4, 'Delay', 'delay', [
    k(0, 0, 'Mode', 'mode', choices(['Sync', 'Free'], 0)),
    k(1, 1, 'Time', 'timeSync', { ...choices(NOTE_VALUES, 0.5455), visibleWhen: { paramOffset: 0, enumIdx: 0 } }),
    k(2, 2, 'Time', 'timeFree', { unit: 'ms', min: 1, max: 2000, curve: 'log', precision: 0, defaultValue: 0.7707, visibleWhen: { paramOffset: 0, enumIdx: 1 } }),
    k(3, 3, 'Stereo', 'stereo', choices(['Mono', 'Ping-Pong'], 0)),
    k(4, 4, 'Feedback', 'feedback', pct(95, 0.4)),
    k(5, 5, 'Tone', 'tone', { unit: 'Hz', min: 500, max: 18000, curve: 'log', precision: 0, defaultValue: 0.7738 }),
    k(6, 6, 'Width', 'width', width(0.5)),
    k(7, 7, 'Mix', 'mix', pct(100, 0.3)),
  ]],
  [5, 'Phaser', 'phaser', [
    k(0, 0, 'Rate', 'rate', { unit: 'Hz', min: 0.05, max: 10, curve: 'log', precision: 2, defaultValue: 0.1803 }),
    k(1, 1, 'Depth', 'depth', pct(100, 0.85)),
    k(2, 2, 'Feedback', 'feedback', pct(97, 0.7216)),
    k(3, 3, 'Stages', 'stages', choices(['4', '6', '8', '12'], 0.6667)),
    k(4, 4, 'Center', 'center', { unit: 'Hz', min: 200, max: 4000, curve: 'log', precision: 0, defaultValue: 0.5981 }),
    k(5, 5, 'Stereo', 'stereo', choices(['Mono', 'Stereo'], 1)),
    k(6, 6, 'Mix', 'mix', pct(100, 1)),
    k(7, 7, 'Sharp', 'sharp', { min: 0.5, max: 4, curve: 'log', precision: 2, defaultValue: 0.4 }),
  ]],
  [6, 'Flanger', 'flanger', [
    k(0, 0, 'Rate', 'rate', { unit: 'Hz', min: 0.05, max: 8, curve: 'log', precision: 2, defaultValue: 0.3531 }),
    k(1, 1, 'Depth', 'depth', pct(100, 0.6)),
    k(2, 2, 'Feedback', 'feedback', pct(97, 0.8247)),
    k(3, 3, 'Manual', 'manual', { unit: 'ms', min: 0.5, max: 12, curve: 'log', precision: 2, defaultValue: 0.4362 }),
    k(4, 4, 'Stereo', 'stereo', choices(['Mono', 'Stereo'], 1)),
    k(5, 5, 'Mix', 'mix', pct(100, 1)),
    k(6, 6, 'Color', 'color', choices(['Normal', 'Inv'], 0)),
    k(7, 7, 'TZF', 'tzf', choices(['Off', 'On'], 0)),
  ]],
  [7, 'EQ', 'eq3band', [
    k(0, 0, 'Low\nGain', 'lowGain', { unit: 'dB', min: -36, max: 12, bipolarCenter: 0, precision: 1, defaultValue: 0.5 }),
    k(1, 1, 'Low\nFreq', 'lowFreq', { unit: 'Hz', min: 50, max: 500, curve: 'log', precision: 0, defaultValue: 0.602 }),
    k(2, 2, 'Mid\nGain', 'midGain', { unit: 'dB', min: -36, max: 12, bipolarCenter: 0, precision: 1, defaultValue: 0.5 }),
    k(3, 3, 'Mid\nFreq', 'midFreq', { unit: 'Hz', min: 200, max: 5000, curve: 'log', precision: 0, defaultValue: 0.5 }),
    k(4, 4, 'High\nGain', 'highGain', { unit: 'dB', min: -36, max: 12, bipolarCenter: 0, precision: 1, defaultValue: 0.5 }),
    k(5, 5, 'High\nFreq', 'highFreq', { unit: 'Hz', min: 2000, max: 12000, curve: 'log', precision: 0, defaultValue: 0.5114 }),
  ]],
  [8, 'Compressor', 'compressor', [
    k(0, 5, 'Mode', 'mode', choices(['Clean', 'Opto', 'FET', 'Vari-Mu'], 0)),
    k(1, 0, 'Thresh', 'thresh', { unit: 'dB', min: -60, max: 0, precision: 1, defaultValue: 0.8 }),
    k(2, 1, 'Ratio', 'ratio', { unit: ':1', min: 1, max: 20, curve: 'square', precision: 1, defaultValue: 0.397 }),
    k(3, 6, 'Knee', 'knee', { unit: 'dB', min: 0, max: 24, precision: 0, defaultValue: 0.25 }),
    k(4, 2, 'Attack', 'attack', { unit: 'ms', min: 0.1, max: 200, curve: 'log', precision: 1, defaultValue: 0.6062 }),
    k(5, 3, 'Release', 'release', { unit: 'ms', min: 5, max: 1000, curve: 'log', precision: 0, defaultValue: 0.5654 }),
    k(6, 4, 'Mix', 'mix', pct(100, 1)),
  ]],
  [9, 'Distortion', 'distortion', [
    k(0, 0, 'Algo', 'algo', choices(['Clip', 'Overdrive', 'Waveshaper', 'Tube', 'Tape'], 0.25)),
    k(1, 1, 'Drive', 'drive', { unit: 'dB', min: 0, max: 36, precision: 1, defaultValue: 0.1667 }),
    k(2, 2, 'Output', 'output', { unit: 'dB', min: -24, max: 12, bipolarCenter: 0, precision: 1, defaultValue: 0.5 }),
    k(3, 3, 'Mix', 'mix', pct(100, 1)),
  ]],
  [10, 'Reverb', 'reverb', [
    k(0, 0, 'Mode', 'mode', choices(['Hall', 'Plate', 'Room'], 0.5)),
    k(1, 1, 'Pre-\nDelay', 'preDelay', { unit: 'ms', min: 0, max: 200, precision: 0, defaultValue: 0.175 }),
    k(2, 2, 'Decay', 'decay', { unit: 's', min: 0.3, max: 10, curve: 'log', precision: 1, defaultValue: 0.6266 }),
    k(3, 3, 'Damping', 'damping', pct(100, 0.35)),
    k(4, 4, 'Diffusion', 'diffusion', pct(100, 0.5)),
    k(5, 5, 'Tone', 'tone', pct(100, 0.5)),
    k(6, 6, 'Width', 'width', width(0.5)),
    k(7, 7, 'Mix', 'mix', pct(100, 0.15)),
  ]],
  [12, 'Arpeggiator', 'arp', [
    k(0, 0, 'Mode', 'mode', choices(['Up', 'Down', 'Up-Down', 'Random', 'Played', 'Chord'], 0)),
    k(1, 1, 'Range', 'range', choices(['1 Oct', '2 Oct', '3 Oct', '4 Oct'], 0)),
    k(2, 2, 'Rate', 'rate', choices(NOTE_VALUES, 0.2727)),
    k(3, 3, 'Gate', 'gate', { unit: '%', min: 5, max: 100, precision: 0, defaultValue: 0.4737 }),
    k(4, 4, 'Swing', 'swing', { unit: '%', min: 50, max: 75, precision: 0, defaultValue: 0 }),
    k(5, 5, 'Hold', 'hold', choices(['Off', 'On'], 0)),
  ]],
];

// In the order of the type menu.
export const effectDefinitions = TYPES.map(([id, name, typeKey, knobs]) => ({
  id,
  name,
  typeKey,
  knobs: knobs.map(({ pos, knobKey, ...layout }) => ({ ...layout, hintKey: `fx.${typeKey}.${knobKey}` })),
}));

const BY_ID = new Map(effectDefinitions.map((d) => [d.id, d]));
export const definitionFor = (id) => BY_ID.get(id) ?? BY_ID.get(0);

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const clamp01 = (v) => clamp(Number.isFinite(v) ? v : 0, 0, 1);

// The knobs shown for a slot: params holds the slot's eight normalised values.
export function visibleKnobs(def, params) {
  return def.knobs.filter((knob) => {
    const rule = knob.visibleWhen;
    if (!rule) return true;
    const ctrl = def.knobs.find((o) => o.paramOffset === rule.paramOffset && o.enumOptions);
    if (!ctrl) return true;
    return layoutToReal(ctrl, params[rule.paramOffset] ?? 0) === rule.enumIdx;
  });
}

export const effectTypeOf = (v) => clamp(Math.round(clamp01(v) * 15), 0, 15);
