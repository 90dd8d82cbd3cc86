// End to end with the real plug-in object in a temporary library: the factory
// presets in menu and browser, loading, saving and tagging voices, a
// Performance and a mixer edit, a bank import through the SysEx panel.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { closeBrowser, SHOT_DIR } from './harness.js';
import { hostSkip, withHost, waitFor } from './pagehost-harness.js';

after(closeBrowser);
const lib = (page) => page.evaluate(() => {
  const s = window.__qrvnTest.libraryStore.getState();
  return { voices: s.voices, performances: s.performances, root: s.presetRoot, active: s.performanceActive, name: s.performanceName, generation: s.performanceGeneration, parts: s.performanceParts };
});
const values = (page) => page.evaluate(() => ({ ...window.__qrvnTest.paramStore.getState().values }));
const documents = (home) => join(home, 'Documents', 'Quorvane');

// The replies of the plug-in's preset actions seen so far.
const replies = (scripts) => scripts.map((line) => /^SAMFD\(203, \d+, '([^']*)'/.exec(line)).filter(Boolean)
  .map((m) => JSON.parse(Buffer.from(m[1], 'base64').toString('utf8')));
const unsupported = (scripts, op) => replies(scripts).some((r) => r.operation === op && r.message === `Unsupported preset action: ${op}`);
const missing = (op) => `the plug-in does not answer the preset action "${op}" yet (Unsupported preset action)`;

test('factory presets in the menu and the browser; a browser load changes the sound; a saved voice is listed; a tag reaches its file', { skip: hostSkip }, async () => {
  await withHost(async ({ page, home, errors }) => {
    const { voices } = await waitFor(async () => { const l = await lib(page); return l.voices.some((v) => v.isFactory) && l; });
    const factory = voices.filter((v) => v.isFactory);
    const topFolder = factory[0].path.split('/')[0];
    await page.getByTestId('preset-selector').click();
    assert.equal(await page.locator(`[data-testid="preset-menu"] [data-menu-key="${topFolder}"]`).count(), 1, `menu folder ${topFolder}`);
    await page.getByTestId('preset-menu-backdrop').click({ position: { x: 5, y: 890 } });

    await page.getByTestId('preset-browser-toggle').click();
    await waitFor(async () => (await page.getByTestId('browser-count').textContent()) === `${voices.length} / ${voices.length}`);
    const target = factory.find((v) => v.path !== 'builtin:init');
    const before = await values(page);
    await page.locator(`[data-path="${target.path}"]`).click();
    await waitFor(async () => (await page.evaluate(() => window.__qrvnTest.patchStore.getState().patch.path)) === target.path);
    const after1 = await values(page);
    assert.ok(Object.keys(after1).some((k) => Math.abs(after1[k] - before[k]) > 1e-9), 'a parameter changed');
    await shot(page, 'preset-browser.png');
    await page.getByTestId('preset-browser').press('Enter');

    // Save: the scripted dialog answers with Voices/Mine/Saved.qvv.
    await page.getByTestId('preset-save').click();
    await waitFor(async () => (await lib(page)).voices.some((v) => v.path === 'Mine/Saved.qvv'));
    assert.ok(existsSync(join(documents(home), 'Voices', 'Mine', 'Saved.qvv')));

    // Tag it in the browser: key 1 is Bass.
    await page.getByTestId('preset-browser-toggle').click();
    await page.getByTestId('browser-tag-edit').click();
    await page.locator('[data-path="Mine/Saved.qvv"]').click();
    await page.getByTestId('preset-browser').press('1');
    const file = join(documents(home), 'Voices', 'Mine', 'Saved.qvv');
    await waitFor(() => JSON.stringify(JSON.parse(readFileSync(file, 'utf8')).meta?.tags) === '["Bass"]');
    assert.deepEqual(errors, []);
  }, { args: (home) => ['--dialog', join(documents(home), 'Voices', 'Mine', 'Saved.qvv')] });
});

async function shot(page, name) {
  mkdirSync(SHOT_DIR, { recursive: true });
  await page.screenshot({ path: join(SHOT_DIR, name) });
}

test('a Performance loaded from the bar shows its eight parts; a pan edit reaches the plug-in\'s Performance under the same generation', { skip: hostSkip }, async (t) => {
  await withHost(async ({ page, scripts, errors }) => {
    const { performances } = await waitFor(async () => { const l = await lib(page); return l.performances.length > 0 && l; });
    await page.getByLabel('Performance mode').click();
    await waitFor(async () => (await lib(page)).active);
    const choice = performances.find((p) => !p.isBuiltin) ?? performances[0];
    await page.getByTestId('preset-selector').click();
    const segs = choice.path.split('/');
    for (let i = 1; i < segs.length; ++i) await page.locator(`[data-testid="preset-menu"] [data-menu-key="${segs.slice(0, i).join('/')}"]`).hover();
    await page.locator(`[data-testid="preset-menu"] [data-menu-key="${choice.path}"]`).click();
    const loaded = await waitFor(async () => { const l = await lib(page); return l.active && l.parts.length === 8 && l.name === choice.name && l; });
    for (let p = 0; p < 8; ++p) assert.equal(await page.getByTestId(`part-row-${p}`).count(), 1);
    const rail = await page.getByTestId('part-pan-0').locator('.MuiSlider-root').boundingBox();
    await page.mouse.click(rail.x + rail.width * 0.9, rail.y + rail.height / 2);
    const edited = await waitFor(async () => { const l = await lib(page); return (l.parts[0].pan !== loaded.parts[0].pan || unsupported(scripts, 'editPerformancePart')) && l; });
    if (unsupported(scripts, 'editPerformancePart')) { t.skip(missing('editPerformancePart')); return; }
    // The plug-in accepted the edit and its next status shows the part's new pan; an edit
    // changes the Performance in place, so the generation stays (only a whole new
    // Performance gets a new one, and the page's next edits must still match it).
    assert.deepEqual(replies(scripts).filter((r) => r.operation === 'editPerformancePart').map((r) => r.status), ['ok']);
    assert.ok(edited.parts[0].pan > 50, `pan ${edited.parts[0].pan}`);
    assert.equal(edited.generation, loaded.generation);
    assert.deepEqual(errors, []);
  });
});

