// The initial state as the plug-in pushes it after a page load and again for
// every RequestInit, in its fixed order, and the viewport probe it runs last.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, settle, closeBrowser, haveFixtures, fixture, samfd, samfdJson, b64, b64Bytes, posted, samfui, scriptedInitialState } from './harness.js';

after(closeBrowser);
const skip = haveFixtures() ? false : 'fixtures missing: set QRVN_FIXTURE_DIR';

// The plug-in's probe script, word for word.
const PROBE = "JSON.stringify({iw: window.innerWidth,ih: window.innerHeight,dpr: window.devicePixelRatio,docW: document.documentElement.scrollWidth,docH: document.documentElement.scrollHeight,bodyW: document.body ? document.body.scrollWidth : -1,bodyH: document.body ? document.body.scrollHeight : -1,rootKids: (function(r){return r ? r.childNodes.length : -1})(document.getElementById('root')),err: window.__qrvnFirstError || null,ua: navigator.userAgent})";

// One value per parameter of the plug-in's schema, however many there are.
const paramCount = () => fixture('param-schema.json').params.length;

function realValues() {
  const bytes = Buffer.alloc(paramCount() * 12);
  for (let i = 0; i < paramCount(); ++i) {
    bytes.writeInt32LE(i, i * 12);
    bytes.writeDoubleLE(i === 7 ? 64 : i / 2, i * 12 + 4);
  }
  return bytes;
}
const library = {
  presetRoot: '/home/u/Documents/Quorvane',
  voices: [{ name: 'Deep', path: 'Bass/Deep.qvv', tags: ['Bass'] }],
  performances: [],
  performanceActive: false,
  polyphony: 16,
};
const statusOnly = { performanceActive: false, polyphony: 24, performanceGeneration: '3' };

async function pushInitialState(page, { reuse }) {
  await samfdJson(page, -1, fixture('param-schema.json'));
  await samfd(page, 223, b64('send'));
  await samfd(page, 207, b64Bytes(realValues()));
  await samfdJson(page, 201, { patch: { name: 'Deep', path: 'Bass/Deep.qvv' }, loadedPatchParams: { 7: 0.5 } });
  await samfdJson(page, 204, library);
  if (reuse) await samfdJson(page, 204, statusOnly);
  await samfdJson(page, 205, { lang: 'ja' });
  await samfdJson(page, 203, { operation: 'browserState', status: 'ok', state: { open: false } });
  await samfdJson(page, 208, { inputs: ['TX81Z In'], outputs: ['TX81Z Out'], selectedIn: '', selectedOut: '' });
  await samfdJson(page, 219, { active: false, selectedParamIdx: null, assignments: {} });
}

test('the initial state in the plug-in\'s order, twice, then the viewport probe', { skip }, async () => {
  const { page, context, errors, refused } = await openPage();
  await page.clock.runFor(600);
  await pushInitialState(page, { reuse: false });
  await settle(page);
  const requests = samfui(await posted(page), 222).length;
  // A RequestInit answered with the stored snapshot and its status message.
  await pushInitialState(page, { reuse: true });
  await page.clock.runFor(3000);
  assert.equal(samfui(await posted(page), 222).length, requests, 'ready: no further RequestInit');

  const s = await page.evaluate((last) => {
    const t = window.__qrvnTest;
    return {
      real7: t.paramStore.getState().realValues[7],
      realLast: t.paramStore.getState().realValues[last],
      patch: t.patchStore.getState().patch,
      baseline: t.patchStore.getState().loadedPatchParams,
      voices: t.libraryStore.getState().voices.map((v) => v.path),
      polyphony: t.libraryStore.getState().polyphony,
      generation: t.libraryStore.getState().performanceGeneration,
      lang: t.uiPrefsStore.getState().lang,
      dialog: t.dialogStore.getState().isOpen,
    };
  }, paramCount() - 1);
  assert.equal(s.real7, 64);
  assert.equal(s.realLast, (paramCount() - 1) / 2, 'the last parameter\'s value arrives');
  assert.deepEqual(s.patch, { name: 'Deep', path: 'Bass/Deep.qvv' });
  assert.deepEqual(s.baseline, { 7: 0.5 });
  assert.deepEqual(s.voices, ['Bass/Deep.qvv', 'builtin:init'], 'the status message keeps the voice list');
  assert.equal(s.polyphony, 24);
  assert.equal(s.generation, '3');
  assert.equal(s.lang, 'ja');
  assert.equal(s.dialog, false);
  assert.equal(samfui(await posted(page), 201).length + samfui(await posted(page), 200).length, 0, 'a restore is not echoed');
  assert.equal(samfui(await posted(page), 205).length, 0, 'host preferences are not sent back');
  assert.match(await page.locator('#splash').getAttribute('class'), /hidden/);

  const probe = JSON.parse(await page.evaluate(PROBE));
  assert.deepEqual([probe.iw, probe.ih], [1420, 900]);
  assert.ok(probe.rootKids > 0);
  assert.equal(probe.err, null);
  assert.ok(probe.docH <= 900, `the page fits the window (${probe.docH})`);
  assert.deepEqual(errors, []);
  assert.deepEqual(refused, []);
  await context.close();
});

