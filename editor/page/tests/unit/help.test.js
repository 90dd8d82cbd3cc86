import { describe, test, expect } from 'vitest';
import { HELP } from '../../src/i18n/help.js';
import { helpFor } from '../../src/i18n/translate.js';
import { OP_PARAMS, COMMON_PARAMS } from '../../src/model/params.js';
import { fxTypes } from '../../src/model/pageTables.js';
import { WAVE_ICON_POINTS } from '../../src/widgets/WaveIcon.jsx';

const CONCEPTS = ['patch', 'performance', 'sysex', 'hardwareParams', 'masterTune', 'polyphony', 'hintLanguage', 'opFreq', 'opEnvelope',
  'perfVoice', 'perfVoices', 'perfKeyLow', 'perfKeyHigh', 'perfDetune', 'perfShift', 'perfPan', 'perfVolume', 'perfLfo', 'perfRcvCh', 'perfMicroTune'];
// Every knob of every effect type, as the plug-in's knob table names them.
const FX_KEYS = fxTypes.flatMap((t) => t.knobs.map((k) => `fx.${t.key}.${k.key}`));
// Names that stay as written in Japanese: product and unit names.
const PROPER_NAMES = new Set(['SysEx', 'TZF']);
const hasJapanese = (t) => /[\u3040-\u30ff\u4e00-\u9fff]/.test(t);
// The keys a table lacks and the ones it has too many, so a failure names them.
const keyDifference = (table, keys) => ({
  missing: keys.filter((k) => !(k in table)),
  extra: Object.keys(table).filter((k) => !keys.includes(k)),
});

describe('help tables', () => {
  test.each([
    ['op', 19, OP_PARAMS.map((r) => r.id)],
    ['common', 28, COMMON_PARAMS.map((r) => r.id)],
    ['keys', CONCEPTS.length + FX_KEYS.length, [...CONCEPTS, ...FX_KEYS]],
  ])('%s: %i entries with the expected keys in both languages', (table, count, keys) => {
    expect(keys).toHaveLength(count);
    expect(keyDifference(HELP.en[table], keys), `HELP.en.${table}`).toEqual({ missing: [], extra: [] });
    expect(keyDifference(HELP.ja[table], keys), `HELP.ja.${table}`).toEqual({ missing: [], extra: [] });
  });

  test.each(['op', 'common', 'keys'])('%s: every entry is complete and the Japanese is its own text', (table) => {
    for (const [key, en] of Object.entries(HELP.en[table])) {
      const ja = HELP.ja[table][key];
      expect(en.name.trim(), key).not.toBe('');
      expect(en.paragraphs.length, key).toBeGreaterThan(0);
      expect(ja.paragraphs.length, key).toBe(en.paragraphs.length);
      for (const p of [...en.paragraphs, ...ja.paragraphs]) expect(p.trim(), key).not.toBe('');
      if (!PROPER_NAMES.has(en.name)) expect(hasJapanese(ja.name), `${key} name`).toBe(true);
      ja.paragraphs.forEach((p, i) => {
        expect(p, key).not.toBe(en.paragraphs[i]);
        expect(hasJapanese(p), key).toBe(true);
      });
      // Modes keep their labels and icons; only the descriptions are translated.
      expect((ja.modes ?? []).map((m) => m.label ?? m.icon), key).toEqual((en.modes ?? []).map((m) => m.label ?? m.icon));
      for (const mode of [...(en.modes ?? []), ...(ja.modes ?? [])]) {
        expect(mode.description.trim(), key).not.toBe('');
        if (mode.icon) expect(Object.keys(WAVE_ICON_POINTS), key).toContain(mode.icon);
      }
    }
  });
});

describe('help lookup', () => {
  test.each([
    ['OP1 attack rate', 9, 'en', 'Attack Rate (AR)'],
    ['OP3 attack rate shares the entry', 2 * 19 + 9, 'ja', 'アタックレート (AR)'],
    ['OP4 amp mod enable', 3 * 19 + 18, 'en', 'Amp Mod Enable'],
    ['algorithm', 76, 'ja', 'アルゴリズム'],
    ['foot volume', 103, 'en', 'Foot Volume Range'],
    ['help key', 'masterTune', 'ja', 'マスターチューン'],
    ['effect knob key', 'fx.delay.timeSync', 'en', 'Time'],
  ])('%s', (_, key, lang, name) => {
    expect(helpFor(key, lang).name).toBe(name);
  });

  test.each([[104], [159], ['fx.delay.nothing'], ['constructor'], ['__proto__']])('%s has no help', (key) => {
    expect(helpFor(key, 'en')).toBeUndefined();
    expect(helpFor(key, 'ja')).toBeUndefined();
  });

  test('a missing Japanese entry falls back to English', () => {
    const saved = HELP.ja.keys.polyphony;
    delete HELP.ja.keys.polyphony;
    try {
      expect(helpFor('polyphony', 'ja')).toBe(HELP.en.keys.polyphony);
    } finally {
      HELP.ja.keys.polyphony = saved;
    }
  });

  test('the LFO wave modes are wave icons', () => {
    expect(helpFor(78, 'en').modes.map((m) => m.icon)).toEqual(['Saw Up', 'Square', 'Triangle', 'S/Hold']);
  });
});
