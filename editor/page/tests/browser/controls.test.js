// Option selectors, sliders, the effect and Patch Volume knobs, panel frames
// with module copy and paste, wave icons, clipboard documents, translations
// and the keys that stay in the page, in the widget gallery.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, settle, closeBrowser, haveFixtures, scriptedInitialState, posted, clearPosted, samfui, decode, samfd, b64 } from './harness.js';

after(closeBrowser);
const skip = haveFixtures() ? false : 'fixtures missing: set QRVN_FIXTURE_DIR';

async function gallery(opts) {
  const opened = await openPage({ hash: '#widget-gallery', ...opts });
  await scriptedInitialState(opened.page);
  await settle(opened.page);
  await clearPosted(opened.page);
  return opened;
}
const kitMsgs = async (page) => (await posted(page)).filter((m) => m.msg !== 'SAMFUI');
const gesture = (i, v) => [{ msg: 'BPCFUI', paramIdx: i }, { msg: 'SPVFUI', paramIdx: i, value: v }, { msg: 'EPCFUI', paramIdx: i }];
const value = (page, i) => page.evaluate((x) => window.__qrvnTest.paramStore.getState().values[x], i);
const setValue = (page, i, v) => page.evaluate(([x, y]) => window.SPVFD(x, y), [i, v]);
const pressed = async (page, id) => (await page.getByTestId(id).getAttribute('aria-pressed')) === 'true';
const centre = async (page, id) => { const b = await page.getByTestId(id).boundingBox(); return [b.x + b.width / 2, b.y + b.height / 2]; };
async function wheel(page, id, dy, mod) {
  const [x, y] = await centre(page, id);
  await page.mouse.move(x, y);
  if (mod) await page.keyboard.down(mod);
  await page.mouse.wheel(0, dy);
  if (mod) await page.keyboard.up(mod);
  await page.clock.runFor(20);
}
async function ctrlClick(page, id) {
  await page.keyboard.down('Control');
  await page.getByTestId(id).click();
  await page.keyboard.up('Control');
}

test('option selector: value order, clicks as gestures, wheel steps, Ctrl-click default, linked inverse, one option', { skip }, async () => {
  const { page, context, errors } = await gallery();
  const det = 19 + 6; // OP2 Detune, buttons +3 .. -3 for values 6 .. 0, default 3
  assert.equal(await pressed(page, `option-${det}-3`), true, 'default 0 is the fourth button');
  await page.getByTestId(`option-${det}-0`).click();
  assert.deepEqual(await kitMsgs(page), gesture(det, 1));
  assert.equal(await pressed(page, `option-${det}-0`), true);
  await clearPosted(page);
  await wheel(page, `option-${det}-0`, 100);
  assert.deepEqual(await kitMsgs(page), gesture(det, 5 / 6), 'wheel down selects the next button');
  await clearPosted(page);
  await ctrlClick(page, `option-${det}-6`);
  assert.deepEqual(await kitMsgs(page), gesture(det, 0.5), 'Ctrl-click writes the default only');

  // Foot SW: Sustain (1) and Porta (0) with Porta Foot SW written as the inverse.
  await clearPosted(page);
  assert.equal(await pressed(page, 'option-98-1'), true, 'Sustain off shows Porta');
  await page.getByTestId('option-98-0').click();
  assert.deepEqual(await kitMsgs(page), [...gesture(98, 1), ...gesture(97, 0)]);
  await clearPosted(page);
  await page.getByTestId('option-98-0').click();
  assert.deepEqual(await kitMsgs(page), [...gesture(98, 0), ...gesture(97, 1)], 'the shown button of two writes the other');

  // A single option toggles; the wheel switches it on upwards and off downwards.
  await clearPosted(page);
  await page.getByTestId('option-79-0').click();
  assert.deepEqual(await kitMsgs(page), gesture(79, 1));
  assert.equal(await pressed(page, 'option-79-0'), true);
  await clearPosted(page);
  // A wheel gesture belongs to the control it started over: a pause ends
  // the one that turned Detune before another control is turned.
  await page.clock.runFor(600);
  await wheel(page, 'option-79-0', -100);
  assert.deepEqual(await kitMsgs(page), [], 'already on');
  await wheel(page, 'option-79-0', 100);
  assert.deepEqual(await kitMsgs(page), gesture(79, 0));
  assert.deepEqual(errors, []);
  await context.close();
});