test('a start-up error reaches the probe and the splash after 5 s, as text', { skip }, async () => {
  const { page, context } = await openPage({
    beforeLoad: (p) => p.addInitScript(() => {
      // The root element is renamed as soon as the parser adds it, before the page's script runs.
      new MutationObserver((_, obs) => {
        const root = document.getElementById('root');
        if (root) { root.id = 'gone'; obs.disconnect(); }
      }).observe(document, { childList: true, subtree: true });
    }),
  });
  await page.clock.runFor(5200);
  const probe = JSON.parse(await page.evaluate(PROBE));
  assert.equal(probe.rootKids, -1);
  assert.match(probe.err, /root element not found/);
  const text = await page.locator('#splash').textContent();
  assert.match(text, /^Quorvane UI failed to start\.\nError: .*root element not found/);
  assert.match(text, /Please contact support with the log file:\n/);
  await context.close();
});

// What the host, a restore, a preset or MIDI set before the page loaded
// reaches the page only as the initial state's real values: every control
// draws them, not only the labels.
test('every control draws the real values of the initial state', { skip }, async () => {
  const { page, context, errors } = await openPage();
  await page.clock.runFor(600);
  const schema = fixture('param-schema.json');
  const set = { 76: 5, 4: 10, 80: 40, 104: -3, 105: 10, 159: 3 };
  const bytes = Buffer.alloc(schema.params.length * 12);
  schema.params.forEach((p, i) => {
    bytes.writeInt32LE(i, i * 12);
    bytes.writeDoubleLE(set[i] ?? Number(p.default), i * 12 + 4);
  });
  await samfdJson(page, -1, schema);
  await samfd(page, 207, b64Bytes(bytes));
  await samfdJson(page, 204, library);
  await settle(page);
  const norm = (i) => (set[i] - schema.params[i].min) / (schema.params[i].max - schema.params[i].min);
  const shown = await page.evaluate(() => {
    const text = (id) => document.querySelector(`[data-testid="${id}"]`)?.textContent ?? null;
    const range = (sel) => Number(document.querySelector(`${sel} input[type=range]`)?.value ?? NaN);
    return {
      algorithm: text('algorithm-number'),
      picture: document.querySelector('[data-alg]')?.getAttribute('data-alg') ?? null,
      polyphony: document.querySelector('[data-testid="toggle-159-32"]')?.getAttribute('aria-pressed') ?? null,
      tune: range('[data-testid="master-tune"]'),
      tuneText: text('master-tune-value'),
      ratio: text('freq-1'),
      coarse: range('[data-param="4"]'),
      lfoSpeed: range('[data-param="80"]'),
      volume: range('[data-param="104"]'),
    };
  });
  assert.equal(shown.algorithm, '6');
  assert.equal(shown.picture, '6');
  assert.equal(shown.polyphony, 'true', 'Polyphony 32');
  assert.equal(shown.tune, 10);
  assert.match(shown.tuneText, /\+10/);
  assert.doesNotMatch(shown.ratio, /^1\.00/, `OP1's ratio at Coarse 10: ${shown.ratio}`);
  for (const [i, v] of [[4, shown.coarse], [80, shown.lfoSpeed], [104, shown.volume]]) {
    if (!Number.isNaN(v)) assert.ok(Math.abs(v - norm(i)) < 0.02, `slider ${i} at ${v}, not ${norm(i)}`);
  }
  assert.ok(!Number.isNaN(shown.coarse) && !Number.isNaN(shown.volume), 'the sliders were found');
  assert.deepEqual(errors, []);
  await context.close();
});

