// The page in both languages against the real plug-in object: every view and
// dialog is walked; in Japanese no text is left in English apart from the kept
// names, and axe-core's colour-contrast rule passes everywhere.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { animationsDone, closeBrowser, SHOT_DIR } from './harness.js';
import { hostSkip as skip, withHost, waitFor } from './pagehost-harness.js';
import { KEPT_TEXTS } from '../keptTexts.js';

after(closeBrowser);
const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

// Visible text nodes (outside the preset browser, whose labels stay English)
// that read as English: a whole text of the English table, a piece of one of
// two words or more, or any run of three English words that is not a kept text
// or a preset, voice or part name.
async function englishLeft(page, kept) {
  return page.evaluate((keptList) => {
    const t = window.__qrvnTest;
    const lib = t.libraryStore.getState();
    const names = new Set([...keptList, t.patchStore.getState().patch.name, lib.performanceName,
      ...lib.voices.map((v) => v.name), ...lib.performances.map((p) => p.name),
      ...(lib.performanceParts ?? []).map((p) => p?.sourceName)].filter(Boolean));
    const en = t.texts.en;
    const ja = t.texts.ja;
    const keyed = Object.keys(en).filter((k) => en[k] !== ja[k]).map((k) => en[k]);
    const out = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const text = n.nodeValue.replace(/\s+/g, ' ').trim();
      const el = n.parentElement;
      if (!/[A-Za-z]{2,}/.test(text) || /[\u3040-\u30ff\u4e00-\u9fff]/.test(text)) continue;
      // The About dialog's component credits are names and descriptions as their makers wrote them.
      if (!el || el.closest('[data-testid="preset-browser"], [data-testid="native-component"], [data-testid="frontend-table"], script, style, [aria-hidden="true"]')) continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0 || !el.checkVisibility({ visibilityProperty: true, opacityProperty: true })) continue;
      if (names.has(text) || names.has(n.nodeValue)) continue;
      const twoWords = /[A-Za-z]{2,}\W+[A-Za-z]{2,}/.test(text);
      if (keyed.includes(text) || (twoWords && keyed.some((e) => e.includes(text))) || /[A-Za-z]{2,}(\s+[A-Za-z’'()]+){2,}/.test(text)) out.push(text);
    }
    return [...new Set(out)];
  }, kept);
}

// The main surface's texture (a faint noise and two glows of a few per cent)
// is an image, which axe cannot measure against; without it the text is
// measured against the surface's own colour.
async function contrastViolations(page) {
  if (!(await page.evaluate(() => !!window.axe))) {
    await page.addStyleTag({ content: '[data-testid="main-surface"] { background-image: none !important; }' });
    // Evaluated rather than added as a script tag: the page's own policy
    // refuses any script it did not bring.
    await page.evaluate(readFileSync(AXE, 'utf8'));
  }
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { runOnly: { type: 'rule', values: ['color-contrast'] }, resultTypes: ['violations'] });
    return r.violations.flatMap((v) => v.nodes.map((n) => [n.any.map((c) => c.message).join('; '), n.target.join(' ')]));
  });
}

