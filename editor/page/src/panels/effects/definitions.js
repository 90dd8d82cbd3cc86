// The effect definitions: for each effect type, which of a slot's eight
// parameters are knobs, in which order, with which label, range and default,
// all from the plug-in's own knob table (the plug-in resolves a mapped
// controller on "FX n Pk" to the k-th visible knob by the same table).
import { layoutToReal } from '../../model/effectKnob.js';
import { fxTypes } from '../../model/pageTables.js';
import { effectTypeFromNormalized } from '../../model/params.js';

// The types in the order of the type menu.
const MENU_ORDER = [...fxTypes].sort((a, b) => a.menu - b.menu).map((t) => t.type);

// One knob of the plug-in's table in the page's terms.
function pageKnob(typeKey, knob) {
  const out = { paramOffset: knob.param, label: knob.label };
  if (knob.choices) {
    out.enumOptions = knob.choices;
  } else {
    if (knob.unit !== '') out.unit = knob.unit;
    Object.assign(out, { min: knob.min, max: knob.max });
    if (knob.center !== undefined) out.bipolarCenter = knob.center;
    if (knob.curve !== 'linear') out.curve = knob.curve;
    out.precision = knob.precision;
  }
  out.defaultValue = knob.default;
  if (knob.condParam >= 0 && knob.enumCount >= 2) out.visibleWhen = { paramOffset: knob.condParam, enumIdx: knob.enumIndex };
  out.hintKey = `fx.${typeKey}.${knob.key}`;
  return out;
}

// In the order of the type menu.
export const effectDefinitions = MENU_ORDER.map((id) => {
  const { name, key, knobs } = fxTypes[id];
  return { id, name, typeKey: key, knobs: knobs.map((knob) => pageKnob(key, knob)) };
});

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

export const effectTypeOf = (v) => effectTypeFromNormalized(clamp01(v));
