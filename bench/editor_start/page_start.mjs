// The editor page's own start in headless Chromium, against the real plug-in
// object (quorvane-page-host): from the navigation to the splash gone, step
// by step, as the page marks it. Less noisy than the VST3 editor's start,
// which adds GTK, WebKit's processes and the helper.
//
//   node bench/editor_start/page_start.mjs [--runs N] [--trace DIR] PAGE.html...
//
// QRVN_PAGE_HOST names the page host (build/release/tools/quorvane-page-host
// by default). Each opening runs in a fresh browser; with several pages (say
// an older build's beside this one) the openings alternate between them, so
// a load that comes and goes on the machine falls on all alike. Each page
// keeps one home folder (filled by a first, uncounted opening). Printed: the
// median and quartiles of each step, in ms after the navigation started.
// --trace writes a Chromium trace of the last opening of each page (scripts,
// style, layout and paint, with JavaScript samples; open it in DevTools'
// Performance panel).
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve, basename } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
process.env.QRVN_PAGE_HOST ||= join(root, 'build/release/tools/quorvane-page-host');
// The browser tests' way of running the page against the page host.
const { chromium } = await import(join(root, 'editor/page/node_modules/playwright-core/index.mjs'));
const { startHost, connect } = await import(join(root, 'editor/page/tests/browser/pagehost-harness.js'));

const args = process.argv.slice(2);
let runs = 15;
let traceDir = '';
const pages = [];
for (let i = 0; i < args.length; ++i) {
  if (args[i] === '--runs' && i + 1 < args.length) runs = Math.max(1, Number(args[++i]) || 1);
  else if (args[i] === '--trace' && i + 1 < args.length) traceDir = args[++i];
  else pages.push(resolve(args[i]));
}
const host = process.env.QRVN_PAGE_HOST;
if (pages.length === 0 || !existsSync(host) || pages.some((p) => !existsSync(p))) {
  console.error('usage: [QRVN_PAGE_HOST=...] node page_start.mjs [--runs N] [--trace DIR] PAGE.html...');
  process.exit(2);
}

// The page's steps in ms after its navigation started.
const STEPS = () => {
  const n = performance.getEntriesByType('navigation')[0] || {};
  const out = { response: n.responseEnd, parsed: n.domInteractive };
  for (const m of performance.getEntriesByType('mark')) if (m.name.startsWith('qrvn-')) out[m.name.slice(5)] ??= m.startTime;
  return out;
};

async function openOnce(page, home, traceTo) {
  const { host: child, lines } = startHost(home);
  const exited = new Promise((r) => child.on('exit', r));
  const browser = await chromium.launch({ executablePath: process.env.QRVN_CHROMIUM || '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--font-render-hinting=none'] });
  try {
    const context = await browser.newContext({ viewport: { width: 1420, height: 900 } });
    const tab = await context.newPage();
    // The plug-in's scripts are run in the page in order, as the helper does.
    await connect(tab, child, lines);
    await tab.addInitScript(() => {
      window.chrome = { webview: { postMessage: (o) => window.__toHost(o) } };
      // "painted": the frame that hid the splash is done (laid out and
      // painted): a task queued from inside that frame runs after it.
      new MutationObserver((_, observer) => {
        if (!document.getElementById('splash')?.classList.contains('hidden')) return;
        observer.disconnect();
        setTimeout(() => performance.mark('qrvn-painted'), 0);
      }).observe(document, { subtree: true, attributes: true, attributeFilter: ['class'] });
    });
    if (traceTo) {
      await browser.startTracing(tab, { path: traceTo, screenshots: false,
        categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing', 'v8.execute',
          'disabled-by-default-v8.cpu_profiler'] });
    }
    await tab.goto(pathToFileURL(page).href);
    await tab.waitForFunction(() => performance.getEntriesByName('qrvn-painted').length > 0, null, { timeout: 120000, polling: 10 });
    const steps = await tab.evaluate(STEPS);
    if (traceTo) await browser.stopTracing();
    return steps;
  } finally {
    await browser.close();
    child.stdin.end();
    const killer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(killer);
  }
}

const quantile = (v, q) => {
  const s = [...v].sort((a, b) => a - b);
  const at = q * (s.length - 1);
  const lo = Math.floor(at);
  const hi = Math.min(lo + 1, s.length - 1);
  return s[lo] + (s[hi] - s[lo]) * (at - lo);
};

const homes = pages.map(() => mkdtempSync(join(tmpdir(), 'qrvn-page-start-')));
try {
  for (let p = 0; p < pages.length; ++p) await openOnce(pages[p], homes[p], '');
  const times = pages.map(() => ({}));
  for (let run = 0; run < runs; ++run) {
    for (let k = 0; k < pages.length; ++k) {
      const p = (k + run) % pages.length;
      const traceTo = traceDir && run === runs - 1 ? join(traceDir, `${basename(dirname(pages[p]))}-${p}.json`) : '';
      const steps = await openOnce(pages[p], homes[p], traceTo);
      for (const [name, ms] of Object.entries(steps)) if (ms > 0) (times[p][name] ??= []).push(ms);
      // The page's own work from its state to its first whole frame, apart
      // from how long the document and the messages took to come.
      if (steps.painted > 0 && steps.state > 0) (times[p]['state-to-painted'] ??= []).push(steps.painted - steps.state);
    }
    console.error(`run ${run + 1} of ${runs}`);
  }
  pages.forEach((page, p) => {
    console.log(`${page} (${runs} runs): ms after the navigation started, median [quartiles]`);
    const order = Object.entries(times[p]).map(([name, v]) => [quantile(v, 0.5), name, v]).sort((a, b) => a[0] - b[0]);
    for (const [median, name, v] of order) {
      console.log(`  ${name.padEnd(16)} ${median.toFixed(1).padStart(8)}  [${quantile(v, 0.25).toFixed(1).padStart(7)} ${quantile(v, 0.75).toFixed(1).padStart(7)}]  n=${v.length}`);
    }
  });
} finally {
  for (const h of homes) rmSync(h, { recursive: true, force: true });
}
