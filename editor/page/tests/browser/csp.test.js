// The page's Content-Security-Policy: it runs its own code and reaches no
// network. A server of the test's own on the loopback address stands for any
// address a script might try; the harness lets loopback through, so only the
// page's policy stands between them.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { openPage, settle, closeBrowser, haveFixtures, scriptedInitialState } from './harness.js';

after(closeBrowser);
const skip = haveFixtures() ? false : 'fixtures missing: set QRVN_FIXTURE_DIR (written by quorvane-fixtures)';

test('a fetch, an image and an injected script are all refused; the page still starts', { skip }, async () => {
  const hits = [];
  const server = createServer((req, res) => {
    hits.push(req.url);
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.end('{"version":"9.9.9"}');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  try {
    const { page, errors, context } = await openPage();
    await page.clock.runFor(1200);
    await scriptedInitialState(page);
    await settle(page);
    assert.match(await page.locator('#splash').getAttribute('class'), /hidden/);
    const outcome = await page.evaluate(async (url) => {
      let fetched = 'reached';
      try {
        await fetch(`${url}/fetch`);
      } catch {
        fetched = 'refused';
      }
      const image = await new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve('loaded');
        img.onerror = () => resolve('refused');
        img.src = `${url}/image.png`;
      });
      const script = document.createElement('script');
      script.textContent = 'window.__injected = true;';
      document.head.appendChild(script);
      const policy = document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content ?? '';
      return { fetched, image, injected: window.__injected === true, policy };
    }, base);
    assert.deepEqual(hits, [], 'nothing reached the server');
    assert.equal(outcome.fetched, 'refused');
    assert.equal(outcome.image, 'refused');
    assert.equal(outcome.injected, false);
    assert.match(outcome.policy, /default-src 'none'/);
    assert.match(outcome.policy, /connect-src 'none'/);
    // The policy's own refusals are the only console errors.
    assert.deepEqual(errors.filter((e) => !/Content Security Policy/.test(e)), []);
    await context.close();
  } finally {
    server.close();
  }
});
