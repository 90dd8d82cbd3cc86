// The page at the plug-in's minimum size and the sizes users run it at,
// against quorvane-page-host (the real plug-in object): every control of every
// view must be the element under its own centre (scrolled into view where the
// page scrolls), and a click on it may only touch its own parameter.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { closeBrowser, SHOT_DIR } from './harness.js';
import { hostSkip as skip, withHost, waitFor } from './pagehost-harness.js';
import { moduleIdToTarget } from '../../src/learn/moduleIds.js';

after(closeBrowser);

const SIZES = [[1020, 620], [1280, 800], [1366, 768], [1420, 900]];
const shots = join(SHOT_DIR, 'layout');

// In the page: every interactive control inside `scope` (a selector; the
// topmost dialog or popover when 'top'), each scrolled into view the way the
// page scrolls, with what lies under its centre. Controls that take no pointer
// input (faded-out clipboard buttons, locked selectors) are left out.
function survey(scope) {
  const root = scope === 'top'
    ? [...document.querySelectorAll('.MuiPopover-root, .MuiDialog-root, .MuiMenu-root')].filter((e) => getComputedStyle(e).visibility !== 'hidden').at(-1)
    : document.querySelector(scope);
  if (!root) return { error: `no ${scope}` };
  const SEL = 'button, [role="button"], [role="spinbutton"], [role="combobox"], [role="menuitem"], [role="option"], a[href], input:not([type="hidden"]), textarea, '
    + '.MuiSlider-root, [data-testid*="-dial-"], [data-testid^="eg-handle-"], [data-testid^="fx-name-"], [data-testid^="wheel-strip-"]';
  const name = (el) => {
    const t = el.closest('[data-testid]');
    const label = el.getAttribute('aria-label') ?? (el.textContent || '').trim().slice(0, 24);
    return `${t?.getAttribute('data-testid') ?? el.tagName}${label ? ` "${label}"` : ''}`;
  };
  const controls = [...root.querySelectorAll(SEL)].filter((el) => {
    if (el.matches('.MuiSlider-root input, .MuiSlider-root *[role], .MuiSlider-root .MuiSlider-thumb')) return false;
    if (el.closest('[aria-hidden="true"]') && !el.closest('.MuiPopover-root, .MuiDialog-root, .MuiMenu-root')) return false;
    const cs = getComputedStyle(el);
    if (cs.pointerEvents === 'none' || cs.visibility === 'hidden' || cs.display === 'none') return false;
    for (let p = el; p && p !== document.body; p = p.parentElement) if (getComputedStyle(p).opacity === '0') return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  });
  const bad = [];
  const boxes = [];
  document.querySelectorAll('[data-survey]').forEach((e) => e.removeAttribute('data-survey'));
  const list = controls.map((el, i) => {
    el.setAttribute('data-survey', String(i));
    return {
      i, name: name(el), testId: el.closest('[data-testid]')?.getAttribute('data-testid') ?? '',
      param: el.closest('[data-param]')?.getAttribute('data-param') ?? null,
      module: el.closest('[data-module-id]')?.getAttribute('data-module-id') ?? null,
    };
  });
  for (const el of controls) {
    el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const r = el.getBoundingClientRect();
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    const inView = x >= 0 && y >= 0 && x < innerWidth && y < innerHeight;
    const hit = inView ? (el.ownerSVGElement ? document.elementFromPoint(x, y) : document.elementFromPoint(x, y)) : null;
    // Envelope handles may meet on one point of their own drawing.
    const sameDrawing = hit && el.matches('[data-testid^="eg-handle-"]') && hit.matches(`[data-testid^="${el.dataset.testid.replace(/\d+$/, '')}"]`);
    if (!hit || !(hit === el || el.contains(hit) || sameDrawing)) bad.push(`${name(el)} at ${Math.round(x)},${Math.round(y)} is under ${hit ? name(hit) : 'nothing (outside the window)'}`);
    boxes.push({ el, r });
  }
  // No two controls overlap (a control inside another is part of it).
  for (let i = 0; i < boxes.length; ++i) {
    for (let j = i + 1; j < boxes.length; ++j) {
      const a = boxes[i];
      const b = boxes[j];
      if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
      if (a.el.parentElement === b.el.parentElement && a.el.matches('[data-testid^="eg-handle-"]')) continue;
      a.r = a.el.getBoundingClientRect();
      b.r = b.el.getBoundingClientRect();
      const w = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
      const h = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
      if (w > 1 && h > 1) bad.push(`${name(a.el)} overlaps ${name(b.el)} by ${Math.round(w)}x${Math.round(h)}`);
    }
  }
  document.getElementById('root').scrollTo(0, 0);
  return { count: controls.length, bad, list };
}

