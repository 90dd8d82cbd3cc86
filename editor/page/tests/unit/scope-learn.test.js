import { describe, test, expect, vi } from 'vitest';
import { decodeScopeFrame, sanitizeScopePrefs, readoutMain, peakText, noteText, windowText, timeStep, timeLabel } from '../../src/scope/frame.js';
import { paramModuleId, effectParamModuleId, effectTypeModuleId, perfPartModuleId, parseEffectParamModuleId, moduleIdToTarget } from '../../src/learn/moduleIds.js';
import { midiLearnStore, isValidActionResult } from '../../src/learn/midiLearnStore.js';
import { hostBridge } from '../../src/bridge/hostBridge.js';

function frame({ columns = 512, size, magic = 0x31504353, mode = 0, status = 1, freq = 440, peak = 0.5 } = {}) {
  const bytes = new Uint8Array(size ?? 36 + 8 * columns);
  const v = new DataView(bytes.buffer);
  if (bytes.length >= 36) {
    v.setUint32(0, magic, true);
    v.setUint8(4, mode);
    v.setUint8(6, status);
    v.setUint16(8, columns, true);
    v.setUint16(10, 2, true);
    v.setFloat32(12, freq, true);
    v.setFloat32(20, peak, true);
  }
  if (bytes.length >= 36 + 8 * columns && columns) { v.setFloat32(36, -0.25, true); v.setFloat32(36 + 4 * columns, 0.75, true); }
  return bytes;
}

describe('scope frames', () => {
  test.each([
    ['one byte short of 512 columns', frame({ size: 36 + 8 * 512 - 1 }), false],
    ['exactly 512 columns', frame(), true],
    ['the 4131-byte frame', frame({ size: 4131 }), false],
    ['wrong magic', frame({ magic: 0x31504354 }), false],
    ['zero columns', frame({ columns: 0, size: 100 }), false],
    ['shorter than the header', new Uint8Array(35), false],
  ])('%s', (_, bytes, ok) => expect(decodeScopeFrame(bytes) !== null).toBe(ok));

  test('fields and columns', () => {
    const f = decodeScopeFrame(frame({ mode: 1, status: 6 }));
    expect(f).toMatchObject({ mode: 'env', source: 'pre', status: 'envComplete', columns: 512, cycles: 2, peak: 0.5 });
    expect(f.freqHz).toBeCloseTo(440, 3);
    expect([f.min[0], f.max[0]]).toEqual([-0.25, 0.75]);
  });

  test('stored preferences fall back field by field', () => {
    expect(sanitizeScopePrefs({ cycles: 3, envSeconds: 0.3, mode: 'env', view: 'scope' }))
      .toEqual({ view: 'scope', mode: 'env', cycles: 2, envSeconds: 2, source: 'pre', waveScale: 'auto', envScale: 'lin' });
    expect(sanitizeScopePrefs('x').cycles).toBe(2);
  });

  test.each([
    ['wave locked 440 Hz', 'wave', { status: 'locked', freqHz: 440 }, 'A3 ±0¢  440.0 Hz'],
    ['wave locked 1 kHz', 'wave', { status: 'locked', freqHz: 1000 }, 'B4 +21¢  1.00k Hz'],
    ['wave locked 65.41 Hz', 'wave', { status: 'locked', freqHz: 65.41 }, 'C1 ±0¢  65.41 Hz'],
    ['wave locked outside 8..20000 Hz', 'wave', { status: 'locked', freqHz: 5 }, '5.00 Hz'],
    ['wave free: window', 'wave', { status: 'free', windowSeconds: 0.0125 }, '12.5 ms'],
    ['env: window', 'env', { status: 'envRoll', windowSeconds: 2 }, '2.00 s'],
    ['wave none', 'wave', { status: 'none' }, '—'],
  ])('readout %s', (_, mode, r, text) => expect(readoutMain(mode, r)).toBe(text));

  test('peak, window and ENV grid texts', () => {
    expect(peakText(0.5)).toBe('-6.0 dB');
    expect(peakText(1.2)).toBe('+1.6 dB');
    expect(peakText(0.000001)).toBe('-∞ dB');
    expect(windowText(0.005)).toBe('5.00 ms');
    expect(windowText(10)).toBe('10.0 s');
    expect(noteText(440 * 2 ** (0.3 / 12))).toBe('A3 +30¢');
    expect([timeStep(0.25), timeStep(2), timeStep(10), timeStep(30)]).toEqual([0.025, 0.25, 1, 5]);
    expect([timeLabel(0.25), timeLabel(1.5)]).toEqual(['250ms', '1.5s']);
  });
});

