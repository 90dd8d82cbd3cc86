// App shell, preferences, layout, dialogs, About and the screenshots.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  openPage, settle, closeBrowser, haveFixtures, samfdJson, scriptedInitialState, posted, clearPosted, samfui, decode, SHOT_DIR,
} from './harness.js';

after(closeBrowser);
const skip = haveFixtures() ? false : 'fixtures missing: set QRVN_FIXTURE_DIR';
const prefsSent = async (page) => samfui(await posted(page), 205).map((m) => JSON.parse(decode(m).toString('utf8')));

for (const lang of ['en', 'ja']) {
  test(`screenshot of the shell in ${lang}: header, side column and wheels`, { skip }, async () => {
    const { page, context, errors, refused } = await openPage();
    await scriptedInitialState(page);
    await samfdJson(page, 205, { lang });
    await page.evaluate(() => { window.SCVFD(0, -6); window.SCVFD(1, -12); window.SCVFD(2, 0.5); window.SCVFD(4, 1); });
    await settle(page);
    for (const id of ['header', 'side-column', 'master-tune', 'polyphony', 'sysex-panel', 'language-switch', 'master-volume', 'stereo-meter', 'wheel-BEND', 'wheel-MOD', 'wheel-VOL']) {
      assert.equal(await page.getByTestId(id).isVisible(), true, id);
    }
    assert.equal(await page.getByTestId(`lang-${lang}`).getAttribute('aria-pressed'), 'true');
    mkdirSync(SHOT_DIR, { recursive: true });
    await page.screenshot({ path: join(SHOT_DIR, `shell-${lang}.png`) });
    // The frame fills the window down to its 16 px margin; no empty band below it.
    const surface = await page.getByTestId('main-surface').boundingBox();
    assert.ok(Math.abs(surface.y + surface.height - (900 - 16)) <= 1, `surface ends at ${surface.y + surface.height}`);
    // The volume scale stands clear of the meter, top to bottom +12 .. -24.
    const volume = page.getByTestId('master-volume');
    const labels = volume.getByTestId('slider-scale-label');
    assert.deepEqual(await labels.allTextContents(), ['+12', '0', '-8', '-16', '-24']);
    const meter = await page.getByTestId('stereo-meter').boundingBox();
    const rail = await volume.locator('.qrvn-slider').boundingBox();
    let lastBottom = -Infinity;
    for (const box of await Promise.all((await labels.all()).map((l) => l.boundingBox()))) {
      assert.ok(box.x + box.width <= rail.x && box.x + box.width <= meter.x, 'label left of the rail and the meter');
      assert.ok(box.y >= lastBottom, 'labels do not overlap each other');
      lastBottom = box.y + box.height;
    }
    assert.deepEqual(errors, []);
    assert.deepEqual(refused, []);
    await context.close();
  });
}

test('UIPrefs with sidebar width 1000 stores 480 and sends nothing back', async () => {
  const { page, context } = await openPage();
  await samfdJson(page, 205, { presetBrowserSidebarWidth: 1000, knobMode: 'bogus', lang: 'xx' });
  const s = await page.evaluate(() => window.__qrvnTest.uiPrefsStore.getState());
  assert.equal(s.presetBrowserSidebarWidth, 480);
  assert.equal(s.knobMode, 'scaling');
  assert.equal(s.lang, 'en');
  assert.deepEqual(await prefsSent(page), []);
  await context.close();
});

test('the language switch posts once; the current language posts nothing; texts follow', { skip }, async () => {
  const { page, context } = await openPage();
  await scriptedInitialState(page);
  await settle(page);
  await page.getByTestId('lang-ja').click();
  await page.getByTestId('lang-ja').click();
  assert.deepEqual(await prefsSent(page), [{ lang: 'ja' }]);
  assert.equal(await page.evaluate(() => window.__qrvnTest.translate('presetErrorTitle')), 'プリセットエラー');
  await context.close();
});

test('a favourite toggled twice sends each change alone and ends as it began', async () => {
  const { page, context } = await openPage();
  await page.evaluate(() => { const s = window.__qrvnTest.uiPrefsStore.getState(); s.toggleFavorite('voice', 'Bass/A.qvv'); s.toggleFavorite('voice', 'Bass/A.qvv'); });
  assert.deepEqual(await prefsSent(page), [
    { listEdits: [{ key: 'favoriteVoices', add: 'Bass/A.qvv' }] },
    { listEdits: [{ key: 'favoriteVoices', remove: 'Bass/A.qvv' }] },
  ]);
  assert.deepEqual(await page.evaluate(() => window.__qrvnTest.uiPrefsStore.getState().favoriteVoices), []);
  await context.close();
});

