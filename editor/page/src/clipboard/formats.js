// Clipboard documents of the editor: modules, envelopes, frequencies and the effect chain.
import { paramStore, writeGesture } from '../stores/paramStore.js';
import {
  clampEffectType, displayMeta, effectTypeFromNormalized, effectTypeToNormalized, opParamIndex, toNormalized, toReal,
  voiceParam, slotTypeIndex, slotParamIndex, slotBypassIndex,
} from '../model/params.js';

const clamp01 = (v) => Math.min(1, Math.max(0, v));
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const finite = (v) => typeof v === 'number' && Number.isFinite(v);
const text = (doc) => JSON.stringify(doc, null, 2);

export const MODULE_KINDS = {
  algorithm: [76, 77],
  lfo: [78, 80, 81, 79, 82, 83, 84, 85],
  'mod-wheel': [86, 87],
  'foot-control': [88, 89, 103],
  'breath-control': [90, 91, 92, 93],
  portamento: [94, 95, 96, 97],
  function: [99, 100, 98, 101, 102],
  master: [105, 106],
};
export function moduleParams(kind, op = 1) {
  if (kind === 'op') return Array.from({ length: 19 }, (_, k) => opParamIndex(op, k));
  return MODULE_KINDS[kind] ?? [];
}

const EG_KEYS = [['attackRate', 9], ['decay1Rate', 10], ['decay1Level', 11], ['decay2Rate', 12], ['releaseRate', 13]];
const FREQ_KEYS = [['fixed', 2], ['fixedRange', 3], ['coarse', 4], ['fine', 5]];

const values = () => paramStore.getState().values;

// Whole-number value of a voice parameter from a normalised value, in its range.
function whole(index, v) {
  const row = voiceParam(index);
  return Math.min(row.max, Math.max(row.min, Math.round(row.min + clamp01(v) * (row.max - row.min))));
}

export function encodeModule(kind, op = 1) {
  const vals = values();
  return text({ format: 'quorvane-module', version: 1, kind, params: moduleParams(kind, op).map((id) => ({ id, value: clamp01(vals[id] ?? 0) })) });
}
export function encodeEnvelope(op) {
  const out = {};
  for (const [key, k] of EG_KEYS) out[key] = whole(opParamIndex(op, k), values()[opParamIndex(op, k)] ?? 0);
  return text({ format: 'quorvane-eg', version: 1, values: out });
}
export function encodeFrequency(op) {
  const out = {};
  for (const [key, k] of FREQ_KEYS) out[key] = whole(opParamIndex(op, k), values()[opParamIndex(op, k)] ?? 0);
  return text({ format: 'quorvane-freq', version: 1, values: out });
}
export function encodeEffectChain() {
  const vals = values();
  const slots = [];
  for (let s = 0; s < 5; ++s) {
    slots.push({
      type: effectTypeFromNormalized(vals[slotTypeIndex(s)] ?? 0),
      bypass: Math.round(vals[slotBypassIndex(s)] ?? 0) >= 1,
      params: Array.from({ length: 8 }, (_, p) => clamp01(vals[slotParamIndex(s, p)] ?? 0)),
    });
  }
  return text({ format: 'brakmor-effect-chain', version: 1, slots });
}

function parse(textIn, formats) {
  let doc;
  try { doc = JSON.parse(textIn); } catch { return null; }
  return isObj(doc) && formats.includes(doc.format) ? doc : null;
}

// Decoders return null for a refused text, else the writes as [index, normalised] pairs.
export function decodeModule(textIn, kind, op = 1) {
  const doc = parse(textIn, ['quorvane-module']);
  if (!doc || typeof doc.kind !== 'string' || !doc.kind || !Array.isArray(doc.params) || !doc.params.length) return null;
  const entries = [];
  for (const e of doc.params) {
    if (!isObj(e) || !finite(e.id)) return null;
    entries.push({ id: Math.round(e.id), value: finite(e.value) ? clamp01(e.value) : 0 });
  }
  const target = moduleParams(kind, op);
  if (doc.kind !== kind || entries.length !== target.length) return null;
  const metas = paramStore.getState().metas;
  return entries.map((e, i) => {
    const to = target[i];
    if (e.id === to) return [to, e.value];
    const src = metas[e.id];
    const dst = metas[to];
    if (!src || !dst) return [to, e.value];
    const real = toReal(e.value, src.min, src.max, displayMeta(e.id));
    return [to, toNormalized(real, dst.min, dst.max, displayMeta(to))];
  });
}

function decodeOpValues(textIn, format, keys, op) {
  const doc = parse(textIn, [format]);
  if (!doc || !isObj(doc.values)) return null;
  const out = [];
  for (const [key, k] of keys) {
    const v = doc.values[key];
    if (!finite(v)) return null;
    const index = opParamIndex(op, k);
    const row = voiceParam(index);
    const n = Math.min(row.max, Math.max(row.min, Math.round(v)));
    out.push([index, (n - row.min) / (row.max - row.min)]);
  }
  return out;
}
export const decodeEnvelope = (t, op) => decodeOpValues(t, 'quorvane-eg', EG_KEYS, op);
export const decodeFrequency = (t, op) => decodeOpValues(t, 'quorvane-freq', FREQ_KEYS, op);

export function decodeEffectChain(textIn) {
  const doc = parse(textIn, ['brakmor-effect-chain', 'quorvane-effect-chain']);
  if (!doc || !Array.isArray(doc.slots) || !doc.slots.length) return null;
  const out = [];
  for (const slot of doc.slots) {
    if (!isObj(slot) || !finite(slot.type) || !Array.isArray(slot.params)) return null;
  }
  doc.slots.slice(0, 5).forEach((slot, s) => {
    out.push([slotTypeIndex(s), effectTypeToNormalized(clampEffectType(slot.type))]);
    for (let p = 0; p < 8; ++p) out.push([slotParamIndex(s, p), finite(slot.params[p]) ? clamp01(slot.params[p]) : 0]);
    out.push([slotBypassIndex(s), slot.bypass === true ? 1 : 0]);
  });
  return out;
}

// Each value is its own gesture, in order. False when the text was refused.
export function applyWrites(writes) {
  if (!writes) return false;
  for (const [index, v] of writes) writeGesture(index, v);
  return true;
}
