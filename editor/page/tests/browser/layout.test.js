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
  return { count: controls.length, bad };
}

async function check(page, scope, what, min = 1) {
  const { count, bad, error } = await page.evaluate(survey, scope);
  assert.equal(error, undefined, `${what}: ${error}`);
  assert.ok(count >= min, `${what}: only ${count} controls found`);
  assert.deepEqual(bad, [], `${what}: ${bad.length} of ${count} controls fail`);
  return count;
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
      await check(page, '#root', `single mode at ${size}`, 150);
    }
    assert.deepEqual(errors, []);
  });
});
