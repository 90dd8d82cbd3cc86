// End to end: the editor's panels against quorvane-page-host, the real plug-in object.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { closeBrowser, SHOT_DIR } from './harness.js';
import { hostSkip as skip, withHost, waitFor, realValuesSent } from './pagehost-harness.js';

after(closeBrowser);

const value = (page, i) => page.evaluate((x) => window.__qrvnTest.paramStore.getState().values[x], i);
const midi = (page, s, d1, d2) => page.evaluate(([a, b, c]) => window.__qrvnTest.hostBridge.sendMidi(a, b, c), [s, d1, d2]);

test('panels reach the plug-in: algorithm, operator frequency, effect type; a played note on the scope; a learned CC', { skip }, async () => {
  await withHost(async ({ page, scripts, errors }) => {
    let from = scripts.length;
    await page.getByTestId('algorithm-button').click();
    await page.getByTestId('algorithm-card-5').click();
    await waitFor(() => realValuesSent(scripts, from)[76] === 4);
    // The picker fades out over the panel; a wheel turned before it has gone lands on its backdrop.
    await page.getByTestId('algorithm-picker').waitFor({ state: 'detached' });

    from = scripts.length;
    const freq = page.getByTestId('freq-2');
    const b = await freq.boundingBox();
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
    await page.mouse.wheel(0, -100);
    await waitFor(() => realValuesSent(scripts, from)[23] === 8);
    assert.equal(await freq.textContent(), '2.00');

    from = scripts.length;
    await page.getByTestId('fx-menu-0').click();
    await page.getByTestId('fx-type-10').click();
    await waitFor(() => realValuesSent(scripts, from)[107] === 10);
    assert.equal(await page.getByTestId('fx-slot-0').textContent(), 'Reverb▾');
    // The reverb's defaults reached the plug-in too.
    await waitFor(() => Math.abs((realValuesSent(scripts, from)[115] ?? -1) - 0.15) < 1e-6);

    // A note played through the page shows on the scope at its frequency.
    await page.getByTestId('effects-view-switch').click();
    await midi(page, 144, 69, 100);
    await waitFor(async () => /^A3 [±+-]\d*¢ {2}4[34]\d\.\d Hz$/.test(await page.getByTestId('scope-readout-main').textContent()));
    await page.screenshot({ path: join(SHOT_DIR, 'scope-held-note.png') });
    await midi(page, 128, 69, 0);

    // Learn: select OP1 Output, move CC 21 (the plug-in captures it), then CC 21 moves the parameter.
    await page.evaluate(() => window.__qrvnTest.uiPrefsStore.getState().setKnobMode('jump'));
    await page.getByTestId('learn-open').click();
    await page.getByTestId('learn-box-param:op1.output-level').click();
    await midi(page, 176, 21, 100);
    await waitFor(async () => (await page.getByTestId('learn-box-param:op1.output-level').getByTestId('learn-badge').textContent()) === '21');
    await page.getByTestId('learn-close').click();
    assert.equal(await value(page, 7), 1);
    await midi(page, 176, 21, 0);
    await waitFor(async () => (await value(page, 7)) === 0);
    assert.deepEqual(errors, []);
  });
});
