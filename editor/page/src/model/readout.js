// Readout text of a parameter value and the value entry's parsing rules.
import { displayMeta, toNormalized, toReal } from './params.js';

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

export function readout(index, v, real, schema) {
  const d = displayMeta(index) ?? {};
  if (d.enumLabels) {
    const n = d.enumLabels.length;
    return { text: d.enumLabels[clamp(Math.round(v * (n - 1)), 0, n - 1)], unit: '' };
  }
  let r = real;
  if (r === undefined && schema) r = toReal(v, schema.min, schema.max, d);
  if (r === undefined || !Number.isFinite(r)) return { text: '', unit: '' };
  if (d.displayOffset !== undefined) {
    const shown = r + d.displayOffset;
    const text = shown.toFixed(d.decimals ?? 0);
    return { text: d.bipolar && shown > 0 ? `+${text}` : text, unit: d.unit ?? '' };
  }
  if (d.unit === 'Hz' && r >= 1000) return { text: `${(r / 1000).toFixed(d.decimals || 1)}k`, unit: 'Hz' };
  const decimals = Math.abs(r) >= 10000 ? 0 : d.decimals ?? 2;
  return { text: r.toFixed(decimals), unit: d.unit ?? '' };
}

// A number as typed: optional sign and decimals, "k" multiplies by 1000. Null when refused.
export function parseEntry(text) {
  const t = String(text ?? '').trim();
  if (!t) return null;
  const k = /^([+-]?(?:\d+\.?\d*|\.\d+))[kK]$/.exec(t);
  if (k) return Number(k[1]) * 1000;
  if (!/^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/.test(t)) return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

const num = (x) => (Number.isInteger(x) ? String(x) : String(Math.round(x * 100) / 100));

export function rangeLabel(index, schema) {
  const d = displayMeta(index) ?? {};
  const off = d.displayOffset ?? 0;
  const lo = schema.min + off;
  const hi = schema.max + off;
  const hiText = lo < 0 && hi > 0 ? `+${num(hi)}` : num(hi);
  return `${num(lo)}..${hiText}${d.unit ? ` ${d.unit}` : ''}`;
}

// The normalised value of a typed number, or null when the text is refused.
export function entryToNormalized(index, schema, text, inverted = false) {
  const n = parseEntry(text);
  if (n === null) return null;
  const d = displayMeta(index) ?? {};
  let r = n - (d.displayOffset ?? 0);
  if (inverted) r = schema.min + schema.max - r;
  return clamp(toNormalized(r, schema.min, schema.max, d), 0, 1);
}
