// The hardware link's MIDI ports, the bank builder and the replies of the
// SysEx, hardware and table operations.
import { create } from 'zustand';
import { hostBridge } from '../bridge/hostBridge.js';
import { showDialog, handleClose, dialogStore } from '../stores/dialogStore.js';
import { HOST_NOTE, targetOf, sendReportText } from '../performance/sendPlan.js';

const names = (v) => (Array.isArray(v) ? v.filter((n) => typeof n === 'string') : []);
const text = (v) => (typeof v === 'string' ? v : '');

export const midiPortStore = create((set) => ({
  inputs: [],
  outputs: [],
  selectedIn: '',
  selectedOut: '',
  setFromHost(msg) {
    const m = msg && typeof msg === 'object' ? msg : {};
    set({ inputs: names(m.inputs), outputs: names(m.outputs), selectedIn: text(m.selectedIn), selectedOut: text(m.selectedOut) });
  },
  selectIn(name) { set({ selectedIn: name }); hostBridge.selectMidiPort('in', name); },
  selectOut(name) { set({ selectedOut: name }); hostBridge.selectMidiPort('out', name); },
  refresh() { hostBridge.refreshMidiPorts(); },
}));

export const bankBuilderStore = create((set) => ({
  open: false,
  building: false,
  openBuilder: () => set({ open: true, building: false }),
  closeBuilder: () => set({ open: false, building: false }),
  setBuilding: (flag) => set({ building: !!flag }),
}));

export const WAIT_TITLE = 'Waiting for the TX81Z';
export const PERFORMANCE_READ_TEXT = 'Reading each part’s voice from your TX81Z in order. A Performance bank can take several minutes. Keep the unit connected and leave its controls untouched until the original settings have been restored. Cancelling also restores the settings.';
export const UNRESOLVED_LINE = '{count} part(s) referenced unavailable voices. Those Performances were not imported. Import the Performance directly from your TX81Z to include its referenced voices.';
export const OUTSIDE_LINE = 'The chosen folder is outside the Quorvane library (Documents/Quorvane), so these files will not show up in the preset list.';
const fill = (t, params) => t.replace(/\{(\w+)\}/g, (m, k) => (params[k] === undefined ? m : String(params[k])));
const count = (v) => (Number.isFinite(v) ? v : 0);

// Module-wide waiting state: a dialog closed by a reply is told apart from one
// the user cancelled by the counter.
const waiting = { active: false, counter: 0 };
export const isWaiting = () => waiting.active;

function waitDialog(content, onCancelled) {
  waiting.active = true;
  waiting.counter += 1;
  const mine = waiting.counter;
  showDialog({ title: WAIT_TITLE, content, primaryButton: { text: 'Cancel' } }).then(() => {
    if (mine === waiting.counter && waiting.active) {
      waiting.active = false;
      onCancelled?.();
    }
  });
}
export function showWaiting(title, content) {
  waiting.active = true;
  waiting.counter += 1;
  const mine = waiting.counter;
  showDialog({ title, content, primaryButton: { text: 'Cancel' } }).then(() => {
    if (mine === waiting.counter) waiting.active = false;
  });
}
const performanceReadDialog = () => waitDialog(PERFORMANCE_READ_TEXT, () =>
  hostBridge.requestPresetAction({ operation: 'cancelHardwarePerformanceRead' }));

export function endWait() {
  if (!waiting.active) return;
  waiting.active = false;
  waiting.counter += 1;
  if (dialogStore.getState().isOpen) handleClose(false);
}

const report = (title, lines) => showDialog({ title, content: lines.join('\n'), primaryButton: { text: 'OK' } });
const portText = (reply) => targetOf(reply);

export function importReportLines(reply) {
  const files = Array.isArray(reply.files) ? reply.files : [];
  const failed = files.filter((f) => f && typeof f === 'object' && f.error);
  const lines = [];
  if (files.length > 1) lines.push(`Converted ${files.length - failed.length} of ${files.length} files.`);
  if (count(reply.voicesWritten) > 0) lines.push(`${reply.voicesWritten} voice(s) written to ${text(reply.voiceFolder)}`);
  if (count(reply.performancesWritten) > 0) lines.push(`${reply.performancesWritten} Performance(s) written to ${text(reply.performanceFolder)}`);
  if (files.some((f) => f && f.subfolder)) lines.push('Each file holding a bank went into its own subfolder named after the file.');
  if (count(reply.unresolvedVoices) > 0) lines.push(fill(UNRESOLVED_LINE, { count: reply.unresolvedVoices }));
  if (count(reply.duplicateVoices) > 0) lines.push(`${reply.duplicateVoices} voice(s) with the same name and the same data as another one were written once.`);
  for (const f of files) {
    const renamed = f && Array.isArray(f.renamed) ? f.renamed : [];
    for (const r of renamed) {
      if (r && typeof r === 'object') lines.push(`"${text(r.name)}" was saved as "${text(r.savedAs)}": a file of that name was already there.`);
    }
  }
  if (count(reply.rejected) > 0) lines.push(`${reply.rejected} TX81Z dump(s) were left out because their checksum did not match.`);
  if (reply.outsideLibrary) lines.push(OUTSIDE_LINE);
  if (failed.length) {
    lines.push(`${failed.length} file(s) were skipped:`);
    for (const f of failed) lines.push(`• ${text(f.sourceName)}: ${text(f.error)}`);
  }
  return lines;
}

