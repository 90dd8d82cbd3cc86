// The page's own parameter tables against the plug-in's, as the plug-in
// writes them (QRVN_FIXTURE_DIR, written by quorvane-fixtures): where the
// page reads or writes a parameter, the plug-in has that parameter there,
// with the same range and default; every effect knob shows what the
// plug-in's knob table says.
import { describe, test, expect } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Param, VOICE_TABLE, slotTypeIndex, slotParamIndex, slotBypassIndex } from '../../src/model/params.js';
import { effectDefinitions, definitionFor } from '../../src/panels/effects/definitions.js';
import { moduleIdToTarget, paramModuleId, effectBypassModuleId, effectParamModuleId } from '../../src/learn/moduleIds.js';

const dir = process.env.QRVN_FIXTURE_DIR || '';
const have = dir !== '' && existsSync(join(dir, 'param-schema.json'));
const fixture = (name) => JSON.parse(readFileSync(join(dir, name), 'utf8'));

describe.skipIf(!have)('the page against the plug-in parameter table', () => {
  const params = have ? fixture('param-schema.json').params : [];

  test('voice rows: index, range and default', () => {
    expect(VOICE_TABLE).toHaveLength(104);
    for (const row of VOICE_TABLE) {
      const p = params[row.index];
      expect([p.min, p.max, p.default], `${row.index} ${p.name}`).toEqual([row.min, row.max, row.default]);
    }
  });

  test('the indexes the page names', () => {
    const named = [
      [Param.MasterVolume, 'Master Volume'], [Param.MasterTune, 'Master Tune'], [Param.PatchVolume, 'Patch Volume'],
      [Param.EffectChainLock, 'FX Chain Lock'], [Param.OutputStage, 'Analog Out'], [Param.Polyphony, 'Polyphony'],
      [Param.EffectsMasterBypass, 'FX Master Bypass'],
    ];
    for (let s = 0; s < 5; ++s) {
      named.push([slotTypeIndex(s), `FX ${s + 1} Type`], [slotBypassIndex(s), `FX ${s + 1} Bypass`]);
      for (let p = 0; p < 8; ++p) named.push([slotParamIndex(s, p), `FX ${s + 1} P${p}`]);
    }
    for (const [index, name] of named) expect(params[index]?.name, String(index)).toBe(name);
  });

  test('effect knobs: label, range, unit, curve, decimals, choices, default, condition and help key', () => {
    const types = fixture('fx-knob-layouts.json').types;
    expect(effectDefinitions.map((d) => d.id).sort((a, b) => a - b)).toEqual(types.map((t) => t.type));
    for (const t of types) {
      const def = definitionFor(t.type);
      expect([def.id, def.name, def.typeKey], `type ${t.type}`).toEqual([t.type, t.name, t.key]);
      expect(def.knobs.map((k) => k.paramOffset), `order of ${t.name}`).toEqual(t.knobs.map((k) => k.param));
      t.knobs.forEach((k, i) => {
        const knob = def.knobs[i];
        const at = `${t.name} knob ${i}`;
        expect([knob.label, knob.defaultValue, knob.hintKey], at).toEqual([k.label, k.default, `fx.${t.key}.${k.key}`]);
        expect(knob.visibleWhen, at).toEqual(k.condParam < 0 ? undefined : { paramOffset: k.condParam, enumIdx: k.enumIndex });
        if (k.choices) {
          expect(knob.enumOptions, at).toEqual(k.choices);
          expect([knob.min, knob.max, knob.unit], at).toEqual([undefined, undefined, undefined]);
          return;
        }
        expect(knob.enumOptions, at).toBeUndefined();
        const shown = [knob.unit ?? '', knob.min, knob.max, knob.precision ?? 2, knob.curve ?? 'linear', knob.bipolarCenter];
        expect(shown, at).toEqual([k.unit, k.min, k.max, k.precision, k.curve, k.center]);
      });
    }
  });

  test('learn targets: every parameter the page names that may take a controller, and none beyond', () => {
    const targets = fixture('midi-learn-targets.json').targets.filter((t) => t.kind === 'param');
    const mappable = targets.length;
    expect(params[mappable].name).toBe(`CC Map: ${params[0].name}`);
    const named = [Param.MasterVolume, Param.MasterTune, Param.PatchVolume, Param.EffectChainLock, Param.OutputStage,
      Param.Polyphony, Param.EffectsMasterBypass];
    for (const index of named) expect(moduleIdToTarget(paramModuleId(index)), params[index].name).toBe(index);
    expect(moduleIdToTarget(effectBypassModuleId(4))).toBe(slotBypassIndex(4));
    expect(moduleIdToTarget(effectParamModuleId(4, 7))).toBe(slotParamIndex(4, 7));
    expect(() => paramModuleId(mappable)).toThrow();
  });
});
