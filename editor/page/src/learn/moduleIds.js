// Module identifiers of learnable controls and the learn targets they name.
// Targets are shared with the plug-in: parameters by index, preset actions
// from 10000, Performance part fields from 20000.
import { Param, voiceParam, slotTypeIndex, slotParamIndex, slotBypassIndex } from '../model/params.js';
import { mappableParams, fxSlots, fxParams } from '../model/pageTables.js';

const NAMED = {
  [Param.MasterVolume]: 'master-volume', [Param.MasterTune]: 'master-tune', [Param.PatchVolume]: 'patch-volume',
  [Param.EffectChainLock]: 'effect-chain-lock', [Param.OutputStage]: 'output-stage', [Param.Polyphony]: 'polyphony',
  [Param.EffectsMasterBypass]: 'effects-master-bypass',
};
const BY_NAME = new Map();
const dash = (id) => id.replace(/_/g, '-');

function paramName(index) {
  if (NAMED[index]) return NAMED[index];
  const row = Number.isInteger(index) ? voiceParam(index) : undefined;
  if (!row) return undefined;
  return row.op ? `op${row.op}.${dash(row.id)}` : `voice.${dash(row.id)}`;
}
for (let i = 0; i < mappableParams; ++i) {
  const name = paramName(i);
  if (name) BY_NAME.set(name, i);
}

export function paramModuleId(index) {
  const name = paramName(index);
  if (!name) throw new Error(`paramModuleId: paramIdx ${index} is not a known param`);
  return `param:${name}`;
}

function assertSlotIdx(s) {
  if (!(Number.isInteger(s) && s >= 0 && s < fxSlots)) throw new Error(`assertSlotIdx: slotIdx ${s} out of range [0, ${fxSlots - 1}]`);
}
export function effectTypeModuleId(s) { assertSlotIdx(s); return `effect:slot${s}:type`; }
export function effectBypassModuleId(s) { assertSlotIdx(s); return `effect:slot${s}:bypass`; }
export function effectParamModuleId(s, k) {
  assertSlotIdx(s);
  if (!(Number.isInteger(k) && k >= 0 && k < fxParams)) throw new Error(`effectParamModuleId: displayPos ${k} out of range [0, ${fxParams - 1}]`);
  return `effect:slot${s}:p${k}`;
}
export function perfPartModuleId(n, field) {
  if (!(Number.isInteger(n) && n >= 0 && n <= 7)) throw new Error(`perfPartModuleId: part ${n} out of range [0, 7]`);
  return `perf:part${n + 1}:${field}`;
}

const EFFECT_RE = new RegExp(`^effect:slot([0-${fxSlots - 1}]):(type|bypass|p([0-${fxParams - 1}]))$`);
export function parseEffectParamModuleId(id) {
  const m = EFFECT_RE.exec(id);
  if (!m) throw new Error(`parseEffectParamModuleId: invalid id ${id}`);
  return { slot: Number(m[1]), kind: m[3] !== undefined ? 'param' : m[2], pos: m[3] !== undefined ? Number(m[3]) : undefined };
}

const FIELDS = ['pan', 'volume', 'mute', 'solo'];

// The learn target of a module identifier, or null for none. An effect knob
// names the slot's k-th visible knob, which the plug-in resolves the same way.
export function moduleIdToTarget(id) {
  if (typeof id !== 'string') return null;
  if (id.startsWith('param:')) return BY_NAME.get(id.slice(6)) ?? null;
  if (id === 'action:preset-prev') return 10000;
  if (id === 'action:preset-next') return 10001;
  const perf = /^perf:part([1-8]):(pan|volume|mute|solo)$/.exec(id);
  if (perf) return 20000 + (Number(perf[1]) - 1) * 4 + FIELDS.indexOf(perf[2]);
  if (EFFECT_RE.test(id)) {
    const { slot, kind, pos } = parseEffectParamModuleId(id);
    if (kind === 'type') return slotTypeIndex(slot);
    if (kind === 'bypass') return slotBypassIndex(slot);
    return slotParamIndex(slot, pos);
  }
  return null;
}
