// The hardware link's MIDI ports, the bank builder and the replies of the
// SysEx, hardware and table operations.
import { create } from 'zustand';
import { hostBridge } from '../bridge/hostBridge.js';
import { showDialog, handleClose, dialogStore } from '../stores/dialogStore.js';
import { targetOf, sendReportText } from '../performance/sendPlan.js';
import { translate as t } from '../i18n/translate.js';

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

const count = (v) => (Number.isFinite(v) ? v : 0);

// Module-wide waiting state: a dialog closed by a reply is told apart from one
// the user cancelled by the counter.
const waiting = { active: false, counter: 0 };
export const isWaiting = () => waiting.active;

function waitDialog(content, onCancelled, title = t('sysexWaitTitle')) {
  waiting.active = true;
  waiting.counter += 1;
  const mine = waiting.counter;
  showDialog({ title, content, primaryButton: { text: t('dialogCancel') } }).then(() => {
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
  showDialog({ title, content, primaryButton: { text: t('dialogCancel') } }).then(() => {
    if (mine === waiting.counter) waiting.active = false;
  });
}
const performanceReadDialog = () => waitDialog(t('sysexWaitPerformanceRead'), () =>
  hostBridge.requestPresetAction({ operation: 'cancelHardwarePerformanceRead' }));

// A file import runs beside the plug-in's UI: one waiting dialog follows its
// progress, and its Cancel stops the import. Once cancelled, later progress
// reports are not shown again; the import's answer ends the wait.
const importWait = { counter: -1, cancelled: false };
function showImportProgress(reply) {
  if (importWait.cancelled) return;
  const done = count(reply.done);
  const total = count(reply.total);
  const content = reply.phase === 'writing'
    ? t('sysexImportWriting', { done, total })
    : t('sysexImportReading', { done, total });
  if (waiting.active && importWait.counter === waiting.counter && dialogStore.getState().isOpen) {
    dialogStore.setState((state) => ({ options: { ...state.options, content } }));
    return;
  }
  waitDialog(content, () => {
    importWait.cancelled = true;
    hostBridge.requestPresetAction({ operation: 'cancelSysExImport' });
  }, t('sysexImportRunningTitle'));
  importWait.counter = waiting.counter;
}

export function endWait() {
  if (!waiting.active) return;
  waiting.active = false;
  waiting.counter += 1;
  if (dialogStore.getState().isOpen) handleClose(false);
}

const report = (title, lines) => showDialog({ title, content: lines.join('\n'), primaryButton: { text: t('dialogOk') } });
const portText = (reply) => targetOf(reply);

export function importReportLines(reply) {
  const files = Array.isArray(reply.files) ? reply.files : [];
  const failed = files.filter((f) => f && typeof f === 'object' && f.error);
  const lines = [];
  if (files.length > 1) lines.push(t('sysexImportConverted', { done: files.length - failed.length, count: files.length }));
  if (count(reply.voicesWritten) > 0) lines.push(t('sysexImportVoicesWritten', { count: reply.voicesWritten, folder: text(reply.voiceFolder) }));
  if (count(reply.performancesWritten) > 0) lines.push(t('sysexImportPerformancesWritten', { count: reply.performancesWritten, folder: text(reply.performanceFolder) }));
  if (files.some((f) => f && f.subfolder)) lines.push(t('sysexImportSubfolders'));
  const banks = files.flatMap((f) => (f && Array.isArray(f.bankSubfolders) ? names(f.bankSubfolders) : []));
  if (banks.length) lines.push(t('sysexImportBankSubfolders', { folders: banks.join(', ') }));
  if (count(reply.unresolvedVoices) > 0) lines.push(t('sysexImportUnresolved', { count: reply.unresolvedVoices }));
  if (count(reply.duplicateVoices) > 0) lines.push(t('sysexImportDuplicates', { count: reply.duplicateVoices }));
  for (const f of files) {
    const renamed = f && Array.isArray(f.renamed) ? f.renamed : [];
    for (const r of renamed) {
      if (r && typeof r === 'object') lines.push(t('sysexImportRenamed', { name: text(r.name), savedAs: text(r.savedAs) }));
    }
  }
  const replaced = Array.isArray(reply.replacedFiles) ? names(reply.replacedFiles) : [];
  if (replaced.length) lines.push(t('sysexImportReplaced', { files: replaced.join(', ') }));
  if (count(reply.rejected) > 0) lines.push(t('sysexImportRejected', { count: reply.rejected }));
  if (reply.outsideLibrary) lines.push(t('sysexImportOutsideLibrary'));
  if (failed.length) {
    lines.push(t('sysexImportSkipped', { count: failed.length }));
    for (const f of failed) lines.push(`• ${text(f.sourceName)}: ${text(f.error)}`);
  }
  return lines;
}

const TABLE_NAMES = { octave: 'tableNameOctave', full: 'tableNameFull', chord: 'tableNameChord' };
const tableName = (table) => t(TABLE_NAMES[table] ?? 'tableNameProgram');

// The result handler's part for these operations; true when handled.
export function handleSysexReply(reply) {
  const ok = reply.status === 'ok';
  switch (reply.operation) {
    case 'importSysExFileProgress':
      if (ok) showImportProgress(reply);
      return true;
    case 'cancelSysExImport':
      // The import answers for itself; a cancel that came too late has nothing to say.
      return true;
    case 'importSysExFile':
      if (importWait.counter === waiting.counter) endWait();
      importWait.cancelled = false;
      if (!ok) return false;
      report(t('sysexImportTitle'), importReportLines(reply));
      return true;
    case 'importFromHardware':
      if (!ok) return false;
      if (reply.reading === true) performanceReadDialog();
      else {
        const kind = t(reply.kind === 'pmem' ? 'sysexKindPerformances' : 'sysexKindVoices');
        waitDialog(t('sysexWaitDump', { kind, port: targetOf(reply) }));
      }
      return true;
    case 'importFromHardwareComplete':
      endWait();
      if (reply.status === 'cancelled') return true;
      if (reply.status === 'error') {
        report(t('sysexImportFailedTitle'), [typeof reply.message === 'string' && reply.message ? reply.message : t('presetErrorFallback')]);
        return true;
      }
      if (ok) {
        const lines = [t('sysexImportFromUnitDone', { kind: text(reply.kind), count: count(reply.written), folder: text(reply.folder) })];
        if (count(reply.unresolvedVoices) > 0) lines.push(t('sysexImportUnresolved', { count: reply.unresolvedVoices }));
        report(t('sysexImportTitle'), lines);
      }
      return true;
    case 'requestHardwareDump':
      if (!ok && reply.status !== 'cancelled') return false;
      if (reply.reading === true) performanceReadDialog();
      else endWait();
      return true;
    case 'exportSysExFile':
      if (!ok) return false;
      report(t('sysexExportTitle'), [t('sysexExportDone', { count: count(reply.sysexMessages), path: text(reply.filePath) })]);
      return true;
    case 'dumpSysExFileToHardware': {
      if (!ok) return false;
      const lines = [t('sysexDumpFileDone', { count: count(reply.sysexMessages), file: text(reply.sourceName), port: portText(reply) })];
      if (reply.memoryProtectOff) lines.push(t('sysexMemoryProtectOff'));
      if (reply.transport !== 'port') lines.push(t('sysexHostNote'));
      report(t('sentToUnitTitle'), lines);
      return true;
    }
    case 'exportVoiceBankFile':
      if (reply.status === 'cancelled') { bankBuilderStore.getState().setBuilding(false); return true; }
      if (ok) {
        bankBuilderStore.getState().closeBuilder();
        report(t('sysexExportTitle'), [t('sysexBankDone', { count: count(reply.voices), path: text(reply.filePath) })]);
        return true;
      }
      bankBuilderStore.getState().setBuilding(false);
      return false;
    case 'sendPerformanceToHardware':
      endWait();
      if (!ok) return false;
      report(t('sentToUnitTitle'), [sendReportText(reply)]);
      return true;
    case 'dumpVoiceToHardware':
    case 'initPerformanceTable':
    case 'loadTableFile':
      return ok;
    case 'saveTableFile':
      if (!ok) return false;
      report(t('tableSavedTitle'), [t('tableSavedBody', { table: tableName(reply.table), path: text(reply.filePath) })]);
      return true;
    case 'dumpTableToHardware': {
      if (!ok) return false;
      const target = reply.transport === 'port' ? reply.portName : t('tableHostMidiOutput');
      const table = reply.table === 'chord' ? t('tableNameProgram') : tableName(reply.table);
      report(t('tableSend'), [t('tableSentBody', { table, target }), t('tableSendTooltip')]);
      return true;
    }
    default:
      return false;
  }
}

// Both ports must be chosen before a Performance goes to the unit.
export function portsReady() {
  const { selectedIn, selectedOut } = midiPortStore.getState();
  if (selectedIn && selectedOut) return true;
  showDialog({ title: t('perfSendConnectTitle'), content: t('perfSendConnectBody'), primaryButton: { text: t('dialogOk') } });
  return false;
}
