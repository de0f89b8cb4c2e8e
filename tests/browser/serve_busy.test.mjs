// A live page of snaplog serve when the server is busy with other large
// answers: a zoom refused with 503 and Retry-After is asked again after the
// wait, a few times at most, and then the page says there is no data; a 503
// without Retry-After (no log to read) is not asked again. The refusals are
// made in the browser (request interception), so that the page is tried
// against each answer exactly.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch, tempDir, logBytes, startServe, interrupt, until, openTrend, dragAcross } from './browser.mjs';

let dir, server, browser, page;
let policy = null; // what the page's requests meet now; null: the server
const t0 = 1714564800;

before(async () => {
  dir = tempDir();
  const log = path.join(dir, 'LOG.BIN');
  const records = [];
  for (let i = 0; i < 600; i++) records.push({ t: t0 + i, v: [i % 50] });
  fs.writeFileSync(log, logBytes(['N7:0'], records));
  server = await startServe(log);
  browser = await launch();
  page = await openTrend(browser, server.url);
  // One handler for the page's whole life, so that no request is ever left
  // without one (a request paused with no handler waits for ever, and one
  // that reaches the handler late would be counted by the next test).
  await page.setRequestInterception(true);
  page.on('request', (request) => (policy ? policy(request) : request.continue()));
});

after(async () => {
  await browser?.close();
  if (server) await interrupt(server.child);
  fs.rmSync(dir, { recursive: true, force: true });
});

// Zooms with the server's first `refusals` answers to /api/data replaced by
// a 503 with these headers; returns the requests the page made and its notice.
async function zoomRefused(refusals, headers) {
  let asked = 0;
  const refuse = (request) => {
    if (!request.url().includes('/api/data?')) {
      request.continue();
      return;
    }
    asked += 1;
    if (asked <= refusals) {
      request.respond({ status: 503, headers, contentType: 'text/plain', body: 'busy\n' });
    } else {
      request.continue();
    }
  };
  policy = refuse;
  try {
    const loads = await page.evaluate(() => window.trend.loads);
    await dragAcross(page, 0, t0 + 100, t0 + 200);
    await until(async () => (await page.evaluate(() => window.trend.loads)) > loads ||
      (await page.$eval('#notice', (e) => e.textContent)).startsWith('No data'), 20000, 'the zoom ends');
    const notice = await page.$eval('#notice', (e) => e.textContent);
    const loaded = (await page.evaluate(() => window.trend.loads)) > loads;
    return { asked, notice, loaded };
  } finally {
    // Back to the whole log, and its data taken, before the next test
    // counts: the reset's request must not reach the next test's refusals.
    policy = null;
    const loads = await page.evaluate(() => window.trend.loads);
    await page.click('#reset');
    await until(async () => !(await page.evaluate(() => window.trend.zoomed())) &&
      (await page.evaluate(() => window.trend.loads)) > loads, 15000, 'the reset');
  }
}

test('a zoom refused as busy is asked again after Retry-After, and taken', async () => {
  const since = Date.now();
  const r = await zoomRefused(2, { 'Retry-After': '1' });
  assert.equal(r.asked, 3);
  assert.ok(r.loaded, r.notice);
  assert.ok(Date.now() - since >= 2000, 'each retry waits the second it was told');
  assert.deepEqual(page.errors, []);
});

test('a server busy every time: the page stops asking and says so', async () => {
  const r = await zoomRefused(100, { 'Retry-After': '1' });
  assert.equal(r.asked, 4);
  assert.ok(!r.loaded);
  assert.match(r.notice, /^No data: the server answered 503/);
});

test('a 503 without Retry-After is not asked again', async () => {
  const r = await zoomRefused(100, {});
  assert.equal(r.asked, 1);
  assert.ok(!r.loaded);
  assert.match(r.notice, /^No data: the server answered 503: busy/);
});
