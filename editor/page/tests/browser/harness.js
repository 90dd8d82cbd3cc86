// Browser test harness: Debian's Chromium headless through playwright-core,
// the built page from a file, network outside file and loopback refused,
// console errors collected, and the page's timers on Playwright's clock.
import { chromium } from 'playwright-core';
import { readFileSync, existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const PAGE_DIR = resolve(here, '../..');
export const PAGE_FILE = process.env.QRVN_PAGE_HTML || join(PAGE_DIR, 'dist', 'index.html');
export const FIXTURE_DIR = process.env.QRVN_FIXTURE_DIR || '';
export const PAGE_HOST = process.env.QRVN_PAGE_HOST || '';
export const SHOT_DIR = process.env.QRVN_SHOT_DIR || join(PAGE_DIR, 'dist');
const CHROMIUM = process.env.QRVN_CHROMIUM || '/usr/bin/chromium';

export const fixture = (name) => JSON.parse(readFileSync(join(FIXTURE_DIR, name), 'utf8'));
export const haveFixtures = () => FIXTURE_DIR !== '' && existsSync(join(FIXTURE_DIR, 'param-schema.json'));

// Each new context's window in headless Chromium loads the omnibox's popups
// (WebUI pages of the browser's own), which took as much processor time as
// the page under test: without them a browser file needs about 40 % less.
// A second --disable-features replaces the one Playwright passes instead of
// adding to it, so Playwright's own list (playwright-core 1.66) comes first.
const DISABLED_FEATURES = [
  'AimEnabled', 'AvoidCorsURLLoaderRestartOnRedirect', 'AvoidUnnecessaryBeforeUnloadCheckSync',
  'DestroyProfileOnBrowserClose', 'HttpsFirstBalancedModeAutoEnable', 'HttpsUpgrades', 'LensOverlay', 'MediaRouter',
  'NetworkTimeServiceQuerying', 'OptimizationHints', 'PaintHolding', 'PreconnectToSearch',
  'SuppressFullscreenFromUnfocusedView', 'TcpPortRandomizationWin', 'ThirdPartyStoragePartitioning',
  'WebUIOmniboxPopup', 'WebUIOmniboxAimPopup', 'WebUIOmniboxFullPopup',
];

let browser = null;
export async function getBrowser() {
  if (!browser) {
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: ['--no-sandbox', '--font-render-hinting=none', `--disable-features=${DISABLED_FEATURES.join(',')}`],
    });
  }
  return browser;
}
export async function closeBrowser() {
  if (browser) await browser.close();
  browser = null;
}

const isAllowed = (url) => url.startsWith('file:') || url.startsWith('data:') || url.startsWith('blob:') ||
  /^https?:\/\/(127\.\d+\.\d+\.\d+|localhost|\[::1\])(:\d+)?\//.test(url);

// Opens the page. bridge: 'webview' (window.chrome.webview), 'webkit'
// (window.webkit.messageHandlers.callback) or 'none'. Posted messages land in window.__posted.
export async function openPage({ bridge = 'webview', hash = '', width = 1420, height = 900, clock = true, lang = 'en-US', beforeLoad } = {}) {
  const b = await getBrowser();
  const context = await b.newContext({ viewport: { width, height }, locale: lang });
  // Clicks and locators wait for their element; on a loaded machine that can
  // take longer than Playwright's usual 30 s.
  context.setDefaultTimeout(120000);
  const refused = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (isAllowed(url)) return route.continue();
    refused.push(url);
    return route.abort();
  });
  const page = await context.newPage();
  const errors = [];
  const consoleLines = [];
  page.on('console', (m) => {
    consoleLines.push(`${m.type()}: ${m.text()}`);
    if (m.type() === 'error') errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  // Installed a day before the pause below: the installed clock runs in real
  // time until then, and a loaded machine can take seconds to get there.
  if (clock) await page.clock.install({ time: new Date('2025-12-31T00:00:00Z') });
  await page.addInitScript((kind) => {
    window.__posted = [];
    window.__postTimes = [];
    const post = (o) => { window.__posted.push(JSON.parse(JSON.stringify(o))); window.__postTimes.push(Date.now()); };
    if (kind === 'webview') window.chrome = Object.assign(window.chrome || {}, { webview: { postMessage: post } });
    if (kind === 'webkit') window.webkit = { messageHandlers: { callback: { postMessage: post } } };
    window.__opened = [];
    window.open = (...args) => { window.__opened.push(args); return null; };
  }, bridge);
  if (beforeLoad) await beforeLoad(page);
  // Timers move only when a test runs the clock.
  if (clock) await page.clock.pauseAt(new Date('2026-01-01T00:00:00Z'));
  await page.goto(pathToFileURL(PAGE_FILE).href + hash);
  return { page, context, errors, consoleLines, refused };
}

// Runs the clock until the app has rendered (fonts wait at most 2500 ms).
export async function settle(page, ms = 2600) {
  await page.clock.runFor(ms);
}

// Reads a value again until it is the expected one or ms of real time have
// passed, with the page's clock held: what a host reply sets is rendered in a
// task of the page's own, which a loaded machine may run after the call that
// delivered the reply has returned.
export async function until(read, expected, ms = 30000) {
  const end = Date.now() + ms;
  let value = await read();
  while (value !== expected && Date.now() < end) {
    await new Promise((resolve) => setTimeout(resolve, 20));
    value = await read();
  }
  return value;
}

// Waits until the transitions and animations the page has started (endless
// ones aside) have ended: a menu faded in, a view wiped in, hover buttons
// faded out. For pages on real time (clock: false).
export async function animationsDone(page) {
  await page.evaluate(async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const limit = Date.now() + 30000;
    for (;;) {
      await frame();
      const running = document.getAnimations().filter((a) => a.playState === 'running' && a.effect?.getTiming().iterations !== Infinity);
      if (running.length === 0 || Date.now() > limit) return;
      await Promise.race([Promise.all(running.map((a) => a.finished.catch(() => {}))), new Promise((r) => setTimeout(r, 1000))]);
    }
  });
}

// Base64 of text or bytes, in the page's test script.
export const b64 = (text) => Buffer.from(text, 'utf8').toString('base64');
export const b64Bytes = (bytes) => Buffer.from(bytes).toString('base64');

export async function samfd(page, tag, payloadB64) {
  await page.evaluate(([t, d]) => window.SAMFD(t, d.length ? d.length + 1 : 0, d), [tag, payloadB64]);
}
export const samfdJson = (page, tag, obj) => samfd(page, tag, b64(JSON.stringify(obj)));

// The scripted host: the schema written by the C++ fixture generator and a library snapshot.
export async function scriptedInitialState(page, { library = { voices: [], performances: [], presetRoot: '/home/u/Documents/Quorvane' } } = {}) {
  await samfdJson(page, -1, fixture('param-schema.json'));
  await samfdJson(page, 204, library);
}

export const posted = (page) => page.evaluate(() => window.__posted);
export const clearPosted = (page) => page.evaluate(() => { window.__posted = []; });
export const samfui = (list, tag) => list.filter((m) => m.msg === 'SAMFUI' && m.msgTag === tag);
export const decode = (m) => Buffer.from(m.data, 'base64');
