// snaplog plot on a log too big to show record by record: the page holds
// min/max envelopes, says so, and every bucket's min and max (and count)
// equal a computation over the log's bytes made here: bucket k covers
// [first + k w, first + (k+1) w) with w the fewest whole seconds that fit
// the records' span into points / 2 buckets; its first record is the first
// of the log that falls in it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch, tempDir, logBytes, readLog, floatOf, runSnaplog, openTrend } from './browser.mjs';

const addresses = ['N7:0', 'F8:0', 'N7:1'];
const points = 1000;
const t0 = 1714564800;
let dir, log, html, browser, page;

before(async () => {
  dir = tempDir();
  log = path.join(dir, 'BIG.BIN');
  html = path.join(dir, 'big.html');
  // 120,000 records, 30 a second over 4000 s, with single-record spikes.
  const records = [];
  for (let i = 0; i < 120000; i++) {
    const spike = i % 7919 === 0;
    records.push({ t: t0 + Math.floor(i / 30), v: [spike ? 30000 : (i * 13) % 1000, spike ? -1e6 : Math.cos(i / 500) * 40, i % 3] });
  }
  fs.writeFileSync(log, logBytes(addresses, records));
  const r = runSnaplog(['plot', log, '-o', html, '--points', String(points)]);
  assert.equal(r.status, 0, r.err);
  browser = await launch();
  page = await openTrend(browser, 'file://' + html);
});

after(async () => {
  await browser?.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('every bucket\'s min and max equal an independent computation over the log', async () => {
  const { records } = readLog(log);
  const first = records[0].t;
  const last = records[records.length - 1].t;
  const width = Math.ceil((last - first + 1) / (points / 2));
  const buckets = new Map();
  records.forEach((r, i) => {
    const k = Math.floor((r.t - first) / width);
    // Integer words read signed, as the PLC holds them.
    const values = [(r.raw[0] << 16) >> 16, floatOf(r.raw[1]), (r.raw[2] << 16) >> 16];
    let b = buckets.get(k);
    if (!b) { b = { n: 0, first: i, min: values.slice(), max: values.slice() }; buckets.set(k, b); }
    b.n += 1;
    values.forEach((v, c) => { b.min[c] = Math.min(b.min[c], v); b.max[c] = Math.max(b.max[c], v); });
  });
  const keys = [...buckets.keys()].sort((a, b) => a - b);

  const s = await page.evaluate(() => window.trend.series());
  assert.equal(s.envelope, true);
  assert.equal(s.records, records.length);
  assert.equal(s.origin, first);
  assert.equal(s.width, width);
  assert.deepEqual(s.x, keys.map((k) => first + k * width));
  assert.deepEqual(s.r, keys.map((k) => buckets.get(k).first));
  assert.deepEqual(s.t, keys.map((k) => records[buckets.get(k).first].t));
  assert.deepEqual(s.n, keys.map((k) => buckets.get(k).n));
  for (let c = 0; c < addresses.length; c++) {
    const round = c === 1 ? Math.fround : (v) => v;
    assert.deepEqual(s.min[c].map(round), keys.map((k) => buckets.get(k).min[c]), `min of ${addresses[c]}`);
    assert.deepEqual(s.max[c].map(round), keys.map((k) => buckets.get(k).max[c]), `max of ${addresses[c]}`);
  }
  // The spikes are there: 30000 and -1e6 each stand in some bucket.
  assert.ok(s.max[0].includes(30000) && s.min[1].includes(-1e6));
  // What uPlot draws is the same: per column its max, then its min (N7:0
  // and N7:1 share the pane of words).
  const drawn = await page.evaluate(() => window.trend.chart.data.map((a) => Array.from(a)));
  assert.deepEqual(drawn[0], s.x);
  assert.deepEqual(drawn[1], s.max[0]);
  assert.deepEqual(drawn[2], s.min[0]);
});

test('the page says it shows envelopes, and holds no more points than asked', async () => {
  const notice = await page.$eval('#notice', (e) => e.textContent);
  assert.match(notice, /^Min\/max envelopes: 120,000 records in \d+ buckets of 8 s/);
  const s = await page.evaluate(() => window.trend.series());
  assert.ok(s.t.length <= points / 2);
  const readout = await page.evaluate(() => {
    const r = document.querySelector('.u-over').getBoundingClientRect();
    return [r.x + r.width / 2, r.y + r.height / 2];
  });
  await page.mouse.move(readout[0], readout[1]);
  assert.match(await page.$eval('#readout', (e) => e.textContent), / · 240 records from record [\d,]+ \(1st of 30 in \d\d:\d\d:\d\d\) · a bucket of 8 s.*N7:0 \d+ … \d+/);
});
