// End to end: the page against quorvane-page-host, the real plug-in object.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { closeBrowser, fixture } from './harness.js';
import { hostSkip as skip, withHost, waitFor } from './pagehost-harness.js';

after(closeBrowser);

test('the real plug-in object: handshake, initial state, a knob gesture reaching the parameter, SAMFD back', { skip }, async () => {
  await withHost(async ({ page, scripts, home, errors }) => {
    // Initial state: schema, parameters with real values, library, splash gone.
    const state = await page.evaluate(() => {
      const p = window.__qrvnTest.paramStore.getState();
      return { count: Object.keys(p.metas).length, real7: p.realValues[7], real159: p.realValues[159], root: window.__qrvnTest.libraryStore.getState().presetRoot };
    });
    assert.equal(state.count, fixture('param-schema.json').params.length, 'one parameter per entry of the schema');
    assert.equal(state.real7, 99);
    assert.equal(state.real159, 1);
    assert.ok(state.root.startsWith(home), state.root);
    assert.ok(scripts.some((s) => s.startsWith('SAMFD(223, ')), 'HostKeyMode sent');
    // The plug-in extracted its embedded page into its own folder.
    const web = join(home, '.config', 'Quorvane', 'web');
    assert.ok(readdirSync(web).some((f) => /^index-[0-9a-f]{16}\.html$/.test(f)), readdirSync(web).join(','));
    assert.equal(await page.getByTestId('knob-readout-7').textContent(), '99');
    assert.match(await page.getByTestId('toggle-159-16').getAttribute('aria-pressed'), /true/);

    // A drag on OP1 Output: down by 100 px halves it; the plug-in answers with ParamRealValue.
    const before = scripts.length;
    const dial = page.getByTestId('knob-dial-7');
    const box = await dial.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 + 50, { steps: 5 });
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 + 100, { steps: 5 });
    await page.mouse.up();
    const kit = (await page.evaluate(() => window.__posted)).filter((m) => m.msg !== 'SAMFUI');
    assert.deepEqual(kit[0], { msg: 'BPCFUI', paramIdx: 7 });
    assert.deepEqual(kit.at(-1), { msg: 'EPCFUI', paramIdx: 7 });
    assert.equal(kit.at(-2).value, 0.5);
    await waitFor(() => scripts.slice(before).some((s) => s.startsWith('SAMFD(207, ')));
    // 49.5 lands on the parameter's step, half away from zero, and the page draws what the plug-in kept.
    await waitFor(async () => (await page.evaluate(() => window.__qrvnTest.paramStore.getState().realValues[7])) === 50);
    assert.equal(await page.getByTestId('knob-readout-7').textContent(), '50');
    assert.deepEqual(errors, []);
  }, { hash: '#widget-gallery' });
});