test('without a host, recents restore sanitised from local storage', async () => {
  const { page, context } = await openPage({
    bridge: 'none',
    beforeLoad: (p) => p.addInitScript(() => localStorage.setItem('quorvane.ui-prefs.dev', JSON.stringify({ lang: 'ja', recentVoices: ['a', '', 'a', 5, 'b'] }))),
  });
  const s = await page.evaluate(() => window.__qrvnTest.uiPrefsStore.getState());
  assert.deepEqual(s.recentVoices, ['a', 'b']);
  assert.equal(s.lang, 'ja');
  await page.evaluate(() => window.__qrvnTest.uiPrefsStore.getState().pushRecentPreset('voice', 'c'));
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('quorvane.ui-prefs.dev')));
  assert.deepEqual(stored.recentVoices, ['c', 'a', 'b']);
  await context.close();
});

test('uiScale and fontScale follow the window, once per frame', async () => {
  const { page, context } = await openPage();
  const scales = () => page.evaluate(() => { const s = window.__qrvnTest.layoutStore.getState(); return [s.uiScale, s.fontScale]; });
  const [u, f] = await scales();
  assert.ok(Math.abs(u - 1.4) < 1e-9);
  assert.ok(Math.abs(f - 280 / 130) < 1e-9);
  await page.setViewportSize({ width: 1020, height: 620 });
  // The resize event reaches the page on its own time: under load it can
  // come after the first frames have run, so frames run until it has.
  for (let i = 0; i < 20 && (await scales())[0] !== 0; ++i) await page.clock.runFor(50);
  assert.deepEqual(await scales(), [0, 0]);
  await context.close();
});

test('the resize grip dragged past the minimum posts 1020 x 620 once', { skip }, async () => {
  const { page, context } = await openPage();
  await scriptedInitialState(page);
  await settle(page);
  const grip = await page.getByTestId('resize-grip').boundingBox();
  await page.mouse.move(grip.x + 12, grip.y + 12);
  await page.mouse.down();
  for (let i = 1; i <= 10; ++i) {
    await page.mouse.move(grip.x + 12 - 500 - 50 * i, grip.y + 12 - 400 - 50 * i);
    await page.clock.runFor(20);
  }
  await page.mouse.up();
  const sizes = samfui(await posted(page), 100).map((m) => [decode(m).readInt32LE(0), decode(m).readInt32LE(4)]);
  assert.deepEqual(sizes, [[1020, 620]]);
  await context.close();
});

