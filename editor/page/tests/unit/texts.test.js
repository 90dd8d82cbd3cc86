import { describe, test, expect } from 'vitest';
import { TEXTS_EN } from '../../src/i18n/texts-en.js';
import { TEXTS_JA } from '../../src/i18n/texts-ja.js';
import { TEXTS } from '../../src/i18n/texts.js';
import { translateIn } from '../../src/i18n/translate.js';

// The translation keys of the page by group, with the group sizes the page is built for.
const GROUPS = [
  ['SysEx import, export, dump and bank builder', 49, [
    'sysexImport', 'sysexExport', 'sysexDump', 'sysexImportFromFile', 'sysexImportVoicesFromUnit', 'sysexImportCurrentVoice',
    'sysexImportPerformancesFromUnit', 'sysexImportCurrentPerformance', 'sysexExportVoice', 'sysexExportBank', 'sysexExportPerformance',
    'sysexDumpVoice', 'sysexDumpPerformance', 'sysexDumpFile', 'sysexWaitTitle', 'sysexWaitDump', 'sysexKindVoices', 'sysexKindPerformances',
    'sysexHostMidiOut', 'sysexWaitPerformanceRead', 'sysexImportTitle', 'sysexImportConverted', 'sysexImportVoicesWritten',
    'sysexImportPerformancesWritten', 'sysexImportSubfolders', 'sysexImportBankSubfolders', 'sysexImportRunningTitle', 'sysexImportReading', 'sysexImportWriting', 'sysexImportUnresolved', 'sysexImportDuplicates', 'sysexImportRenamed', 'sysexImportReplaced', 'sysexImportRejected',
    'sysexImportOutsideLibrary', 'sysexImportSkipped', 'sysexImportFailedTitle', 'sysexImportFromUnitDone', 'sysexExportTitle',
    'sysexExportDone', 'sysexDumpFileDone', 'sysexMemoryProtectOff', 'sysexHostNote', 'sysexBankDone', 'bankBuilderTitle',
    'bankBuilderDesc', 'bankBuilderCreate', 'bankBuilderResetSlot', 'noVoicesFound']],
  ['Performance send', 34, [
    'perfSendTitle', 'perfSendWarnTitle', 'perfSendWarnOverwrite', 'perfSendWarnLost', 'perfSendWarnPmem', 'perfSendIntro',
    'perfSendDestination', 'perfSendFirstSlot', 'perfSendStorePmem', 'perfSendPmemSlot', 'perfSendWhat', 'perfSendNoParts',
    'perfSendNoFit', 'perfSendSameVoice', 'perfSendUnitName', 'perfSendOwnLfo', 'perfSendOwnLfoVib', 'perfSendMuted', 'perfSendPan',
    'perfSendRcvOmni', 'perfSendMaxNotes', 'perfSendEditBuffer', 'perfSendEditBufferHint', 'perfSendToSlot', 'perfSendConfirm',
    'perfSendWaitTitle', 'perfSendWaitBody', 'sentToUnitTitle', 'perfSendDoneBody', 'perfSendDonePmem', 'perfSendOtherSlots',
    'perfSendProtectOff', 'perfSendConnectTitle', 'perfSendConnectBody']],
  ['table editors and table transfers', 30, [
    'tableStoredNote', 'tableLoad', 'tableSave', 'tableFilesTooltip', 'tableReceive', 'tableSend', 'tableSendTooltip', 'tableNoOutPort',
    'tableHostMidiOutput', 'tableSavedTitle', 'tableSavedBody', 'tableSentBody', 'tableNameOctave', 'tableNameFull', 'tableNameChord',
    'tableNameProgram', 'tuningOctaveTitle', 'tuningFullTitle', 'tuningEqualTemperament', 'tuningCopyBuiltin', 'tuningEmptyTitle',
    'tuningEmptyBody', 'tuningColumnHeader', 'chordTitle', 'chordNote', 'chordClearAll', 'chordNoteHeader', 'programTitle',
    'programNote', 'programReset']],
  ['preset bar, browser and preset errors', 21, [
    'presetSaveAs', 'presetSavePerformanceOverCapacity', 'presetPrevInFolder', 'presetNextInFolder', 'presetPrevInScope',
    'presetNextInScope', 'presetBrowserOpen', 'presetBrowserScope', 'presetMenuPinOff', 'presetMenuPinOn', 'presetMenuNoPerformances',
    'presetBrowserTagEditHint', 'presetBrowserRestoreHint', 'presetBrowserOpenFolderHint', 'presetErrorTitle', 'presetErrorFallback',
    'presetLibraryAccessErrorTitle', 'presetLibraryAccessErrorBody', 'presetLibraryAccessErrorMacSteps',
    'factorySetIncompleteTitle', 'factorySetIncompleteBody']],
  ['Performance editor and part voices', 11, [
    'perfOverCapacityTooltip', 'perfVoiceEditedNote', 'perfVoiceUseSingle', 'perfVoiceEditInSingle', 'perfVoiceExport',
    'perfEditInSingleTitle', 'perfEditInSingleBody', 'perfEditInSingleUnsaved', 'perfEditInSingleConfirm', 'perfHardwareToggle',
    'perfHardwareToggleLabel']],
  ['clipboard copy and paste', 10, [
    'clipboardCopyFailedTitle', 'clipboardCopyFailed', 'clipboardPasteFailedTitle', 'clipboardPasteFailed', 'clipboardCopyModule',
    'clipboardPasteModule', 'clipboardCopyEnvelope', 'clipboardPasteEnvelope', 'clipboardCopyFreq', 'clipboardPasteFreq']],
  ['oscilloscope', 9, [
    'scopeModeTooltip', 'scopeCyclesTooltip', 'scopeEnvSecondsTooltip', 'scopeSourceTooltip', 'scopeWaveScaleTooltip',
    'scopeEnvScaleTooltip', 'scopeHoldTooltip', 'scopeShowFx', 'scopeShowScope']],
  ['effects panel', 7, [
    'fxCopyChain', 'fxPasteChain', 'fxMasterBypass', 'fxChainLocked', 'fxChainUnlocked', 'fxChainLockLabel', 'fxOffSlot']],
  ['Performance hardware notes', 7, [
    'perfHwKeyTooltip', 'perfHwTableEmptyTooltip', 'perfHwUserTableEmpty', 'perfHwMidiRoutingTooltip', 'perfHwRetriggerTooltip',
    'perfHwPanTooltip', 'perfHwRcvChAllTooltip']],
  ['MIDI ports', 7, ['midiPortBusyTitle', 'midiPortOpenFailed', 'midiPortsTooltip', 'midiPortIn', 'midiPortOut', 'midiPortNone', 'midiPortNoDevices']],
  ['MIDI learn and knob modes', 6, [
    'midiLearnOpen', 'midiLearnOpenTooltip', 'midiLearnTitle', 'midiLearnSetDefaultTooltip', 'midiLearnClearTooltip', 'knobModeTooltip']],
  ['dialog buttons', 6, ['dialogOk', 'dialogCancel', 'dialogSave', 'dialogClose', 'dialogSend', 'dialogContinue']],
  ['manual', 6, ['manualTooltip', 'manualOnline', 'manualPdf', 'manualNotOpenedTitle', 'manualNoViewer', 'manualNotFound']],
  ['about', 2, ['aboutReport', 'aboutLicense']],
  ['window resize', 1, ['resizeGripTitle']],
];
const ALL_KEYS = GROUPS.flatMap(([, , keys]) => keys);
// Texts that read the same in both languages because they are names or units.
const SAME_IN_BOTH = new Set(['dialogOk']);
const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe('translation table', () => {
  test.each(GROUPS)('group %s holds %i keys', (_, size, keys) => {
    expect(keys).toHaveLength(size);
  });

  test('206 distinct keys, the same in English and Japanese', () => {
    expect(new Set(ALL_KEYS).size).toBe(206);
    expect(Object.keys(TEXTS_EN).sort()).toEqual([...ALL_KEYS].sort());
    expect(Object.keys(TEXTS_JA).sort()).toEqual([...ALL_KEYS].sort());
    for (const k of ALL_KEYS) {
      expect(TEXTS.en[k]).toBe(TEXTS_EN[k]);
      expect(TEXTS.ja[k]).toBe(TEXTS_JA[k]);
    }
  });

  test('no text is empty, and Japanese is its own text with the same placeholders', () => {
    for (const k of ALL_KEYS) {
      expect(TEXTS_EN[k].trim(), k).not.toBe('');
      expect(TEXTS_JA[k].trim(), k).not.toBe('');
      expect(placeholders(TEXTS_JA[k]), k).toEqual(placeholders(TEXTS_EN[k]));
      if (!SAME_IN_BOTH.has(k)) expect(TEXTS_JA[k], k).not.toBe(TEXTS_EN[k]);
      // Japanese texts are written in Japanese, not left in English.
      if (!SAME_IN_BOTH.has(k)) expect(TEXTS_JA[k], k).toMatch(/[\u3040-\u30ff\u4e00-\u9fff]/);
    }
  });

  test.each([
    ['presetSaveAs', 'en', undefined, 'Save as…'],
    ['presetErrorFallback', 'en', undefined, 'Preset operation failed.'],
    ['presetSavePerformanceOverCapacity', 'en', undefined,
      'Cannot save: the parts assign more voices than Polyphony ({polyphony}) allows. Reduce Max Notes or raise Polyphony.'],
    ['sysexImportConverted', 'en', { done: 2, count: 3 }, 'Converted 2 of 3 files.'],
    ['sysexImportConverted', 'ja', { done: 2, count: 3 }, '3 個のファイルのうち 2 個を変換しました。'],
    ['perfSendWarnOverwrite', 'en', { slots: 'I01–I03' }, 'Overwrite: I01–I03 ({count} voices)'],
    ['presetLibraryAccessErrorBody', 'en', { root: '/home/a/Documents/Quorvane' }, 'Quorvane could not read its preset folder:\n/home/a/Documents/Quorvane'],
    ['midiPortOpenFailed', 'en', undefined, 'The port could not be selected because it is already in use.'],
  ])('%s in %s', (key, lang, params, text) => {
    expect(translateIn(lang, key, params)).toBe(text);
  });
});
