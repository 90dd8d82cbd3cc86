import { describe, test, expect } from 'vitest';
import {
  noteName, voiceNumberText, programText, channelText, panText, lfoText, delayTimeText, chordNoteText, partView,
  maxNotesLimit, overCapacity, centsText, makeEntry, entryNote, entryFine, voiceLabel,
} from '../../src/performance/format.js';
import { shareMaxNotes, unitName, sendPlan, rowNotes, sendReportText, slotRange } from '../../src/performance/sendPlan.js';

describe('value texts', () => {
  test.each([
    [noteName, [0, 60, 127, 200, 13], ['C-2', 'C3', 'G8', 'G8', 'C#-1']],
    [voiceNumberText, [0, 31, 32, 95, 96, 159], ['I01', 'I32', 'A01', 'B32', 'C01', 'D32']],
    [programText, [0, 159, 160, 183], ['I01', 'D32', 'PF01', 'PF24']],
    [channelText, [0, 15, 16], ['1', '16', 'OMNI']],
    [panText, [0, -30, 100], ['C', 'L30', 'R100']],
    [delayTimeText, [0, 127], ['0.01 s', '1.28 s']],
    [chordNoteText, [49, 24, 0, 30], ['—', '0', '-24', '+6']],
  ])('%o', (fn, input, want) => expect(input.map(fn)).toEqual(want));

  test('LFO text, missing snapshot fields and the voice label', () => {
    expect([lfoText(true, 1), lfoText(false, 0), lfoText(false, 3)]).toEqual(['Own', 'Off', 'Vib']);
    expect(partView({ output: 2 })).toMatchObject({ pan: 100, mute: false, volume: 99, detune: 7, noteShift: 24, lfoSelect: 3, highNote: 127 });
    expect(partView({ output: 0 }).mute).toBe(true);
    expect(voiceLabel({ voiceNumber: 33, sourceName: 'Brass', sourcePath: 'B/Brass.qvv' })).toBe('Brass');
    expect(voiceLabel({ voiceNumber: 33, sourceName: 'Brass' })).toBe('A02 Brass');
    expect(voiceLabel({ voiceNumber: 0 })).toBe('I01');
  });

  test.each([
    [4, 8, 8, 4], [4, 8, 16, 12], [0, 8, 8, 0], [6, 10, 8, 6], [2, 10, 8, 2],
  ])('max notes limit: own %i of total %i with polyphony %i allows %i', (own, total, poly, want) => {
    expect(maxNotesLimit(own, total, poly)).toBe(want);
  });

  test('over capacity by sum or by the plug-in', () => {
    expect(overCapacity([{ maxNotes: 5 }, { maxNotes: 4 }], 8, false)).toBe(true);
    expect(overCapacity([{ maxNotes: 4 }, { maxNotes: 4 }], 8, false)).toBe(false);
    expect(overCapacity([], 8, true)).toBe(true);
  });

  test('tuning entries and cents', () => {
    expect(centsText(makeEntry(60, 32), 60)).toBe('+50.0¢');
    expect(centsText(makeEntry(59, 32), 60)).toBe('-50.0¢');
    expect(centsText(60 * 64, 60)).toBe('0.0¢');
    expect([makeEntry(5, 70), entryNote(100), entryFine(7000)]).toEqual([13 * 64 + 63, 13, 63]);
  });
});

describe('the send plan', () => {
  test.each([
    [[8, 8, 0, 0, 0, 0, 0, 0], [4, 4, 0, 0, 0, 0, 0, 0]],
    [[3, 3, 3], [3, 3, 2]],
    [[2, 2, 4], [2, 2, 4]],
    [[9], [8]],
    [[16, 1, 1], [6, 1, 1]],
  ])('max notes %j are sent as %j', (notes, want) => expect(shareMaxNotes(notes)).toEqual(want));

  test.each([
    ['My Great Brass Sound', 'MyGreatBra'],
    ['Short one', 'Short one'],
    ['A B C D E F G', 'A B C DEFG'],
    ['NoBlanksAtAllHere', 'NoBlanksAt'],
    ['  Ünï  ', 'n'],
    ['', 'INST 3'],
  ])('name on the unit of %j is %j', (name, want) => expect(unitName(name, 3)).toBe(want));

  const part = (over) => ({ maxNotes: 2, values: [1, 2, 3], sourceName: 'Brass', lfoSelect: 1, output: 3, receiveChannel: 16, ...over });

  test('equal voices share a slot; the second line names the first part', () => {
    const plan = sendPlan([part({}), part({ maxNotes: 0 }), part({ sourceName: 'Other' }), part({ values: [9] })], true, 4);
    expect(plan.rows.map((r) => [r.part, r.slot, r.sharedWith])).toEqual([[0, 4, null], [2, 4, 0], [3, 5, null]]);
    expect([plan.slotsUsed, plan.fits]).toEqual([2, true]);
  });

  test('three distinct voices from I31 do not fit', () => {
    const plan = sendPlan([part({ values: [1] }), part({ values: [2] }), part({ values: [3] })], true, 30);
    expect([plan.slotsUsed, plan.fits]).toEqual([3, false]);
  });

  test('the notes of a row: own LFOs, pan rounding, mute, omni and shared notes', () => {
    const plan = sendPlan([
      part({ lfoOwn: true, values: [1] }),
      part({ lfoOwn: true, values: [2], output: 1, pan: -40, receiveChannel: 3 }),
      part({ lfoOwn: true, values: [3], output: 0, sourceName: 'My Great Brass Sound', maxNotes: 8 }),
    ], false, 0);
    expect(plan.rows.map(rowNotes)).toEqual([
      ['own LFO → LFO 1'],
      ['own LFO → LFO 2', 'Pan L40 → Output I', 'Rcv ch 4 → OMNI (MIDI routing: all parts follow any channel)',
        'Max Notes 2 → 1 (the unit has eight voices; they are shared in proportion)'],
      ['name on the unit: MyGreatBra', 'own LFO → Vib (the unit has two LFOs; the 3rd and later parts get vibrato only)', 'muted → Output off',
        'Max Notes 8 → 5 (the unit has eight voices; they are shared in proportion)'],
    ]);
    expect(plan.rows.map((r) => r.channelSent)).toEqual([16, 16, 16]);
  });

  test('the report: port or host, slots, the memory slot and Memory Protect', () => {
    expect(sendReportText({ transport: 'port', portName: 'UM-ONE', channel: 0, startSlot: 4, slotsUsed: 3, pmemSlot: 1, memoryProtectOff: true }))
      .toBe('Sent via UM-ONE (device channel 1): I05–I07 (3 voices), the Performance edit buffer and PF02.\n'
        + 'The other slots keep what the unit had before.\nMemory Protect was switched off on the unit and stays off.');
    expect(sendReportText({ transport: 'host', channel: 15, startSlot: 0, slotsUsed: 1, pmemSlot: -1 }).split('\n')).toEqual([
      'Sent via the host MIDI out (device channel 16): I01 (1 voices), the Performance edit buffer.',
      'The other slots keep what the unit had before.',
      'If the unit did not receive it, select its MIDI OUT port in the SysEx port settings (gear button): many DAWs drop SysEx from plugins.',
    ]);
    expect(slotRange(0, 0)).toBe('I01');
  });
});