test('Ctrl+= and Ctrl+0 are kept from zooming but still forwarded', async () => {
  const { page, context } = await openPage();
  await settle(page);
  const prevented = await page.evaluate(() => {
    const e = new KeyboardEvent('keydown', { key: '=', code: 'Equal', ctrlKey: true, bubbles: true, cancelable: true });
    document.body.dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(prevented, true);
  await page.keyboard.press('Control+0');
  const keys = samfui(await posted(page), 212).map((m) => JSON.parse(decode(m).toString('utf8')));
  assert.ok(keys.some((k) => k.type === 'keydown' && k.code === 'Equal' && k.ctrlKey));
  assert.ok(keys.some((k) => k.type === 'keydown' && k.code === 'Digit0' && k.ctrlKey));
  await context.close();
});

test('one dialog at a time: a second replaces the first, whose promise stays open', { skip }, async () => {
  const { page, context } = await openPage();
  await scriptedInitialState(page);
  await settle(page);
  await page.evaluate(() => {
    window.__r = [];
    window.__qrvnTest.showDialog({ title: 'First', content: 'one' }).then((r) => window.__r.push(['first', r]));
    window.__qrvnTest.showDialog({ title: 'Second', content: 'two', secondaryButton: { text: 'Cancel' }, primaryButton: { text: 'Go' } }).then((r) => window.__r.push(['second', r]));
  });
  await page.clock.runFor(300);
  assert.equal(await page.getByRole('dialog').count(), 1);
  assert.equal(await page.getByTestId('dialog-content').textContent(), 'two');
  await page.getByRole('button', { name: 'Go' }).click();
  await page.clock.runFor(300);
  assert.deepEqual(await page.evaluate(() => window.__r), [['second', 'Go']]);
  await context.close();
});

test('an input dialog: required, validation text, Enter confirms', async () => {
  const { page, context } = await openPage();
  await settle(page);
  await page.evaluate(() => {
    window.__qrvnTest.showDialog({ title: 'Name', input: { defaultValue: '', required: true, validate: (t) => (t === 'bad' ? 'Not that' : t === 'boom' ? (() => { throw new Error('x'); })() : null) } }).then((r) => { window.__r = r; });
  });
  await page.clock.runFor(300);
  const input = page.getByRole('dialog').locator('input');
  await input.press('Enter');
  assert.ok((await page.getByRole('dialog').textContent()).includes('Input is required'));
  await input.fill('bad');
  await input.press('Enter');
  assert.ok((await page.getByRole('dialog').textContent()).includes('Not that'));
  await input.fill('boom');
  await input.press('Enter');
  assert.ok((await page.getByRole('dialog').textContent()).includes('Invalid input'));
  await input.fill('Lead');
  await input.press('Enter');
  assert.equal(await page.evaluate(() => window.__r), 'Lead');
  assert.equal(samfui(await posted(page), 212).length, 0, 'keys typed into the dialog stay in the page');
  await context.close();
});

test('knob mode selector shows the stored mode marked; choosing sends the preference', { skip }, async () => {
  const { page, context } = await openPage({ hash: '#widget-gallery' });
  await scriptedInitialState(page);
  await samfdJson(page, 205, { knobMode: 'pickup' });
  await settle(page);
  assert.match(await page.getByTestId('knob-mode-button').textContent(), /^Pickup/);
  await page.getByTestId('knob-mode-button').click();
  await page.clock.runFor(300);
  assert.match(await page.getByTestId('knob-mode-pickup').getAttribute('class'), /Mui-selected/);
  await clearPosted(page);
  await page.getByTestId('knob-mode-jump').click();
  assert.deepEqual(await prefsSent(page), [{ knobMode: 'jump' }]);
  await context.close();
});

test('About lists the components really bundled and linked; no update badge and no request', { skip }, async () => {
  const { page, context, refused, errors } = await openPage();
  await scriptedInitialState(page);
  await settle(page);
  await page.getByTestId('about-link').click();
  await page.clock.runFor(300);
  const about = page.getByTestId('about-dialog');
  const text = await about.textContent();
  for (const name of ['Quorvane 1.0.5', 'Developed by Kestrelworks', 'nlohmann/json', 'RtMidi', 'react', 'react-dom', '@mui/material', 'zustand', '@fontsource/jost']) {
    assert.ok(text.includes(name), name);
  }
  assert.ok(text.includes('Made with iPlug2'), 'the credit line');
  // Where to report a problem and the licence, from the build's vendor data.
  for (const part of ['https://kestrelworks.org/quorvane', 'quorvane@kestrelworks.org', 'quorvane.log', 'GNU General Public License, version 3 or later']) {
    assert.ok(text.includes(part), part);
  }
  assert.ok(!text.includes('vitest'), 'test tools are not bundled');
  assert.ok((await page.getByTestId('frontend-row').count()) > 10);
  await page.getByRole('button', { name: 'Close' }).click();
  await page.clock.runFor(10000);
  assert.equal(await page.getByText('Update?').count(), 0);
  assert.deepEqual(refused, []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('help captions open their text as elements in both languages', { skip }, async () => {
  const { page, context } = await openPage();
  await scriptedInitialState(page);
  await settle(page);
  await page.getByTestId('caption-masterTune').click();
  await page.clock.runFor(300);
  const pop = page.getByTestId('help-popover');
  assert.ok((await pop.textContent()).startsWith('Master Tune'));
  assert.equal(await pop.locator('strong').textContent(), 'MASTER TUNE');
  assert.equal(await pop.locator('code').count(), 3);
  await pop.click();
  await page.clock.runFor(300);
  await page.getByTestId('lang-ja').click();
  await page.getByTestId('caption-masterTune').click();
  await page.clock.runFor(300);
  assert.ok((await page.getByTestId('help-popover').textContent()).startsWith('マスターチューン'));
  await context.close();
});

// Open PDF manual when nothing can show it: the page says where the manual
// is and what opening it needs, in the page's language, instead of nothing.
for (const [lang, viewer, missing] of [['en', 'needs a PDF viewer', 'is not installed'], ['ja', 'PDF ビューアーが必要', 'インストールされていません']]) {
  test(`HELP: a manual that cannot be opened is explained (${lang})`, { skip }, async () => {
    const { page, context, errors } = await openPage();
    await scriptedInitialState(page);
    await samfdJson(page, 205, { lang });
    await settle(page);
    await clearPosted(page);
    await page.getByTestId('manual-button').click();
    await page.clock.runFor(300);
    await page.getByTestId('manual-pdf').click();
    await page.clock.runFor(300);
    assert.deepEqual(samfui(await posted(page), 221).map((m) => decode(m).toString('utf8')), [lang]);
    const path = `/usr/share/quorvane/Quorvane-Manual-${lang}.pdf`;
    await samfdJson(page, 203, { operation: 'openManualPdf', status: 'error', reason: 'noViewer', path, message: 'x' });
    const dialog = page.getByRole('dialog');
    await dialog.waitFor();
    let text = await page.getByTestId('dialog-content').textContent();
    assert.ok(text.includes(path), text);
    assert.ok(text.includes(viewer), text);
    await dialog.getByRole('button').last().click();
    await page.clock.runFor(1000);
    assert.equal(await page.getByRole('dialog').count(), 0);
    await samfdJson(page, 203, { operation: 'openManualPdf', status: 'error', reason: 'notFound', file: `Quorvane-Manual-${lang}.pdf`, message: 'x' });
    await dialog.waitFor();
    text = await page.getByTestId('dialog-content').textContent();
    assert.ok(text.includes(`Quorvane-Manual-${lang}.pdf`) && text.includes(missing), text);
    assert.deepEqual(errors, []);
    await context.close();
  });
}
