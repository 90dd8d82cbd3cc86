// The plug-in's own tables, built into the page: where each parameter row
// starts, how many parameters may take a controller, the effect types and
// their knobs, and the voice parameter rows. Nothing here is written by hand.
import tables from 'virtual:qrvn-page-tables';

const ROWS = new Map(tables.rows.map((r) => [r.name, r]));

// The first parameter index of the plug-in's row of that name.
export function firstParamOf(rowName) {
  const row = ROWS.get(rowName);
  if (!row) throw new Error(`firstParamOf: the plug-in has no parameter row '${rowName}'`);
  return row.first;
}

// Parameters 0..mappableParams-1 may take a controller.
export const mappableParams = tables.mappableParams;
export const fxSlots = tables.fxSlots;
export const fxParams = tables.fxParams;
// A slot's type parameter has this many values: type t is t / (fxTypeChoices - 1).
export const fxTypeChoices = tables.fxTypeChoices;
// [{type, name, key, menu, knobs: [{param, condParam, enumIndex, enumCount, default, label, key, choices | unit, min, max,
// precision, curve, center}]}], indexed by effect type.
export const fxTypes = tables.fxTypes;
// [{id, label, group, min, max, defaults, offset, choices}]: the voice parameter rows, the operator rows
// (defaults for operators 1 to 4), then the common rows.
export const voiceRows = tables.voiceRows;
export const voiceOperatorRows = tables.voiceOperatorRows;
