// The envelope drawing's shape, normalised to 1 x 1: a faster rate draws a
// shorter segment, and the total width fits the slowest envelope.
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

export const RANGES = { ar: [0, 31], d1r: [0, 31], d1l: [0, 15], d2r: [0, 31], rr: [1, 15] };

export function segmentWidth(rate, [min, max]) {
  const x = (max - clamp(rate, min, max)) / (max - min);
  return 0.02 + 0.98 * x * x;
}

const TOTAL = segmentWidth(0, RANGES.ar) + segmentWidth(0, RANGES.d1r) + segmentWidth(1, RANGES.d2r) / 2 + segmentWidth(1, RANGES.rr);

// eg: { ar, d1r, d1l, d2r, rr } whole values. Returns the five points in 0..1.
export function envelopePoints(eg) {
  const w = [
    segmentWidth(eg.ar, RANGES.ar),
    segmentWidth(eg.d1r, RANGES.d1r),
    segmentWidth(Math.max(eg.d2r, 1), RANGES.d2r) / 2,
    segmentWidth(eg.rr, RANGES.rr),
  ];
  const level = clamp(eg.d1l, 0, 15) / 15;
  const xs = [0];
  for (const s of w) xs.push(xs[xs.length - 1] + s);
  const ys = [0, 1, level, eg.d2r === 0 ? level : level / 2, 0];
  return xs.map((x, i) => ({ x: x / TOTAL, y: ys[i] }));
}

// A handle drag: the new whole value of a rate from its start value and the
// pointer's movement as a fraction of the drawing's inner width.
export const draggedRate = (start, dx, [min, max]) => clamp(Math.round(start - dx * (max - min)), min, max);
export const draggedLevel = (start, dy) => clamp(Math.round(start - 15 * dy), 0, 15);
