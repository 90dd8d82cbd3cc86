// Whole values of an operator's parameters from the parameter store.
import { useShallow } from 'zustand/react/shallow';
import { paramStore } from '../../stores/paramStore.js';
import { opParamIndex, voiceParam } from '../../model/params.js';

export function wholeOf(index, v) {
  const row = voiceParam(index);
  return Math.min(row.max, Math.max(row.min, Math.round(row.min + (Number(v) || 0) * (row.max - row.min))));
}
export const whole = (op, k) => {
  const index = opParamIndex(op, k);
  return wholeOf(index, paramStore.getState().values[index] ?? 0);
};

const pick = (op, s) => {
  const w = (k) => wholeOf(opParamIndex(op, k), s.values[opParamIndex(op, k)] ?? 0);
  return { fixed: w(2), range: w(3), coarse: w(4), fine: w(5), ar: w(9), d1r: w(10), d1l: w(11), d2r: w(12), rr: w(13), enabled: w(0) };
};
export const useOpValues = (op) => paramStore(useShallow((s) => pick(op, s)));
export const opValuesNow = (op) => pick(op, paramStore.getState());
