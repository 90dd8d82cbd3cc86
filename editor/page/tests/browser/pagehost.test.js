// End to end: the page against quorvane-page-host, the real plug-in object.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { openPage, closeBrowser, PAGE_HOST } from './harness.js';

after(closeBrowser);
const skip = PAGE_HOST && existsSync(PAGE_HOST) ? false : 'quorvane-page-host not built: set QRVN_PAGE_HOST to run the end-to-end tests';

function startHost(home) {
  const host = spawn(PAGE_HOST, [], { env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local/share'), TMPDIR: home }, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: host.stdout });
  return { host, lines };
}

async function connect(page, host, lines) {
  const scripts = [];
  // Every script line of the plug-in is evaluated in the page, in order; the
  // lines that arrive while one batch runs go together in the next, so a busy
  // machine never falls behind the host's meter lines.
  let queue = [];
  let running = false;
  const drain = async () => {
    running = true;
    while (queue.length) {
      const batch = queue;
      queue = [];
      await page.evaluate((list) => {
        for (const s of list) { try { (0, eval)(s); } catch (e) { console.warn(`host script failed: ${e}`); } }
      }, batch).catch(() => {});
    }
    running = false;
  };
  lines.on('line', (line) => {
    scripts.push(line);
    queue.push(line);
    if (!running) drain();
  });
  await page.exposeFunction('__toHost', (obj) => { host.stdin.write(`${JSON.stringify(obj)}\n`); });
  return scripts;
}

const waitFor = async (fn, ms = 10000) => {
  const t0 = Date.now();
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() - t0 > ms) throw new Error('timed out waiting');
    await new Promise((r) => setTimeout(r, 50));
  }
};

test('the real plug-in object: handshake, initial state, a knob gesture reaching the parameter, SAMFD back', { skip }, async () => {
  const home = mkdtempSync(join(tmpdir(), 'qrvn-page-'));
  const { host, lines } = startHost(home);
  const exited = new Promise((r) => host.on('exit', r));
  let scripts;
  let context;
  try {
    const opened = await openPage({
      clock: false,
      hash: '#widget-gallery',
      beforeLoad: async (p) => {
        scripts = await connect(p, host, lines);
        await p.addInitScript(() => {
          window.chrome = Object.assign(window.chrome || {}, { webview: { postMessage: (o) => { window.__posted.push(o); window.__toHost(o); } } });
        });
      },
    });
    context = opened.context;
    const { page, errors } = opened;
    // Initial state: schema, parameters with real values, library, splash gone.
    await waitFor(() => page.evaluate(() => document.getElementById('splash').classList.contains('hidden')));
    const state = await page.evaluate(() => {
      const p = window.__qrvnTest.paramStore.getState();
      return { count: Object.keys(p.metas).length, real7: p.realValues[7], real159: p.realValues[159], root: window.__qrvnTest.libraryStore.getState().presetRoot };
    });
    assert.equal(state.count, 322);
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
    await waitFor(async () => (await page.evaluate(() => window.__qrvnTest.paramStore.getState().realValues[7])) === 49.5);
    assert.deepEqual(errors, []);
  } finally {
    // Whatever failed, the host must go, or this test process never ends.
    if (context) await context.close().catch(() => {});
    host.stdin.end();
    const killer = setTimeout(() => host.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(killer);
    rmSync(home, { recursive: true, force: true });
  }
});