test('wave icons: the named pictures, nothing for an unknown name; icon options carry their label as a tooltip', { skip }, async () => {
  const { page, context } = await gallery();
  const icons = page.getByTestId('wave-icons').locator('svg');
  assert.equal(await icons.count(), 11);
  assert.equal(await page.getByTestId('wave-icons').locator('[data-wave-icon="Saw Up"] polyline').getAttribute('points'), '0,8 6,2 6,8 12,2 12,8 18,2 18,8 24,2');
  assert.equal(await page.getByTestId('wave-icons').locator('[data-wave-icon="Unknown"]').count(), 0);
  await page.getByTestId('option-78-3').hover();
  await page.clock.runFor(400);
  assert.equal(await page.getByRole('tooltip').textContent(), 'S/Hold');
  assert.equal(await page.getByTestId('option-78-3').getAttribute('aria-label'), 'S/Hold', 'the tip names the button');
  // The next tip soon after comes sooner; leaving closes it.
  await page.getByTestId('option-78-0').hover();
  await page.clock.runFor(600);
  assert.deepEqual(await page.getByRole('tooltip').allTextContents(), ['Saw Up']);
  const [x, y] = await centre(page, 'slider-readout-4');
  await page.mouse.move(x, y);
  // Closing renders, then the tip fades out on a timer of its own: two turns of the clock.
  await page.clock.runFor(100);
  await page.clock.runFor(600);
  assert.deepEqual(await page.getByRole('tooltip').allTextContents(), []);
  await context.close();
});

test('slider: Ctrl-click resets inside a gesture; bipolar fill from the centre; wheel as the knob; default scale 10, 5, 0', { skip }, async () => {
  const { page, context } = await gallery();
  const coarse = 4; // OP1 Coarse, default 4 of 0..63
  await setValue(page, coarse, 0.9);
  await clearPosted(page);
  await ctrlClick(page, `slider-${coarse}`);
  assert.deepEqual(await kitMsgs(page), gesture(coarse, 4 / 63));
  assert.deepEqual(await page.getByTestId(`slider-${coarse}`).getByTestId('slider-scale-label').allTextContents(), ['0', '5', '10']);
  await clearPosted(page);
  await wheel(page, `slider-${coarse}`, -100);
  assert.ok(Math.abs((await value(page, coarse)) - 5 / 63) < 1e-9, 'one notch is one unit');
  assert.ok((await kitMsgs(page)).every((m) => m.msg === 'SPVFUI'));

  assert.equal(await page.getByTestId('slider-fill-100').count(), 0, 'transpose at the centre draws no fill');
  await setValue(page, 100, 0.75);
  const fill = await page.getByTestId('slider-fill-100').boundingBox();
  const rail = await page.getByTestId('slider-100').locator('.qrvn-slider').boundingBox();
  assert.ok(Math.abs(fill.y + fill.height - (rail.y + rail.height / 2)) <= 1.5, 'the fill starts at the centre');
  assert.ok(Math.abs(fill.height - rail.height / 4) <= 1.5);
  assert.equal(await page.getByTestId('slider-readout-100').textContent(), '+12');
  await context.close();
});

test('slider: a press jumps to the step under it, a drag is one gesture and the release writes the last value; arrows stay the host\'s', { skip }, async () => {
  const { page, context, errors } = await gallery();
  const coarse = 4; // OP1 Coarse
  const slider = page.getByTestId(`slider-${coarse}`).locator('.qrvn-slider');
  const step = Number(await slider.locator('input').getAttribute('step'));
  assert.ok(step > 0 && step < 0.1, `step ${step}`);
  const steps = async () => (await value(page, coarse)) / step;
  await setValue(page, coarse, 0);
  await clearPosted(page);
  const rail = await slider.boundingBox();
  const x = rail.x + rail.width / 2;
  const at = (fromTop) => rail.y + rail.height * fromTop;
  const near = async (expected, what) => {
    const n = await steps();
    assert.ok(Math.abs(n * step - expected) <= 2 / rail.height + step, `${what}: ${n * step}, not about ${expected}`);
    assert.ok(Math.abs(n - Math.round(n)) < 1e-6, `${what}: ${n} steps, not on a step`);
  };
  await page.mouse.move(x, at(0.25));
  await page.mouse.down();
  await near(0.75, 'the press');
  await page.mouse.move(x, at(0.9), { steps: 4 });
  await near(0.1, 'the drag');
  await page.mouse.up();
  const drag = await kitMsgs(page);
  assert.deepEqual(drag.map((m) => m.msg).filter((m) => m !== 'SPVFUI'), ['BPCFUI', 'EPCFUI'], 'one gesture from the press to the release');
  assert.ok(drag.length >= 4 && drag.every((m) => m.paramIdx === coarse));
  assert.equal(drag.at(-2).value, await value(page, coarse), 'the release writes the last value');

  // Keys are the host's, as everywhere outside text fields: an arrow does not move the slider.
  const held = await value(page, coarse);
  await page.keyboard.press('ArrowUp');
  assert.equal(await value(page, coarse), held);
  assert.deepEqual(errors, []);
  await context.close();
});

