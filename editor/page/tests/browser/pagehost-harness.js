// Running the page against quorvane-page-host (the real plug-in object) in a
// temporary home: the host's scripts are evaluated in the page in order, the
// page's posts go to the host's standard input.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { openPage, PAGE_HOST } from './harness.js';

export const hostSkip = PAGE_HOST && existsSync(PAGE_HOST) ? false : 'quorvane-page-host not built: set QRVN_PAGE_HOST to run the end-to-end tests';

export function startHost(home, args = []) {
  const host = spawn(PAGE_HOST, args, { env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local/share'), TMPDIR: home }, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: host.stdout });
  return { host, lines };
}

export async function connect(page, host, lines) {
  const scripts = [];
  // Every script line of the plug-in is evaluated in the page, in order; the
  // lines that arrive while one batch runs go together in the next, so a busy
  // page never falls behind the host's timer.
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

// Polls until fn gives a truthy value; the host runs in real time.
export const waitFor = async (fn, ms = 60000) => {
  const t0 = Date.now();
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() - t0 > ms) throw new Error('timed out waiting');
    await new Promise((r) => setTimeout(r, 50));
  }
};

// Runs body({ page, scripts, home, errors }) with a fresh home and host; ends the host whatever happens.
export async function withHost(body, { args = () => [], hash = '', home: given } = {}) {
  const home = given ?? mkdtempSync(join(tmpdir(), 'qrvn-page-'));
  const { host, lines } = startHost(home, args(home));
  const exited = new Promise((r) => host.on('exit', r));
  let context;
  try {
    let scripts;
    const opened = await openPage({
      clock: false,
      hash,
      beforeLoad: async (p) => {
        scripts = await connect(p, host, lines);
        await p.addInitScript(() => {
          window.chrome = Object.assign(window.chrome || {}, { webview: { postMessage: (o) => { window.__posted.push(o); window.__toHost(o); } } });
        });
      },
    });
    context = opened.context;
    await waitFor(() => opened.page.evaluate(() => document.getElementById('splash').classList.contains('hidden')));
    await body({ page: opened.page, scripts, home, errors: opened.errors });
  } finally {
    if (context) await context.close().catch(() => {});
    host.stdin.end();
    const killer = setTimeout(() => host.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(killer);
    if (!given) rmSync(home, { recursive: true, force: true });
  }
}

// The real values the plug-in sent (SAMFD 207 batches) from script line 'from' on.
export function realValuesSent(scripts, from = 0) {
  const out = {};
  for (const line of scripts.slice(from)) {
    const m = /^SAMFD\(207, \d+, '([^']*)'\)/.exec(line);
    if (!m) continue;
    const bytes = Buffer.from(m[1], 'base64');
    for (let i = 0; i + 12 <= bytes.length; i += 12) out[bytes.readInt32LE(i)] = bytes.readDoubleLE(i + 4);
  }
  return out;
}
