import { describe, test, expect } from 'vitest';
import { toReal, toNormalized, displayMeta, effectTypeFromNormalized, TRACKED, VOICE_TABLE } from '../../src/model/params.js';
import { readout, parseEntry, rangeLabel, entryToNormalized } from '../../src/model/readout.js';
import { computeScales } from '../../src/stores/layoutStore.js';
import { wheelMidi } from '../../src/widgets/Wheel.jsx';
import { tuneStep, tuneValue, tuneText, parseTune } from '../../src/widgets/Selectors.jsx';
import { isNewer, splitPackage, usedIn } from '../../src/shell/credits.js';
import { parseHelpMarkup, translateIn } from '../../src/i18n/translate.js';
import { TEXTS } from '../../src/i18n/texts.js';

describe('normalised and real values', () => {
  test.each([
    ['quantised', { quantizeSteps: 4 }, 0, 3, 1 / 3, 1],
    ['log', { curve: 'log' }, 20, 20000, 0.5, Math.sqrt(20 * 20000)],
    ['cube', { curve: 'cube' }, 0, 8, 0.5, 1],
    ['square', { curve: 'square' }, 0, 4, 0.5, 1],
    ['linear, clamped', {}, -30, 12, 1.5, 12],
  ])('%s', (_, meta, min, max, v, real) => {
    expect(toReal(v, min, max, meta)).toBeCloseTo(real, 9);
    expect(toNormalized(real, min, max, meta)).toBeCloseTo(Math.min(1, v), 9);
  });
  test('a zero range normalises to 0; effect types round and clamp', () => {
    expect(toNormalized(5, 3, 3)).toBe(0);
    expect(effectTypeFromNormalized(0.52)).toBe(8);
    expect(effectTypeFromNormalized(2)).toBe(15);
  });
  test('tracked set leaves out master volume, tune and 152..160', () => {
    expect(TRACKED).toHaveLength(104 + 1 + 45);
    for (const i of [104, 105, 152, 158, 159, 160]) expect(TRACKED).not.toContain(i);
  });
  test('display metadata: detune and transpose are bipolar with offsets; volumes in dB', () => {
    expect(displayMeta(6)).toMatchObject({ displayOffset: -3, bipolar: true });
    expect(displayMeta(76)).toMatchObject({ displayOffset: 1, bipolar: false });
    expect(displayMeta(104)).toEqual({ unit: 'dB', decimals: 1, wheelStep: 1, wheelFineStep: 0.1 });
    expect(displayMeta(159).enumLabels).toEqual(['8', '16', '24', '32']);
    expect(VOICE_TABLE.find((r) => r.index === 19 + 7).default).toBe(0);
  });
});

describe('readout and value entry', () => {
  const det = { min: 0, max: 6 };
  test('readouts', () => {
    expect(readout(159, 0.34, undefined, { min: 0, max: 3 }).text).toBe('16');
    expect(readout(6, 1, 6, det).text).toBe('+3');
    expect(readout(100, 0, 0, { min: 0, max: 48 }).text).toBe('-24');
    expect(readout(104, 0, -6.5, { min: -30, max: 12 })).toEqual({ text: '-6.5', unit: 'dB' });
  });
  test.each([['1.5k', 1500], ['-2', -2], ['+.5', 0.5], ['', null], ['abc', null], ['1e3', 1000], ['3 k', null]])('parse %j', (t, v) => {
    expect(parseEntry(t)).toBe(v);
  });
  test('range labels and typed values through offsets', () => {
    expect(rangeLabel(7, { min: 0, max: 99 })).toBe('0..99');
    expect(rangeLabel(6, det)).toBe('-3..+3');
    expect(rangeLabel(100, { min: 0, max: 48 })).toBe('-24..+24');
    expect(entryToNormalized(6, det, '+3')).toBe(1);
    expect(entryToNormalized(6, det, '-9')).toBe(0);
    expect(entryToNormalized(7, { min: 0, max: 99 }, '99', true)).toBe(0);
    expect(entryToNormalized(7, { min: 0, max: 99 }, 'x')).toBeNull();
  });
});

test('layout scales at the minimum and default sizes', () => {
  expect(computeScales(1020, 620)).toEqual({ uiScale: 0, fontScale: 0 });
  const s = computeScales(1420, 900);
  expect(s.uiScale).toBeCloseTo(1.4, 9);
  expect(s.fontScale).toBeCloseTo(280 / 130, 9);
  expect(computeScales(500, 300).uiScale).toBe(-1);
});

test('wheel MIDI messages', () => {
  expect(wheelMidi.volume(1)).toEqual([176, 7, 127]);
  expect(wheelMidi.modulation(0.5)).toEqual([176, 1, 64]);
  expect(wheelMidi.pitchBend(0.5)).toEqual([224, 0, 64]);
  expect(wheelMidi.pitchBend(1)).toEqual([224, 127, 127]);
  expect(wheelMidi.pitchBend(0)).toEqual([224, 0, 0]);
});

test('master tune steps, texts and entry refusals', () => {
  expect(tuneStep(0)).toBe(-64);
  expect(tuneStep(1)).toBe(63);
  expect(tuneValue(0)).toBeCloseTo(64 / 127, 12);
  expect(tuneStep(tuneValue(0))).toBe(0);
  expect([tuneText(5), tuneText(0), tuneText(-3)]).toEqual(['+5', '0', '-3']);
  expect([parseTune('+63'), parseTune('-64'), parseTune('64'), parseTune('1.5'), parseTune('')]).toEqual([63, -64, null, null, null]);
});

test('update versions, package keys and platforms', () => {
  expect(isNewer('1.0.10')).toBe(true);
  expect(isNewer('1.0.5-beta')).toBe(false);
  expect(isNewer('garbage')).toBe(false);
  expect(splitPackage('@mui/material@6.4.0')).toEqual(['@mui/material', '6.4.0']);
  expect(usedIn({ windows: ['vst3', 'app'], linux: ['app'] })).toBe('Windows: VST3, Standalone; Linux: Standalone');
});

test('help mark-up becomes segments; empty pairs drop', () => {
  expect(parseHelpMarkup('a **b** `c` ****d')).toEqual([
    { kind: 'text', text: 'a ' }, { kind: 'bold', text: 'b' }, { kind: 'text', text: ' ' }, { kind: 'code', text: 'c' }, { kind: 'text', text: ' ' }, { kind: 'text', text: 'd' },
  ]);
});

test('translation placeholders; Japanese texts are their own', () => {
  expect(translateIn('en', 'presetSavePerformanceOverCapacity')).toContain('{polyphony}');
  expect(translateIn('en', 'presetSavePerformanceOverCapacity', { polyphony: 16 })).toContain('16');
  expect(Object.keys(TEXTS.ja).sort()).toEqual(Object.keys(TEXTS.en).sort());
  const same = Object.keys(TEXTS.en).filter((k) => TEXTS.en[k] === TEXTS.ja[k] && k !== 'dialogOk');
  expect(same).toEqual([]);
});
