// snaplog serve in headless chromium while `tlmhost run` logs with the real
// module: the records it appends reach two open pages within a second, also
// across the program's LOGCLOSE and the module's reopen; a zoom fetches the
// records of its range; a replaced log shows in the pages; bad parameters
// get 400, other paths 404 (../ among them); Ctrl-C stops the server. serve
// --db draws a collect database's rows across two logs of two column sets,
// and the rows a later collect adds.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { launch, tempDir, logBytes, recordCount, runSnaplog, startServe, interrupt, until, openTrend } from './browser.mjs';

const bin = process.env.SNAPREC_LINUX_BIN;
const examples = process.env.SNAPREC_EXAMPLES;
let dir, log, server, host, browser, pages;

before(async () => {
  for (const f of ['tlmhost', 'snaprec.tlm']) {
    assert.ok(fs.existsSync(path.join(bin, f)), `${bin}/${f} is missing: build linux-i686 first`);
  }
  dir = tempDir();
  log = path.join(dir, 'SNAPREC.BIN');
  fs.copyFileSync(path.join(bin, 'snaprec.tlm'), path.join(dir, 'snaprec.tlm'));
  fs.copyFileSync(path.join(examples, 'SNAPREC.LST'), path.join(dir, 'SNAPREC.LST'));
  // The demo's program, with the log closed every 40 scans (0.8 s here).
  const program = fs.readFileSync(path.join(examples, 'demo.prg'), 'utf8').replace('every 500', 'every 40');
  fs.writeFileSync(path.join(dir, 'demo.prg'), program);
  host = spawn(path.join(bin, 'tlmhost'), ['run', '--module', 'snaprec.tlm', '--program', 'demo.prg',
    '--seconds', '7', '--period', '20'], { cwd: dir, stdio: 'ignore' });
  await until(() => fs.existsSync(log) && recordCount(log) > 0, 20000, 'the module logs');
  server = await startServe(log);
  browser = await launch();
  pages = [await openTrend(browser, server.url), await openTrend(browser, server.url)];
});

after(async () => {
  host?.kill('SIGKILL');
  await browser?.close();
  if (server) await interrupt(server.child);
  fs.rmSync(dir, { recursive: true, force: true });
});

test('records appended by tlmhost run reach both pages within a second, across LOGCLOSE', async () => {
  // Some 2 s of logging, in which the log is closed and reopened twice.
  for (let round = 0; round < 8; round++) {
    const count = recordCount(log);
    const since = Date.now();
    await until(async () => {
      const known = await Promise.all(pages.map((p) => p.evaluate(() => window.trend.known())));
      return known.every((k) => k >= count);
    }, 1000, `record ${count} in both pages`);
    assert.ok(Date.now() - since <= 1000);
    await new Promise((r) => setTimeout(r, 250));
  }
  const status = await pages[0].$eval('#status', (e) => e.textContent);
  assert.match(status, /^\d+ records, last 20\d\d-\d\d-\d\d \d\d:\d\d:\d\d UTC; following/);
  for (const p of pages) assert.deepEqual(p.errors, []);
});

test('a zoom fetches the records of the range from the server', async () => {
  const page = pages[0];
  await page.bringToFront(); // a tab in the background draws nothing
  const box = await page.$eval('.u-over', (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; });
  const reply = page.waitForResponse((r) => r.url().includes('/api/data?from='));
  await page.mouse.move(box.x + box.w * 0.3, box.y + 20);
  await page.mouse.down();
  await page.mouse.move(box.x + box.w * 0.7, box.y + 20, { steps: 5 });
  await page.mouse.up();
  const response = await reply;
  assert.equal(response.status(), 200);
  const url = new URL(response.url());
  const from = Number(url.searchParams.get('from'));
  const to = Number(url.searchParams.get('to'));
  const data = await response.json();
  assert.equal(data.series.envelope, false);
  assert.ok(data.series.t.length > 0);
  assert.ok(data.series.t.every((t) => t >= from && t <= to));
  await until(() => page.evaluate(() => window.trend.loads >= 1), 15000, 'the page takes the range');
  assert.equal(await page.evaluate(() => window.trend.zoomed()), true);
  await page.click('#reset');
  assert.equal(await page.evaluate(() => window.trend.zoomed()), false);
});

