// Page bootstrap, host bridge and stores, against the scripted host.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  openPage, settle, closeBrowser, haveFixtures, fixture, samfd, samfdJson, scriptedInitialState,
  posted, clearPosted, samfui, decode, b64, b64Bytes,
} from './harness.js';

after(closeBrowser);
const skip = haveFixtures() ? false : 'fixtures missing: set QRVN_FIXTURE_DIR (written by quorvane-fixtures)';

for (const bridge of ['webview', 'webkit']) {
  test(`handshake through ${bridge}: 40 RequestInit posts 500 ms apart, then the give-up line`, async () => {
    const { page, errors, consoleLines, context } = await openPage({ bridge });
    await page.clock.runFor(25000);
    const inits = samfui(await posted(page), 222);
    assert.equal(inits.length, 40);
    const times = await page.evaluate(() => window.__postTimes);
    for (let i = 1; i < times.length; ++i) assert.equal(times[i] - times[i - 1], 500);
    assert.ok(inits.every((m) => m.ctrlTag === -1 && m.data === ''));
    assert.equal(consoleLines.filter((l) => l.includes('[main] schema handshake gave up after retries; UI may stay uninitialized')).length, 1);
    assert.equal(await page.locator('#splash').getAttribute('class'), null);
    assert.deepEqual(errors, []);
    await context.close();
  });
}

test('schema and library stop the handshake and hide the splash; the schema table matches the C++ one', { skip }, async () => {
  const { page, errors, context, refused } = await openPage();
  await page.clock.runFor(1200);
  await scriptedInitialState(page);
  await settle(page);
  const before = samfui(await posted(page), 222).length;
  await page.clock.runFor(5000);
  assert.equal(samfui(await posted(page), 222).length, before);
  assert.match(await page.locator('#splash').getAttribute('class'), /hidden/);
  assert.equal(await page.getByTestId('waiting-schema').count(), 0);
  // The page's own table of parameters 0..103 against the plug-in's schema.
  const schema = fixture('param-schema.json').params;
  const table = await page.evaluate(() => window.__qrvnTest.voiceTable());
  assert.equal(table.length, 104);
  for (const row of table) {
    const entry = schema[row.index];
    assert.equal(entry.min, row.min, `min of ${row.index}`);
    assert.equal(entry.max, row.max, `max of ${row.index}`);
    assert.equal(entry.default, row.default, `default of ${row.index}`);
    assert.equal(entry.id, row.index);
    assert.equal(entry.name, row.op ? `OP${row.op} ${row.label}` : row.label);
  }
  assert.deepEqual(errors, []);
  assert.deepEqual(refused, []);
  await context.close();
});

test('requestEditorResize(1020.4, 619.6) posts 1020 and 620 as two int32 LE', async () => {
  const { page, context } = await openPage();
  await page.evaluate(() => window.__qrvnTest.hostBridge.requestEditorResize(1020.4, 619.6));
  const [m] = samfui(await posted(page), 100);
  assert.deepEqual([...decode(m)], [0xfc, 0x03, 0, 0, 0x6c, 0x02, 0, 0]);
  await context.close();
});

test('ParamRealValue: 11 bytes change nothing, 25 bytes apply two records, one record applies alone', async () => {
  const { page, context } = await openPage();
  const rec = (i, v) => { const b = Buffer.alloc(12); b.writeInt32LE(i, 0); b.writeDoubleLE(v, 4); return b; };
  await samfd(page, 207, b64Bytes(Buffer.alloc(11)));
  assert.deepEqual(await page.evaluate(() => window.__qrvnTest.paramStore.getState().realValues), {});
  await samfd(page, 207, b64Bytes(Buffer.concat([rec(7, 99), rec(105, -12.5), Buffer.from([1])])));
  assert.deepEqual(await page.evaluate(() => window.__qrvnTest.paramStore.getState().realValues), { 7: 99, 105: -12.5 });
  await samfd(page, 207, b64Bytes(rec(159, 24)));
  assert.equal(await page.evaluate(() => window.__qrvnTest.paramStore.getState().realValues[159]), 24);
  await context.close();
});

test('malformed base64 or JSON logs one line per message and leaves the stores as they were', async () => {
  const { page, context, consoleLines } = await openPage();
  const snap = () => page.evaluate(() => JSON.stringify([window.__qrvnTest.libraryStore.getState(), window.__qrvnTest.paramStore.getState()]));
  const before = await snap();
  await samfd(page, 204, '%%%');
  await samfd(page, 204, b64('{"voices": ['));
  await samfd(page, -1, b64('{nope'));
  assert.equal(await snap(), before);
  assert.equal(consoleLines.filter((l) => l.includes('[main] failed to parse PresetLibrary')).length, 2);
  assert.equal(consoleLines.filter((l) => l.includes('[main] failed to parse SAMFD param JSON')).length, 1);
  await context.close();
});

test('a schema whose id is not "params" is ignored', async () => {
  const { page, context } = await openPage();
  await samfdJson(page, -1, { id: 'other', params: [{ min: 0, max: 1, default: 0 }] });
  assert.equal(await page.evaluate(() => window.__qrvnTest.paramStore.getState().isInitialized), false);
  await context.close();
});

