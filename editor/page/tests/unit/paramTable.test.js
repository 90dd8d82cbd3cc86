// The page's own parameter tables against the plug-in's, as the plug-in
// writes them (QRVN_FIXTURE_DIR, written by quorvane-fixtures): where the
// page reads or writes a parameter, the plug-in has that parameter there,
// with the same range and default.
import { describe, test, expect } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Param, VOICE_TABLE, slotTypeIndex, slotParamIndex, slotBypassIndex } from '../../src/model/params.js';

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
});