describe('module ids and learn targets', () => {
  test.each([
    [paramModuleId(9), 'param:op1.attack-rate', 9],
    [paramModuleId(80), 'param:voice.lfo-speed', 80],
    [paramModuleId(160), 'param:effects-master-bypass', 160],
    [paramModuleId(72), 'param:op4.rate-scaling', 72],
    [effectTypeModuleId(2), 'effect:slot2:type', 125],
    ['effect:slot1:bypass', 'effect:slot1:bypass', 154],
    [effectParamModuleId(0, 0), 'effect:slot0:p0', 108],
    [effectParamModuleId(4, 7), 'effect:slot4:p7', 151],
    [perfPartModuleId(7, 'solo'), 'perf:part8:solo', 20031],
    ['action:preset-next', 'action:preset-next', 10001],
    ['op-1', 'op-1', null],
    ['param:nope', 'param:nope', null],
  ])('%s', (id, text, target) => {
    expect(id).toBe(text);
    expect(moduleIdToTarget(id)).toBe(target);
  });
  test('programming errors name the bad value', () => {
    // Indexes outside the table (161, the first controller-map entry today, is the next row's once one is added).
    expect(() => paramModuleId(99999)).toThrow('paramModuleId: paramIdx 99999 is not a known param');
    expect(() => paramModuleId(-1)).toThrow('paramModuleId: paramIdx -1 is not a known param');
    expect(() => effectTypeModuleId(5)).toThrow('assertSlotIdx: slotIdx 5 out of range [0, 4]');
    expect(() => effectParamModuleId(0, 8)).toThrow('effectParamModuleId: displayPos 8 out of range [0, 7]');
    expect(() => perfPartModuleId(8, 'pan')).toThrow('perfPartModuleId: part 8 out of range [0, 7]');
    expect(() => parseEffectParamModuleId('effect:slot9:p0')).toThrow('parseEffectParamModuleId: invalid id effect:slot9:p0');
  });
});

describe('midiLearnStore', () => {
  test('requests and local effects', () => {
    const sent = vi.spyOn(hostBridge, 'sendMidiLearnRequest').mockImplementation(() => {});
    const s = midiLearnStore.getState();
    s.open();
    s.selectTarget(9);
    s.selectTarget(9);
    s.assignTarget(7, 127.4);
    s.close();
    expect(sent.mock.calls.map((c) => c[0])).toEqual([
      { op: 'setActive', active: true }, { op: 'selectTarget', paramIdx: 9 }, { op: 'selectTarget', paramIdx: null },
      { op: 'assign', paramIdx: 7, cc: 127 }, { op: 'setActive', active: false },
    ]);
    expect(midiLearnStore.getState()).toMatchObject({ active: false, selectedParamIdx: null, assignments: { 7: 127 } });
    sent.mockRestore();
  });
  test('host state: a value 200 is dropped, malformed states and results are ignored', () => {
    const s = midiLearnStore.getState();
    s.applyHostState({ active: true, selectedParamIdx: null, assignments: { 9: 20, 10: 200, 10000: 5 } });
    expect(midiLearnStore.getState()).toMatchObject({ active: true, assignments: { 9: 20, 10000: 5 } });
    s.applyHostState({ active: 'yes', selectedParamIdx: null, assignments: {} });
    s.applyHostState({ active: false, selectedParamIdx: null, assignments: { 9: 'x' } });
    expect(midiLearnStore.getState().active).toBe(true);
    expect(isValidActionResult({ op: 'save', status: 'ok', filePath: '/a.qvm' })).toBe(true);
    expect(isValidActionResult({ op: 'save', status: 'done' })).toBe(false);
    expect(isValidActionResult({ op: 'load', status: 'error', message: 3 })).toBe(false);
  });
});
