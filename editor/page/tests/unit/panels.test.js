import { describe, test, expect } from 'vitest';
import { ratioOf, fixedHzOf, freqText, ratioSteps, fixedSteps, stepEntry, entryWrites, parseFreqText, COARSE_MULTIPLIER, LISTED_RATIOS } from '../../src/panels/operator/freq.js';
import { envelopePoints, draggedRate, draggedLevel, RANGES } from '../../src/panels/operator/envelope.js';
import { soloWrites, modulationLanes } from '../../src/panels/operator/OperatorPanel.jsx';
import { diagramLayout, algorithmIndex } from '../../src/panels/voice/algorithms.js';
import { effectDefinitions, definitionFor, visibleKnobs } from '../../src/panels/effects/definitions.js';
import { fxTypes } from '../../src/model/pageTables.js';
import { layoutToReal, layoutToNormalized, layoutText, layoutRangeLabel } from '../../src/model/effectKnob.js';
import { selectionAfterMove } from '../../src/panels/effects/chain.js';

const op = (o) => ({ fixed: 0, range: 0, coarse: 4, fine: 0, ...o });

describe('operator frequency', () => {
  test.each([
    ['coarse 0 fine 7 (fine limited to 0..7)', op({ coarse: 0, fine: 7 }), '0.94'],
    ['coarse 0 fine 12 reads as fine 7', op({ coarse: 0, fine: 12 }), '0.94'],
    ['coarse 4', op({}), '1.00'],
    ['coarse 9 (listed 2.82)', op({ coarse: 9 }), '2.82'],
    ['fixed, range 0, coarse 3', op({ fixed: 1, coarse: 3 }), '8 Hz'],
    ['fixed, range 0, coarse 4', op({ fixed: 1, coarse: 4 }), '16 Hz'],
    ['fixed, largest of range 7', op({ fixed: 1, range: 7, coarse: 63, fine: 15 }), '32.64 kHz'],
    ['fixed 1 kHz and over', op({ fixed: 1, range: 2, coarse: 60, fine: 10 }), '1.00 kHz'],
  ])('%s', (_, o, text) => expect(freqText(o)).toBe(text));

  test('multipliers follow the products order; fixed Hz is (base + fine) << range', () => {
    expect(COARSE_MULTIPLIER.slice(0, 12)).toEqual([0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 2]);
    expect(LISTED_RATIOS).toHaveLength(64);
    expect(ratioOf(4, 8)).toBeCloseTo(1.5, 9);
    expect(fixedHzOf(63, 15, 7)).toBe(32640);
  });

  test('step lists are distinct and sorted; fixed entries prefer coarse multiples of 4 and small fines', () => {
    for (const list of [ratioSteps(), fixedSteps(0), fixedSteps(7)]) {
      for (let i = 1; i < list.length; ++i) expect(list[i].value).toBeGreaterThan(list[i - 1].value);
    }
    expect(new Set(ratioSteps().map((e) => Math.round(e.value * 100))).size).toBe(ratioSteps().length);
    expect(fixedSteps(0).every((e) => e.coarse % 4 === 0)).toBe(true);
    expect(fixedSteps(0)[0]).toEqual({ coarse: 0, fine: 0, value: 8 });
    expect(ratioSteps().find((e) => e.value === 1)).toMatchObject({ coarse: 4, fine: 0 });
  });

  test.each([
    ['up from 0.71 goes to 1.00', op({ coarse: 1 }), 1, false, 1.0],
    ['down from 1.00 goes to 0.50', op({}), -1, false, 0.5],
    ['up from 3.14 goes to 4.00', op({ coarse: 11 }), 1, false, 4.0],
    ['down from 3.14 goes to 3.00', op({ coarse: 11 }), -1, false, 3.0],
    ['fine step from 0.71 goes to the neighbour', op({ coarse: 1 }), 1, true, ratioSteps()[ratioSteps().findIndex((e) => Math.abs(e.value - ratioOf(1, 0)) < 1e-9) + 1].value],
    ['fixed: 16 first spacings up from 8 Hz', op({ fixed: 1, coarse: 0 }), 1, false, 24],
    ['fixed fine step from 8 Hz', op({ fixed: 1, coarse: 0 }), 1, true, 9],
    ['stops at the lowest entry', op({ coarse: 0 }), -1, false, 0.5],
  ])('step %s', (_, o, dir, fine, value) => expect(stepEntry(o, dir, fine).value).toBeCloseTo(value, 6));

  test('writing an entry: Fine, then Coarse; fixed mode keeps a coarse of the same upper bits', () => {
    expect(entryWrites(op({ coarse: 1 }), { coarse: 4, fine: 0 })).toEqual([[4, 4]]);
    expect(entryWrites(op({ fixed: 1, coarse: 7, fine: 0 }), { coarse: 4, fine: 3 })).toEqual([[5, 3]]);
    expect(entryWrites(op({ fixed: 1, coarse: 7, fine: 0 }), { coarse: 8, fine: 0 })).toEqual([[4, 8]]);
  });

  test.each([['440Hz', 1, 440], ['1.5k', 1, 1020], ['2', 0, 2], ['99999', 0, ratioSteps().at(-1).value], ['abc', 0, null], ['', 1, null]])('typed %s (fixed %d, range 2 tops out at 1020 Hz)', (text, fixed, value) => {
    const e = parseFreqText(op({ fixed, range: fixed ? 2 : 0 }), text);
    if (value === null) expect(e).toBeNull(); else expect(e.value).toBeCloseTo(value, 1);
  });
});

