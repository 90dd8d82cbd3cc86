// The plug-in's own tables, built into the page: where each parameter row
// starts, how many parameters may take a controller, and the knobs of each
// effect type. Nothing here is written by hand.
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
// [{type, name, key, knobs: [{param, condParam, enumIndex, enumCount, default, label, key, choices | unit, min, max,
// precision, curve, center}]}], indexed by effect type.
export const fxTypes = tables.fxTypes;
// [{id, offset, choices}]: how each voice parameter is shown (operator rows, then common rows).
export const voiceDisplay = tables.voiceDisplay;