test('Patch Volume knob: dB readout with sign, 1 dB and 0.1 dB notches, Ctrl-click 0.5, typed value', { skip }, async () => {
  const { page, context } = await gallery();
  const meta = await page.evaluate(() => window.__qrvnTest.paramStore.getState().metas[106]);
  const range = meta.max - meta.min;
  await setValue(page, 106, 0.5);
  const zero = (-meta.min / range).toFixed(6);
  assert.match(await page.getByTestId('patch-volume-readout-106').textContent(), /^[+-]?\d+\.\d dB$/);
  await setValue(page, 106, Number(zero));
  assert.equal(await page.getByTestId('patch-volume-readout-106').textContent(), '+0.0 dB');
  await wheel(page, 'patch-volume-dial-106', -100);
  assert.ok(Math.abs((await value(page, 106)) - (Number(zero) + 1 / range)) < 1e-9);
  await wheel(page, 'patch-volume-dial-106', 100, 'Shift');
  assert.ok(Math.abs((await value(page, 106)) - (Number(zero) + 0.9 / range)) < 1e-9);
  await clearPosted(page);
  await ctrlClick(page, 'patch-volume-dial-106');
  assert.deepEqual((await kitMsgs(page)).slice(-3), gesture(106, 0.5));
  await page.getByTestId('patch-volume-readout-106').click();
  await page.clock.runFor(300);
  await page.getByTestId('value-entry-input').fill('-6');
  await page.getByTestId('value-entry-input').press('Enter');
  assert.ok(Math.abs((await value(page, 106)) - (-6 - meta.min) / range) < 1e-9);
  await context.close();
});

test('effect knob: layout readout, fixed wheel steps, Ctrl-click to the layout default, 1.5k typed, no entry for a selector', { skip }, async () => {
  const { page, context } = await gallery();
  const time = 108 + 2; // slot 1 P2 as Delay Time 1..2000 ms, log
  await setValue(page, time, 0.5);
  assert.equal(await page.getByTestId(`fx-knob-readout-${time}`).textContent(), `${Math.round(Math.sqrt(2000))} ms`);
  await wheel(page, `fx-knob-dial-${time}`, -100);
  assert.ok(Math.abs((await value(page, time)) - 0.52) < 1e-9);
  await wheel(page, `fx-knob-dial-${time}`, 100, 'Shift');
  assert.ok(Math.abs((await value(page, time)) - 0.516) < 1e-9);
  await clearPosted(page);
  await ctrlClick(page, `fx-knob-dial-${time}`);
  assert.deepEqual((await kitMsgs(page)).slice(-3), gesture(time, 0.7707));
  await page.getByTestId(`fx-knob-readout-${time}`).click();
  await page.clock.runFor(300);
  assert.equal(await page.getByTestId('value-entry-input').getAttribute('placeholder'), '1..2000 ms');
  await page.getByTestId('value-entry-input').fill('1.5k');
  await page.getByTestId('value-entry-input').press('Enter');
  assert.ok(Math.abs((await value(page, time)) - Math.log(1500) / Math.log(2000)) < 1e-9);

  const gain = 108 + 1; // bipolar -36..12 dB around 0
  await setValue(page, gain, 0.25);
  assert.equal(await page.getByTestId(`fx-knob-readout-${gain}`).textContent(), '-18.0 dB');
  const mode = 108;
  assert.equal(await page.getByTestId(`fx-knob-readout-${mode}`).textContent(), 'Sync');
  await page.getByTestId(`fx-knob-readout-${mode}`).click();
  await page.clock.runFor(300);
  assert.equal(await page.getByTestId('value-entry').count(), 0, 'a selector knob has no value entry');
  await context.close();
});

