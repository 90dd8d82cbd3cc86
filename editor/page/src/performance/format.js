// Value texts and limits of the Performance editor, the table editors and the
// send dialog.

const NOTE_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
export const KEY_NAMES = NOTE_NAMES;
const two = (n) => String(n).padStart(2, '0');
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

export function noteName(n) {
  const v = clamp(Math.round(Number(n) || 0), 0, 127);
  return `${NOTE_NAMES[v % 12]}${Math.floor(v / 12) - 2}`;
}

export function voiceNumberText(n) {
  const v = clamp(Math.round(Number(n) || 0), 0, 159);
  if (v < 32) return `I${two(v + 1)}`;
  return `${'ABCD'[Math.floor(v / 32) - 1]}${two((v % 32) + 1)}`;
}

export const programText = (n) => (n < 160 ? voiceNumberText(n) : `PF${two(clamp(n, 160, 183) - 159)}`);
export const channelText = (n) => (n >= 16 ? 'OMNI' : String(n + 1));
export const signed = (n) => (n > 0 ? `+${n}` : String(n));
export const panText = (p) => (p === 0 ? 'C' : p < 0 ? `L${-p}` : `R${p}`);
export const LFO_TEXTS = ['Off', 'LFO 1', 'LFO 2', 'Vib'];
export const lfoText = (own, select) => (own ? 'Own' : LFO_TEXTS[select] ?? 'Vib');
export const MICRO_TUNE_TABLES = ['Oct (user)', 'Full (user)', '1 Equal', '2 Pure (major)', '3 Pure (minor)', '4 Mean tone',
  '5 Pythagorean', '6 Werckmeister', '7 Kirnberger', '8 Vallotti & Young', '9 1/4 Shift equal', '10 1/4 tone', '11 1/8 tone'];
export const tableUsesKey = (t) => t >= 3 && t <= 6;
export const ASSIGN_MODES = ['Normal', 'Alternate'];
export const ROUTING = ['All', 'Multi'];
export const EFFECTS = ['Off', 'Delay', 'Pan', 'Chord'];
export const PAN_DIRECTIONS = ['I → II', 'II → I'];
export const PAN_SELECTS = ['LFO', 'Velocity', 'Note', '3 (?)'];
export const OUTPUTS = ['Off', 'I', 'II', 'I+II'];
export const delayTimeText = (n) => `${((n + 1) / 100).toFixed(2)} s`;
export const chordNoteText = (n) => (n >= 49 ? '—' : signed(n - 24));

// Tuning entries: note x 64 + fine.
export const clampEntry = (e) => clamp(Math.round(Number.isFinite(e) ? e : 60 * 64), 832, 6975);
export const entryNote = (e) => Math.floor(clampEntry(e) / 64);
export const entryFine = (e) => clampEntry(e) % 64;
export const makeEntry = (note, fine) => clamp(Math.round(note), 13, 108) * 64 + clamp(Math.round(fine), 0, 63);
export function centsText(entry, reference) {
  const c = Math.round((clampEntry(entry) / 64 - reference) * 1000) / 10;
  return `${c > 0 ? '+' : ''}${c.toFixed(1)}¢`;
}

// The part fields as shown when the snapshot leaves them out.
export function partView(p) {
  const s = p && typeof p === 'object' ? p : {};
  const num = (v, d) => (Number.isFinite(v) ? v : d);
  const output = num(s.output, 3);
  return {
    ...s,
    maxNotes: num(s.maxNotes, 0),
    lowNote: num(s.lowNote, 0),
    highNote: num(s.highNote, 127),
    detune: num(s.detune, 7),
    noteShift: num(s.noteShift, 24),
    volume: num(s.volume, 99),
    pan: num(s.pan, output === 1 ? -100 : output === 2 ? 100 : 0),
    mute: typeof s.mute === 'boolean' ? s.mute : output === 0,
    receiveChannel: num(s.receiveChannel, 16),
    lfoSelect: num(s.lfoSelect, 3),
    lfoOwn: !!s.lfoOwn,
    microTune: !!s.microTune,
    voiceNumber: num(s.voiceNumber, 0),
  };
}

export const totalNotes = (parts) => parts.reduce((sum, p) => sum + (Number.isFinite(p?.maxNotes) ? p.maxNotes : 0), 0);
export const maxNotesLimit = (own, total, polyphony) => Math.max(own, Math.min(polyphony, polyphony - (total - own)));
export const overCapacity = (parts, polyphony, saidByPlugin) => saidByPlugin || totalNotes(parts) > polyphony;

export function voiceLabel(part) {
  const name = String(part.sourceName ?? '').trim();
  if (part.sourcePath && name) return name;
  if (name) return `${voiceNumberText(part.voiceNumber)} ${name}`;
  return voiceNumberText(part.voiceNumber);
}