// The initial state comes again for every RequestInit and page load: the same
// schema again keeps the parameters (no control goes back to its default and
// redraws), while a schema that differs is registered anew.
test('a repeated schema keeps the parameters; a different one is registered anew', { skip }, async () => {
  const { page, context, errors } = await openPage();
  await page.clock.runFor(600);
  await pushInitialState(page, { reuse: false });
  await settle(page);
  await page.evaluate(() => {
    const store = window.__qrvnTest.paramStore;
    window.__metas = store.getState().metas;
    window.__defaults = 0;
    // Every moment a control would draw its default instead of its value.
    store.subscribe((s) => s.realValues[7], (v) => { if (v !== 64) window.__defaults += 1; });
  });
  await pushInitialState(page, { reuse: true });
  await settle(page);
  const same = await page.evaluate(() => ({
    kept: window.__qrvnTest.paramStore.getState().metas === window.__metas,
    defaults: window.__defaults,
    real7: window.__qrvnTest.paramStore.getState().realValues[7],
  }));
  assert.deepEqual(same, { kept: true, defaults: 0, real7: 64 });

  const changed = fixture('param-schema.json');
  changed.params[7] = { ...changed.params[7], max: Number(changed.params[7].max) + 1 };
  await samfdJson(page, -1, changed);
  const after = await page.evaluate(() => ({
    kept: window.__qrvnTest.paramStore.getState().metas === window.__metas,
    max7: window.__qrvnTest.paramStore.getState().metas[7].max,
  }));
  assert.deepEqual(after, { kept: false, max7: Number(changed.params[7].max) });
  assert.deepEqual(errors, []);
  await context.close();
});

// The frame that first shows the page is whole: the lines beside the operator
// strips (drawn from where the browser laid the strips out) and the meter (its
// canvas at its box's height) are in it, not a frame later.
test('the frame that hides the splash has the operator lines and the meter drawn', { skip }, async () => {
  const { page, context, errors } = await openPage({
    clock: false,
    beforeLoad: (p) => p.addInitScript(() => {
      const look = () => {
        const meter = document.querySelector('[data-testid="stereo-meter"]');
        return {
          carriers: document.querySelectorAll('[data-testid="alg-lines-right"] [data-carrier]').length,
          mods: document.querySelectorAll('[data-testid="alg-lines-left"] [data-mod]').length,
          meter: meter ? [meter.querySelector('canvas').style.height, `${Math.max(30, meter.clientHeight)}px`] : null,
        };
      };
      window.__look = look;
      new MutationObserver((_, observer) => {
        if (!document.getElementById('splash')?.classList.contains('hidden')) return;
        observer.disconnect();
        // What that frame paints: the page's own observers, made before this
        // one, have run when this one reports, after the frame's layout.
        const last = new ResizeObserver(() => { last.disconnect(); window.__firstFrame = look(); });
        last.observe(document.body);
      }).observe(document, { subtree: true, attributes: true, attributeFilter: ['class'] });
    }),
  });
  await scriptedInitialState(page);
  await page.waitForFunction(() => window.__firstFrame, null, { timeout: 120000 });
  const first = await page.evaluate(() => window.__firstFrame);
  // Later: once every transition and animation the page started has ended,
  // and two frames after that.
  await page.evaluate(async () => {
    await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {})));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  });
  const later = await page.evaluate(() => window.__look());
  assert.ok(later.carriers > 0 && later.mods > 0, JSON.stringify(later));
  assert.deepEqual(first, later);
  assert.equal(first.meter[0], first.meter[1], 'the meter drawn at its box\'s height');
  assert.deepEqual(errors, []);
  await context.close();
});
