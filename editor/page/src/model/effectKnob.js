// Conversions of an effect knob layout ({label, enumOptions | unit, min, max,
// precision, curve, bipolarCenter, defaultValue, hintKey}) between the
// parameter's normalised value, its real value and the text it shows.
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

const choiceCount = (layout) => (Array.isArray(layout.enumOptions) ? layout.enumOptions.length : 0);

export function layoutToReal(layout, v) {
  const n = choiceCount(layout);
  const x = clamp(Number.isFinite(v) ? v : 0, 0, 1);
  if (n) return clamp(Math.round(x * (n - 1)), 0, n - 1);
  const min = layout.min ?? 0;
  const max = layout.max ?? 1;
  const c = layout.bipolarCenter;
  if (c !== undefined) return x < 0.5 ? min + (c - min) * 2 * x : c + (max - c) * 2 * (x - 0.5);
  if (layout.curve === 'log' && min > 0 && max > min) return min * (max / min) ** x;
  // Written as the plug-in's C++ computes it (effects/fx_knob_value.h), so both show the same numbers.
  if (layout.curve === 'cube') return min + (max - min) * x * x * x;
  if (layout.curve === 'square') return min + (max - min) * x * x;
  return min + (max - min) * x;
}

export function layoutToNormalized(layout, r) {
  const n = choiceCount(layout);
  if (n) return n <= 1 ? 0 : clamp(Math.round(r), 0, n - 1) / (n - 1);
  const min = layout.min ?? 0;
  const max = layout.max ?? 1;
  if (max <= min) return 0;
  const c = layout.bipolarCenter;
  if (c !== undefined) {
    return r <= c ? clamp(((r - min) / (c - min)) * 0.5, 0, 0.5) : clamp(0.5 + ((r - c) / (max - c)) * 0.5, 0.5, 1);
  }
  const lin = clamp((r - min) / (max - min), 0, 1);
  if (layout.curve === 'log') return min > 0 && r > 0 ? clamp(Math.log(r / min) / Math.log(max / min), 0, 1) : lin;
  if (layout.curve === 'cube') return Math.cbrt(lin);
  if (layout.curve === 'square') return Math.sqrt(lin);
  return lin;
}

export function layoutText(layout, v) {
  const n = choiceCount(layout);
  if (n) return layout.enumOptions[layoutToReal(layout, v)];
  const text = layoutToReal(layout, v).toFixed(layout.precision ?? 2);
  return layout.unit ? `${text} ${layout.unit}` : text;
}

const num = (x) => (Number.isInteger(x) ? String(x) : String(Math.round(x * 100) / 100));
export function layoutRangeLabel(layout) {
  const min = layout.min ?? 0;
  const max = layout.max ?? 1;
  return `${num(min)}..${min < 0 ? '+' : ''}${num(max)}${layout.unit ? ` ${layout.unit}` : ''}`;
}

export const layoutDefault = (layout) => (Number.isFinite(layout.defaultValue) ? layout.defaultValue : 0);