// Each view or dialog: opened, checked, closed again.
function views(page) {
  const id = (x) => page.getByTestId(x);
  const escape = () => page.keyboard.press('Escape');
  const samfd = (tag, obj) => page.evaluate(([t, o]) => {
    const text = btoa(String.fromCharCode(...new TextEncoder().encode(JSON.stringify(o))));
    window.SAMFD(t, text.length + 1, text);
  }, [tag, obj]);
  const report = (reply) => samfd(203, reply);
  const textOf = (key) => page.evaluate((k) => window.__qrvnTest.translate(k), key);
  const closeDialog = async () => { await page.getByRole('dialog').getByRole('button').last().click(); await page.getByRole('dialog').waitFor({ state: 'detached' }); };
  return {
    single: [
      ['main view', async () => {}, async () => {}],
      ['hardware parameters', () => id('hardware-params-button').click(), () => id('hardware-params-close').click()],
      ['effect type menu', () => id('fx-menu-0').click(), escape],
      ['algorithm picker', () => id('algorithm-button').click(), escape],
      ['help text', () => id('caption-sysex').click(), () => page.mouse.click(700, 5)],
      ['manual menu', () => id('manual-button').click(), escape],
      ['scope', () => id('effects-view-switch').click(), () => id('effects-view-switch').click()],
      ['MIDI learn', () => id('learn-open').click(), async () => {}],
      ['knob mode menu', () => id('knob-mode-button').click(), async () => { await escape(); await id('learn-close').click(); }],
      ['SysEx import menu', () => id('sysex-import').click(), escape],
      ['SysEx export menu', () => id('sysex-export').click(), escape],
      ['SysEx dump menu', () => id('sysex-dump').click(), escape],
      ['MIDI port menu', async () => { await id('midi-port-button').click(); await page.getByRole('menuitem').first().hover(); }, async () => { await escape(); await escape(); }],
      ['bank builder', async () => { await id('sysex-export').click(); await page.getByRole('menuitem').nth(1).click(); await id('bank-builder').waitFor(); }, escape],
      ['SysEx import report', () => report({ operation: 'importSysExFile', status: 'ok', voicesWritten: 32, voiceFolder: 'Voices/Bank', duplicateVoices: 1, rejected: 1, outsideLibrary: true,
        files: [{ sourceName: 'a.syx', subfolder: 'a' }, { sourceName: 'b.syx', error: 'bad checksum' }] }), closeDialog],
      ['file sent report', () => report({ operation: 'dumpSysExFileToHardware', status: 'ok', sysexMessages: 3, sourceName: 'bank.mid', transport: 'host', memoryProtectOff: true }), closeDialog],
      ['About', () => id('about-link').click(), escape],
    ],
    performance: [
      ['Performance editor', async () => {
        if ((await id('hardware-toggle').getAttribute('aria-expanded')) !== 'true') await id('hardware-toggle').click();
        await id('hardware-panel').waitFor();
      }, async () => {}],
      ['part voice menu', () => id('part-voice-0').click(), () => id('part-voice-menu-backdrop').click({ position: { x: 5, y: 5 } })],
      ['edit in Single question', async () => { await id('part-voice-0').click(); await page.getByText(await textOf('perfVoiceEditInSingle')).click(); }, escape],
      ['octave tuning table', () => id('hw-edit-octave').click(), closeDialog],
      ['full tuning table', () => id('hw-edit-full').click(), closeDialog],
      ['program change table', () => id('hw-edit-program').click(), closeDialog],
      ['SysEx import menu', () => id('sysex-import').click(), escape],
      ['port check', async () => { await id('sysex-dump').click(); await page.getByRole('menuitem').first().click(); }, closeDialog],
      ['Performance send', async () => {
        await samfd(208, { inputs: ['TX81Z In'], outputs: ['TX81Z Out'], selectedIn: 'TX81Z In', selectedOut: 'TX81Z Out' });
        await id('sysex-dump').click();
        await page.getByRole('menuitem').first().click();
        await id('send-dialog').waitFor();
      }, escape],
      ['chord table', async () => {
        await id('hw-effect-select').click();
        await page.getByRole('menuitem').nth(3).click();
        await id('hw-edit-chord').click();
      }, closeDialog],
      ['table saved report', () => report({ operation: 'saveTableFile', status: 'ok', table: 'octave', filePath: '/x/Tunings/a.qvocttune' }), closeDialog],
      ['Performance sent report', () => report({ operation: 'sendPerformanceToHardware', status: 'ok', transport: 'host', channel: 0, startSlot: 0, slotsUsed: 2, pmemSlot: 0 }), closeDialog],
    ],
  };
}

for (const lang of ['en', 'ja']) {
  test(`in ${lang}, every view and dialog passes the contrast check${lang === 'ja' ? ' and shows no English outside the kept names' : ''}`, { skip }, async () => {
    await withHost(async ({ page, errors }) => {
      await page.evaluate((l) => window.__qrvnTest.uiPrefsStore.getState().setLang(l), lang);
      await waitFor(() => page.evaluate(() => window.__qrvnTest.libraryStore.getState().voices.length > 0));
      const list = views(page);
      // Each problem once, with the first view that showed it.
      const problems = new Map();
      const note = (where, what) => { if (!problems.has(what)) problems.set(what, where); };
      // Each view of a mode opened, checked and closed; the mode's first view is kept as a picture.
      const walk = async (mode) => {
        for (const [k, [name, open, close]] of list[mode].entries()) {
          await open();
          // Menus, popovers and dialogs fade in; the buttons shown while a panel is hovered fade out.
          await page.mouse.move(1, 1);
          await animationsDone(page);
          for (const [what, target] of await contrastViolations(page)) note(`${mode} / ${name} (${target})`, `contrast: ${what}`);
          if (lang === 'ja') for (const text of await englishLeft(page, [...KEPT_TEXTS])) note(`${mode} / ${name}`, `English left: ${JSON.stringify(text)}`);
          if (k === 0) await page.screenshot({ path: join(SHOT_DIR, `language-${mode}-${lang}.png`) });
          await close();
          await animationsDone(page);
        }
      };
      mkdirSync(SHOT_DIR, { recursive: true });
      await walk('single');
      await page.getByLabel('Performance mode').click();
      await waitFor(() => page.evaluate(() => window.__qrvnTest.libraryStore.getState().performanceActive && window.__qrvnTest.libraryStore.getState().performanceParts.length === 8));
      await walk('performance');
      assert.deepEqual([...problems].map(([what, where]) => `${where}: ${what}`), []);
      assert.deepEqual(errors, []);
    });
  });
}
