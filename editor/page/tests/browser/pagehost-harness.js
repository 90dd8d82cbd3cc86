// The page host's side of the end-to-end tests: the host process, its script
// lines evaluated in the page, and polling for a condition.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { PAGE_HOST } from './harness.js';

export function startHost(home) {
  const host = spawn(PAGE_HOST, [], { env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local/share'), TMPDIR: home }, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: host.stdout });
  return { host, lines };
}

export async function connect(page, host, lines) {
  const scripts = [];
  // Every script line of the plug-in is evaluated in the page, in order; the
  // lines that came in while one batch ran go in the next, so a busy machine
  // never falls behind the host's meter lines.
  let pending = [];
  let running = false;
  const flush = async () => {
    if (running) return;
    running = true;
    while (pending.length) {
      const batch = pending;
      pending = [];
      await page.evaluate((list) => {
        for (const s of list) { try { (0, eval)(s); } catch (e) { console.warn(`host script failed: ${e}`); } }
      }, batch).catch(() => {});
    }
    running = false;
  };
  lines.on('line', (line) => {
    scripts.push(line);
    pending.push(line);
    flush();
  });
  await page.exposeFunction('__toHost', (obj) => { host.stdin.write(`${JSON.stringify(obj)}\n`); });
  return scripts;
}

export const waitFor = async (fn, ms = 10000) => {
  const t0 = Date.now();
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() - t0 > ms) throw new Error('timed out waiting');
    await new Promise((r) => setTimeout(r, 50));
  }
};


// Runs one end-to-end session: a fresh home, the host, the page connected to
// it; the host always ends, whatever the session did.
export async function withPageHost(openPage, run, { hash = '' } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'qrvn-page-'));
  const { host, lines } = startHost(home);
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
    await run({ ...opened, scripts, home });
  } finally {
    // Whatever failed, the host must go, or the test process never ends.
    if (context) await context.close().catch(() => {});
    host.stdin.end();
    const killer = setTimeout(() => host.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(killer);
    rmSync(home, { recursive: true, force: true });
  }
}

// The ParamRealValue records the plug-in sent in script lines from `from` on.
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
