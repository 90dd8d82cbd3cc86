// Scope frames from the plug-in, read only through bounds-checked views: a
// frame of the wrong size or magic is ignored. Readout texts and the scope
// preferences' sanitising live here too.
export const SCOPE_MAGIC = 0x31504353; // "SCP1"
export const HEADER_BYTES = 36;
export const STATUS = ['none', 'locked', 'edge', 'free', 'envRoll', 'envFilling', 'envComplete', 'envExpired'];

export function decodeScopeFrame(bytes) {
  if (!(bytes instanceof Uint8Array) || bytes.byteLength < HEADER_BYTES) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (view.getUint32(0, true) !== SCOPE_MAGIC) return null;
  const columns = view.getUint16(8, true);
  if (columns === 0 || bytes.byteLength < HEADER_BYTES + 8 * columns) return null;
  const min = new Float32Array(columns);
  const max = new Float32Array(columns);
  for (let i = 0; i < columns; ++i) {
    min[i] = view.getFloat32(HEADER_BYTES + 4 * i, true);
    max[i] = view.getFloat32(HEADER_BYTES + 4 * (columns + i), true);
  }
  return {
    mode: view.getUint8(4) === 1 ? 'env' : 'wave',
    source: view.getUint8(5) === 1 ? 'post' : 'pre',
    status: STATUS[view.getUint8(6)] ?? 'none',
    columns,
    cycles: view.getUint16(10, true),
    freqHz: view.getFloat32(12, true),
    windowSeconds: view.getFloat32(16, true),
    peak: view.getFloat32(20, true),
    progress: view.getFloat32(24, true),
    releaseAt: view.getFloat32(28, true),
    sampleRate: view.getFloat32(32, true),
    min,
    max,
  };
}

export const SCOPE_DEFAULTS = { view: 'fx', mode: 'wave', cycles: 2, envSeconds: 2, source: 'pre', waveScale: 'auto', envScale: 'lin' };
const ALLOWED = {
  view: ['fx', 'scope'], mode: ['wave', 'env'], cycles: [1, 2, 4, 8], envSeconds: [0.25, 0.5, 1, 2, 5, 10],
  source: ['pre', 'post'], waveScale: ['auto', 'fixed'], envScale: ['lin', 'db'],
};

// Every field of the stored scope preferences, outside its set: the default.
export function sanitizeScopePrefs(obj) {
  const src = obj && typeof obj === 'object' && !Array.isArray(obj) ? obj : {};
  const out = {};
  for (const [key, def] of Object.entries(SCOPE_DEFAULTS)) out[key] = ALLOWED[key].includes(src[key]) ? src[key] : def;
  return out;
}

const NOTES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

export function freqText(hz) {
  if (hz >= 1000) return `${(hz / 1000).toFixed(2)}k`;
  return hz >= 100 ? hz.toFixed(1) : hz.toFixed(2);
}

export function noteText(hz) {
  if (!(hz >= 8 && hz <= 20000)) return null;
  const exact = 69 + 12 * Math.log2(hz / 440);
  const note = Math.round(exact);
  const cents = Math.round((exact - note) * 100);
  const c = cents === 0 ? '±0' : cents > 0 ? `+${cents}` : String(cents);
  return `${NOTES[((note % 12) + 12) % 12]}${Math.floor(note / 12) - 2} ${c}¢`;
}

export function windowText(s) {
  const ms = s * 1000;
  if (ms < 10) return `${ms.toFixed(2)} ms`;
  if (s < 1) return `${ms.toFixed(1)} ms`;
  return s < 10 ? `${s.toFixed(2)} s` : `${s.toFixed(1)} s`;
}

export function peakText(peak) {
  if (!(peak > 0.000001)) return '-∞ dB';
  const db = 20 * Math.log10(peak);
  const t = db.toFixed(1);
  return `${db >= 0 ? '+' : ''}${t} dB`;
}

// The readout's first part: note and frequency, window length, or a dash.
export function readoutMain(mode, r) {
  if (mode === 'wave' && r.status === 'locked') {
    const note = noteText(r.freqHz);
    const f = `${freqText(r.freqHz)} Hz`;
    return note ? `${note}  ${f}` : f;
  }
  if (mode === 'env' || r.status === 'edge' || r.status === 'free') return windowText(r.windowSeconds);
  return '—';
}

// Time grid step of the ENV view and its label.
export function timeStep(windowSeconds) {
  for (const s of [0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2]) if (windowSeconds / s <= 10) return s;
  return 5;
}
export const timeLabel = (t) => (t < 1 ? `${Math.round(t * 1000)}ms` : `${Number(t.toFixed(2))}s`);
