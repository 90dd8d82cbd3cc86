// The voice, operator, effects, scope and MIDI-learn panels against the scripted host.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { openPage, settle, closeBrowser, haveFixtures, fixture, scriptedInitialState, posted, clearPosted, samfui, decode, samfd, samfdJson, b64, b64Bytes, SHOT_DIR, until } from './harness.js';
import { effectDefinitions, definitionFor } from '../../src/panels/effects/definitions.js';
import { moduleIdToTarget, paramModuleId, perfPartModuleId, effectTypeModuleId, effectParamModuleId, effectBypassModuleId } from '../../src/learn/moduleIds.js';

after(closeBrowser);
const skip = haveFixtures() ? false : 'fixtures missing: set QRVN_FIXTURE_DIR';

// Canvas texts are recorded, so the scope's drawn labels can be checked.
const recordCanvasText = (page) => page.addInitScript(() => {
  window.__canvasTexts = [];
  const fill = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (t, ...rest) { window.__canvasTexts.push(String(t)); return fill.call(this, t, ...rest); };
});
const canvasTexts = (page) => page.evaluate(() => { const t = window.__canvasTexts; window.__canvasTexts = []; return t; });

async function editor() {
  const opened = await openPage({ beforeLoad: recordCanvasText });
  await scriptedInitialState(opened.page);
  await settle(opened.page);
  await clearPosted(opened.page);
  return opened;
}
const kit = async (page) => (await posted(page)).filter((m) => m.msg !== 'SAMFUI');
const writes = async (page) => (await kit(page)).filter((m) => m.msg === 'SPVFUI').map((m) => [m.paramIdx, m.value]);
const host = (page, map) => page.evaluate((m) => { for (const [i, v] of Object.entries(m)) window.SPVFD(Number(i), v); }, map);
const text = (page, id) => page.getByTestId(id).textContent();
const close = (a, b) => Math.abs(a - b) < 1e-9;
const centre = async (loc) => { const b = await loc.boundingBox(); return [b.x + b.width / 2, b.y + b.height / 2]; };

test('the C++ layouts and learn targets agree with the page tables', { skip }, () => {
  const types = fixture('fx-knob-layouts.json').types;
  assert.equal(types.length, effectDefinitions.length, 'one layout per type of the table, and the page has them all');
  for (const { type, knobs } of types) {
    const def = definitionFor(type);
    assert.equal(def.id, type);
    assert.deepEqual(def.knobs.map((k) => k.paramOffset), knobs.map((k) => k.param), `order of type ${type}`);
    knobs.forEach((k, i) => {
      assert.equal(def.knobs[i].defaultValue, k.default, `default of type ${type} knob ${i}`);
      const rule = def.knobs[i].visibleWhen;
      if (k.condParam < 0 || k.enumCount < 2) { assert.equal(rule, undefined, `type ${type} knob ${i}`); return; }
      assert.deepEqual(rule, { paramOffset: k.condParam, enumIdx: k.enumIndex }, `type ${type} knob ${i}`);
      const ctrl = def.knobs.find((o) => o.paramOffset === k.condParam);
      assert.equal(ctrl.enumOptions.length, k.enumCount);
    });
  }
  for (const t of fixture('midi-learn-targets.json').targets) {
    const slotId = (n) => ((n - 107) % 9 === 0 ? effectTypeModuleId(Math.floor((n - 107) / 9)) : effectParamModuleId(Math.floor((n - 107) / 9), ((n - 107) % 9) - 1));
    const paramId = (n) => (n >= 107 && n <= 151 ? slotId(n) : n >= 153 && n <= 157 ? effectBypassModuleId(n - 153) : paramModuleId(n));
    let id;
    try {
      id = t.kind === 'param' ? paramId(t.target) : t.kind === 'action' ? `action:preset-${t.name === 'presetPrev' ? 'prev' : 'next'}` : perfPartModuleId(t.part - 1, t.name);
    } catch (e) {
      assert.fail(`learn target ${t.target} (${t.name}) has no module ID on the page: a new row needs its Param in model/params.js and its name in learn/moduleIds.js (docs/parameter-rows.md); ${e.message}`);
    }
    assert.equal(moduleIdToTarget(id), t.target, `${t.name} ${id}`);
  }
});

