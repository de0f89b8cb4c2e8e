// The trend page's labels, read as drawn: the y axis' labels of a float that
// climbs past a million fit their axis and stand for their values; the zip's
// example (tools/package: its list, DEMO.PRG, its tags) run by the real
// module and drawn at 1024 x 700: its status and I/O words in a pane of their
// own, away from the counters, the bit's whole name in the strip, the panes
// lined up, the legend in view; a served log's counts in one number format.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { launch, tempDir, logBytes, runSnaplog, startServe, interrupt, until } from './browser.mjs';

const bin = process.env.SNAPREC_LINUX_BIN;
const pkg = process.env.SNAPREC_PACKAGE;
let dir, browser;

before(async () => {
  dir = tempDir();
  browser = await launch({ TZ: 'UTC' });
});

after(async () => {
  await browser?.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

async function open(file, width, height) {
  const page = await browser.newPage();
  await page.setViewport({ width, height });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(file.startsWith('http') ? file : 'file://' + file);
  await page.waitForSelector('body[data-drawn]', { timeout: 30000 });
  page.errors = errors;
  return page;
}

// Per chart: its columns, the y axis' labels and splits as drawn, the
// widest label's width in the axis' font, the room a label has (the axis
// less its tick and gap) and the plot's left edge.
function yLabels(page) {
  return page.evaluate(() => {
    const ctx = document.createElement('canvas').getContext('2d');
    ctx.font = window.trend.yFont;
    return window.trend.charts.map((u) => {
      const ax = u.axes[1];
      const labels = ax._values || [];
      return {
        cols: u.paneCols,
        labels,
        splits: ax._splits || [],
        widest: Math.max(0, ...labels.map((t) => ctx.measureText(String(t)).width)),
        room: ax._size - 15,
        left: u.bbox.left / (window.devicePixelRatio || 1),
      };
    });
  });
}

// A label's number: "1.4M" 1400000, "-12.5k" -12500, "1,250" 1250.
function numberOf(label) {
  const m = /^(-?[\d,]*\.?\d+)([kMG]?)$/.exec(label);
  assert.ok(m, `"${label}" is not a number`);
  return Number(m[1].replace(/,/g, '')) * { '': 1, k: 1e3, M: 1e6, G: 1e9 }[m[2]];
}

test('the y axis of a float past a million: every label fits and stands for its value', async () => {
  const records = [];
  const t0 = 1714564800;
  for (let i = 0; i < 3000; i++) records.push({ t: t0 + i * 864, v: [400000 + i * 350, i % 7] });
  const log = path.join(dir, 'counter.bin');
  fs.writeFileSync(log, logBytes(['F8:0', 'N7:0'], records));
  const html = path.join(dir, 'counter.html');
  const r = runSnaplog(['plot', log, '-o', html]);
  assert.equal(r.status, 0, r.err);
  const page = await open(html, 1024, 700);
  assert.deepEqual(page.errors, []);
  const axes = await yLabels(page);
  const float = axes.find((a) => a.cols.includes(0));
  assert.ok(float.labels.length >= 3, JSON.stringify(float));
  assert.ok(float.labels.some((l) => /M$/.test(l)), `no label in millions: ${float.labels}`);
  const step = float.splits[1] - float.splits[0];
  float.labels.forEach((label, i) => {
    // Each label reads as its split, to the step's first digit.
    assert.ok(Math.abs(numberOf(label) - float.splits[i]) < step / 2, `${label} for ${float.splits[i]}`);
  });
  for (const a of axes) assert.ok(a.widest <= a.room, `labels ${a.labels} (${a.widest} px) in ${a.room} px`);
  await page.close();
});

test('the example of the zip at 1024 x 700: words of bits apart, whole names, panes in line, legend in view', async (t) => {
  for (const f of ['tlmhost', 'snaprec.tlm']) {
    assert.ok(fs.existsSync(path.join(bin, f)), `${bin}/${f} is missing: build linux-i686 first`);
  }
  const run = path.join(dir, 'zip');
  fs.mkdirSync(run);
  for (const f of ['SNAPREC.LST', 'DEMO.PRG', 'SNAPREC.tags.csv']) fs.copyFileSync(path.join(pkg, f), path.join(run, f));
  fs.copyFileSync(path.join(bin, 'snaprec.tlm'), path.join(run, 'snaprec.tlm'));
  const made = spawnSync(path.join(bin, 'tlmhost'), ['run', '--module', 'snaprec.tlm', '--program', 'DEMO.PRG',
    '--scans', '2000'], { cwd: run, encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const html = path.join(run, 'SNAPREC.html');
  const r = runSnaplog(['plot', path.join(run, 'SNAPREC.BIN'), '-o', html]);
  assert.equal(r.status, 0, r.err);
  const page = await open(html, 1024, 700);
  assert.deepEqual(page.errors, []);

  const panes = await page.$$eval('#charts .pane', (ps) => ps.map((p) => p.querySelector('.pane-title').textContent));
  assert.ok(panes.includes('word: Scan count, Parts made'), panes.join(' | '));
  assert.ok(panes.includes('bit pattern: Status word, Input word 0, Output word 0'), panes.join(' | '));
  assert.equal(panes[panes.length - 1], 'bits: Door closed');

  const axes = await yLabels(page);
  const strip = axes[axes.length - 1];
  assert.deepEqual(strip.labels, ['Door closed']);
  for (const a of axes) assert.ok(a.widest <= a.room, `labels ${a.labels} (${a.widest} px) in ${a.room} px`);
  // Every plot starts at the same x, the widest axis' width.
  assert.equal(new Set(axes.map((a) => Math.round(a.left))).size, 1, JSON.stringify(axes.map((a) => a.left)));

  // The legend, every name of it, within the window.
  const items = await page.$$eval('#legend li', (lis) => lis.map((li) => {
    const b = li.getBoundingClientRect();
    return { text: li.textContent, top: b.top, bottom: b.bottom, right: b.right };
  }));
  assert.equal(items.length, 12);
  for (const i of items) assert.ok(i.top >= 0 && i.bottom <= 700 && i.right <= 1024, JSON.stringify(i));
  t.diagnostic(`panes: ${panes.join(' | ')}`);
  await page.close();
});

test('a served log counts its records in one number format', async () => {
  const records = [];
  for (let i = 0; i < 10076; i++) records.push({ t: 1714564800 + Math.floor(i / 4), v: [i % 100] });
  const log = path.join(dir, 'many.bin');
  fs.writeFileSync(log, logBytes(['N7:0'], records));
  const { url, child } = await startServe(log, ['--interval', '0.05']);
  try {
    const page = await open(url, 1024, 700);
    await until(() => page.$eval('#status', (e) => e.textContent.length > 0), 15000, 'the status line');
    const status = await page.$eval('#status', (e) => e.textContent);
    assert.match(status, /^10,076 records, last /);
    const notice = await page.$eval('#notice', (e) => e.textContent);
    assert.ok(notice.includes('10,076 records'), notice);
    assert.ok(!/\d{5} records/.test(status + notice), status + notice);
    await page.close();
  } finally {
    await interrupt(child);
  }
});
