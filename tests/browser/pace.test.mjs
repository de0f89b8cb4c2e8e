// The trend page at the PLC's pace, in headless chromium: a sine of 1 s
// period logged 1,000 times a second draws as a sine, with the default
// points (sub-second min/max buckets) and with every record, keeping the
// log's order within each second; a clock step back does not fold the curve;
// zooming a live page into one second shows every record of it; a live
// page's second, once over, keeps its sub-second buckets where a reload puts
// them; and a live page fed 1,000 records a second by the real module draws
// no vertical strokes, also while a second is still filling.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  launch, tempDir, logBytes, runSnaplog, openTrend, startServe, interrupt, until, recordCount,
  strokeSpan, dragAcross,
} from './browser.mjs';

const t0 = 1714564800;
const red = '#d62728'; // the second column's colour
const bin = process.env.SNAPREC_LINUX_BIN;
let dir, sine, browser;

// 1,000 records a second for 5 s: a word that counts records and a float
// sine of 1 s period (its k-th record of a second at phase (k + 1/2) / 1000).
function sineRecords(seconds, perSecond, start = t0) {
  const recs = [];
  for (let i = 0; i < seconds * perSecond; i++) {
    const k = i % perSecond;
    recs.push({ t: start + Math.floor(i / perSecond), v: [i, 100 * Math.sin(2 * Math.PI * (k + 0.5) / perSecond)] });
  }
  return recs;
}

before(async () => {
  dir = tempDir();
  sine = path.join(dir, 'SINE.BIN');
  fs.writeFileSync(sine, logBytes(['N7:0', 'F8:0'], sineRecords(5, 1000)));
  browser = await launch();
});