const TABLE_NAMES = { octave: 'user octave tuning', full: 'user full keyboard tuning', chord: 'Chord' };
const tableName = (t) => TABLE_NAMES[t] ?? 'Program Change';

// The result handler's part for these operations; true when handled.
export function handleSysexReply(reply) {
  const ok = reply.status === 'ok';
  switch (reply.operation) {
    case 'importSysExFile':
      if (!ok) return false;
      report('SysEx import', importReportLines(reply));
      return true;
    case 'importFromHardware':
      if (!ok) return false;
      if (reply.reading === true) performanceReadDialog();
      else {
        const kind = reply.kind === 'pmem' ? 'Performances PF01–PF24' : 'Voices I01–I32';
        waitDialog(`Requested ${kind} via ${reply.transport === 'port' ? reply.portName : 'the host MIDI out'}. Waiting for the dump (up to 6 seconds)…`);
      }
      return true;
    case 'importFromHardwareComplete':
      endWait();
      if (reply.status === 'cancelled') return true;
      if (reply.status === 'error') {
        report('SysEx import failed', [typeof reply.message === 'string' && reply.message ? reply.message : 'Preset operation failed.']);
        return true;
      }
      if (ok) {
        const lines = [`${text(reply.kind)}: ${count(reply.written)} file(s) written to ${text(reply.folder)}`];
        if (count(reply.unresolvedVoices) > 0) lines.push(fill(UNRESOLVED_LINE, { count: reply.unresolvedVoices }));
        report('SysEx import', lines);
      }
      return true;
    case 'requestHardwareDump':
      if (!ok && reply.status !== 'cancelled') return false;
      if (reply.reading === true) performanceReadDialog();
      else endWait();
      return true;
    case 'exportSysExFile':
      if (!ok) return false;
      report('SysEx export', [`Wrote ${count(reply.sysexMessages)} SysEx message(s) as a Standard MIDI File to\n${text(reply.filePath)}`]);
      return true;
    case 'dumpSysExFileToHardware': {
      if (!ok) return false;
      const lines = [`Sent ${count(reply.sysexMessages)} SysEx message(s) from "${text(reply.sourceName)}" via ${portText(reply)}.`];
      if (reply.memoryProtectOff) lines.push('The file holds memory dumps, so Memory Protect was switched off on the unit first.');
      if (reply.transport !== 'port') lines.push(HOST_NOTE);
      report('Sent to TX81Z', lines);
      return true;
    }
    case 'exportVoiceBankFile':
      if (reply.status === 'cancelled') { bankBuilderStore.getState().setBuilding(false); return true; }
      if (ok) {
        bankBuilderStore.getState().closeBuilder();
        report('SysEx export', [`Wrote the I01–I32 bank (${count(reply.voices)} library voice(s), the rest Init) to\n${text(reply.filePath)}`]);
        return true;
      }
      bankBuilderStore.getState().setBuilding(false);
      return false;
    case 'sendPerformanceToHardware':
      endWait();
      if (!ok) return false;
      report('Sent to TX81Z', [sendReportText(reply)]);
      return true;
    case 'dumpVoiceToHardware':
    case 'initPerformanceTable':
    case 'loadTableFile':
      return ok;
    case 'saveTableFile':
      if (!ok) return false;
      report('Table saved', [`Saved the ${tableName(reply.table)} table to\n${text(reply.filePath)}`]);
      return true;
    case 'dumpTableToHardware': {
      if (!ok) return false;
      const target = reply.transport === 'port' ? reply.portName : 'the host MIDI output';
      const table = reply.table === 'chord' ? 'Program Change' : tableName(reply.table);
      report('Send to TX81Z', [`Sent the ${table} table to ${target}.`, 'Memory Protect is switched off on the unit first (it is not switched back on).']);
      return true;
    }
    default:
      return false;
  }
}

export const CONNECT_TITLE = 'Connect the TX81Z';
export const CONNECT_TEXT = 'Select the MIDI OUT and MIDI IN ports of the TX81Z in the SysEx port settings (the gear button) first. The Performance goes out through the MIDI OUT; the banks and the unit’s replies come back through the MIDI IN.';
// Both ports must be chosen before a Performance goes to the unit.
export function portsReady() {
  const { selectedIn, selectedOut } = midiPortStore.getState();
  if (selectedIn && selectedOut) return true;
  showDialog({ title: CONNECT_TITLE, content: CONNECT_TEXT, primaryButton: { text: 'OK' } });
  return false;
}
