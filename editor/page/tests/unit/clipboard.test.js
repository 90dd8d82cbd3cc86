import { describe, test, expect, beforeEach } from 'vitest';
import { paramStore } from '../../src/stores/paramStore.js';
import * as cb from '../../src/clipboard/formats.js';
import { VOICE_TABLE } from '../../src/model/params.js';

// A schema like the plug-in's for the voice parameters.
beforeEach(() => {
  const entries = [];
  for (const r of VOICE_TABLE) entries[r.index] = { id: r.index, min: r.min, max: r.max, default: r.default };
  for (let i = 0; i < 161; ++i) entries[i] ??= { id: i, min: 0, max: 1, default: 0 };
  paramStore.getState().registerParams(entries);
});

describe('module documents', () => {
  test('an op module round-trips and lands on another operator as the same level', () => {
    paramStore.getState().setFromHost(7, 0.5);
    const doc = JSON.parse(cb.encodeModule('op', 1));
    expect(doc).toMatchObject({ format: 'quorvane-module', version: 1, kind: 'op' });
    expect(doc.params).toHaveLength(19);
    const writes = cb.decodeModule(JSON.stringify(doc), 'op', 3);
    expect(writes[7]).toEqual([2 * 19 + 7, 0.5]);
  });
  test('the text is indented by two', () => {
    expect(cb.encodeModule('algorithm')).toContain('\n  "format"');
  });
  test.each([
    ['lfo into algorithm', () => cb.encodeModule('lfo'), 'algorithm'],
    ['one entry too few', () => { const d = JSON.parse(cb.encodeModule('lfo')); d.params.pop(); return JSON.stringify(d); }, 'lfo'],
    ['empty list', () => JSON.stringify({ format: 'quorvane-module', kind: 'lfo', params: [] }), 'lfo'],
    ['non-numeric id', () => JSON.stringify({ format: 'quorvane-module', kind: 'algorithm', params: [{ id: 'x', value: 0 }, { id: 77, value: 0 }] }), 'algorithm'],
    ['wrong format', () => JSON.stringify({ format: 'quorvane-eg', kind: 'algorithm', params: [] }), 'algorithm'],
    ['not JSON', () => '{', 'algorithm'],
  ])('refused: %s', (_, make, kind) => {
    expect(cb.decodeModule(make(), kind)).toBeNull();
  });
  test('a non-numeric value counts as 0 and others clamp', () => {
    const t = JSON.stringify({ format: 'quorvane-module', kind: 'algorithm', params: [{ id: 76, value: 'x' }, { id: 77, value: 3 }] });
    expect(cb.decodeModule(t, 'algorithm')).toEqual([[76, 0], [77, 1]]);
  });
});

describe('envelope and frequency documents', () => {
  test('an envelope with attackRate 40 pastes AR 31; one without decay2Rate is refused', () => {
    const ok = { format: 'quorvane-eg', version: 1, values: { attackRate: 40, decay1Rate: 0, decay1Level: 15, decay2Rate: 0, releaseRate: 1 } };
    expect(cb.decodeEnvelope(JSON.stringify(ok), 2)).toEqual([[28, 1], [29, 0], [30, 1], [31, 0], [32, 0]]);
    delete ok.values.decay2Rate;
    expect(cb.decodeEnvelope(JSON.stringify(ok), 2)).toBeNull();
  });
  test('frequency values are whole numbers of the operator', () => {
    paramStore.getState().setFromHost(4, 4 / 63);
    expect(JSON.parse(cb.encodeFrequency(1)).values).toEqual({ fixed: 0, fixedRange: 0, coarse: 4, fine: 0 });
  });
});

describe('effect chain documents', () => {
  test('written as brakmor-effect-chain; the older name pastes too', () => {
    const doc = JSON.parse(cb.encodeEffectChain());
    expect(doc.format).toBe('brakmor-effect-chain');
    expect(doc.slots).toHaveLength(5);
    doc.format = 'quorvane-effect-chain';
    doc.slots[0] = { type: 20.4, bypass: 'yes', params: [0.5] };
    const writes = cb.decodeEffectChain(JSON.stringify(doc));
    expect(writes.slice(0, 3)).toEqual([[107, 1], [108, 0.5], [109, 0]]);
    expect(writes[9]).toEqual([153, 0]);
    expect(writes).toHaveLength(50);
  });
  test.each([
    ['no slots', { format: 'brakmor-effect-chain', slots: [] }],
    ['a slot without params', { format: 'brakmor-effect-chain', slots: [{ type: 1 }] }],
    ['a non-finite type', { format: 'brakmor-effect-chain', slots: [{ type: 'x', params: [] }] }],
  ])('refused: %s', (_, doc) => {
    expect(cb.decodeEffectChain(JSON.stringify(doc))).toBeNull();
  });
});