async function check(page, scope, what, min = 1) {
  const { count, bad, error, list } = await page.evaluate(survey, scope);
  assert.equal(error, undefined, `${what}: ${error}`);
  assert.ok(count >= min, `${what}: only ${count} controls found`);
  assert.deepEqual(bad, [], `${what}: ${bad.length} of ${count} controls fail`);
  return list;
}

// Controls whose click changes the view or starts a host dialog: checked for
// place, not clicked.
const NO_CLICK = /^(mode-|preset-browser-toggle|preset-prev|preset-next|preset-save|preset-scope-label|preset-menu-pin|learn-open|effects-view-switch|lang-|about-link|hardware-toggle|hw-edit-|hw-retrigger|sysex-|midi-port-button|part-voice-|part-solo-|manual-button)/;
const opOf = (testId) => Number(/-(\d)(?:-\d)?$/.exec(testId)?.[1]);
const EG_HANDLE = [[9], [10, 11], [12], [13]];

// The parameters a control may write: its own, the linked inverse of Foot SW,
// Coarse and Fine for a frequency display, the rates and level of an envelope.
function ownParams(c) {
  if (c.testId.startsWith('freq-')) { const b = (opOf(c.testId) - 1) * 19; return [b + 4, b + 5]; }
  // Handles of one drawing may sit on one point (D2R under RR when D1L is 0).
  if (c.testId.startsWith('eg-handle-')) return EG_HANDLE.flat().map((k) => (opOf(c.testId) - 1) * 19 + k);
  const own = c.param !== null ? [Number(c.param)] : [];
  const target = moduleIdToTarget(c.module);
  if (own.length === 0 && target !== null && target < 10000) own.push(target);
  if (own.includes(98)) own.push(97);
  return own;
}

const closeOverlays = async (page) => {
  for (let n = 0; n < 3; ++n) {
    const open = await page.evaluate(() => document.querySelectorAll('.MuiPopover-root, .MuiDialog-root, .MuiMenu-root, .MuiModal-root').length);
    if (!open) return;
    await page.keyboard.press('Escape');
    await waitFor(() => page.evaluate((k) => document.querySelectorAll('.MuiPopover-root, .MuiDialog-root, .MuiMenu-root, .MuiModal-root').length < k, open), 3000).catch(() => {});
  }
};

// Clicks every control at its centre (scrolled into view); the page host may
// receive parameter messages for that control's own parameters only.
async function clickEach(page, list, what) {
  const bad = [];
  for (const c of list) {
    if (NO_CLICK.test(c.testId)) continue;
    const at = await page.evaluate((i) => {
      const el = document.querySelector(`[data-survey="${i}"]`);
      if (!el) return null;
      el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const r = el.getBoundingClientRect();
      window.__posted = [];
      return [r.left + r.width / 2, r.top + r.height / 2];
    }, c.i);
    if (!at) continue;
    await page.mouse.click(at[0], at[1]);
    const own = ownParams(c);
    const touched = await page.evaluate(() => window.__posted.filter((m) => 'paramIdx' in m).map((m) => m.paramIdx));
    const foreign = [...new Set(touched.filter((p) => !own.includes(p)))];
    if (foreign.length) bad.push(`${c.name} (own ${own.join(',') || 'none'}) wrote ${foreign.join(',')}`);
    await closeOverlays(page);
    // A second click on the same spot must not count as a double click.
    await page.mouse.move(0, 0);
  }
  await page.evaluate(() => document.getElementById('root').scrollTo(0, 0));
  assert.deepEqual(bad, [], `${what}: clicks reaching other parameters`);
}

const shot = async (page, name) => { mkdirSync(shots, { recursive: true }); await page.screenshot({ path: join(shots, `${name}.png`) }); };
const resize = async (page, w, h) => {
  await page.setViewportSize({ width: w, height: h });
  await waitFor(() => page.evaluate(([x, y]) => { const s = window.__qrvnTest.layoutStore.getState(); return s.viewportWidth === x && s.viewportHeight === y; }, [w, h]));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
};

test('layout at 1020x620, 1280x800, 1366x768 and 1420x900: every control is reachable and uncovered', { skip }, async () => {
  await withHost(async ({ page, errors }) => {
    for (const [w, h] of SIZES) {
      await resize(page, w, h);
      const size = `${w}x${h}`;
      await shot(page, `single-${size}`);
      const single = await check(page, '#root', `single mode at ${size}`, 150);
      await clickEach(page, single, `single mode at ${size}`);
    }
    assert.deepEqual(errors, []);
  });
});