after(async () => {
  await browser?.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

async function plotted(name, args) {
  const html = path.join(dir, name + '.html');
  const r = runSnaplog(['plot', sine, '-o', html, ...args]);
  assert.equal(r.status, 0, r.err);
  return openTrend(browser, 'file://' + html);
}

test('a 1 kHz sine draws as a sine, with the default points and with every record', async () => {
  for (const [what, args, envelope] of [['default points', [], true], ['every record', ['--points', '5000'], false]]) {
    const page = await plotted(what.replace(' ', '-'), args);
    const view = await page.evaluate(() => window.trend.view());
    assert.equal(view.envelope, envelope, what);
    // The float has a pane of its own; the line in it stays short in every
    // pixel column (a stroke over the whole range is 100 % of the height).
    const span = await strokeSpan(page, 1, red);
    assert.ok(span.drawn > 0.95, `${what}: the line is drawn in ${span.drawn} of the columns`);
    assert.ok(span.worst < 0.12 * span.height, `${what}: ${span.worst} px tall in a column of a ${span.height} px plot`);
    // The points keep the log's order, within each second too.
    for (let i = 1; i < view.x.length; i++) {
      assert.ok(view.x[i] > view.x[i - 1] && view.r[i] > view.r[i - 1], `${what}: point ${i}`);
    }
    if (!envelope) {
      assert.deepEqual(view.r, view.r.map((r, i) => i));
      assert.deepEqual(view.v[0], view.r); // the word counts records: log order
      assert.equal(view.x[1234], t0 + 1 + 234.5 / 1000);
    } else {
      assert.match(await page.$eval('#notice', (e) => e.textContent), /buckets of 0\.00390625 s/);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

test('a clock set back 30 s does not fold the curve, and the record axis keeps the log order', async () => {
  // 20 s of 10 records a second, then the clock goes back 30 s for 20 s more.
  const back = path.join(dir, 'BACK.BIN');
  const recs = [...sineRecords(20, 10), ...sineRecords(20, 10, t0 - 10)].map((r, i) => ({ t: r.t, v: [i, r.v[1]] }));
  fs.writeFileSync(back, logBytes(['N7:0', 'F8:0'], recs));
  const html = path.join(dir, 'back.html');
  assert.equal(runSnaplog(['plot', back, '-o', html]).status, 0);
  const page = await openTrend(browser, 'file://' + html);
  const view = await page.evaluate(() => window.trend.view());
  for (let i = 1; i < view.x.length; i++) assert.ok(view.x[i] >= view.x[i - 1], `point ${i} goes back`);
  assert.match(await page.$eval('#notice', (e) => e.textContent), /The log's clock went back: .* the record axis shows them in log order/);
  await page.select('#axis', 'record');
  const byRecord = await page.evaluate(() => window.trend.view());
  assert.deepEqual(byRecord.x, recs.map((r, i) => i + 1));
  assert.deepEqual(byRecord.v[0], recs.map((r, i) => i));
  await page.close();
});

test('--x record opens the page on record numbers; another axis is refused', async () => {
  const page = await plotted('by-record', ['--x', 'record']);
  assert.equal(await page.$eval('#axis', (e) => e.value), 'record');
  const view = await page.evaluate(() => window.trend.view());
  assert.equal(view.envelope, true);
  assert.equal(view.x[0], 1); // buckets of 3 records from the first, record 1
  assert.equal(view.x[1] - view.x[0], 3);
  assert.match(await page.$eval('#notice', (e) => e.textContent), /buckets of 3 records; .* The x axis counts records/);
  await page.close();
  const wrong = runSnaplog(['plot', sine, '-o', path.join(dir, 'no.html'), '--x', 'sideways']);
  assert.equal(wrong.status, 64);
  assert.match(wrong.err, /--x: sideways is not an x axis: give time or record/);
});

test('zooming a live page into one second shows every record of it', async () => {
  const server = await startServe(sine);
  try {
    const page = await openTrend(browser, server.url);
    assert.equal((await page.evaluate(() => window.trend.view())).envelope, true);
    const reply = page.waitForResponse((r) => r.url().includes('/api/data?'));
    await dragAcross(page, 0, t0 + 2.02, t0 + 2.98);
    assert.equal((await reply).status(), 200);
    await until(() => page.evaluate(() => window.trend.loads >= 1), 15000, 'the page takes the range');
    const view = await page.evaluate(() => window.trend.view());
    assert.equal(view.envelope, false);
    const second = view.r.filter((r, i) => view.t[i] === t0 + 2);
    assert.deepEqual(second, Array.from({ length: 1000 }, (x, k) => 2000 + k));
    const at = view.x.filter((x, i) => view.t[i] === t0 + 2);
    assert.deepEqual(at, second.map((r, k) => t0 + 2 + (k + 0.5) / 1000));
    assert.match(await page.$eval('#notice', (e) => e.textContent), /^Every record: 2,000 records/);
    await page.close();
  } finally {
    await interrupt(server.child);
  }
});

test('a live page\'s finished second keeps its buckets where a reload puts them', async () => {
  // Buckets of 1/4 s (40 points over 3 and then 4 s). Seconds of 40 records,
  // then one of 2, still filling: its 2 records stand where the 40 before
  // would, until the next second shows that it is over with 2.
  const file = path.join(dir, 'TAIL.BIN');
  const addresses = ['N7:0', 'F8:0'];
  const recs = [];
  for (let i = 0; i < 82; i++) recs.push({ t: t0 + Math.floor(i / 40), v: [i, Math.sin(i)] });
  fs.writeFileSync(file, logBytes(addresses, recs));
  const server = await startServe(file, ['--points', '40']);
  try {
    const page = await openTrend(browser, server.url);
    assert.equal(await page.evaluate(() => window.trend.series().width), 0.25);
    // The next second's first record ends the second of 2.
    const next = logBytes(addresses, [{ t: t0 + 3, v: [82, 0.5] }]);
    fs.appendFileSync(file, next.subarray(120 + 13 * addresses.length));
    await until(() => page.evaluate(() => window.trend.known() === 83), 15000, 'the page takes the record');
    assert.equal(await page.evaluate(() => window.trend.loads), 0, 'appended, not loaded anew');
    const before = (v) => {
      const keep = v.t.map((t, i) => i).filter((i) => v.t[i] < t0 + 3);
      const pick = (a) => keep.map((i) => a[i]);
      return { x: pick(v.x), t: pick(v.t), r: pick(v.r), k: pick(v.k), of: pick(v.of), n: pick(v.n),
        min: v.min.map(pick), max: v.max.map(pick) };
    };
    const appended = before(await page.evaluate(() => window.trend.view()));
    assert.deepEqual(appended.x.slice(-2), [t0 + 2.25, t0 + 2.75]);
    const reloaded = await openTrend(browser, server.url);
    assert.deepEqual(appended, before(await reloaded.evaluate(() => window.trend.view())));
    assert.deepEqual(page.errors, []);
    await reloaded.close();
    await page.close();
  } finally {
    await interrupt(server.child);
  }
});

test('a live page fed 1,000 records a second draws no vertical strokes', async () => {
  for (const f of ['tlmhost', 'snaprec.tlm']) {
    assert.ok(fs.existsSync(path.join(bin, f)), `${bin}/${f} is missing: build linux-i686 first`);
  }
  const live = tempDir();
  const log = path.join(live, 'SNAPREC.BIN');
  fs.copyFileSync(path.join(bin, 'snaprec.tlm'), path.join(live, 'snaprec.tlm'));
  fs.writeFileSync(path.join(live, 'SNAPREC.LST'), 'N7:0\nF8:0\n');
  // A sine of 1000 scans' period, one scan a millisecond.
  fs.writeFileSync(path.join(live, 'sine.prg'), 'set N7:0 counter\nset F8:0 sine amplitude=100 period=1000\n' +
    'rung SNAPREC always ErrCode: N7:100 FileSiz: N7:101\n');
  // The page is open before the first record: a loaded machine may take
  // seconds to open it, and the first 4,000 records are the ones shown
  // one by one. 7,000 scans, so that the envelopes come however slow the
  // scans are.
  let server = null;
  let host = null;
  try {
    server = await startServe(log);
    const page = await openTrend(browser, server.url);
    await page.bringToFront();
    host = spawn(path.join(bin, 'tlmhost'), ['run', '--module', 'snaprec.tlm', '--program', 'sine.prg',
      '--scans', '7000', '--period', '1'], { cwd: live, stdio: 'ignore' });
    // Looked at a few times as the records come: while every record is
    // shown, and (past 4,000) as sub-second envelopes.
    const seen = new Set();
    const end = Date.now() + 60000;
    while (Date.now() < end && host.exitCode === null) {
      await new Promise((r) => setTimeout(r, 400));
      // (Until the log is there, the page has no columns and no view.)
      const view = await page.evaluate(() => (window.trend?.page?.columns?.length ? window.trend.view() : null));
      if (view === null || view.x.length < 200) continue;
      seen.add(view.envelope ? 'envelopes' : 'records');
      for (let i = 1; i < view.x.length; i++) {
        assert.ok(view.x[i] > view.x[i - 1] && view.r[i] > view.r[i - 1], `point ${i} of ${view.x.length}`);
      }
      const span = await strokeSpan(page, 1, red);
      assert.ok(span.worst < 0.2 * span.height, `${span.worst} px tall in a column of a ${span.height} px plot` +
        ` (${view.x.length} points, ${view.envelope ? 'envelopes' : 'records'})`);
    }
    assert.deepEqual([...seen].sort(), ['envelopes', 'records']);
    assert.deepEqual(page.errors, []);
    await page.close();
  } finally {
    host?.kill('SIGKILL');
    if (server) await interrupt(server.child);
    fs.rmSync(live, { recursive: true, force: true });
  }
});