describe('envelope', () => {
  test('fastest envelope is short; points end at level 0; every envelope fits', () => {
    const fast = envelopePoints({ ar: 31, d1r: 31, d1l: 15, d2r: 31, rr: 15 });
    const slow = envelopePoints({ ar: 0, d1r: 0, d1l: 0, d2r: 0, rr: 1 });
    expect(fast[4].x).toBeLessThan(0.1);
    expect(slow[4].x).toBeCloseTo(1, 9);
    expect(fast.map((p) => p.y)).toEqual([0, 1, 1, 0.5, 0]);
    expect(slow.map((p) => p.y)).toEqual([0, 1, 0, 0, 0]);
  });
  test.each([[31, 1, 0], [0, -1, 31], [20, 0.1, 17]])('AR %d dragged by %d of the width -> %d', (start, dx, want) => {
    expect(draggedRate(start, dx, RANGES.ar)).toBe(want);
  });
  test('dragging the decay-1 handle down lowers D1L, clamped', () => {
    expect(draggedLevel(10, 0.2)).toBe(7);
    expect(draggedLevel(10, -2)).toBe(15);
  });
});

describe('operator solo and algorithm layout', () => {
  test('solo on OP2 with all on switches the others off; again switches all on (ons first)', () => {
    expect(soloWrites(2, [1, 1, 1, 1])).toEqual([[0, 0], [38, 0], [57, 0]]);
    expect(soloWrites(2, [0, 1, 0, 0])).toEqual([[0, 1], [38, 1], [57, 1]]);
    expect(soloWrites(3, [1, 0, 0, 1])).toEqual([[38, 1], [0, 0], [57, 0]]);
  });
  test.each([
    [8, { 1: 0, 2: 0, 3: 0, 4: 0 }, { 1: 0, 2: 1, 3: 2, 4: 3 }],
    [6, { 1: 0, 2: 0, 3: 0, 4: 1 }, { 1: 0, 2: 1, 3: 2, 4: 1 }],
    [1, { 1: 0, 2: 1, 3: 2, 4: 3 }, { 1: 0, 2: 0, 3: 0, 4: 0 }],
  ])('algorithm %d rows and columns', (alg, row, col) => {
    expect(diagramLayout(alg - 1)).toEqual({ row, col });
  });
  test('algorithm value 0.5 is algorithm 5 (index 4); lanes: longest span leftmost', () => {
    expect(algorithmIndex(0.5)).toBe(4);
    const lanes = modulationLanes([[4, 3], [4, 2], [4, 1]], [50, 150, 250, 350]);
    expect(lanes.map((l) => `${l.a}-${l.b}@${l.x}`)).toEqual(['4-1@12', '4-2@20', '4-3@28']);
  });
});

