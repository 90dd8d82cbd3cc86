// An editor where nothing changes costs nothing: against the real plug-in
// object, once the page has its state and nothing plays, the plug-in sends
// the page no calls and the page asks for no animation frame, draws on no
// canvas and writes nothing into its document. Levels that do come in are
// drawn once per display frame, only when they move the meter's pixels, and a
// peak's hold line goes when its time is up.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeBrowser } from './harness.js';
import { hostSkip as skip, withHost, waitFor } from './pagehost-harness.js';

after(closeBrowser);

// Counts, from now on, the page's animation frames asked for, its canvas
// drawing calls and its document changes.
const installCounters = () => {
  const c = { frames: 0, draws: 0, mutations: 0 };
  window.__idle = c;
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => { c.frames += 1; return raf(fn); };
  for (const name of ['fillRect', 'clearRect', 'fillText', 'stroke', 'drawImage']) {
    const own = CanvasRenderingContext2D.prototype[name];
    CanvasRenderingContext2D.prototype[name] = function counted(...args) { c.draws += 1; return own.apply(this, args); };
  }
  new MutationObserver((list) => { c.mutations += list.length; })
    .observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
};

const counts = (page) => page.evaluate(() => ({ ...window.__idle }));
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

test('an idle editor is sent nothing and draws nothing; levels are drawn once per frame, holds cleared in time', { skip }, async () => {
  await withHost(async ({ page, scripts }) => {
    await page.evaluate(installCounters);
    // The page comes to rest after its start: a second (50 of the plug-in's
    // timer ticks) with no call from the plug-in and nothing asked or drawn.
    let rest = null;
    try {
      await waitFor(async () => {
        const a = { ...(await counts(page)), sent: scripts.length };
        await pause(1000);
        const b = { ...(await counts(page)), sent: scripts.length };
        rest = { a, b, last: scripts.slice(-3) };
        return JSON.stringify(a) === JSON.stringify(b);
      }, 60000);
    } catch {
      assert.fail(`the idle editor never came to rest: ${JSON.stringify(rest)}`);
    }

    // Levels: many in one go are drawn in one frame; the same level again wakes nothing.
    const burst = await page.evaluate(() => {
      const before = { ...window.__idle };
      for (let i = 0; i < 10; ++i) { window.SCVFD(0, -20 + i); window.SCVFD(1, -20 + i); }
      return { asked: window.__idle.frames - before.frames, drawnAtOnce: window.__idle.draws - before.draws };
    });
    assert.deepEqual(burst, { asked: 1, drawnAtOnce: 0 });
    const burstDrawn = await waitFor(async () => { const c = await counts(page); return c.draws > 0 && c; });
    const same = await page.evaluate(() => {
      const before = { ...window.__idle };
      window.SCVFD(0, -11);
      window.SCVFD(1, -11);
      return window.__idle.frames - before.frames;
    });
    assert.equal(same, 0, 'a level already shown asked for a frame');
    assert.ok(burstDrawn.draws > 0);

    // A level that moves no pixel of the meter asks for no frame either: a
    // step far under a pixel, and levels under the scale once the bar is at
    // its foot (a steady tone and a dying one cost no painting).
    const framesFor = (levels) => page.evaluate((list) => {
      const before = window.__idle.frames;
      for (const db of list) { window.SCVFD(0, db); window.SCVFD(1, db); }
      return window.__idle.frames - before;
    }, levels);
    assert.equal(await framesFor([-11.0001, -10.9999]), 0, 'a level within the same pixel asked for a frame');
    const footAsked = await counts(page);
    assert.equal(await framesFor([-40]), 1, 'the bar going to its foot asked for no frame');
    await waitFor(async () => (await counts(page)).draws > footAsked.draws);
    assert.equal(await framesFor([-45, -50, -59]), 0, 'levels under the scale asked for a frame');

    // The level drops to silence: the held peak stays drawn, then goes once its
    // hold is over, with no level coming in; then the meter rests again.
    await page.evaluate(() => { window.SCVFD(0, -60); window.SCVFD(1, -60); });
    await pause(200);
    const dropped = await counts(page);
    await waitFor(async () => (await counts(page)).draws > dropped.draws, 30000);
    const cleared = await counts(page);
    await pause(3000);
    assert.deepEqual(await counts(page), cleared, 'the meter went on drawing after its hold was cleared');
  });
});
