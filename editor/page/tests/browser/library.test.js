// Preset bar, preset browser, Performance editor, table editors, SysEx panel
// and the Performance send against a scripted host.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  openPage, settle, closeBrowser, haveFixtures, samfdJson, fixture, posted, clearPosted, samfui, decode, SHOT_DIR,
} from './harness.js';

after(closeBrowser);
const skip = haveFixtures() ? false : 'fixtures missing: set QRVN_FIXTURE_DIR';

const decodeText = (m) => JSON.parse(decode(m).toString('utf8'));
const actions = async (page) => samfui(await posted(page), 202).map(decodeText);
const ops = async (page, op) => (await actions(page)).filter((a) => a.operation === op);
const portMsgs = async (page, tag) => samfui(await posted(page), tag).map((m) => (m.data ? decodeText(m) : null));
const reply = (page, obj) => samfdJson(page, 203, obj);

const VOICES = [
  { name: 'Bass 1', path: 'Bass/Bass 1.qvv', isFactory: true },
  { name: 'Bass 2', path: 'Bass/Bass 2.qvv', isFactory: true },
  { name: 'Bass 3', path: 'Bass/Bass 3.qvv', isFactory: true },
  { name: 'Solo Lead', path: 'Lead/Solo Lead.qvv', isFactory: true },
  { name: 'Warm', path: '- Jane Roe/Pads/Warm.qvv', isFactory: true },
  { name: 'BS_Mine', path: 'Mine/BS_Mine.qvv' },
];
const many = (n) => Array.from({ length: n }, (_, i) => ({ name: `Voice ${String(i + 1).padStart(3, '0')}`, path: `Many/Voice ${String(i + 1).padStart(3, '0')}.qvv` }));

const part = (i, over = {}) => ({
  voiceNumber: i, sourceName: `Part Voice ${i + 1}`, sourcePath: `Bass/Bass ${(i % 3) + 1}.qvv`, maxNotes: i < 2 ? 4 : 0, lowNote: 0, highNote: 127,
  detune: 7, noteShift: 24, volume: 99, output: 3, pan: 0, receiveChannel: i, lfoSelect: 3, values: [i], ...over,
});
const PERF = {
  performanceActive: true, performanceGeneration: '7', performanceName: 'Split Keys', performancePath: 'Live/Split Keys.qvp', polyphony: 8,
  performanceParts: Array.from({ length: 8 }, (_, i) => part(i)),
  performanceCommon: {
    microTuneTable: 2, microTuneKey: 0, assignMode: 0, effectSelect: 1, effectData: [10, 24, 3, 99, 0, 0, 0, ...Array(48).fill(49)],
    microTuneOctave: Array.from({ length: 12 }, (_, i) => (60 + i) * 64), programTable: Array.from({ length: 128 }, (_, i) => i),
  },
  performanceMultiTimbral: true,
  performances: [{ name: 'Split Keys', path: 'Live/Split Keys.qvp' }, { name: 'Pads', path: 'Live/Pads.qvp' }],
};

async function start({ voices = VOICES, extra = {}, width = 1420, height = 900, prefs = null } = {}) {
  const opened = await openPage({ width, height });
  const { page } = opened;
  await samfdJson(page, -1, fixture('param-schema.json'));
  if (prefs) await samfdJson(page, 205, prefs);
  await samfdJson(page, 204, { voices, performances: [], presetRoot: '/home/u/Documents/Quorvane', ...extra });
  await settle(page);
  await page.evaluate(() => window.__qrvnTest.patchStore.setState({ patch: { name: 'Bass 2', path: 'Bass/Bass 2.qvv' } }));
  await page.clock.runFor(50);
  await clearPosted(page);
  return opened;
}
const tick = (page) => page.clock.runFor(500);
const shot = async (page, name) => { mkdirSync(SHOT_DIR, { recursive: true }); await page.screenshot({ path: join(SHOT_DIR, name) }); };

