// Editor widgets and key forwarding, in the widget gallery, against the scripted host.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, settle, closeBrowser, haveFixtures, scriptedInitialState, posted, clearPosted, samfui, decode } from './harness.js';

after(closeBrowser);
const skip = haveFixtures() ? false : 'fixtures missing: set QRVN_FIXTURE_DIR';

async function gallery() {
  const opened = await openPage({ hash: '#widget-gallery' });
  await scriptedInitialState(opened.page);
  await settle(opened.page);
  await clearPosted(opened.page);
  return opened;
}
const kitMsgs = async (page) => (await posted(page)).filter((m) => m.msg !== 'SAMFUI');
const value = (page, i) => page.evaluate((x) => window.__qrvnTest.paramStore.getState().values[x], i);
const centre = async (page, id) => { const b = await page.getByTestId(id).boundingBox(); return [b.x + b.width / 2, b.y + b.height / 2]; };

async function drag(page, id, dy, { shift = false, steps = 4 } = {}) {
  const [x, y] = await centre(page, id);
  await page.mouse.move(x, y);
  if (shift) await page.keyboard.down('Shift');
  await page.mouse.down();
  await page.mouse.move(x, y + dy, { steps });
  await page.mouse.up();
  if (shift) await page.keyboard.up('Shift');
}

test('knob drag: 100 px down halves OP1 Output inside one gesture; Shift moves a fifth as far', { skip }, async () => {
  const { page, context, errors } = await gallery();
  await drag(page, 'knob-dial-7', 100);
  const msgs = await kitMsgs(page);
  assert.deepEqual(msgs[0], { msg: 'BPCFUI', paramIdx: 7 });
  assert.deepEqual(msgs.at(-1), { msg: 'EPCFUI', paramIdx: 7 });
  assert.equal(msgs.at(-2).value, 0.5);
  await drag(page, 'knob-dial-7', -100, { shift: true });
  assert.ok(Math.abs((await value(page, 7)) - 0.6) < 1e-9);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a 2 px drag is a click; with Ctrl it resets to the default inside its own gesture', { skip }, async () => {
  const { page, context } = await gallery();
  await drag(page, 'knob-dial-7', 60);
  await clearPosted(page);
  const [x, y] = await centre(page, 'knob-dial-7');
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y + 2);
  await page.mouse.up();
  assert.deepEqual(await kitMsgs(page), [{ msg: 'BPCFUI', paramIdx: 7 }, { msg: 'EPCFUI', paramIdx: 7 }]);
  await clearPosted(page);
  await page.keyboard.down('Control');
  await page.mouse.down();
  await page.mouse.move(x, y + 2);
  await page.mouse.up();
  await page.keyboard.up('Control');
  assert.deepEqual(await kitMsgs(page), [
    { msg: 'BPCFUI', paramIdx: 7 }, { msg: 'EPCFUI', paramIdx: 7 },
    { msg: 'BPCFUI', paramIdx: 7 }, { msg: 'SPVFUI', paramIdx: 7, value: 1 }, { msg: 'EPCFUI', paramIdx: 7 },
  ]);
  await context.close();
});

test('wheel notches: Detune one unit with or without Shift; Master Volume 1 dB, with Shift 0.1 dB', { skip }, async () => {
  const { page, context } = await gallery();
  const notch = async (id, shift) => {
    const [x, y] = await centre(page, id);
    await page.mouse.move(x, y);
    if (shift) await page.keyboard.down('Shift');
    await page.mouse.wheel(0, -100);
    if (shift) await page.keyboard.up('Shift');
    await page.clock.runFor(20);
  };
  const d0 = await value(page, 6);
  await notch('knob-dial-6', false);
  await notch('knob-dial-6', true);
  assert.ok(Math.abs((await value(page, 6)) - (d0 + 2 / 6)) < 1e-9);
  const v0 = await value(page, 104);
  // A pause ends the gesture that turned Detune: a wheel turns only the
  // control its gesture started over.
  await page.clock.runFor(600);
  await notch('knob-dial-104', false);
  assert.ok(Math.abs((await value(page, 104)) - (v0 + 1 / 42)) < 1e-9);
  await notch('knob-dial-104', true);
  assert.ok(Math.abs((await value(page, 104)) - (v0 + 1.1 / 42)) < 1e-9);
  assert.ok((await kitMsgs(page)).every((m) => m.msg === 'SPVFUI'), 'a wheel writes plain values');
  await context.close();
});

test('value entry: letters turn the border red and keep it open; a number commits one gesture', { skip }, async () => {
  const { page, context } = await gallery();
  await page.getByTestId('knob-readout-7').click();
  await page.clock.runFor(300);
  const input = page.getByTestId('value-entry-input');
  assert.equal(await input.getAttribute('placeholder'), '0..99');
  await input.fill('abc');
  await input.press('Enter');
  assert.match(await input.getAttribute('style'), /rgb\(229, 57, 53\)/);
  assert.equal(await page.getByTestId('value-entry').count(), 1);
  assert.deepEqual(await kitMsgs(page), []);
  await input.fill('33');
  await page.getByTestId('value-entry-set').click();
  assert.deepEqual(await kitMsgs(page), [{ msg: 'BPCFUI', paramIdx: 7 }, { msg: 'SPVFUI', paramIdx: 7, value: 33 / 99 }, { msg: 'EPCFUI', paramIdx: 7 }]);
  assert.equal(samfui(await posted(page), 212).length, 0, 'typing stays in the page');
  await context.close();
});

