// What sending the active Performance to a TX81Z writes: slots for the
// distinct part voices, names the unit can show, and what it cannot reproduce.
import { panText, OUTPUTS, LFO_TEXTS } from './format.js';
import { translate as t } from '../i18n/translate.js';

const two = (n) => String(n).padStart(2, '0');
export const iSlotName = (i) => `I${two(i + 1)}`;
export const pfSlotName = (i) => `PF${two(i + 1)}`;
export const slotRange = (first, count) => {
  const n = Math.max(1, count);
  return n === 1 ? iSlotName(first) : `${iSlotName(first)}–${iSlotName(first + n - 1)}`;
};

// The unit has eight notes: over-long lists are shared in proportion.
export function shareMaxNotes(notes) {
  const total = notes.reduce((a, b) => a + b, 0);
  if (total <= 8 && notes.every((n) => n <= 8)) return notes.slice();
  const out = notes.map((n) => (n > 0 ? Math.max(1, Math.floor((n * 8) / total)) : 0));
  const rem = notes.map((n) => (n > 0 ? n * 8 - Math.floor((n * 8) / total) * total : -1));
  let sum = out.reduce((a, b) => a + b, 0);
  while (sum < 8) {
    let best = -1;
    notes.forEach((n, i) => {
      if (n > 0 && out[i] < n && out[i] < 8 && rem[i] >= 0 && (best < 0 || rem[i] > rem[best])) best = i;
    });
    if (best < 0) break;
    out[best] += 1;
    rem[best] = -1;
    sum += 1;
  }
  while (sum > 8) {
    let best = -1;
    out.forEach((v, i) => { if (v > 1 && (best < 0 || v > out[best])) best = i; });
    if (best < 0) break;
    out[best] -= 1;
    sum -= 1;
  }
  return out.map((v) => Math.min(8, v));
}

// Printable ASCII, trimmed; while too long the last blank goes, then a cut to 10.
export function unitName(sourceName, partNumber) {
  let s = String(sourceName ?? '').replace(/[^\x20-\x7e]/g, '').trim();
  while (s.length > 10) {
    const at = s.lastIndexOf(' ');
    if (at < 0) break;
    s = s.slice(0, at) + s.slice(at + 1);
  }
  s = s.slice(0, 10);
  return s || `INST ${partNumber}`;
}

const sameValues = (a, b) => Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((v, i) => v === b[i]);
const num = (v, d) => (Number.isFinite(v) ? v : d);

export function sendPlan(parts, multiTimbral, firstSlot) {
  const list = (Array.isArray(parts) ? parts : []).map((p, i) => ({ p: p ?? {}, i }))
    .filter(({ p }) => num(p.maxNotes, 0) > 0);
  const sent = shareMaxNotes(list.map(({ p }) => num(p.maxNotes, 0)));
  const rows = [];
  let nextSlot = firstSlot;
  list.forEach(({ p, i }, k) => {
    const earlier = rows.find((r) => sameValues(r.values, p.values));
    const slot = earlier ? earlier.slot : nextSlot++;
    const display = String(p.sourceName ?? '').trim() || `Inst ${i + 1}`;
    const own = !!p.lfoOwn;
    const lfoSent = own ? (k === 0 ? 1 : k === 1 ? 2 : 3) : num(p.lfoSelect, 3);
    const output = num(p.output, 3);
    const outputPan = output === 1 ? -100 : output === 2 ? 100 : 0;
    const pan = num(p.pan, outputPan);
    const ch = num(p.receiveChannel, 16);
    rows.push({
      part: i, slot, sharedWith: earlier ? earlier.part : null, values: p.values,
      displayName: display, unitName: unitName(p.sourceName, i + 1), edited: !!p.edited,
      lfoOwn: own, lfoSent, lfoApproximated: own && k >= 2,
      pan, output, panRounded: output !== 0 && pan !== outputPan,
      channelSent: multiTimbral ? ch : 16, channel: ch, channelChanged: !multiTimbral && ch < 16,
      maxNotes: num(p.maxNotes, 0), maxNotesSent: sent[k], maxNotesReduced: sent[k] !== num(p.maxNotes, 0),
    });
  });
  const slotsUsed = nextSlot - firstSlot;
  return { rows, slotsUsed, fits: firstSlot + slotsUsed <= 32 };
}

export function rowNotes(r) {
  const out = [];
  if (r.unitName !== r.displayName) out.push(t('perfSendUnitName', { name: r.unitName }));
  if (r.lfoOwn && !r.lfoApproximated) out.push(t('perfSendOwnLfo', { lfo: LFO_TEXTS[r.lfoSent] }));
  if (r.lfoApproximated) out.push(t('perfSendOwnLfoVib'));
  if (r.output === 0) out.push(t('perfSendMuted'));
  if (r.panRounded) out.push(t('perfSendPan', { pan: panText(r.pan), output: OUTPUTS[r.output] }));
  if (r.channelChanged) out.push(t('perfSendRcvOmni', { channel: r.channel >= 16 ? 'OMNI' : r.channel + 1 }));
  if (r.maxNotesReduced) out.push(t('perfSendMaxNotes', { from: r.maxNotes, to: r.maxNotesSent }));
  return out;
}

export const targetOf = (reply) => (reply.transport === 'port' ? reply.portName : t('sysexHostMidiOut'));

export function sendReportText(reply) {
  const used = Math.max(1, num(reply.slotsUsed, 1));
  const start = num(reply.startSlot, 0);
  const pmem = num(reply.pmemSlot, -1) >= 0 ? t('perfSendDonePmem', { slot: pfSlotName(reply.pmemSlot) }) : '';
  const lines = [
    t('perfSendDoneBody', { target: targetOf(reply), channel: num(reply.channel, 0) + 1, slots: slotRange(start, used), count: num(reply.slotsUsed, used), pmem }),
    t('perfSendOtherSlots'),
  ];
  if (reply.memoryProtectOff) lines.push(t('perfSendProtectOff'));
  if (reply.transport !== 'port') lines.push(t('sysexHostNote'));
  return lines.join('\n');
}