test('panel frame: module buttons fade in, copy posts the document, paste writes it or is rejected', { skip }, async () => {
  const { page, context } = await gallery();
  const frame = page.getByTestId('frame-algorithm');
  assert.equal(await frame.getByTestId('panel-clipboard').isVisible(), false);
  await frame.hover();
  await page.clock.runFor(200);
  assert.equal(await frame.getByTestId('panel-clipboard').isVisible(), false, 'not before 350 ms');
  await page.clock.runFor(200);
  assert.equal(await frame.getByTestId('panel-clipboard').isVisible(), true);

  await setValue(page, 76, 3 / 7);
  await clearPosted(page);
  await frame.getByTestId('module-algorithm-copy').click();
  const writes = samfui(await posted(page), 215);
  assert.equal(writes.length, 1);
  const doc = JSON.parse(decode(writes[0]).toString('utf8'));
  assert.deepEqual(doc.params.map((p) => p.id), [76, 77]);
  assert.equal(doc.format, 'quorvane-module');
  assert.equal(doc.kind, 'algorithm');
  assert.equal(await frame.getByTestId('module-algorithm').getAttribute('data-state'), 'copied');
  await page.clock.runFor(950);
  assert.equal(await frame.getByTestId('module-algorithm').getAttribute('data-state'), 'idle');

  const paste = async (text) => {
    await clearPosted(page);
    await frame.getByTestId('module-algorithm-paste').click();
    assert.equal(samfui(await posted(page), 216).length, 1, 'a read request');
    await samfd(page, 217, b64(text));
    await page.clock.runFor(10);
  };
  await paste(JSON.stringify({ format: 'quorvane-module', version: 1, kind: 'lfo', params: [{ id: 76, value: 1 }, { id: 77, value: 1 }] }));
  assert.equal(await frame.getByTestId('module-algorithm').getAttribute('data-state'), 'rejected');
  assert.deepEqual(await kitMsgs(page), [], 'another kind writes nothing');
  await paste(JSON.stringify({ format: 'quorvane-module', version: 1, kind: 'algorithm', params: [{ id: 76, value: 1 }, { id: 77, value: 2 / 7 }] }));
  assert.deepEqual(await kitMsgs(page), [...gesture(76, 1), ...gesture(77, 2 / 7)]);
  assert.equal(await frame.getByTestId('module-algorithm').getAttribute('data-state'), 'pasted');
  await context.close();
});

test('clipboard documents of every kind: round trips and strict refusals', { skip }, async () => {
  const { page, context } = await gallery();
  const r = await page.evaluate(() => {
    const c = window.__qrvnTest.clipboard;
    const eg = (values) => JSON.stringify({ format: 'quorvane-eg', version: 1, values });
    const fullEg = { attackRate: 40, decay1Rate: 3, decay1Level: 7, decay2Rate: 0, releaseRate: 9 };
    const { decay2Rate, ...noD2R } = fullEg;
    const slot = (type, bypass) => ({ type, bypass, params: [0.5, 2, -1, 'x'] });
    return {
      module: c.decodeModule(c.encodeModule('op', 1), 'op', 3)?.length,
      moduleShort: c.decodeModule(JSON.stringify({ format: 'quorvane-module', version: 1, kind: 'lfo', params: [{ id: 78, value: 0 }] }), 'lfo'),
      moduleEmpty: c.decodeModule(JSON.stringify({ format: 'quorvane-module', version: 1, kind: 'algorithm', params: [] }), 'algorithm'),
      egNoD2R: c.decodeEnvelope(eg(noD2R), 1),
      egAr: c.decodeEnvelope(eg(fullEg), 1)[0],
      freq: c.decodeFrequency(JSON.stringify({ format: 'quorvane-freq', version: 1, values: { fixed: 1, fixedRange: 9, coarse: 4, fine: 0 } }), 2),
      chain: c.decodeEffectChain(JSON.stringify({ format: 'quorvane-effect-chain', version: 1, slots: [slot(20, 1)] })),
      chainOther: c.decodeEffectChain(JSON.stringify({ format: 'brakmor-effect-chain', version: 1, slots: [slot(4, true)] })),
      chainEmpty: c.decodeEffectChain(JSON.stringify({ format: 'brakmor-effect-chain', version: 1, slots: [] })),
      notJson: c.decodeEffectChain('{'),
      written: JSON.parse(c.encodeEffectChain()).format,
    };
  });
  assert.equal(r.module, 19, 'one operator pastes onto another');
  assert.equal(r.moduleShort, null);
  assert.equal(r.moduleEmpty, null);
  assert.equal(r.egNoD2R, null);
  assert.deepEqual(r.egAr, [9, 1], 'attack 40 pastes as 31');
  assert.deepEqual(r.freq, [[19 + 2, 1], [19 + 3, 1], [19 + 4, 4 / 63], [19 + 5, 0]]);
  assert.deepEqual(r.chain, [[107, 1], [108, 0.5], [109, 1], [110, 0], [111, 0], [112, 0], [113, 0], [114, 0], [115, 0], [153, 0]]);
  assert.equal(r.chainOther.at(-1)[1], 1);
  assert.equal(r.chainEmpty, null);
  assert.equal(r.notJson, null);
  assert.equal(r.written, 'brakmor-effect-chain');
  await context.close();
});