test('bad parameters get 400 with a message, other paths 404, and no file is served', async () => {
  const cases = [
    ['api/data?points=3', 400, /points=3: not a whole number from 10 to/],
    ['api/data?from=noon', 400, /from=noon: not a time/],
    ['api/data?from=20&to=10', 400, /from is later than to/],
    ['api/data?file=/etc/passwd', 400, /unknown parameter file/],
    ['api/data?from=1&from=2', 400, /more than once/],
    ['api/data?x=sideways', 400, /x=sideways: not time or record/],
    ['api/data?first=9&last=2', 400, /first is after last/],
    ['api/data?first=-1', 400, /first=-1: not a record number/],
    ['api/data?x=record&first=2&last=5', 200, /"axis":"record","envelope":false,"records":4,/],
    ['nope', 404, /no such page/],
    ['../etc/passwd', 404, /no such page/],
    ['%2e%2e/%2e%2e/etc/passwd', 404, /no such page/],
    ['SNAPREC.BIN', 404, /no such page/],
    ['api/data?from=1714564800', 200, /"series"/],
  ];
  const base = new URL(server.url);
  for (const [target, status, body] of cases) {
    // Sent as it stands (fetch would fold ../ away).
    const reply = await new Promise((resolve, reject) => {
      import('node:http').then(({ request }) => {
        const req = request({ host: base.hostname, port: base.port, path: '/' + target }, (res) => {
          let text = '';
          res.on('data', (d) => { text += d; });
          res.on('end', () => resolve({ status: res.statusCode, text }));
        });
        req.on('error', reject);
        req.end();
      });
    });
    assert.equal(reply.status, status, target);
    assert.match(reply.text, body, target);
    assert.ok(!reply.text.includes('root:'), target);
  }
});

test('a replaced log shows in the pages, and Ctrl-C stops the server', async () => {
  await new Promise((resolve) => { if (host.exitCode !== null) resolve(); else host.once('exit', resolve); });
  const fresh = path.join(dir, 'NEW.BIN');
  const t = Math.floor(Date.now() / 1000);
  fs.writeFileSync(fresh, logBytes(['N7:5'], [{ t, v: [5] }, { t: t + 1, v: [6] }]));
  fs.renameSync(fresh, log);
  for (const p of pages) {
    await until(() => p.evaluate(() => window.trend?.page?.columns?.[0]?.name === 'N7:5' && document.body.dataset.drawn)
      .catch(() => false), 15000, 'the page shows the new log');
    assert.deepEqual(await p.evaluate(() => window.trend.view().v[0]), [5, 6]);
  }
  assert.equal(await interrupt(server.child), 0);
  assert.match(server.stderr(), /stopped/);
  server = null;
});

test('a page opened before the log is there shows it once it is', async () => {
  const waiting = path.join(dir, 'LATER.BIN');
  const later = await startServe(waiting);
  try {
    const page = await openTrend(browser, later.url);
    await until(() => page.$eval('#status', (e) => e.textContent.includes('waiting for it')), 15000, 'the page waits');
    // The page made without a log says why there is none.
    const why = await page.evaluate(() => window.trend.page.problems.map((p) => `${p.severity}: ${p.message}`));
    assert.equal(why.length, 1);
    assert.match(why[0], /^fatal: the log cannot be read now: .*LATER\.BIN/);
    const t = Math.floor(Date.now() / 1000);
    fs.writeFileSync(waiting, logBytes(['N7:1', 'F8:1'], [{ t, v: [7, 1.5] }]));
    await until(() => page.evaluate(() => window.trend?.page?.columns?.length === 2 && document.body.dataset.drawn)
      .catch(() => false), 15000, 'the page shows the log');
    assert.deepEqual(await page.evaluate(() => window.trend.view().v[1]), [1.5]);
  } finally {
    assert.equal(await interrupt(later.child), 0);
  }
});

test('serve --db draws the rows of two logs and those a later collect adds', async () => {
  const t = 1714564800;
  const a = path.join(dir, 'a.bin');
  const b = path.join(dir, 'b.bin');
  const db = path.join(dir, 'plant.db');
  const aRecords = [0, 1, 2, 3].map((k) => ({ t: t + k, v: [k, 10 * k] }));
  fs.writeFileSync(a, logBytes(['N7:0', 'N7:1'], aRecords, t));
  fs.writeFileSync(b, logBytes(['N7:0', 'F8:0'], [{ t: t + 10, v: [7, 1.5] }], t + 5));
  const collect = () => {
    const r = runSnaplog(['collect', '--once', a, b, '--db', db]);
    assert.equal(r.status, 0, r.err);
  };
  collect();
  const served = await startServe(['--db', db]);
  try {
    const page = await openTrend(browser, served.url);
    assert.deepEqual(await page.evaluate(() => window.trend.page.columns.map((c) => c.address)), ['N7:0', 'N7:1', 'F8:0']);
    assert.deepEqual(await page.evaluate(() => window.trend.view().v), [[0, 1, 2, 3, 7], [0, 10, 20, 30, null], [null, null, null, null, 1.5]]);
    // The same log grown by two records, collected while the page is open.
    fs.writeFileSync(a, logBytes(['N7:0', 'N7:1'], [...aRecords, { t: t + 11, v: [4, 40] }, { t: t + 12, v: [5, 50] }], t));
    collect();
    await until(() => page.evaluate(() => window.trend.known() === 7), 3000, 'the page takes the new rows');
    assert.deepEqual(await page.evaluate(() => window.trend.view().v[0]), [0, 1, 2, 3, 7, 4, 5]);
    assert.match(await page.$eval('#status', (e) => e.textContent), /^7 records, last 2024-05-01 12:00:12 UTC; following/);
    assert.deepEqual(page.errors, []);
  } finally {
    assert.equal(await interrupt(served.child), 0);
  }
});