test('preset bar: folder next and previous wrap, the menu refreshes on open and loads, pinned stays open', { skip }, async () => {
  const { page, context, errors } = await start();
  assert.equal(await page.getByTestId('preset-folder-label').textContent(), 'Bass');
  await page.getByTestId('preset-next').click();
  await page.getByLabel('Next voice').click();
  assert.deepEqual((await ops(page, 'loadVoice')).map((a) => a.path), ['Bass/Bass 3.qvv', 'Bass/Bass 3.qvv']);
  await page.evaluate(() => window.__qrvnTest.patchStore.setState({ patch: { name: 'Bass 3', path: 'Bass/Bass 3.qvv' } }));
  await page.getByTestId('preset-next').click();
  assert.equal((await ops(page, 'loadVoice')).at(-1).path, 'Bass/Bass 1.qvv', 'next of the last wraps');
  await clearPosted(page);
  await page.getByTestId('preset-selector').click();
  assert.deepEqual(await ops(page, 'refreshLibrary'), [{ operation: 'refreshLibrary' }]);
  await page.getByTestId('preset-menu-pin').click();
  await page.locator('[data-menu-key="Lead"]').hover();
  await page.locator('[data-menu-key="Lead/Solo Lead.qvv"]').click();
  assert.equal((await ops(page, 'loadVoice')).at(-1).path, 'Lead/Solo Lead.qvv');
  assert.equal(await page.getByTestId('preset-menu').count(), 1, 'pinned: the menu stays open');
  await page.evaluate(() => window.__qrvnTest.patchStore.setState({ patch: { name: 'Bass 3', path: 'Bass/Bass 3.qvv' } }));
  await page.getByTestId('preset-next').click();
  assert.equal(await page.getByTestId('preset-menu').count(), 1, 'pinned: next keeps it open');
  await page.getByTestId('preset-menu-pin').click();
  await page.getByTestId('preset-menu-backdrop').click({ position: { x: 5, y: 890 } });
  assert.equal(await page.getByTestId('preset-menu').count(), 0);
  // A folder of one preset: both buttons are disabled.
  await page.evaluate(() => window.__qrvnTest.patchStore.setState({ patch: { name: 'Solo Lead', path: 'Lead/Solo Lead.qvv' } }));
  assert.equal(await page.getByTestId('preset-next').isDisabled(), true);
  assert.equal(await page.getByTestId('preset-prev').isDisabled(), true);
  assert.deepEqual(errors, []);
  await context.close();
});

test('preset bar: a library update keeps the open folders of the menu that are still there', { skip }, async () => {
  const { page, context, errors } = await start();
  await page.getByTestId('preset-selector').click();
  assert.deepEqual(await ops(page, 'refreshLibrary'), [{ operation: 'refreshLibrary' }]);
  await page.locator('[data-menu-key="- Jane Roe"]').hover();
  await page.locator('[data-menu-key="- Jane Roe/Pads"]').hover();
  const warm = page.locator('[data-menu-key="- Jane Roe/Pads/Warm.qvv"]');
  assert.equal(await warm.count(), 1);
  // The refresh's answer comes after the pointer went into the folders: the same lists.
  await samfdJson(page, 204, { voices: VOICES, performances: [], presetRoot: '/home/u/Documents/Quorvane' });
  await tick(page);
  assert.equal(await warm.count(), 1, 'the same lists leave the folders open');
  await warm.click();
  assert.equal((await ops(page, 'loadVoice')).at(-1).path, '- Jane Roe/Pads/Warm.qvv');
  // A list without the open folder closes it; the menu's first level stays.
  await page.getByTestId('preset-selector').click();
  await page.locator('[data-menu-key="- Jane Roe"]').hover();
  await page.locator('[data-menu-key="- Jane Roe/Pads"]').hover();
  await samfdJson(page, 204, { voices: VOICES.filter((v) => !v.path.includes('Pads')), performances: [], presetRoot: '/home/u/Documents/Quorvane' });
  await tick(page);
  assert.equal(await page.locator('[data-menu-key="- Jane Roe/Pads"]').count(), 0);
  assert.equal(await page.locator('[data-menu-key="Lead"]').count(), 1);
  assert.deepEqual(errors, []);
  await context.close();
});

test('preset bar: a menu of 100 voices in a window 600 px high gets several columns of at least 110 px', { skip }, async () => {
  const { page, context } = await start({ voices: many(100), width: 1420, height: 600 });
  await page.evaluate(() => window.__qrvnTest.patchStore.setState({ patch: { name: 'Voice 001', path: 'Many/Voice 001.qvv' } }));
  await page.getByTestId('preset-folder-label').click();
  const level = page.locator('[data-testid="preset-menu"] [role="menu"][data-level="0"]');
  const columns = Number(await level.getAttribute('data-columns'));
  assert.ok(columns > 1, `columns ${columns}`);
  const first = await page.locator('[data-menu-key="Many/Voice 001.qvv"]').boundingBox();
  assert.ok(first.width >= 110);
  const box = await level.boundingBox();
  assert.ok(box.y + box.height <= 600, 'fits the window');
  assert.equal(await page.locator('[data-menu-key="Many/Voice 001.qvv"]').getAttribute('data-selected'), 'true');
  await context.close();
});