test('operator panel: frequency texts, ratio wheel steps, solo and enable gestures, envelope handles, OP1 EG Shift', { skip }, async () => {
  const { page, context, errors } = await editor();
  await page.screenshot({ path: join(SHOT_DIR, 'single-init.png') });
  const cases = [
    [{ 4: 0, 5: 7 / 15 }, 'freq-1', '0.94'],
    [{ 21: 1, 22: 0, 23: 4 / 63, 24: 0 }, 'freq-2', '16 Hz'],
    [{ 40: 1, 41: 1, 42: 1, 43: 1 }, 'freq-3', '32.64 kHz'],
    [{ 59: 1, 60: 0, 61: 3 / 63, 62: 0 }, 'freq-4', '8 Hz'],
  ];
  for (const [values, id, want] of cases) {
    await host(page, values);
    assert.equal(await text(page, id), want);
  }
  // Ratio stepping by wheel: 0.71 -> 1.00 -> 0.50; with Shift the neighbouring ratio.
  await host(page, { 4: 1 / 63, 5: 0 });
  const [fx, fy] = await centre(page.getByTestId('freq-1'));
  await page.mouse.move(fx, fy);
  await page.mouse.wheel(0, -100);
  assert.deepEqual(await kit(page), [
    { msg: 'BPCFUI', paramIdx: 4 }, { msg: 'BPCFUI', paramIdx: 5 }, { msg: 'SPVFUI', paramIdx: 4, value: 4 / 63 }, { msg: 'EPCFUI', paramIdx: 4 }, { msg: 'EPCFUI', paramIdx: 5 },
  ]);
  assert.equal(await text(page, 'freq-1'), '1.00');
  await page.mouse.wheel(0, 100);
  assert.equal(await text(page, 'freq-1'), '0.50');
  await page.keyboard.down('Shift');
  await page.mouse.wheel(0, -100);
  await page.keyboard.up('Shift');
  assert.equal(await text(page, 'freq-1'), '0.56');

  // Right click toggles OP2; Ctrl+click on OP2's cell solos it, again brings all back.
  await clearPosted(page);
  await page.getByTestId('op-strip-2').click({ button: 'right', position: { x: 500, y: 10 } });
  assert.deepEqual(await kit(page), [{ msg: 'BPCFUI', paramIdx: 19 }, { msg: 'SPVFUI', paramIdx: 19, value: 0 }, { msg: 'EPCFUI', paramIdx: 19 }]);
  await host(page, { 19: 1 });
  await clearPosted(page);
  await page.getByTestId('op-cell-2').click({ modifiers: ['Shift'], position: { x: 5, y: 5 } });
  assert.deepEqual(await writes(page), [[0, 0], [38, 0], [57, 0]]);
  await clearPosted(page);
  await page.getByTestId('op-cell-2').click({ modifiers: ['Shift'], position: { x: 5, y: 5 } });
  assert.deepEqual(await writes(page), [[0, 1], [38, 1], [57, 1]]);

  // Envelope: the attack handle dragged far right is AR 0, far left 31; D1 handle down lowers D1L.
  for (const [dx, want] of [[400, 0], [-400, 1]]) {
    await clearPosted(page);
    const [hx, hy] = await centre(page.getByTestId('eg-handle-1-0'));
    await page.mouse.move(hx, hy);
    await page.mouse.down();
    await page.mouse.move(hx + dx, hy, { steps: 4 });
    await page.mouse.up();
    const msgs = await kit(page);
    assert.deepEqual(msgs[0], { msg: 'BPCFUI', paramIdx: 9 });
    assert.deepEqual(msgs.at(-1), { msg: 'EPCFUI', paramIdx: 9 });
    assert.equal(msgs.at(-2).value, want);
  }
  await host(page, { 11: 1, 10: 0.5 });
  await clearPosted(page);
  const [dxh, dyh] = await centre(page.getByTestId('eg-handle-1-1'));
  await page.mouse.move(dxh, dyh);
  await page.mouse.down();
  await page.mouse.move(dxh, dyh + 500, { steps: 3 });
  await page.mouse.up();
  const d1 = await kit(page);
  assert.deepEqual(d1.slice(0, 2), [{ msg: 'BPCFUI', paramIdx: 10 }, { msg: 'BPCFUI', paramIdx: 11 }]);
  assert.deepEqual(d1.filter((m) => m.paramIdx === 11 && m.msg === 'SPVFUI').at(-1).value, 0);

  // OP1's EG Shift takes no input and says why.
  await clearPosted(page);
  assert.equal(await page.getByTestId('option-14-12dB').isDisabled(), true);
  await page.getByTestId('egshift-op1-locked').hover();
  await page.clock.runFor(1000);
  assert.equal(await page.getByRole('tooltip').textContent(), 'OP1 is fixed to Off on the hardware');
  await page.getByTestId('option-33-12dB').click();
  assert.deepEqual(await writes(page), [[33, 1]]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('voice panels: algorithm picker, Amp Enable, Foot SW and the Hardware Params popover', { skip }, async () => {
  const { page, context, errors } = await editor();
  assert.equal(await page.getByTestId('algorithm-diagram').getAttribute('data-alg'), '1');
  await page.getByTestId('algorithm-button').click();
  await page.getByTestId('algorithm-card-6').click();
  assert.deepEqual(await kit(page), [{ msg: 'BPCFUI', paramIdx: 76 }, { msg: 'SPVFUI', paramIdx: 76, value: 5 / 7 }, { msg: 'EPCFUI', paramIdx: 76 }]);
  await page.clock.runFor(500);
  assert.equal(await page.getByTestId('algorithm-diagram').getAttribute('data-alg'), '6');
  assert.equal(await text(page, 'algorithm-number'), '6');
  // Algorithm 6: OP4 alone above the three carriers, three lines from it; beside the strips three carriers.
  const rows = await page.getByTestId('algorithm-diagram').locator('g[data-op]').evaluateAll((gs) => gs.map((g) => g.getAttribute('data-row')).join(''));
  assert.equal(rows, '0001');
  assert.equal(await page.getByTestId('algorithm-diagram').locator('path[data-mod]').count(), 3);
  assert.equal(await page.getByTestId('alg-lines-right').locator('[data-carrier]').count(), 3);
  assert.equal(await page.getByTestId('algorithm-picker').count(), 0);

  await clearPosted(page);
  await page.getByTestId('option-37-OP2').click();
  await page.getByTestId('option-37-OP2').click();
  assert.deepEqual(await writes(page), [[37, 1], [37, 0]]);

  await page.getByTestId('hardware-params-button').click();
  const pop = page.getByTestId('hardware-params');
  assert.match(await pop.textContent(), /TX81Z hardware \/ SysEx compatibility/);
  assert.match(await pop.textContent(), /Stored in the voice and included in SysEx dumps, like every other parameter\./);
  for (const title of ['FOOT CONTROL', 'BREATH CONTROL', 'BREATH EG BIAS SENS', 'FOOT SW / REVERB']) assert.ok((await pop.textContent()).includes(title), title);
  await clearPosted(page);
  await page.getByTestId('option-98-Sustain').click();
  assert.deepEqual(await writes(page), [[98, 1], [97, 0]]);
  await host(page, { 98: 1, 97: 0 });
  await clearPosted(page);
  await page.getByTestId('option-98-Porta').click();
  assert.deepEqual(await writes(page), [[98, 0], [97, 1]]);
  await page.getByTestId('hardware-params-close').click();
  await page.clock.runFor(500);
  assert.equal(await page.getByTestId('hardware-params').count(), 0);
  assert.deepEqual(errors, []);
  await context.close();
});

async function chooseType(page, slot, id) {
  await page.getByTestId(`fx-menu-${slot}`).click();
  await page.getByTestId(`fx-type-${id}`).click();
  await page.clock.runFor(500);
}

test('effects panel: Delay type and defaults, readouts, Free in ms, Compressor order, slot moves, chain paste', { skip }, async () => {
  const { page, context, errors } = await editor();
  await chooseType(page, 0, 4);
  const d = definitionFor(4);
  assert.deepEqual(await writes(page), [[107, 4 / 15], ...d.knobs.map((k) => [108 + k.paramOffset, k.defaultValue])]);
  assert.equal(await text(page, 'fxknob-readout-109'), '1/8');
  assert.equal(await text(page, 'fxknob-readout-112'), '38 %');
  assert.equal(await page.getByTestId('fxknob-110').count(), 0);
  await host(page, { 108: 1 });
  assert.equal(await page.getByTestId('fxknob-109').count(), 0);
  assert.match(await text(page, 'fxknob-readout-110'), /^\d+ ms$/);
  assert.equal(await page.locator('[data-module-id="effect:slot0:p1"] [data-testid="fxknob-110"]').count(), 1);
  await chooseType(page, 1, 10);
  await page.screenshot({ path: join(SHOT_DIR, 'single-delay-reverb.png') });

  // Compressor in slot 3: Mode first although it drives P5; its id ends in p0.
  await chooseType(page, 2, 8);
  const first = page.getByTestId('fx-knobs').locator('[data-testid^="fxknob-"][data-testid$="0"], [data-testid^="fxknob-1"]').first();
  assert.equal(await first.getAttribute('data-testid'), 'fxknob-131');
  assert.equal(await page.locator('[data-module-id="effect:slot2:p0"] [data-testid="fxknob-131"]').count(), 1);
  assert.equal(await text(page, 'fx-slot-2'), 'Compressor▾');

  // Slot 1 dropped onto slot 5: all five slots are rewritten, slot 1 ends up in slot 5.
  await clearPosted(page);
  const [ax, ay] = await centre(page.getByTestId('fx-name-0'));
  const [bx] = await centre(page.getByTestId('fx-name-4'));
  await page.mouse.move(ax, ay);
  await page.mouse.down();
  await page.mouse.move(ax + 10, ay, { steps: 2 });
  await page.mouse.move(bx, ay, { steps: 4 });
  await page.mouse.up();
  const w = await writes(page);
  assert.equal(w.length, 50);
  assert.deepEqual(w.slice(-10, -9), [[143, 4 / 15]]);
  assert.equal(await text(page, 'fx-slot-4'), 'Delay▾');
  assert.equal(await text(page, 'fx-slot-0'), 'Reverb▾');
  assert.equal(await page.getByTestId('fx-slot-4').getAttribute('data-selected'), 'false');

  // Paste: a two-slot document changes slots 1 and 2 only; text that is no chain turns Paste red.
  await clearPosted(page);
  const doc = { format: 'quorvane-effect-chain', version: 1, slots: [{ type: 9, bypass: true, params: [0, 0, 0, 0, 0, 0, 0, 0] }, { type: 0, bypass: false, params: [] }] };
  await page.getByTestId('fx-chain-paste').click();
  assert.equal(samfui(await posted(page), 216).length, 1);
  await samfd(page, 217, b64(JSON.stringify(doc)));
  await page.clock.runFor(50);
  const pw = await writes(page);
  assert.equal(pw.length, 20);
  assert.ok(pw.every(([i]) => (i >= 107 && i <= 124) || i === 153 || i === 154));
  assert.equal(await until(() => page.getByTestId('fx-chain-paste').textContent(), 'Pasted'), 'Pasted');
  await page.clock.runFor(1200);
  await clearPosted(page);
  await page.getByTestId('fx-chain-paste').click();
  await samfd(page, 217, b64('{"format":"something-else"}'));
  await page.clock.runFor(50);
  assert.deepEqual(await writes(page), []);
  assert.equal(await until(() => page.getByTestId('fx-chain-paste').getAttribute('data-state'), 'rejected'), 'rejected');
  assert.equal(await page.getByTestId('fx-chain-paste').evaluate((b) => getComputedStyle(b).backgroundColor), 'rgb(176, 74, 74)');
  await page.clock.runFor(1200);
  assert.equal(await page.getByTestId('fx-chain-paste').getAttribute('data-state'), 'idle');
  assert.deepEqual(errors, []);
  await context.close();
});

function scopeFrame({ size, status = 1, freq = 440, peak = 0.5, mode = 0 } = {}) {
  const columns = 512;
  const bytes = new Uint8Array(size ?? 36 + 8 * columns);
  const v = new DataView(bytes.buffer);
  v.setUint32(0, 0x31504353, true);
  v.setUint8(4, mode);
  v.setUint8(6, status);
  v.setUint16(8, columns, true);
  v.setUint16(10, 2, true);
  v.setFloat32(12, freq, true);
  v.setFloat32(16, 2, true);
  v.setFloat32(20, peak, true);
  v.setFloat32(24, 0.5, true);
  v.setFloat32(28, -1, true);
  for (let i = 0; i < columns && 36 + 8 * columns <= bytes.length; ++i) {
    const s = peak * Math.sin((4 * Math.PI * i) / columns);
    v.setFloat32(36 + 4 * i, s - 0.01, true);
    v.setFloat32(36 + 4 * (columns + i), s + 0.01, true);
  }
  return bytes;
}
const scopeConfigs = async (page) => samfui(await posted(page), 225).map((m) => JSON.parse(decode(m).toString('utf8')));

test('scope: config posts, HOLD, a short frame ignored, the readout, ENV texts', { skip }, async () => {
  const { page, context, errors } = await editor();
  await page.getByTestId('effects-view-switch').click();
  await page.clock.runFor(300);
  assert.equal(await text(page, 'effects-view-name'), 'SCOPE');
  assert.deepEqual(await scopeConfigs(page), [{ active: true, mode: 'wave', source: 'pre', cycles: 2, envSeconds: 2 }]);
  const uiPrefs = samfui(await posted(page), 205).map((m) => JSON.parse(decode(m).toString('utf8')));
  assert.equal(uiPrefs.at(-1).scope.view, 'scope');

  await samfd(page, 226, b64Bytes(scopeFrame({ size: 4131 })));
  await page.clock.runFor(200);
  assert.equal(await text(page, 'scope-readout-main'), '—');
  await samfd(page, 226, b64Bytes(scopeFrame()));
  await page.clock.runFor(200);
  assert.equal(await text(page, 'scope-readout-main'), 'A3 ±0¢  440.0 Hz');
  assert.equal(await text(page, 'scope-readout-peak'), '-6.0 dB');

  await clearPosted(page);
  await page.getByTestId('scope-hold-HOLD').click();
  await samfd(page, 226, b64Bytes(scopeFrame({ freq: 220 })));
  await page.clock.runFor(200);
  assert.equal(await text(page, 'scope-readout-main'), 'A3 ±0¢  440.0 Hz', 'frames are dropped while held');
  await page.getByTestId('scope-hold-HOLD').click();
  assert.deepEqual((await scopeConfigs(page)).map((c) => c.active), [false, true]);

  await clearPosted(page);
  await page.getByTestId('scope-cycles-4').click();
  await page.getByTestId('scope-mode-ENV').click();
  assert.deepEqual((await scopeConfigs(page)).map((c) => [c.mode, c.cycles]), [['wave', 4], ['env', 4]]);
  assert.equal(await page.getByTestId('scope-seconds').count(), 1);
  assert.equal(await page.getByTestId('scope-envscale').count(), 1);
  await canvasTexts(page);
  await samfd(page, 226, b64Bytes(scopeFrame({ mode: 1, status: 4, peak: 0 })));
  await page.clock.runFor(200);
  assert.equal(await text(page, 'scope-readout-main'), '2.00 s');
  assert.equal(await text(page, 'scope-readout-peak'), '-∞ dB');
  assert.deepEqual(await canvasTexts(page), ['250ms', '500ms', '750ms', '1s', '1.25s', '1.5s', '1.75s', 'Play a note to record']);
  await page.getByTestId('scope-envscale-dB').click();
  await samfd(page, 226, b64Bytes(scopeFrame({ mode: 1, status: 7, peak: 0.5 })));
  await page.clock.runFor(200);
  const expired = await canvasTexts(page);
  assert.deepEqual(expired.slice(-1), ['Recording is too old. Play again']);
  for (const label of ['-12', '-24', '-36', '-48']) assert.ok(expired.includes(label), label);
  await page.getByTestId('scope-hold-HOLD').click();
  assert.ok((await canvasTexts(page)).includes('HOLD'));
  await page.getByTestId('scope-hold-HOLD').click();

  await clearPosted(page);
  await page.getByTestId('effects-view-switch').click();
  await page.clock.runFor(300);
  assert.deepEqual((await scopeConfigs(page)).map((c) => c.active), [false]);
  assert.deepEqual(errors, []);
  await context.close();
});

const learnRequests = async (page) => samfui(await posted(page), 218).map((m) => JSON.parse(decode(m).toString('utf8')));

test('MIDI learn: overlay posts, badges, popup limits, module-id targets and boxes following a resize', { skip }, async () => {
  const { page, context, errors } = await editor();
  await page.getByTestId('learn-open').click();
  assert.deepEqual(await learnRequests(page), [{ op: 'setActive', active: true }]);
  await samfdJson(page, 219, { active: true, selectedParamIdx: null, assignments: { 9: 20, 107: 21, 12: 300 } });
  await page.clock.runFor(100);
  const box = (id) => page.getByTestId(`learn-box-${id}`);
  assert.equal(await box('param:op1.attack-rate').getAttribute('data-target'), '9');
  assert.equal(await box('effect:slot0:type').getAttribute('data-target'), '107');
  assert.equal(await box('param:effects-master-bypass').getAttribute('data-target'), '160');
  assert.equal(await box('param:op1.attack-rate').getByTestId('learn-badge').textContent(), '20');
  assert.equal(await box('param:op1.decay2-rate').getByTestId('learn-badge').textContent(), '—');
  assert.equal(await page.locator('[data-testid^="learn-box-op-"]').count(), 0, 'operator sections are not learnable');

  await clearPosted(page);
  await box('param:op1.release-rate').click();
  assert.equal(await box('param:op1.release-rate').getByTestId('learn-badge').textContent(), '?');
  const input = page.getByTestId('learn-popup-input');
  await input.fill('127');
  await input.press('Enter');
  await input.isHidden();
  await box('param:op1.output-level').click();
  await box('param:op1.output-level').click();
  await box('param:op1.output-level').click();
  await page.getByTestId('learn-popup-input').fill('x1');
  await page.getByTestId('learn-popup-set').click();
  await page.getByTestId('learn-popup-input').press('Escape');
  await page.getByTestId('learn-clear-9').click();
  assert.deepEqual(await learnRequests(page), [
    { op: 'selectTarget', paramIdx: 13 }, { op: 'assign', paramIdx: 13, cc: 119 },
    { op: 'selectTarget', paramIdx: 7 }, { op: 'selectTarget', paramIdx: null }, { op: 'selectTarget', paramIdx: 7 },
    { op: 'selectTarget', paramIdx: null }, { op: 'clearTarget', paramIdx: 9 },
  ]);

  // The boxes follow their controls when the editor is resized.
  const rel = async () => {
    const b = await box('param:op3.output-level').boundingBox();
    const c = await page.locator('[data-module-id="param:op3.output-level"] [data-testid="vslider-45"]').boundingBox();
    return [b.x - c.x, b.y - c.y, b.width - c.width];
  };
  const before = await box('param:op3.output-level').boundingBox();
  assert.deepEqual(await rel(), [-2, -2, 4]);
  await page.setViewportSize({ width: 1200, height: 760 });
  await page.clock.runFor(300);
  const afterBox = await box('param:op3.output-level').boundingBox();
  assert.notDeepEqual([afterBox.x, afterBox.y], [before.x, before.y]);
  assert.deepEqual(await rel(), [-2, -2, 4]);
  await page.setViewportSize({ width: 1420, height: 900 });
  await page.clock.runFor(300);
  await page.screenshot({ path: join(SHOT_DIR, 'learn-overlay.png') });

  await clearPosted(page);
  for (const b of ['learn-save', 'learn-load', 'learn-clear', 'learn-default', 'learn-close']) await page.getByTestId(b).click();
  assert.deepEqual(await learnRequests(page), [{ op: 'save' }, { op: 'load' }, { op: 'clearAll' }, { op: 'setDefault' }, { op: 'setActive', active: false }]);
  assert.equal(await page.getByTestId('learn-overlay').count(), 0);
  assert.deepEqual(errors, []);
  await context.close();
});
