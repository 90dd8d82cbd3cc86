// Conversions of an effect knob spec ({label, enumOptions | unit, min, max,
// precision, curve, bipolarCenter, defaultValue, hintKey}) between the
// parameter's normalised value, its real value and the text it shows.
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

const choiceCount = (spec) => (Array.isArray(spec.enumOptions) ? spec.enumOptions.length : 0);

export function specToReal(spec, v) {
  const n = choiceCount(spec);
  const x = clamp(Number.isFinite(v) ? v : 0, 0, 1);
  if (n) return clamp(Math.round(x * (n - 1)), 0, n - 1);
  const min = spec.min ?? 0;
  const max = spec.max ?? 1;
  const c = spec.bipolarCenter;
  if (c !== undefined) return x < 0.5 ? min + (c - min) * 2 * x : c + (max - c) * 2 * (x - 0.5);
  if (spec.curve === 'log' && min > 0 && max > min) return min * (max / min) ** x;
  if (spec.curve === 'cube') return min + (max - min) * x ** 3;
  if (spec.curve === 'square') return min + (max - min) * x ** 2;
  return min + (max - min) * x;
}

export function specToNormalized(spec, r) {
  const n = choiceCount(spec);
  if (n) return n <= 1 ? 0 : clamp(Math.round(r), 0, n - 1) / (n - 1);
  const min = spec.min ?? 0;
  const max = spec.max ?? 1;
  if (max <= min) return 0;
  const c = spec.bipolarCenter;
  if (c !== undefined) {
    return r <= c ? clamp(((r - min) / (c - min)) * 0.5, 0, 0.5) : clamp(0.5 + ((r - c) / (max - c)) * 0.5, 0.5, 1);
  }
  const lin = clamp((r - min) / (max - min), 0, 1);
  if (spec.curve === 'log') return min > 0 && r > 0 ? clamp(Math.log(r / min) / Math.log(max / min), 0, 1) : lin;
  if (spec.curve === 'cube') return Math.cbrt(lin);
  if (spec.curve === 'square') return Math.sqrt(lin);
  return lin;
}

export function specText(spec, v) {
  const n = choiceCount(spec);
  if (n) return spec.enumOptions[specToReal(spec, v)];
  const text = specToReal(spec, v).toFixed(spec.precision ?? 2);
  return spec.unit ? `${text} ${spec.unit}` : text;
}

const num = (x) => (Number.isInteger(x) ? String(x) : String(Math.round(x * 100) / 100));
export function specRangeLabel(spec) {
  const min = spec.min ?? 0;
  const max = spec.max ?? 1;
  return `${num(min)}..${min < 0 ? '+' : ''}${num(max)}${spec.unit ? ` ${spec.unit}` : ''}`;
}

export const specDefault = (spec) => (Number.isFinite(spec.defaultValue) ? spec.defaultValue : 0);