test('Master Tune entry: +70 refused, -12 written; the readout shows +n', { skip }, async () => {
  const { page, context } = await gallery();
  await page.getByTestId('master-tune-value').click();
  await page.clock.runFor(300);
  const input = page.getByTestId('value-entry-input');
  await input.fill('+70');
  await input.press('Enter');
  assert.deepEqual(await kitMsgs(page), []);
  await input.fill('-12');
  await input.press('Enter');
  const msgs = await kitMsgs(page);
  assert.equal(msgs[1].value, 52 / 127);
  await page.evaluate(() => window.SPVFD(105, 69 / 127));
  assert.equal(await page.getByTestId('master-tune-value').textContent(), '+5');
  await context.close();
});

test('the BEND wheel springs back to the centre in 140 ms sending pitch bends all the way; MOD sends CC 1', { skip }, async () => {
  const { page, context } = await gallery();
  const [x, y] = await centre(page, 'wheel-strip-BEND');
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y - 30, { steps: 3 });
  await page.mouse.up();
  const during = (await posted(page)).filter((m) => m.msg === 'SMMFUI');
  assert.ok(during.length >= 1);
  assert.ok(during.at(-1).dataByte2 > 64);
  for (let t = 0; t < 10; ++t) await page.clock.runFor(16);
  const all = (await posted(page)).filter((m) => m.msg === 'SMMFUI');
  assert.ok(all.length > during.length + 3, 'values on the way back');
  assert.deepEqual(all.at(-1), { msg: 'SMMFUI', statusByte: 224, dataByte1: 0, dataByte2: 64 });
  await clearPosted(page);
  const [mx, my] = await centre(page, 'wheel-strip-MOD');
  await page.mouse.move(mx, my);
  await page.mouse.wheel(0, -100);
  assert.deepEqual((await posted(page)).filter((m) => m.msg === 'SMMFUI'), [{ msg: 'SMMFUI', statusByte: 176, dataByte1: 1, dataByte2: 2 }]);
  await context.close();
});

test('bipolar ring at the centre: no arc and a coloured centre mark', { skip }, async () => {
  const { page, context } = await gallery();
  const ring = page.getByTestId('knob-100').getByTestId('knob-ring');
  assert.equal(await ring.getByTestId('knob-arc').count(), 0);
  assert.notEqual(await ring.getByTestId('knob-centre-mark').getAttribute('fill'), 'rgba(255,255,255,0.18)');
  assert.equal(await page.getByTestId('knob-readout-100').textContent(), '0');
  await context.close();
});

const keyEvents = async (page) => samfui(await posted(page), 212).map((m) => JSON.parse(decode(m).toString('utf8')));

test('keys: a held letter forwards keydown, its repeats and one keyup; a duplicate within 200 ms is swallowed', { skip }, async () => {
  const { page, context } = await gallery();
  await page.keyboard.down('a');
  await page.evaluate(() => {
    for (let i = 0; i < 2; ++i) window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', code: 'KeyA', keyCode: 65, repeat: true, bubbles: true, cancelable: true }));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', code: 'KeyA', keyCode: 65, bubbles: true, cancelable: true }));
  });
  await page.keyboard.up('a');
  const ev = await keyEvents(page);
  assert.deepEqual(ev.map((e) => `${e.type}:${e.repeat}`), ['keydown:false', 'keydown:true', 'keydown:true', 'keyup:false']);
  assert.deepEqual(ev[0], { type: 'keydown', key: 'a', code: 'KeyA', keyCode: 65, repeat: false, altKey: false, ctrlKey: false, shiftKey: false, metaKey: false });
  await page.clock.runFor(250);
  await page.keyboard.press('a');
  assert.equal((await keyEvents(page)).length, 6);
  await context.close();
});

test('keys with a dialog open: Enter stays in the page, Space is forwarded', { skip }, async () => {
  const { page, context } = await gallery();
  await page.evaluate(() => { window.__qrvnTest.showDialog({ title: 'T', content: 'c', primaryButton: { text: 'OK' }, secondaryButton: { text: 'Cancel' } }).then((r) => { window.__r = r; }); });
  await page.clock.runFor(300);
  await page.keyboard.press('Space');
  const ev = await keyEvents(page);
  assert.ok(ev.some((e) => e.code === 'Space'));
  assert.ok(!ev.some((e) => e.key === 'Enter'));
  await page.keyboard.press('Enter');
  assert.ok(!(await keyEvents(page)).some((e) => e.key === 'Enter'));
  await context.close();
});
