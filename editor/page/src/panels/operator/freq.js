// An operator's frequency as the unit shows it: ratio from Coarse and Fine,
// or a fixed frequency in Hz, and the step lists the frequency display walks.
import { parseEntry } from '../../model/readout.js';

export const LISTED_RATIOS = [
  0.50, 0.71, 0.78, 0.87, 1.00, 1.41, 1.57, 1.73, 2.00, 2.82, 3.00, 3.14, 3.46, 4.00, 4.24, 4.71,
  5.00, 5.19, 5.65, 6.00, 6.28, 6.92, 7.00, 7.07, 7.85, 8.00, 8.48, 8.65, 9.00, 9.42, 9.89, 10.00,
  10.38, 10.99, 11.00, 11.30, 12.00, 12.11, 12.56, 12.72, 13.00, 13.84, 14.00, 14.10, 14.13, 15.00, 15.55, 15.57,
  15.70, 16.96, 17.27, 17.30, 18.37, 18.84, 19.03, 19.78, 20.41, 20.76, 21.20, 21.98, 22.49, 23.55, 24.22, 25.95,
];

// The multiplier of each coarse value (0 stands for 0.5), from the products' order.
export const COARSE_MULTIPLIER = (() => {
  const factors = [1, Math.SQRT2, Math.PI / 2, Math.sqrt(3)];
  const products = [];
  for (let m = 0; m < 16; ++m) factors.forEach((f, i) => products.push({ m, value: (m === 0 ? 0.5 : m) * f, order: m * 4 + i }));
  products.sort((a, b) => a.value - b.value || a.order - b.order);
  return products.map((p) => p.m);
})();

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

export function ratioOf(coarse, fine) {
  const c = clamp(Math.round(coarse), 0, 63);
  const m = COARSE_MULTIPLIER[c];
  const a = m === 0 ? 8 : 16 * m;
  const f = clamp(Math.round(fine), 0, m === 0 ? 7 : 15);
  return (LISTED_RATIOS[c] * (a + f)) / a;
}

export function fixedHzOf(coarse, fine, range) {
  const c = clamp(Math.round(coarse), 0, 63) >> 2;
  const base = c === 0 ? 8 : 16 * c;
  return (base + clamp(Math.round(fine), 0, 15)) << clamp(Math.round(range), 0, 7);
}

export const formatHz = (hz) => (hz < 1000 ? `${Math.round(hz)} Hz` : `${(hz / 1000).toFixed(2)} kHz`);

// op: { fixed, range, coarse, fine } as whole numbers.
export const freqValue = (op) => (op.fixed ? fixedHzOf(op.coarse, op.fine, op.range) : ratioOf(op.coarse, op.fine));
export const freqText = (op) => (op.fixed ? formatHz(freqValue(op)) : ratioOf(op.coarse, op.fine).toFixed(2));

let ratioList = null;
export function ratioSteps() {
  if (ratioList) return ratioList;
  const byKey = new Map();
  for (let coarse = 0; coarse < 64; ++coarse) {
    for (let fine = 0; fine < 16; ++fine) {
      const value = ratioOf(coarse, fine);
      const key = Math.round(value * 100);
      const had = byKey.get(key);
      if (!had || (had.fine !== 0 && fine === 0)) byKey.set(key, { coarse, fine, value });
    }
  }
  ratioList = [...byKey.values()].sort((a, b) => a.value - b.value);
  return ratioList;
}

const fixedLists = new Map();
export function fixedSteps(range) {
  const r = clamp(Math.round(range), 0, 7);
  if (fixedLists.has(r)) return fixedLists.get(r);
  const byValue = new Map();
  for (let coarse = 0; coarse < 64; coarse += 4) {
    for (let fine = 0; fine < 16; ++fine) {
      const value = fixedHzOf(coarse, fine, r);
      const had = byValue.get(value);
      if (!had || fine < had.fine) byValue.set(value, { coarse, fine, value });
    }
  }
  const list = [...byValue.values()].sort((a, b) => a.value - b.value);
  fixedLists.set(r, list);
  return list;
}

export const stepsFor = (op) => (op.fixed ? fixedSteps(op.range) : ratioSteps());

export function nearestIndex(list, value) {
  let best = 0;
  for (let i = 1; i < list.length; ++i) if (Math.abs(list[i].value - value) < Math.abs(list[best].value - value)) best = i;
  return best;
}

// The entry one step up (dir 1) or down (dir -1) from the operator's frequency.
export function stepEntry(op, dir, fine) {
  const list = stepsFor(op);
  const cur = freqValue(op);
  const at = nearestIndex(list, cur);
  let to;
  if (fine) {
    to = at + dir;
  } else if (!op.fixed) {
    const r = Math.round(cur * 100) / 100;
    const target = dir > 0 ? (r < 1 ? 1 : Math.floor(r) + 1) : (r <= 1 ? 0.5 : Math.ceil(r) - 1);
    to = nearestIndex(list, target);
  } else {
    to = nearestIndex(list, cur + dir * 16 * (list[1].value - list[0].value));
  }
  if (dir > 0 && to <= at) to = at + 1;
  if (dir < 0 && to >= at) to = at - 1;
  return list[clamp(to, 0, list.length - 1)];
}

// The writes that set an entry: [offset, whole value] pairs (Fine, then Coarse).
export function entryWrites(op, entry) {
  const out = [];
  if (entry.fine !== op.fine) out.push([5, entry.fine]);
  const keep = op.fixed && op.coarse >> 2 === entry.coarse >> 2;
  if (!keep && entry.coarse !== op.coarse) out.push([4, entry.coarse]);
  return out;
}

// The entry nearest to a typed frequency or ratio; null when the text is refused.
export function parseFreqText(op, text) {
  const t = String(text ?? '').trim().replace(/\s*hz$/i, '');
  const n = parseEntry(t);
  if (n === null) return null;
  const list = stepsFor(op);
  return list[nearestIndex(list, n)];
}