describe('effect definitions', () => {
  test('menu order and knob counts', () => {
    // Every type of the plug-in's table is in the menu once.
    const ids = effectDefinitions.map((d) => d.id);
    expect([...ids].sort((a, b) => a - b)).toEqual(fxTypes.map((t) => t.type).sort((a, b) => a - b));
    // Pinned on purpose: the order users know of the types shipped so far; a
    // type added later takes its place in the menu from the table.
    const shipped = [0, 1, 2, 11, 3, 4, 5, 6, 7, 8, 9, 10, 12];
    expect(ids.filter((id) => shipped.includes(id))).toEqual(shipped);
    // A number no type has (outside the table) shows as Off.
    expect(definitionFor(999).name).toBe('Off');
    expect(definitionFor(-1).name).toBe('Off');
    expect(definitionFor(8).knobs.map((k) => k.paramOffset)).toEqual([5, 0, 1, 6, 2, 3, 4]);
    expect(definitionFor(4).knobs[1].hintKey).toBe('fx.delay.timeSync');
  });
  test.each([
    ['Delay Free time 12 ms', 4, 2, layoutToNormalized(definitionFor(4).knobs[2], 12), '12 ms'],
    ['Compressor ratio 4', 8, 2, layoutToNormalized(definitionFor(8).knobs[2], 4), '4.0 :1'],
    ['Phaser Sharp has no unit', 5, 7, 0.4, layoutToReal(definitionFor(5).knobs[7], 0.4).toFixed(2)],
    ['EQ gain centre', 7, 0, 0.5, '0.0 dB'],
    ['Width bipolar 25 %', 1, 2, 0.25, '50 %'],
    ['Delay time note value', 4, 1, 0.5455, '1/8'],
  ])('%s', (_, type, pos, v, text) => expect(layoutText(definitionFor(type).knobs[pos], v)).toBe(text));
  test('bipolar and log conversions invert; range labels', () => {
    for (const [type, pos] of [[7, 0], [4, 2], [8, 2], [11, 0], [3, 0]]) {
      const layout = definitionFor(type).knobs[pos];
      for (const v of [0, 0.2, 0.5, 0.9, 1]) expect(layoutToNormalized(layout, layoutToReal(layout, v))).toBeCloseTo(v, 9);
    }
    expect(layoutRangeLabel(definitionFor(7).knobs[0])).toBe('-36..+12 dB');
    expect(layoutToNormalized(definitionFor(9).knobs[0], 2)).toBe(0.5);
  });
  test('Delay Mode Sync shows the note Time at position 1, Free the ms Time', () => {
    const d = definitionFor(4);
    expect(visibleKnobs(d, [0, 0, 0, 0, 0, 0, 0, 0]).map((k) => k.paramOffset)).toEqual([0, 1, 3, 4, 5, 6, 7]);
    expect(visibleKnobs(d, [1, 0, 0, 0, 0, 0, 0, 0]).map((k) => k.paramOffset)).toEqual([0, 2, 3, 4, 5, 6, 7]);
  });
  test.each([[0, 0, 4, 4], [2, 0, 4, 1], [1, 3, 0, 2], [4, 3, 0, 4], [1, 0, 1, 0]])('selected %d after moving %d to %d is %d', (sel, a, b, want) => {
    expect(selectionAfterMove(sel, a, b)).toBe(want);
  });
});
