// snaplog plot --db of a range long enough for buckets of whole minutes
// (read from the rollups collect keeps): the page draws them, and its readout
// gives a bucket's first row's time and its rows, not a place in a log.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch, tempDir, logBytes, runSnaplog, openTrend } from './browser.mjs';

const t0 = 1714564800;
let dir, browser, page;

before(async () => {
  dir = tempDir();
  const log = path.join(dir, 'LONG.BIN');
  const db = path.join(dir, 'plant.db');
  const html = path.join(dir, 'db.html');
  // 6,000 records, one every 5 s (8 h 20 min).
  const records = [];
  for (let i = 0; i < 6000; i++) records.push({ t: t0 + 5 * i, v: [i % 500, i % 7] });
  fs.writeFileSync(log, logBytes(['N7:0', 'N7:1'], records));
  let r = runSnaplog(['collect', '--once', '-q', log, '--db', db]);
  assert.equal(r.status, 0, r.err);
  r = runSnaplog(['plot', '--db', db, '-o', html, '--points', '200']);
  assert.equal(r.status, 0, r.err);
  browser = await launch();
  page = await openTrend(browser, 'file://' + html);
});

after(async () => {
  await browser?.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('buckets of whole minutes, and a readout of their time and rows', async () => {
  const s = await page.evaluate(() => window.trend.series());
  assert.equal(s.width, 300);
  assert.equal(s.origin % 60, 0);
  assert.equal(s.n.reduce((a, b) => a + b, 0), 6000);
  const notice = await page.$eval('#notice', (e) => e.textContent);
  assert.match(notice, /^Min\/max envelopes: 6,000 records in 100 buckets of 5 min/);
  const at = await page.evaluate(() => {
    const r = document.querySelector('.u-over').getBoundingClientRect();
    return [r.x + r.width / 2, r.y + r.height / 2];
  });
  await page.mouse.move(at[0], at[1]);
  const readout = await page.$eval('#readout', (e) => e.textContent);
  assert.match(readout, /^2024-05-01 \d\d:\d\d:\d\d UTC · 60 records from this time on · a bucket of 5 min/);
  assert.doesNotMatch(readout, /from record/);
});