test('preset error dialog: the reply message, or the fallback text, with one OK button', async () => {
  const { page, context, errors } = await openPage();
  await settle(page);
  await samfdJson(page, 203, { operation: 'loadVoice', status: 'error' });
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  assert.equal(await dialog.getByRole('heading').textContent(), 'Preset error');
  assert.equal(await page.getByTestId('dialog-content').textContent(), 'Preset operation failed.');
  assert.equal(await dialog.getByRole('button').count(), 1);
  assert.equal(await dialog.getByRole('button').textContent(), 'OK');
  await samfdJson(page, 203, { operation: 'loadVoice', status: 'error', message: 'Failed to open file: /x/<b>y</b>.qvv' });
  assert.equal(await page.getByTestId('dialog-content').textContent(), 'Failed to open file: /x/<b>y</b>.qvv');
  assert.equal(await page.locator('[data-testid=dialog-content] b').count(), 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test('access error dialog: root and detail as text, shown once for two messages', { skip }, async () => {
  const { page, context } = await openPage();
  await settle(page);
  const msg = { voices: [], accessError: true, presetRoot: '/home/u/<img src=x onerror=alert(1)>', accessErrorDetail: 'Permission denied' };
  await samfdJson(page, 204, msg);
  await page.getByRole('dialog').waitFor();
  const text = await page.getByTestId('dialog-content').textContent();
  assert.equal(text, 'Quorvane could not read its preset folder:\n/home/u/<img src=x onerror=alert(1)>\n\n(Permission denied)');
  assert.equal(await page.locator('[data-testid=dialog-content] img').count(), 0);
  await page.keyboard.press('Escape');
  await page.clock.runFor(500);
  await samfdJson(page, 204, msg);
  await page.clock.runFor(500);
  assert.equal(await page.getByRole('dialog').count(), 0);
  await context.close();
});

test('SPVFD(159, 0.34) presses Polyphony 16; a click posts one gesture', { skip }, async () => {
  const { page, context } = await openPage();
  await scriptedInitialState(page);
  await settle(page);
  await page.evaluate(() => window.SPVFD(159, 0.34));
  assert.equal(await page.getByTestId('toggle-159-16').getAttribute('aria-pressed'), 'true');
  await clearPosted(page);
  await page.getByTestId('toggle-159-32').click();
  const kit = (await posted(page)).filter((m) => m.msg !== 'SAMFUI');
  assert.deepEqual(kit, [{ msg: 'BPCFUI', paramIdx: 159 }, { msg: 'SPVFUI', paramIdx: 159, value: 1 }, { msg: 'EPCFUI', paramIdx: 159 }]);
  await context.close();
});

test('the voice dirty test: baseline, a move of 0.0000005 stays clean, a real move is dirty', { skip }, async () => {
  const { page, context } = await openPage();
  await scriptedInitialState(page);
  await page.clock.runFor(60);
  const dirty = () => page.evaluate(() => window.__qrvnTest.isVoiceDirty());
  assert.equal(await dirty(), false);
  await page.evaluate(() => window.SPVFD(7, window.__qrvnTest.paramStore.getState().values[7] - 0.0000005));
  assert.equal(await dirty(), false);
  await page.evaluate(() => window.SPVFD(7, 0.5));
  assert.equal(await dirty(), true);
  await page.evaluate(() => window.SPVFD(104, 0.1));
  await page.evaluate(() => window.SPVFD(7, 1));
  assert.equal(await dirty(), false);
  await page.evaluate(() => window.__qrvnTest.patchStore.getState().setLoadingPreset(true));
  await page.evaluate(() => window.SPVFD(7, 0.2));
  assert.equal(await dirty(), false);
  await context.close();
});

test('BankState echoes patch changes but not a BankStateRestore', async () => {
  const { page, context } = await openPage();
  await samfdJson(page, 201, { patch: { name: 'Bass', path: 'Bass/Deep.qvv' }, loadedPatchParams: { 7: 0.5 } });
  assert.equal(samfui(await posted(page), 200).length, 0);
  assert.equal(await page.evaluate(() => window.__qrvnTest.patchStore.getState().patch.name), 'Bass');
  await page.evaluate(() => window.__qrvnTest.patchStore.getState().savePatchAs('  Lead  '));
  const [m] = samfui(await posted(page), 200);
  const sent = JSON.parse(decode(m).toString('utf8'));
  assert.deepEqual(sent.patch, { name: 'Lead', path: null });
  await context.close();
});

test('with no host bridge, links and manual open browser windows and nothing is posted', async () => {
  const { page, context } = await openPage({ bridge: 'none' });
  await page.evaluate(() => { window.__qrvnTest.hostBridge.openUrl('https://example.com/'); window.__qrvnTest.hostBridge.requestInit(); });
  assert.deepEqual(await page.evaluate(() => window.__opened), [['https://example.com/', '_blank', 'noopener,noreferrer']]);
  assert.deepEqual(await posted(page), []);
  await context.close();
});

test('clipboard read through the host: result, time-out and a second read resolving the first', async () => {
  const { page, context } = await openPage();
  await page.evaluate(() => { window.__clip = window.__qrvnTest.hostBridge.readClipboardViaHost().then((t) => `ok:${t}`, (e) => `err:${e.message}`); });
  await samfd(page, 217, b64('héllo'));
  assert.equal(await page.evaluate(() => window.__clip), 'ok:héllo');
  await page.evaluate(() => { window.__clip = window.__qrvnTest.hostBridge.readClipboardViaHost().then((t) => `ok:${t}`, (e) => `err:${e.message}`); });
  await page.clock.runFor(1500);
  assert.equal(await page.evaluate(() => window.__clip), 'err:clipboard read timeout');
  await page.evaluate(() => {
    window.__a = window.__qrvnTest.hostBridge.readClipboardViaHost().then((t) => `a:${t}`);
    window.__b = window.__qrvnTest.hostBridge.readClipboardViaHost().then((t) => `b:${t}`);
  });
  await samfd(page, 217, b64('x'));
  assert.deepEqual(await page.evaluate(async () => [await window.__a, await window.__b]), ['a:', 'b:x']);
  assert.equal(samfui(await posted(page), 216).length, 4);
  await context.close();
});
