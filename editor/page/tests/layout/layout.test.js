// The page at the plug-in's minimum size and the sizes users run it at,
// against quorvane-page-host (the real plug-in object): every control of every
// view must be the element under its own centre (scrolled into view where the
// page scrolls), and a click on it may only touch its own parameter.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { closeBrowser, SHOT_DIR, animationsDone } from '../browser/harness.js';
import { hostSkip as skip, withHost, waitFor } from '../browser/pagehost-harness.js';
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
    + '.MuiSlider-root, .qrvn-slider, [data-testid*="-dial-"], [data-testid^="eg-handle-"], [data-testid^="fx-name-"], [data-testid^="wheel-strip-"]';
  const name = (el) => {
    const t = el.closest('[data-testid]');
    const label = el.getAttribute('aria-label') ?? (el.textContent || '').trim().slice(0, 24);
    return `${t?.getAttribute('data-testid') ?? el.tagName}${label ? ` "${label}"` : ''}`;
  };
  const controls = [...root.querySelectorAll(SEL)].filter((el) => {
    if (el.matches('.MuiSlider-root input, .MuiSlider-root *[role], .MuiSlider-root .MuiSlider-thumb, .qrvn-slider input')) return false;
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
    // A control of the editor stays inside the editor's frame.
    const frame = el.closest('[data-testid="main-surface"]')?.getBoundingClientRect();
    if (frame && (r.left < frame.left - 1 || r.right > frame.right + 1)) bad.push(`${name(el)} (${Math.round(r.left)}..${Math.round(r.right)}) sticks out of the editor (${Math.round(frame.left)}..${Math.round(frame.right)})`);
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
const NO_CLICK = /^(mode-|preset-browser-toggle|preset-prev|preset-next|preset-save|preset-scope-label|preset-menu-pin|learn-open|effects-view-switch|lang-|about-link|hardware-toggle|hw-edit-|hw-retrigger|sysex-|midi-port-button|part-voice-|part-solo-|manual-button|hardware-params-close|fx-chain-paste|clip-.*-paste)/;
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

const OVERLAYS = '.MuiPopover-root, .MuiDialog-root, .MuiMenu-root, .MuiModal-root';
const overlays = (page) => page.evaluate((sel) => document.querySelectorAll(sel).length, OVERLAYS);
// Closes menus and dialogs until `keep` of them are left.
const closeOverlays = async (page, keep = 0) => {
  for (let n = 0; n < 3; ++n) {
    const open = await overlays(page);
    if (open <= keep) return;
    await page.keyboard.press('Escape');
    await waitFor(async () => (await overlays(page)) < open, 15000).catch(() => {});
  }
};

// Clicks every control at its centre (scrolled into view); the page host may
// receive parameter messages for that control's own parameters only.
async function clickEach(page, list, what, done = new Set()) {
  const bad = [];
  const keep = await overlays(page);
  for (const c of list) {
    if (NO_CLICK.test(c.testId) || done.has(c.name)) continue;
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
    const [posts, open] = await page.evaluate((sel) => [window.__posted.map((m) => (m.msg === 'SAMFUI' && m.msgTag === 202 ? { ...m, json: new TextDecoder().decode(Uint8Array.from(atob(m.data), (ch) => ch.charCodeAt(0))) } : m)),
      document.querySelectorAll(sel).length], OVERLAYS);
    const touched = posts.filter((m) => 'paramIdx' in m).map((m) => m.paramIdx);
    const foreign = [...new Set(touched.filter((p) => !own.includes(p)))];
    if (foreign.length) bad.push(`${c.name} (own ${own.join(',') || 'none'}) wrote ${foreign.join(',')}`);
    // A Performance part's controls edit that part only; other controls edit no part.
    const part = /^part-[a-z]+-(\d)$/.exec(c.testId)?.[1];
    for (const a of posts.filter((m) => m.json).map((m) => JSON.parse(m.json))) {
      if ('part' in a && String(a.part) !== part) bad.push(`${c.name} sent ${a.operation} for part ${a.part}`);
    }
    if (open > keep) await closeOverlays(page, keep);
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

for (const [w, h] of SIZES) {
  const size = `${w}x${h}`;
  test(`layout at ${size}: every control of every view is the element under its centre, and its click reaches only its own parameter`, { skip }, async () => {
    await withHost(async ({ page, errors }) => {
      // CSS fades only slow the test down; what is where does not depend on them.
      await page.addStyleTag({ content: '*, *::before, *::after { transition-duration: 0s !important; transition-delay: 0s !important; }' });
      await resize(page, w, h);
      await shot(page, `single-${size}`);
      const single = await check(page, '#root', `single mode at ${size}`, 150);
      await clickEach(page, single, `single mode at ${size}`);
      await clipboardButtons(page, size);
      await effectsViews(page, size);
      await singleDialogs(page, size);
      await performanceViews(page, size);
      assert.deepEqual(errors, []);
    });
  });
}

const clipboardWrites = (page) => page.evaluate(() => window.__posted.filter((m) => m.msg === 'SAMFUI' && m.msgTag === 215)
  .map((m) => JSON.parse(new TextDecoder().decode(Uint8Array.from(atob(m.data), (ch) => ch.charCodeAt(0))))));

test('operator copy and paste: module, frequency and envelope documents through the plug-in, each pair showing its done state', { skip }, async () => {
  await withHost(async ({ page, errors }) => {
    await resize(page, 1020, 620);
    // Each state a pair shows, with its buttons' colours, noted as it changes:
    // a done state is held for about a second, which a loaded machine can
    // let pass before the test reads it.
    const noteStates = (id) => page.evaluate((id) => {
      window.__clipStates ??= {};
      if (window.__clipStates[id]) return;
      const seen = window.__clipStates[id] = [];
      const pair = document.querySelector(`[data-testid="${id}"]`);
      const colour = (b) => getComputedStyle(document.querySelector(`[data-testid="${id}-${b}"]`)).backgroundColor;
      new MutationObserver(() => seen.push({ state: pair.getAttribute('data-state'), copy: colour('copy'), paste: colour('paste') }))
        .observe(pair, { attributes: true, attributeFilter: ['data-state'] });
    }, id);
    const shown = (id, state) => waitFor(() => page.evaluate(([id, state]) => window.__clipStates[id].find((s) => s.state === state), [id, state]));
    const copy = async (zone, clip) => {
      await noteStates(clip);
      await byId(page, zone).scrollIntoViewIfNeeded();
      await byId(page, zone).hover();
      await waitFor(() => page.evaluate((id) => getComputedStyle(document.querySelector(`[data-testid="${id}"]`)).opacity === '1', clip));
      await page.evaluate(() => { window.__posted = []; });
      await byId(page, `${clip}-copy`).click();
      await waitFor(async () => (await clipboardWrites(page)).length === 1);
      return (await clipboardWrites(page))[0];
    };
    const freq = await copy('freq-2', 'clip-freq2');
    assert.deepEqual(freq, { format: 'quorvane-freq', version: 1, values: { fixed: 0, fixedRange: 0, coarse: 4, fine: 0 } });
    const green = 'rgb(10, 125, 40)';
    assert.equal((await shown('clip-freq2', 'copied')).copy, green);
    const eg = await copy('envelope-2', 'clip-eg2');
    assert.deepEqual(eg, { format: 'quorvane-eg', version: 1, values: { attackRate: 31, decay1Rate: 0, decay1Level: 0, decay2Rate: 0, releaseRate: 15 } });
    assert.equal((await shown('clip-eg2', 'copied')).copy, green);
    // Every strip's own module buttons take the click, not OP4's alone.
    for (const op of [1, 2, 3, 4]) {
      const module = await copy(`op-cell-${op}`, `clip-op${op}`);
      assert.equal(module.kind, 'op');
      assert.deepEqual(module.params.map((p) => p.id), Array.from({ length: 19 }, (_, k) => (op - 1) * 19 + k), `OP${op}`);
    }
    // The envelope copied from OP2 pastes onto OP3 through the plug-in's clipboard.
    await copy('envelope-2', 'clip-eg2');
    await byId(page, 'envelope-3').hover();
    await page.evaluate(() => { window.__posted = []; });
    await noteStates('clip-eg3');
    await byId(page, 'clip-eg3-paste').click();
    const pasted = await shown('clip-eg3', 'pasted');
    const written = await page.evaluate(() => window.__posted.filter((m) => m.msg === 'SPVFUI').map((m) => m.paramIdx));
    assert.deepEqual(written, [47, 48, 49, 50, 51]);
    assert.equal(pasted.paste, green);
    assert.deepEqual(errors, []);
  });
});

const byId = (page, id) => page.getByTestId(id).first();
const openedBy = async (page, id) => {
  const before = await overlays(page);
  await byId(page, id).scrollIntoViewIfNeeded();
  await byId(page, id).click();
  await waitFor(async () => (await overlays(page)) > before);
  await animationsDone(page); // the opening transition
};
const rectOf = (page, sel) => page.evaluate((q) => { const r = document.querySelector(q)?.getBoundingClientRect(); return r && { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; }, sel);

// The copy and paste buttons shown while the pointer is over their module,
// operator cell, frequency or envelope are under their own centres too.
async function clipboardButtons(page, size) {
  const zones = [1, 2, 3, 4].flatMap((op) => [[`op-cell-${op}`, `clip-op${op}`], [`freq-${op}`, `clip-freq${op}`], [`envelope-${op}`, `clip-eg${op}`]]);
  for (const kind of ['algorithm', 'lfo', 'mod-wheel', 'portamento', 'function']) zones.push([`panel-${kind}`, `clip-${kind}`]);
  const bad = [];
  // No tip left open by the clicks before.
  await page.mouse.move(0, 0);
  await waitFor(() => page.evaluate(() => !document.querySelector('.MuiTooltip-popper')));
  for (const [zone, clip] of zones) {
    await byId(page, zone).scrollIntoViewIfNeeded();
    const box = await byId(page, zone).boundingBox();
    await page.mouse.move(box.x + 3, box.y + box.height / 2);
    await waitFor(() => page.evaluate((id) => getComputedStyle(document.querySelector(`[data-testid="${id}"]`)).opacity === '1', clip));
    bad.push(...await page.evaluate((id) => ['copy', 'paste'].flatMap((b) => {
      const el = document.querySelector(`[data-testid="${id}-${b}"]`);
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return hit && el.contains(hit) ? [] : [`${id}-${b} is under ${hit?.closest("[data-testid]")?.dataset.testid ?? hit?.outerHTML.slice(0, 120)}`];
    }), clip));
  }
  await page.mouse.move(0, 0);
  assert.deepEqual(bad, [], `clipboard buttons at ${size}`);
}

// The effects panel with a slot that has knobs, the type menu at the slot
// header's left edge, and the scope view.
async function effectsViews(page, size) {
  await openedBy(page, 'fx-menu-0');
  const header = await rectOf(page, '[data-testid="fx-slot-0"]');
  const menu = await rectOf(page, '[data-testid="fx-type-menu"]');
  assert.ok(Math.abs(menu.left - header.left) <= 1, `type menu at ${menu.left}, header at ${header.left}`);
  assert.ok(menu.top <= header.bottom + 1, `type menu top ${menu.top}, header bottom ${header.bottom}`);
  await byId(page, 'fx-type-10').click();
  await closeOverlays(page);
  await byId(page, 'fx-knobs').scrollIntoViewIfNeeded();
  await shot(page, `effects-${size}`);
  await clickEach(page, await check(page, '[data-testid="effects-area"]', `effects panel at ${size}`, 15), `effects panel at ${size}`);
  await byId(page, 'effects-view-switch').click();
  await byId(page, 'scope-readout-main').waitFor();
  await animationsDone(page); // the wipe between the views
  await shot(page, `scope-${size}`);
  await check(page, '[data-testid="effects-area"]', `scope at ${size}`, 3);
  await byId(page, 'effects-view-switch').click();
  await byId(page, 'effects-panel').waitFor();
  await animationsDone(page);
}

// Single mode's dialogs, popovers and menus.
async function singleDialogs(page, size) {
  await openedBy(page, 'hardware-params-button');
  await shot(page, `hardware-params-${size}`);
  await clickEach(page, await check(page, 'top', `Hardware Params at ${size}`, 13), `Hardware Params at ${size}`);
  await closeOverlays(page);
  await openedBy(page, 'algorithm-button');
  await check(page, 'top', `algorithm picker at ${size}`, 8);
  await closeOverlays(page);
  await openedBy(page, 'about-link');
  await shot(page, `about-${size}`);
  assert.equal(await byId(page, 'about-credit').textContent(), 'Made with iPlug2');
  await check(page, 'top', `About at ${size}`, 3);
  await closeOverlays(page);
  for (const which of ['import', 'export', 'dump']) {
    await openedBy(page, `sysex-${which}`);
    await check(page, 'top', `SysEx ${which} menu at ${size}`, 2);
    await closeOverlays(page);
  }
  // The port list opens beside its parent menu, covering none of it.
  await openedBy(page, 'midi-port-button');
  await byId(page, 'midi-port-in').hover();
  await waitFor(async () => (await overlays(page)) === 2);
  await animationsDone(page);
  const parent = await page.evaluate(() => document.querySelector('[data-testid="midi-port-in"]').closest('.MuiPaper-root').getBoundingClientRect().toJSON());
  const list = await page.evaluate(() => document.querySelector('[data-testid="midi-port-list"] .MuiPaper-root').getBoundingClientRect().toJSON());
  assert.ok(list.left >= parent.right - 1 || list.right <= parent.left + 1, `port list ${JSON.stringify(list)} over its menu ${JSON.stringify(parent)}`);
  await shot(page, `midi-ports-${size}`);
  await check(page, 'top', `MIDI port list at ${size}`, 1);
  await closeOverlays(page);
  // The bank builder, from the Export menu.
  await openedBy(page, 'sysex-export');
  await page.locator('.MuiMenu-root [role="menuitem"]').nth(1).click();
  await waitFor(() => page.evaluate(() => !!document.querySelector('.MuiDialog-root')));
  await animationsDone(page);
  await shot(page, `bank-builder-${size}`);
  await check(page, 'top', `bank builder at ${size}`, 34);
  await closeOverlays(page);
  // The confirm dialog with an input.
  await page.evaluate(() => { window.__qrvnTest.showDialog({ title: 'Name', content: 'Text', input: { defaultValue: 'x' }, primaryButton: { text: 'OK' }, secondaryButton: { text: 'Cancel' } }); });
  await waitFor(async () => (await overlays(page)) === 1);
  await animationsDone(page);
  await check(page, 'top', `confirm dialog at ${size}`, 3);
  await closeOverlays(page);
}

// The Performance editor, its hardware panel and the table editors.
async function performanceViews(page, size) {
  await byId(page, 'mode-performance').click();
  await byId(page, 'performance-editor').waitFor();
  await waitFor(() => page.evaluate(() => window.__qrvnTest.libraryStore.getState().performanceActive));
  await shot(page, `performance-${size}`);
  const mixer = await check(page, '#root', `Performance editor at ${size}`, 100);
  await clickEach(page, mixer, `Performance editor at ${size}`);
  await byId(page, 'hardware-toggle').click();
  await byId(page, 'hardware-panel').waitFor();
  await shot(page, `performance-hardware-${size}`);
  await clickEach(page, await check(page, '#root', `Performance hardware panel at ${size}`, 120), `Performance hardware panel at ${size}`, new Set(mixer.map((c) => c.name)));
  for (const table of ['octave', 'full', 'program']) {
    await openedBy(page, `hw-edit-${table}`);
    await shot(page, `table-${table}-${size}`);
    await check(page, 'top', `${table} table at ${size}`, 3);
    await closeOverlays(page);
  }
  await openedBy(page, 'hw-effect-select');
  await page.locator('.MuiMenu-root [role="menuitem"]').nth(3).click();
  await closeOverlays(page);
  await openedBy(page, 'hw-edit-chord');
  await shot(page, `table-chord-${size}`);
  await check(page, 'top', `chord table at ${size}`, 48);
  await closeOverlays(page);
  await byId(page, 'hardware-toggle').click();
  await byId(page, 'mode-single').click();
  await byId(page, 'voice-editor').waitFor();
}

// With the pointer resting on an operator strip, whatever tip the control
// under it opens must not take the clicks of what lies beneath it, such as
// the strip's paste and copy buttons, where the pointer goes next: a tip's
// popper is never the element under a point.
test('a tip opened on an operator strip leaves the controls under it clickable', { skip }, async () => {
  await withHost(async ({ page }) => {
    const bad = [];
    const tips = [];
    for (const op of [1, 2, 3, 4]) {
      for (const opener of [`op-strip-${op}`, `wave-${op}-1`]) {
        await page.mouse.move(0, 0);
        await waitFor(() => page.evaluate(() => !document.querySelector('.MuiTooltip-popper')), 3000);
        const box = await byId(page, opener).boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await page.waitForTimeout(1200); // every tip's delay has passed
        const tip = await page.evaluate(() => {
          const popper = document.querySelector('.MuiTooltip-popper');
          if (!popper) return null;
          const r = popper.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return { text: popper.textContent, takesPointer: !!hit && popper.contains(hit) };
        });
        if (tip) tips.push(tip.text);
        if (tip?.takesPointer) bad.push(`the tip "${tip.text}" opened at ${opener} takes the pointer`);
        // On to Paste, straight.
        const paste = await byId(page, `clip-op${op}-paste`).boundingBox();
        await page.mouse.move(paste.x + paste.width / 2, paste.y + paste.height / 2, { steps: 8 });
        await page.waitForTimeout(300);
        bad.push(...await page.evaluate((id) => ['copy', 'paste'].flatMap((b) => {
          const el = document.querySelector(`[data-testid="${id}-${b}"]`);
          const r = el.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return hit && el.contains(hit) ? [] : [`${id}-${b} is under ${hit?.closest('[data-testid]')?.dataset.testid ?? hit?.className ?? ''}`];
        }), `clip-op${op}`));
      }
    }
    assert.ok(tips.length > 0, 'no tip opened');
    assert.deepEqual(bad, []);
  });
});

// At twice the usual scale on a 1920 x 1080 screen the editor gets about
// 960 x 500 (the host's bars take the rest): the captions of the operator
// columns and of the LFO's sliders stay apart line by line, and the effect
// lock's label is whole inside its button and the strip it sits in.
test('captions at twice the scale on a 1920 x 1080 screen run into none of their neighbours and are not cut', { skip }, async () => {
  await withHost(async ({ page, errors }) => {
    await resize(page, 960, 500);
    const bad = await page.evaluate(() => {
      const out = [];
      // The text of each line of each caption, as drawn.
      const lines = (captions) => captions.flatMap((c, caption) => {
        const spans = c.querySelectorAll('span span');
        return [...(spans.length ? spans : [c])].map((s) => {
          const range = document.createRange();
          range.selectNodeContents(s);
          const r = range.getBoundingClientRect();
          return { caption, text: s.textContent, left: r.left, right: r.right, middle: (r.top + r.bottom) / 2, height: r.height };
        }).filter((l) => l.text.trim() !== '' && l.right > l.left);
      });
      // Lines of two captions on one row must leave a pixel between them.
      const apart = (what, all) => {
        for (let i = 0; i < all.length; ++i) {
          for (let j = i + 1; j < all.length; ++j) {
            const a = all[i];
            const b = all[j];
            if (a.caption === b.caption || Math.abs(a.middle - b.middle) > Math.min(a.height, b.height) / 2) continue;
            const gap = Math.max(a.left, b.left) - Math.min(a.right, b.right);
            if (gap < 1) out.push(`${what}: "${a.text}" and "${b.text}" are ${gap.toFixed(1)} px apart`);
          }
        }
      };
      const header = document.querySelector('[data-testid="operator-panel"]').firstElementChild;
      apart('operator columns', lines([...header.children].map((c) => c.firstElementChild).filter(Boolean)));
      apart('LFO sliders', lines([80, 81, 82, 83, 84, 85].map((i) => document.querySelector(`[data-testid="vslider-${i}"] .qrvn-help, [data-testid="vslider-${i}"] span`))));
      const lock = document.querySelector('[data-testid="fx-chain-lock"]');
      const strip = document.querySelector('[data-testid="effects-side"]').getBoundingClientRect();
      const r = lock.getBoundingClientRect();
      if (lock.scrollWidth > lock.clientWidth + 1) out.push(`the effect lock's label needs ${lock.scrollWidth} px of ${lock.clientWidth}`);
      if (r.left < strip.left - 1 || r.right > strip.right + 1) out.push(`the effect lock (${r.left}..${r.right}) sticks out of its strip (${strip.left}..${strip.right})`);
      return out;
    });
    assert.deepEqual(bad, []);
    assert.deepEqual(errors, []);
  });
});