test('translations in the page: every key in both languages, switching the language switches the texts', { skip }, async () => {
  const { page, context } = await gallery();
  const r = await page.evaluate(() => {
    const { texts, uiPrefsStore, translate } = window.__qrvnTest;
    const keys = Object.keys(texts.en);
    const sameKeys = JSON.stringify(keys.slice().sort()) === JSON.stringify(Object.keys(texts.ja).sort());
    const untranslated = keys.filter((k) => texts.ja[k] === texts.en[k] && k !== 'dialogOk');
    uiPrefsStore.getState().setLang('en');
    const en = translate('sysexImportConverted', { done: 1, count: 2 });
    uiPrefsStore.getState().setLang('ja');
    const ja = translate('sysexImportConverted', { done: 1, count: 2 });
    return { count: keys.length, sameKeys, untranslated, en, ja };
  });
  assert.ok(r.count >= 193);
  assert.equal(r.sameKeys, true);
  assert.deepEqual(r.untranslated, []);
  assert.equal(r.en, 'Converted 1 of 2 files.');
  assert.equal(r.ja, '2 個のファイルのうち 1 個を変換しました。');
  await page.getByTestId('knob-mode-button').hover();
  await page.clock.runFor(1000);
  assert.equal(await page.getByRole('tooltip').textContent(), '受信した CC 値をコントロールに反映する方法');
  await context.close();
});

test('keys: text fields and the preset browser keep their keys; with Ctrl held arrows are forwarded', { skip }, async () => {
  const { page, context } = await gallery();
  await page.evaluate(() => {
    const list = document.createElement('div');
    list.setAttribute('data-preset-browser-keys', 'nav');
    list.tabIndex = 0;
    list.id = 'fake-browser';
    const field = document.createElement('input');
    field.id = 'fake-search';
    list.appendChild(field);
    document.body.appendChild(list);
  });
  const forwarded = async () => samfui(await posted(page), 212).map((m) => JSON.parse(decode(m).toString('utf8')));
  await page.focus('#fake-search');
  await page.keyboard.type('bass');
  await page.keyboard.press('Space');
  assert.deepEqual(await forwarded(), [], 'typing in a text field sends nothing');
  await page.focus('#fake-browser');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  assert.deepEqual(await forwarded(), [], 'browser keys stay in the page');
  await page.clock.runFor(250);
  await page.keyboard.press('Control+ArrowDown');
  assert.deepEqual((await forwarded()).filter((e) => e.key === 'ArrowDown').map((e) => [e.type, e.ctrlKey]), [['keydown', true], ['keyup', true]]);
  await context.close();
});

test('VOL wheel: a notch sends CC 7 on channel 1 and holds its value 250 ms before following the host again', { skip }, async () => {
  const { page, context } = await gallery();
  const midi = async () => (await posted(page)).filter((m) => m.msg === 'SMMFUI');
  const [x, y] = await centre(page, 'wheel-strip-VOL');
  await page.mouse.move(x, y);
  await page.mouse.wheel(0, 100);
  assert.deepEqual(await midi(), [{ msg: 'SMMFUI', statusByte: 176, dataByte1: 7, dataByte2: 125 }]);
  const line = () => page.getByTestId('wheel-strip-VOL').getAttribute('data-value');
  await page.evaluate(() => window.SCVFD(4, 0.25));
  await page.clock.runFor(100);
  assert.equal(Number(await line()).toFixed(4), (1 - 2 / 127).toFixed(4), 'the local value holds');
  await page.clock.runFor(200);
  assert.equal(Number(await line()), 0.25, 'then the host value shows');
  await context.close();
});