test('preset bar: mode tabs post once; the over-capacity save is disabled with the polyphony in its tooltip', { skip }, async () => {
  const { page, context } = await start();
  await page.getByLabel('Single mode').click();
  assert.deepEqual(await ops(page, 'selectSingle'), [], 'the active tab does nothing');
  await page.getByLabel('Performance mode').click();
  assert.deepEqual(await ops(page, 'selectPerformance'), [{ operation: 'selectPerformance' }]);
  await samfdJson(page, 204, { ...PERF, performanceOverCapacity: true, performanceParts: [part(0, { maxNotes: 6 }), part(1, { maxNotes: 6 })] });
  await page.clock.runFor(50);
  assert.equal(await page.getByTestId('preset-selector').textContent(), 'Split Keys');
  assert.equal(await page.getByTestId('preset-save').isDisabled(), true);
  await page.getByTestId('preset-save').locator('..').hover();
  await page.clock.runFor(1500);
  const tip = await page.getByRole('tooltip').textContent();
  assert.match(tip, /\b8\b/);
  await page.getByLabel('Single mode').click();
  assert.deepEqual(await ops(page, 'selectSingle'), [{ operation: 'selectSingle' }]);
  await context.close();
});

test('browser: open posts snapshot and refresh; search waits 300 ms; tag chips post at once; Escape and Enter', { skip }, async () => {
  const { page, context } = await start();
  await page.getByTestId('preset-browser-toggle').click();
  assert.deepEqual((await actions(page)).slice(0, 2), [{ operation: 'captureSnapshot' }, { operation: 'refreshLibrary', includeTags: true }]);
  assert.equal(await page.getByTestId('browser-restore').isDisabled(), true, 'Restore waits for an audition');
  await page.getByTestId('browser-search').pressSequentially('bass');
  await page.clock.runFor(299);
  assert.deepEqual(await ops(page, 'setNavScope'), []);
  await page.clock.runFor(1);
  assert.deepEqual(await ops(page, 'setNavScope'), [{ operation: 'setNavScope', kind: 'voice', paths: ['Bass/Bass 1.qvv', 'Bass/Bass 2.qvv', 'Bass/Bass 3.qvv', 'Mine/BS_Mine.qvv'] }]);
  await page.getByTestId('browser-search').press('Escape');
  await page.clock.runFor(400);
  await clearPosted(page);
  await page.getByTestId('tag-chip-5').click();
  assert.deepEqual(await ops(page, 'setNavScope'), [{ operation: 'setNavScope', kind: 'voice', paths: ['Lead/Solo Lead.qvv'] }]);
  assert.equal(await page.getByTestId('tag-chip-5').getAttribute('aria-pressed'), 'true');
  await page.getByTestId('tag-chip-5').click();
  assert.deepEqual((await ops(page, 'setNavScope')).at(-1), { operation: 'setNavScope', kind: 'voice', paths: null });
  // Keys: ArrowDown loads the next item; Escape keeps it and records nothing.
  await page.getByTestId('preset-browser').focus();
  await clearPosted(page);
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(await ops(page, 'loadVoice'), [{ operation: 'loadVoice', path: 'Bass/Bass 3.qvv' }]);
  assert.equal(await page.getByTestId('browser-restore').isDisabled(), false);
  assert.equal(samfui(await posted(page), 212).length, 0, 'browser keys stay in the page');
  await page.keyboard.press('Escape');
  assert.equal(await page.getByTestId('preset-browser').count(), 0);
  assert.deepEqual(await ops(page, 'discardSnapshot'), [{ operation: 'discardSnapshot' }]);
  assert.deepEqual(await page.evaluate(() => window.__qrvnTest.uiPrefsStore.getState().recentVoices), []);
  await page.getByTestId('preset-browser-toggle').click();
  await page.keyboard.press('ArrowDown');
  await page.evaluate(() => window.__qrvnTest.patchStore.setState({ patch: { name: 'Bass 3', path: 'Bass/Bass 3.qvv' } }));
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.evaluate(() => window.__qrvnTest.uiPrefsStore.getState().recentVoices), ['Bass/Bass 3.qvv']);
  await context.close();
});

