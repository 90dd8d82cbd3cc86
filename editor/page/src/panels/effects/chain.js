// Effect chain edits as parameter writes: choosing a type, moving a slot.
import { paramStore, writeGesture } from '../../stores/paramStore.js';
import { effectTypeToNormalized, slotBypassIndex, slotParamIndex, slotTypeIndex } from '../../model/params.js';
import { definitionFor } from './definitions.js';

const val = (i) => paramStore.getState().values[i] ?? 0;

// The type first, then every knob's default in knob order.
export function chooseType(slot, type) {
  writeGesture(slotTypeIndex(slot), effectTypeToNormalized(type));
  for (const knob of definitionFor(type).knobs) {
    if (knob.defaultValue !== undefined) writeGesture(slotParamIndex(slot, knob.paramOffset), knob.defaultValue);
  }
}

export const toggleParam = (index) => writeGesture(index, 1 - Math.round(val(index)));

export function readSlot(s) {
  return { type: val(slotTypeIndex(s)), params: Array.from({ length: 8 }, (_, p) => val(slotParamIndex(s, p))), bypass: val(slotBypassIndex(s)) };
}

// Slot a dropped on the place of slot b: every slot whose source changed is rewritten.
export function moveSlot(a, b) {
  if (a === b) return;
  const slots = [0, 1, 2, 3, 4].map(readSlot);
  const order = [0, 1, 2, 3, 4].filter((s) => s !== a);
  order.splice(b, 0, a);
  order.forEach((src, d) => {
    if (src === d) return;
    writeGesture(slotTypeIndex(d), slots[src].type);
    for (let p = 0; p < 8; ++p) writeGesture(slotParamIndex(d, p), slots[src].params[p]);
    writeGesture(slotBypassIndex(d), slots[src].bypass);
  });
}

export function selectionAfterMove(selected, a, b) {
  if (selected === a) return b;
  if (a < selected && selected <= b) return selected - 1;
  if (b <= selected && selected < a) return selected + 1;
  return selected;
}
