import { describe, test, expect, vi, beforeEach, afterEach } from 'vitest';
import { hostBridge } from '../../src/bridge/hostBridge.js';
import { dialogStore, handleClose } from '../../src/stores/dialogStore.js';
import {
  midiPortStore, bankBuilderStore, importReportLines, handleSysexReply, portsReady, isWaiting,
} from '../../src/midi/sysexStores.js';

let actions;
let ports;
const dialog = () => dialogStore.getState();
beforeEach(() => {
  actions = [];
  ports = [];
  vi.spyOn(hostBridge, 'requestPresetAction').mockImplementation((o) => actions.push(o));
  vi.spyOn(hostBridge, 'selectMidiPort').mockImplementation((direction, name) => ports.push({ direction, name }));
  dialogStore.setState({ isOpen: false, options: null, resolve: null });
});
afterEach(() => vi.restoreAllMocks());

describe('SysEx import report', () => {
  test('one file that wrote 32 voices shows exactly one line', () => {
    expect(importReportLines({ files: [{ sourceName: 'a.syx' }], voicesWritten: 32, voiceFolder: 'Voices/a' }))
      .toEqual(['32 voice(s) written to Voices/a']);
  });

  test('three files with one failure: the converted line, the voice line, the skipped line and a bullet', () => {
    expect(importReportLines({
      files: [{ sourceName: 'a.syx', subfolder: 'a' }, { sourceName: 'b.syx', error: 'Not a TX81Z dump' }, { sourceName: 'c.syx' }],
      voicesWritten: 64, voiceFolder: 'Voices', unresolvedVoices: 2, duplicateVoices: 1, rejected: 3, outsideLibrary: true,
    })).toEqual([
      'Converted 2 of 3 files.',
      '64 voice(s) written to Voices',
      'Each file holding a bank went into its own subfolder named after the file.',
      '2 part(s) referenced unavailable voices. Those Performances were not imported. Import the Performance directly from your TX81Z to include its referenced voices.',
      '1 voice(s) with the same name and the same data as another one were written once.',
      '3 TX81Z dump(s) were left out because their checksum did not match.',
      'The chosen folder is outside the Quorvane library (Documents/Quorvane), so these files will not show up in the preset list.',
      '1 file(s) were skipped:',
      '• b.syx: Not a TX81Z dump',
    ]);
  });

  test('documents saved under a free name are listed with both names', () => {
    expect(importReportLines({
      files: [{ sourceName: 'a.syx', renamed: [{ name: 'LEAD', savedAs: 'LEAD (2)' }, 'junk'] }, { sourceName: 'b.syx', renamed: 7 }],
      voicesWritten: 2, voiceFolder: 'Voices',
    })).toEqual([
      'Converted 2 of 2 files.',
      '2 voice(s) written to Voices',
      '"LEAD" was saved as "LEAD (2)": a file of that name was already there.',
    ]);
  });

  test('files an import wrote over are named', () => {
    expect(importReportLines({
      files: [{ sourceName: 'a.syx' }], voicesWritten: 32, voiceFolder: 'Voices/a',
      replacedFiles: ['I01 My Edit.qvv', 7, 'I02 Brass.qvv'],
    })).toEqual([
      '32 voice(s) written to Voices/a',
      'These files were already there and were replaced: I01 My Edit.qvv, I02 Brass.qvv',
    ]);
    expect(importReportLines({ files: [{ sourceName: 'a.syx' }], voicesWritten: 1, voiceFolder: 'V', replacedFiles: [] }))
      .toEqual(['1 voice(s) written to V']);
  });
});