test('browser: tag keys in tag editing, the wheel moves a column, the sash stores its width, a persisted state restores', { skip }, async () => {
  const { page, context } = await start({ voices: [...VOICES, ...many(160)] });
  await samfdJson(page, 203, { operation: 'browserState', status: 'ok', state: { open: true, filters: { voice: { tags: ['Bass'] } }, tagEdit: true, restorePoint: { kind: 'voice', name: 'Bass 2', path: 'Bass/Bass 2.qvv', bank: { patch: { name: 'Bass 2', path: 'Bass/Bass 2.qvv' }, loadedPatchParams: {} } } } });
  await page.clock.runFor(50);
  assert.equal(await page.getByTestId('preset-browser').getAttribute('data-preset-browser-keys'), 'tags');
  assert.equal(await page.getByTestId('tag-chip-1').getAttribute('aria-pressed'), 'true', 'the restored filter');
  await page.getByTestId('preset-browser').focus();
  await clearPosted(page);
  await page.locator('[data-path="Mine/BS_Mine.qvv"]').click();
  await page.keyboard.press('-');
  assert.deepEqual(await ops(page, 'setTags'), [{ operation: 'setTags', kind: 'voice', path: 'Mine/BS_Mine.qvv', tags: ['Bass', 'Woodwinds'] }]);
  await page.keyboard.press('1');
  assert.deepEqual((await ops(page, 'setTags')).at(-1).tags, ['Woodwinds']);
  assert.equal(await page.locator('[data-path="Mine/BS_Mine.qvv"]').count(), 1, 'sticky although it lost the Bass tag');
  await page.getByTestId('browser-tag-edit').click();
  await page.getByTestId('tag-chip-1').click();
  // The wheel: one column per 48 px.
  const list = page.getByTestId('browser-list');
  const box = await list.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const before = await list.evaluate((el) => el.scrollLeft);
  await page.mouse.wheel(0, 48);
  await page.clock.runFor(1000);
  const after1 = await list.evaluate((el) => el.scrollLeft);
  assert.ok(after1 > before, `scrolled ${before} -> ${after1}`);
  // It comes to rest on the second column's start (first column width + the 18 px gap), or at the end of the list.
  const second = await list.evaluate((el) => Math.min(el.scrollWidth - el.clientWidth, parseFloat(getComputedStyle(el.firstElementChild).gridTemplateColumns.split(' ')[0]) + 18));
  assert.ok(Math.abs(after1 - second) <= 1, `at ${after1}, second column at ${second}`);
  // The sash: a double click resets to 200 and stores it.
  await page.evaluate(() => window.__qrvnTest.uiPrefsStore.getState().setPresetBrowserSidebarWidth(300));
  await clearPosted(page);
  const sash = page.locator('[data-testid="preset-browser"] .sash-vertical').first();
  await sash.dblclick();
  await page.clock.runFor(50);
  assert.equal(await page.evaluate(() => window.__qrvnTest.uiPrefsStore.getState().presetBrowserSidebarWidth), 200);
  await context.close();
});