test('a TX81Z bank imported through the SysEx panel writes 32 voices the browser lists', { skip: hostSkip }, async (t) => {
  await withHost(async ({ page, scripts, home, errors }) => {
    const { voices } = await waitFor(async () => { const l = await lib(page); return l.voices.filter((v) => v.isFactory).length >= 32 && l; });
    // The bank file: 32 factory voices written by the plug-in's own bank export (first dialog answer).
    const slots = voices.filter((v) => v.isFactory && !v.isBuiltin).slice(0, 32).map((v) => v.path);
    await page.evaluate((s) => window.__qrvnTest.hostBridge.requestPresetAction({ operation: 'exportVoiceBankFile', slots: s, name: 'TX81Z Bank' }), slots);
    await waitFor(() => existsSync(join(home, 'bank.mid')) || unsupported(scripts, 'exportVoiceBankFile'));
    if (unsupported(scripts, 'exportVoiceBankFile')) { t.skip(missing('exportVoiceBankFile')); return; }
    await waitFor(async () => (await page.getByTestId('dialog-content').count()) === 1);
    await page.getByRole('button', { name: 'OK' }).click();
    // Import: the file is the second dialog answer, the folder for its voices the third.
    await page.getByTestId('sysex-import').click();
    await page.getByRole('menuitem', { name: 'From file…' }).click();
    await waitFor(async () => /^32 voice\(s\) written to /.test((await page.getByTestId('dialog-content').textContent().catch(() => '')) ?? ''));
    const report = await page.getByTestId('dialog-content').textContent();
    const after1 = await waitFor(async () => { const l = await lib(page); return l.voices.length === voices.length + 32 && l; });
    await page.getByRole('button', { name: 'OK' }).click();
    await page.getByTestId('preset-browser-toggle').click();
    await waitFor(async () => (await page.getByTestId('browser-count').textContent()) === `${after1.voices.length} / ${after1.voices.length}`);
    assert.match(report, /^32 voice\(s\) written to .*Imported/);
    assert.equal(after1.voices.filter((v) => v.path.startsWith('Imported/')).length, 32);
    assert.deepEqual(errors, []);
  }, { args: (home) => ['--dialog', join(home, 'bank.mid'), '--dialog', join(home, 'bank.mid'), '--dialog', join(documents(home), 'Voices', 'Imported')] });
});

test('with the simulated TX81Z on the page host, Send to TX81Z ends in the "Sent via ..." report', { skip: hostSkip }, async () => {
  await withHost(async ({ page, scripts, errors }) => {
    await waitFor(async () => (await lib(page)).performances.length > 0);
    await page.getByLabel('Performance mode').click();
    await waitFor(async () => (await lib(page)).active);
    // The link's ports, chosen in the SysEx panel's port menu as a user would.
    for (const [dir, name] of [['MIDI In', 'TX81Z OUT'], ['MIDI Out', 'TX81Z IN']]) {
      await page.getByTestId('midi-port-button').click();
      await page.getByTestId('midi-port-menu').getByRole('menuitem', { name: `${dir} ▸` }).hover();
      await page.getByTestId('midi-port-list').getByRole('menuitem', { name: new RegExp(`^(✓ )?${name}$`) }).click();
      await page.keyboard.press('Escape');
    }
    await waitFor(() => scripts.some((line) => line.includes('SAMFD(208')));
    await page.getByTestId('sysex-dump').click();
    await page.getByRole('menuitem', { name: 'Send Performance to TX81Z…' }).click();
    await page.getByTestId('send-confirm').click();
    // The unit's banks are read first, then the paced transfer runs in real
    // time. The report replaces the progress text once the reply has been
    // drawn, which on a loaded machine may come a while after the reply.
    const report = await waitFor(async () => {
      const done = replies(scripts).find((r) => r.operation === 'sendPerformanceToHardware');
      if (!done) return false;
      const text = await page.getByTestId('dialog-content').textContent();
      return (done.status !== 'ok' || !text.startsWith('Reading')) && text;
    }, 60000);
    assert.deepEqual(replies(scripts).filter((r) => r.operation === 'sendPerformanceToHardware').map((r) => [r.status, r.message]), [['ok', undefined]]);
    assert.match(report, /^Sent via TX81Z IN \(device channel 1\): I01/);
    await shot(page, 'performance-sent.png');
    assert.deepEqual(errors, []);
  }, { args: () => ['--tx81z'] });
});