describe('replies', () => {
  test.each([
    [{ operation: 'exportSysExFile', status: 'ok', sysexMessages: 1, filePath: '/d/x.mid' }, 'SysEx export', 'Wrote 1 SysEx message(s) as a Standard MIDI File to\n/d/x.mid'],
    [{ operation: 'dumpSysExFileToHardware', status: 'ok', sysexMessages: 2, sourceName: 'b.mid', transport: 'port', portName: 'UM-ONE', memoryProtectOff: true },
      'Sent to TX81Z', 'Sent 2 SysEx message(s) from "b.mid" via UM-ONE.\nThe file holds memory dumps, so Memory Protect was switched off on the unit first.'],
    [{ operation: 'saveTableFile', status: 'ok', table: 'octave', filePath: '/t/a.qvocttune' }, 'Table saved', 'Saved the user octave tuning table to\n/t/a.qvocttune'],
    [{ operation: 'dumpTableToHardware', status: 'ok', table: 'program', transport: 'host' }, 'Send to TX81Z',
      'Sent the Program Change table to the host MIDI output.\nMemory Protect is switched off on the unit first (it is not switched back on).'],
    [{ operation: 'importFromHardwareComplete', status: 'error' }, 'SysEx import failed', 'Preset operation failed.'],
    [{ operation: 'importFromHardwareComplete', status: 'ok', kind: 'Voices', written: 32, folder: 'Voices/TX81Z' }, 'SysEx import', 'Voices: 32 file(s) written to Voices/TX81Z'],
  ])('report %#', (reply, title, content) => {
    expect(handleSysexReply(reply)).toBe(true);
    expect(dialog().options).toMatchObject({ title, content });
  });

  test.each([
    [{ operation: 'importSysExFile', status: 'error' }, false],
    [{ operation: 'dumpVoiceToHardware', status: 'ok' }, true],
    [{ operation: 'loadTableFile', status: 'ok' }, true],
    [{ operation: 'somethingElse', status: 'ok' }, false],
  ])('handled %#', (reply, handled) => expect(handleSysexReply(reply)).toBe(handled));

  test('a Performance read: Cancel asks the plug-in to stop; a reply after the wait ended reopens nothing', async () => {
    handleSysexReply({ operation: 'requestHardwareDump', status: 'ok', reading: true });
    expect(isWaiting()).toBe(true);
    expect(dialog().options.title).toBe('Waiting for the TX81Z');
    handleClose(null);
    await Promise.resolve();
    expect(actions).toEqual([{ operation: 'cancelHardwarePerformanceRead' }]);
    handleSysexReply({ operation: 'importFromHardwareComplete', status: 'cancelled' });
    expect(dialog().isOpen).toBe(false);
  });

  test('a file import shows its progress in one dialog whose Cancel stops it', async () => {
    handleSysexReply({ operation: 'importSysExFileProgress', status: 'ok', phase: 'reading', done: 0, total: 2 });
    expect(dialog().options).toMatchObject({ title: 'Importing SysEx files', content: 'Reading file 0 of 2…' });
    const shown = dialog().resolve;
    handleSysexReply({ operation: 'importSysExFileProgress', status: 'ok', phase: 'writing', done: 5, total: 64 });
    // The same dialog, its text updated.
    expect([dialog().resolve, dialog().options.content]).toEqual([shown, 'Writing voices and Performances: 5 of 64…']);
    handleClose(null);
    await Promise.resolve();
    expect(actions).toEqual([{ operation: 'cancelSysExImport' }]);
    // Reports that were on their way do not bring the dialog back; the answer ends the wait.
    handleSysexReply({ operation: 'importSysExFileProgress', status: 'ok', phase: 'writing', done: 6, total: 64 });
    expect(dialog().isOpen).toBe(false);
    expect(handleSysexReply({ operation: 'cancelSysExImport', status: 'error' })).toBe(true);
    expect(handleSysexReply({ operation: 'importSysExFile', status: 'cancelled' })).toBe(false);
    expect(isWaiting()).toBe(false);
  });

  test('a file import that finishes closes its progress and reports', async () => {
    handleSysexReply({ operation: 'importSysExFileProgress', status: 'ok', phase: 'reading', done: 0, total: 1 });
    expect(isWaiting()).toBe(true);
    expect(handleSysexReply({
      operation: 'importSysExFile', status: 'ok', voicesWritten: 64, voiceFolder: 'Voices',
      files: [{ sourceName: 'two.syx', bankSubfolders: ['two bank 1', 'two bank 2'] }],
    })).toBe(true);
    await Promise.resolve();
    expect(isWaiting()).toBe(false);
    expect(actions).toEqual([]);
    expect(dialog().options).toMatchObject({
      title: 'SysEx import',
      content: '64 voice(s) written to Voices\nEach bank of a file holding several went into its own subfolder: two bank 1, two bank 2',
    });
  });

  test('a dump wait closed by its completion sends nothing', async () => {
    handleSysexReply({ operation: 'importFromHardware', status: 'ok', kind: 'pmem', transport: 'port', portName: 'UM-ONE' });
    expect(dialog().options.content).toBe('Requested Performances PF01–PF24 via UM-ONE. Waiting for the dump (up to 6 seconds)…');
    handleSysexReply({ operation: 'importFromHardwareComplete', status: 'cancelled' });
    await Promise.resolve();
    expect([isWaiting(), dialog().isOpen, actions]).toEqual([false, false, []]);
  });

  test('the bank builder closes on success and stops building on a cancel or an error', () => {
    bankBuilderStore.getState().openBuilder();
    bankBuilderStore.getState().setBuilding(true);
    expect(handleSysexReply({ operation: 'exportVoiceBankFile', status: 'cancelled' })).toBe(true);
    expect(bankBuilderStore.getState()).toMatchObject({ open: true, building: false });
    bankBuilderStore.getState().setBuilding(true);
    expect(handleSysexReply({ operation: 'exportVoiceBankFile', status: 'error' })).toBe(false);
    expect(bankBuilderStore.getState().building).toBe(false);
    expect(handleSysexReply({ operation: 'exportVoiceBankFile', status: 'ok', voices: 3, filePath: '/b.mid' })).toBe(true);
    expect(bankBuilderStore.getState().open).toBe(false);
    expect(dialog().options.content).toBe('Wrote the I01–I32 bank (3 library voice(s), the rest Init) to\n/b.mid');
  });
});

describe('MIDI ports', () => {
  test('a port list replaces the lists; junk gives empty values; (none) selects the empty name', () => {
    midiPortStore.getState().setFromHost({ inputs: ['A', 3], outputs: 'x', selectedIn: 'A', selectedOut: 7 });
    expect(midiPortStore.getState()).toMatchObject({ inputs: ['A'], outputs: [], selectedIn: 'A', selectedOut: '' });
    midiPortStore.getState().selectIn('');
    expect(ports).toEqual([{ direction: 'in', name: '' }]);
    expect(midiPortStore.getState().selectedIn).toBe('');
  });

  test('the connect check refuses with only the output chosen', () => {
    midiPortStore.getState().setFromHost({ inputs: ['A'], outputs: ['B'], selectedIn: '', selectedOut: 'B' });
    expect(portsReady()).toBe(false);
    expect(dialog().options.title).toBe('Connect the TX81Z');
    midiPortStore.getState().setFromHost({ inputs: ['A'], outputs: ['B'], selectedIn: 'A', selectedOut: 'B' });
    dialogStore.setState({ isOpen: false, options: null });
    expect(portsReady()).toBe(true);
    expect(dialog().isOpen).toBe(false);
  });
});