// Measured before the page gets a frame (only microtasks run after the
// click), so a layout that a script finishes a frame or more later (where a
// slow or hidden page draws its frames seconds apart, or never) fails here.
// Squeezed: opened while the page was narrow, measured at once after it
// widened again (a hidden editor that opens the browser, then shows).
test('browser: laid out at the click that opens it and at once after a resize, before any frame, with nothing animating', { skip }, async () => {
  const { page, context, errors } = await start({ voices: [...VOICES, ...many(160)] });
  const cases = [{ width: 200, squeezed: false }, { width: 320, squeezed: false }, { width: 260, squeezed: true }];
  for (const { width, squeezed } of cases) {
    await page.evaluate((w) => window.__qrvnTest.uiPrefsStore.getState().setPresetBrowserSidebarWidth(w), width);
    await page.clock.runFor(50);
    const seen = await page.evaluate(async (narrow) => {
      if (narrow) document.body.style.width = '420px';
      document.querySelector('[data-testid="preset-browser-toggle"]').click();
      for (let i = 0; i < 10; i += 1) await Promise.resolve();
      document.body.style.width = '';
      const rect = (el) => (el ? el.getBoundingClientRect() : null);
      const browser = document.querySelector('[data-testid="preset-browser"]');
      const sidebar = rect(document.querySelector('[data-testid="browser-sidebar"]'));
      const list = rect(document.querySelector('[data-testid="browser-list"]'));
      const animating = document.getAnimations().filter((a) => a.playState === 'running' && browser?.contains(a.effect?.target))
        .map((a) => `${a.animationName || a.transitionProperty} on ${a.effect.target.getAttribute('data-testid') || a.effect.target.className}`);
      return { open: !!browser, sidebar: sidebar && { left: sidebar.left, right: sidebar.right, width: sidebar.width },
        list: list && { left: list.left, right: list.right, width: list.width, height: list.height }, browserRight: rect(browser)?.right, animating };
    }, squeezed);
    const what = `${JSON.stringify({ width, squeezed })}: ${JSON.stringify(seen)}`;
    assert.ok(seen.open && seen.sidebar && seen.list, `open with its sidebar and list at once: ${what}`);
    assert.ok(Math.abs(seen.sidebar.width - width) <= 1, `the sidebar at the stored width: ${what}`);
    assert.ok(seen.list.left >= seen.sidebar.right - 0.5, `the list starts right of the sidebar: ${what}`);
    assert.ok(Math.abs(seen.list.right - seen.browserRight) <= 1 && seen.list.height > 100, `the list fills the rest: ${what}`);
    assert.deepEqual(seen.animating, [], `nothing animating: ${what}`);
    await page.evaluate(() => document.querySelector('[data-testid="browser-close"]').click());
    await page.clock.runFor(50);
  }
  // The sash drags the sidebar's width and stores it where the drag ends, within 140..480.
  await page.getByTestId('preset-browser-toggle').click();
  const sash = await page.locator('[data-testid="preset-browser"] .sash-vertical').first().boundingBox();
  for (const [dx, stored] of [[60, 320], [-400, 140], [1000, 480]]) {
    const x = sash.x + sash.width / 2;
    const from = await page.locator('[data-testid="browser-sidebar"]').evaluate((el) => el.getBoundingClientRect().right);
    await page.mouse.move(from, sash.y + 40);
    await page.mouse.down();
    await page.mouse.move(from + dx / 2, sash.y + 40);
    await page.mouse.move(from + dx, sash.y + 40);
    await page.mouse.up();
    await page.clock.runFor(50);
    assert.equal(await page.evaluate(() => window.__qrvnTest.uiPrefsStore.getState().presetBrowserSidebarWidth), stored, `dragged ${dx} from ${x}`);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('screenshot: the preset browser over a library', { skip }, async () => {
  const { page, context, errors } = await start({ voices: [...VOICES, ...many(60)] });
  await page.getByTestId('preset-browser-toggle').click();
  await page.clock.runFor(100);
  await shot(page, 'preset-browser-scripted.png');
  assert.deepEqual(errors, []);
  await context.close();
});

async function perfPage(prefs = { performanceHardwareOpen: false }) {
  const opened = await start({ extra: PERF, prefs });
  return opened;
}

test('Performance mixer: eight parts, max-notes limits by polyphony, solo, pan text and posts, LFO posts', { skip }, async () => {
  const { page, context, errors } = await perfPage();
  for (let p = 0; p < 8; ++p) assert.equal(await page.getByTestId(`part-row-${p}`).count(), 1);
  assert.equal(await page.getByTestId('part-maxnotes-0').getAttribute('aria-valuemax'), '4');
  await samfdJson(page, 204, { ...PERF, polyphony: 16 });
  await page.clock.runFor(20);
  assert.equal(await page.getByTestId('part-maxnotes-0').getAttribute('aria-valuemax'), '12');
  await page.getByTestId('part-solo-1').click();
  await samfdJson(page, 204, { ...PERF, performanceSolo: 1 });
  await page.clock.runFor(20);
  await page.getByTestId('part-solo-1').click();
  assert.deepEqual(await ops(page, 'setPerformanceSolo'), [{ operation: 'setPerformanceSolo', part: 1 }, { operation: 'setPerformanceSolo', part: -1 }]);
  await samfdJson(page, 204, { ...PERF, performanceParts: [part(0, { pan: undefined, output: 2 }), ...PERF.performanceParts.slice(1)] });
  await page.clock.runFor(20);
  assert.equal(await page.getByTestId('part-pan-0-readout').textContent(), 'R100');
  await clearPosted(page);
  const rail = await page.getByTestId('part-pan-1').locator('.MuiSlider-root').boundingBox();
  await page.mouse.click(rail.x + rail.width / 4, rail.y + rail.height / 2);
  const pans = await ops(page, 'editPerformancePart');
  assert.equal(pans.length, 1, 'one post for a click');
  assert.deepEqual({ ...pans[0], value: undefined }, { operation: 'editPerformancePart', part: 1, field: 'pan', value: undefined, generation: '7' });
  assert.ok(pans[0].value > 40 && pans[0].value < 60, `pan ${pans[0].value}`);
  assert.equal(await page.getByTestId('part-pan-1-readout').textContent(), `L${100 - pans[0].value}`, 'the sent value shows');
  await page.clock.runFor(1600);
  assert.equal(await page.getByTestId('part-pan-1-readout').textContent(), 'C', 'back to the plug-in value after 1.5 s');
  // LFO menu (hardware columns).
  await page.getByTestId('hardware-toggle').click();
  await clearPosted(page);
  await page.getByTestId('part-lfo-0').click();
  await page.getByRole('menuitem', { name: 'Own' }).click();
  await tick(page);
  assert.deepEqual((await ops(page, 'editPerformancePart')).map((a) => [a.field, a.value]), [['lfoOwn', 1]]);
  await samfdJson(page, 204, { ...PERF, performanceParts: [part(0, { lfoOwn: true }), ...PERF.performanceParts.slice(1)] });
  await page.clock.runFor(20);
  await clearPosted(page);
  await page.getByTestId('part-lfo-0').click();
  await page.getByRole('menuitem', { name: 'LFO 2' }).click();
  await tick(page);
  assert.deepEqual((await ops(page, 'editPerformancePart')).map((a) => [a.field, a.value]), [['lfoOwn', 0], ['lfoSelect', 2]]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('Performance mixer: a 40 px drag of a number box changes it by 10, one post per 40 ms, the final one at release', { skip }, async () => {
  const { page, context } = await perfPage();
  const box = await page.getByLabel('Shift Inst 1').boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 10; ++i) { await page.mouse.move(x, y - 4 * i); await page.clock.runFor(10); }
  await page.mouse.up();
  const posts = (await ops(page, 'editPerformancePart')).filter((a) => a.field === 'noteShift');
  const times = await page.evaluate(() => window.__postTimes);
  assert.equal(posts.at(-1).value, 34);
  assert.ok(posts.length <= 4, `${posts.length} posts for 100 ms of dragging`);
  assert.ok(times.length > 0);
  await context.close();
});

test('screenshot: the Performance editor with the hardware panel, and the octave tuning dialog', { skip }, async () => {
  const { page, context, errors } = await perfPage({ performanceHardwareOpen: true });
  assert.equal(await page.getByTestId('hardware-panel').count(), 1);
  await shot(page, 'performance-editor.png');
  await page.getByTestId('hw-edit-octave').click();
  await samfdJson(page, 204, { ...PERF, performanceCommon: { ...PERF.performanceCommon, microTuneOctave: [60 * 64 + 32, ...PERF.performanceCommon.microTuneOctave.slice(1)] } });
  await page.clock.runFor(300);
  assert.equal(await page.getByTestId('tuning-cents-0').textContent(), '+50.0¢');
  await shot(page, 'octave-tuning.png');
  assert.deepEqual(errors, []);
  await context.close();
});

test('table dialogs: octave key select enabling and posts, chord Clear all, the full table range, program posts', { skip }, async () => {
  const { page, context } = await perfPage({ performanceHardwareOpen: true });
  await page.getByTestId('hw-edit-octave').click();
  const keySelect = page.getByTestId('table-dialog-octave').getByRole('combobox', { name: 'Key' });
  assert.equal(await keySelect.getAttribute('aria-disabled'), null, '2 Pure (major) uses the key');
  await page.getByTestId('table-dialog-octave').getByRole('combobox', { name: 'Table' }).click();
  await page.getByRole('option', { name: '1 Equal' }).click();
  await tick(page);
  assert.equal(await keySelect.getAttribute('aria-disabled'), 'true');
  await page.getByTestId('table-dialog-octave').getByRole('combobox', { name: 'Table' }).click();
  await page.getByRole('option', { name: '6 Werckmeister' }).click();
  await tick(page);
  assert.equal(await keySelect.getAttribute('aria-disabled'), 'true');
  await page.getByTestId('table-dialog-octave').getByRole('combobox', { name: 'Table' }).click();
  await page.getByRole('option', { name: '4 Mean tone' }).click();
  await tick(page);
  await clearPosted(page);
  await page.getByRole('button', { name: 'Copy built-in table' }).click();
  await page.getByRole('button', { name: 'Equal temperament' }).click();
  await page.getByTestId('table-dialog-octave').getByRole('button', { name: 'Receive from TX81Z' }).click();
  assert.deepEqual(await actions(page), [
    { operation: 'initPerformanceTable', table: 'octave', preset: 5, key: 0 },
    { operation: 'initPerformanceTable', table: 'octave' },
    { operation: 'requestHardwareDump', kind: 'microTuneOctave' },
  ]);
  await clearPosted(page);
  const nb = await page.getByLabel('C3 note').boundingBox();
  await page.mouse.move(nb.x + nb.width / 2, nb.y + nb.height / 2);
  await page.mouse.wheel(0, -100);
  assert.deepEqual(await ops(page, 'editPerformanceCommon'), [{ operation: 'editPerformanceCommon', field: 'microTuneOctave', index: 0, value: 61 * 64, generation: '7' }]);
  await page.getByRole('button', { name: 'Close' }).click();
  await tick(page);
  // Full table: the first row is C-2 and its note cannot go below 13.
  await page.getByTestId('hw-edit-full').click();
  assert.equal(await page.getByTestId('tuning-empty').count(), 1);
  await samfdJson(page, 204, { ...PERF, performanceCommon: { ...PERF.performanceCommon, microTuneFull: Array.from({ length: 128 }, (_, i) => Math.max(13, i) * 64) } });
  await page.clock.runFor(20);
  const first = page.getByLabel('C-2 note');
  assert.equal(await first.getAttribute('aria-valuemin'), '13');
  assert.equal(await first.getAttribute('aria-valuetext'), 'C#-1');
  await page.getByRole('button', { name: 'Close' }).click();
  await tick(page);
  // Chord: two used notes, two posts.
  await samfdJson(page, 204, { ...PERF, performanceCommon: { ...PERF.performanceCommon, effectSelect: 3, effectData: [0, 24, 0, 99, 0, 0, 0, 24, 28, ...Array(46).fill(49)] } });
  await page.clock.runFor(20);
  await page.getByTestId('hw-edit-chord').click();
  assert.equal(await page.getByLabel('Chord C note 2').getAttribute('aria-valuetext'), '+4');
  await clearPosted(page);
  await page.getByRole('button', { name: 'Clear all' }).click();
  assert.deepEqual((await ops(page, 'editPerformanceCommon')).map((a) => [a.field, a.index, a.value]), [['effectData', 7, 49], ['effectData', 8, 49]]);
  await page.getByRole('button', { name: 'Close' }).click();
  await tick(page);
  await page.getByTestId('hw-edit-program').click();
  await clearPosted(page);
  await page.getByRole('button', { name: 'Reset (PC n → voice n)' }).click();
  await page.getByTestId('table-dialog-program').getByRole('button', { name: 'Send to TX81Z' }).click();
  assert.deepEqual(await actions(page), [{ operation: 'initPerformanceTable', table: 'program' }, { operation: 'dumpTableToHardware', table: 'program' }]);
  assert.equal(await page.getByLabel('Program change 128').getAttribute('aria-valuetext'), 'C32');
  await context.close();
});

test('SysEx panel: port menu posts, connect check, import report, bank builder request, send preview and report', { skip }, async () => {
  const { page, context, errors } = await start();
  await page.getByTestId('midi-port-button').click();
  assert.equal(samfui(await posted(page), 210).length, 1, 'MidiPortRefresh');
  await samfdJson(page, 208, { inputs: ['<b>UM-ONE</b> In'], outputs: ['UM-ONE Out'], selectedIn: '<b>UM-ONE</b> In', selectedOut: '' });
  await page.getByRole('menuitem', { name: 'MIDI In' }).hover();
  assert.equal(await page.getByTestId('midi-port-list').getByText('<b>UM-ONE</b> In').count(), 1, 'names are plain text');
  await page.getByRole('menuitem', { name: '(none)' }).click();
  await tick(page);
  assert.deepEqual(await portMsgs(page, 209), [{ direction: 'in', name: '' }]);
  // Import report.
  await reply(page, { operation: 'importSysExFile', status: 'ok', files: [{ sourceName: 'a.syx' }], voicesWritten: 32, voiceFolder: 'Voices/a' });
  assert.equal(await page.getByTestId('dialog-content').textContent(), '32 voice(s) written to Voices/a');
  await page.getByRole('button', { name: 'OK' }).click();
  await tick(page);
  // A running import: its progress in one dialog, whose Cancel asks the plug-in to stop it.
  await reply(page, { operation: 'importSysExFileProgress', status: 'ok', phase: 'reading', done: 0, total: 1 });
  assert.equal(await page.getByTestId('dialog-content').textContent(), 'Reading file 0 of 1…');
  await reply(page, { operation: 'importSysExFileProgress', status: 'ok', phase: 'writing', done: 3, total: 64 });
  assert.equal(await page.getByTestId('dialog-content').textContent(), 'Writing voices and Performances: 3 of 64…');
  await clearPosted(page);
  await page.getByRole('button', { name: 'Cancel' }).click();
  await tick(page);
  assert.deepEqual(await ops(page, 'cancelSysExImport'), [{ operation: 'cancelSysExImport' }]);
  await reply(page, { operation: 'importSysExFile', status: 'cancelled', voicesWritten: 0, performancesWritten: 0 });
  await tick(page);
  assert.equal(await page.getByTestId('dialog-content').count(), 0);
  // Bank builder: Init for a filled slot empties it; with nothing chosen 32 nulls.
  await page.getByTestId('sysex-export').click();
  await clearPosted(page);
  await page.getByRole('menuitem', { name: 'Create .mid with Bank Builder…' }).click();
  await tick(page);
  assert.deepEqual(await actions(page), [{ operation: 'refreshLibrary' }]);
  await page.getByTestId('bank-slot-0').click();
  await page.locator('[data-testid="bank-menu"] [data-menu-key="Lead"]').hover();
  await page.locator('[data-testid="bank-menu"] [data-menu-key="Lead/Solo Lead.qvv"]').click();
  assert.equal(await page.getByTestId('bank-slot-0').textContent(), 'Solo Lead');
  await shot(page, 'bank-builder.png');
  await page.getByTestId('bank-slot-0').click();
  await page.locator('[data-testid="bank-menu"] [data-menu-key="builtin:init"]').click();
  assert.equal(await page.getByTestId('bank-slot-0').textContent(), 'Init');
  await clearPosted(page);
  await page.getByTestId('bank-create').click();
  assert.deepEqual(await actions(page), [{ operation: 'exportVoiceBankFile', slots: Array(32).fill(null), name: 'TX81Z Bank' }]);
  assert.equal(await page.getByTestId('bank-create').isDisabled(), true);
  await reply(page, { operation: 'exportVoiceBankFile', status: 'ok', voices: 0, filePath: '/d/TX81Z Bank.mid' });
  assert.equal(await page.getByTestId('bank-builder').count(), 0);
  await page.getByRole('button', { name: 'OK' }).click();
  await tick(page);
  // Performance send: with only the output port the connect dialog shows and nothing is sent.
  await samfdJson(page, 204, { ...PERF, performanceParts: [part(0, { sourceName: 'My Great Brass Sound', maxNotes: 8 }), part(1, { maxNotes: 8, values: [0] }), ...PERF.performanceParts.slice(2)] });
  await samfdJson(page, 208, { inputs: ['In'], outputs: ['Out'], selectedIn: '', selectedOut: 'Out' });
  await page.clock.runFor(20);
  await page.getByTestId('sysex-dump').click();
  await page.getByRole('menuitem', { name: 'Send Performance to TX81Z…' }).click();
  await tick(page);
  assert.equal(await page.getByRole('heading', { name: 'Connect the TX81Z' }).count(), 1);
  await page.getByRole('button', { name: 'OK' }).click();
  await tick(page);
  await samfdJson(page, 208, { inputs: ['In'], outputs: ['Out'], selectedIn: 'In', selectedOut: 'Out' });
  await page.getByTestId('sysex-dump').click();
  await page.getByRole('menuitem', { name: 'Send Performance to TX81Z…' }).click();
  await tick(page);
  const preview = page.getByTestId('send-preview');
  assert.equal(await page.getByTestId('send-row-0').textContent(),
    'INST 1 → I01 My Great Brass Soundname on the unit: MyGreatBra · Max Notes 8 → 4 (the unit has eight voices; they are shared in proportion)');
  assert.match(await page.getByTestId('send-row-1').textContent(), /^INST 2 → I01 Part Voice 2 \(same voice as INST 1\)/);
  assert.match(await preview.textContent(), /Performance → PF01$/);
  assert.match(await page.getByTestId('send-warning').textContent(), /Overwrite: I01 \(1 voices\)/);
  await clearPosted(page);
  await page.getByTestId('send-confirm').click();
  assert.deepEqual(await actions(page), [{ operation: 'sendPerformanceToHardware', startSlot: 0, storePmem: true, pmemSlot: 0 }]);
  assert.equal(await page.getByRole('heading', { name: 'Sending to TX81Z' }).count(), 1);
  await reply(page, { operation: 'sendPerformanceToHardware', status: 'ok', transport: 'port', portName: 'Out', channel: 0, startSlot: 0, slotsUsed: 1, pmemSlot: 0 });
  assert.match(await page.getByTestId('dialog-content').textContent(), /^Sent via Out \(device channel 1\): I01 \(1 voices\), the Performance edit buffer and PF01\./);
  assert.deepEqual(errors, []);
  await context.close();
});

test('send dialog: the slot shortage from I31 refuses the send and hides the warning', { skip }, async () => {
  const { page, context } = await start({ extra: { ...PERF, performanceParts: [part(0), part(1), part(2, { maxNotes: 1 })] } });
  await samfdJson(page, 208, { inputs: ['In'], outputs: ['Out'], selectedIn: 'In', selectedOut: 'Out' });
  await page.getByTestId('sysex-dump').click();
  await page.getByRole('menuitem', { name: 'Send Performance to TX81Z…' }).click();
  await tick(page);
  await page.getByRole('combobox', { name: 'First I slot' }).click();
  assert.equal(await page.getByRole('option', { name: 'I31' }).getAttribute('aria-disabled'), 'true');
  await page.keyboard.press('Escape');
  await tick(page);
  // Three distinct voices from I30 fit exactly; the plan is recomputed per choice.
  await page.getByRole('combobox', { name: 'First I slot' }).click();
  await page.getByRole('option', { name: 'I30' }).click();
  await tick(page);
  assert.match(await page.getByTestId('send-warning').textContent(), /Overwrite: I30–I32 \(3 voices\)/);
  await samfdJson(page, 204, { ...PERF, performanceParts: [part(0), part(1), part(2, { maxNotes: 1 }), part(3, { maxNotes: 1 })] });
  await page.clock.runFor(20);
  assert.equal(await page.getByTestId('send-preview').textContent(), 'Not enough I slots from I30 for 4 distinct voices.');
  assert.equal(await page.getByTestId('send-warning').count(), 0);
  assert.equal(await page.getByTestId('send-confirm').isDisabled(), true);
  await context.close();
});
