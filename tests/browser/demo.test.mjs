// The demo's own trend page, as `./run demo` makes it (the shipped example
// run by the real module, one scan a millisecond, with its tags), drawn in
// headless chromium at 1280 x 800: each unit in its pane, the door bit in the
// strip, every pane and the legend on the screen, no vertical strokes. Its
// screenshot is the picture of the README and docs/trend.md (docs/trend.png).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { launch, tempDir, runSnaplog, strokeSpan } from './browser.mjs';

const bin = process.env.SNAPREC_LINUX_BIN;
const examples = process.env.SNAPREC_EXAMPLES;
let dir, browser, page;

before(async () => {
  for (const f of ['tlmhost', 'snaprec.tlm']) {
    assert.ok(fs.existsSync(path.join(bin, f)), `${bin}/${f} is missing: build linux-i686 first`);
  }
  dir = tempDir();
  for (const f of ['SNAPREC.LST', 'demo.prg', 'SNAPREC.tags.csv']) fs.copyFileSync(path.join(examples, f), path.join(dir, f));
  fs.copyFileSync(path.join(bin, 'snaprec.tlm'), path.join(dir, 'snaprec.tlm'));
  const run = spawnSync(path.join(bin, 'tlmhost'), ['run', '--module', 'snaprec.tlm', '--program', 'demo.prg',
    '--scans', '3000', '--period', '1'], { cwd: dir, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const html = path.join(dir, 'SNAPREC.html');
  const r = runSnaplog(['plot', path.join(dir, 'SNAPREC.BIN'), '-o', html]);
  assert.equal(r.status, 0, r.err);
  browser = await launch({ TZ: 'UTC' });
  page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  await page.goto('file://' + html);
  await page.waitForSelector('body[data-drawn]', { timeout: 30000 });
});

after(async () => {
  await browser?.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('each unit lands in its pane and the door bit in the strip, all on one screen', async () => {
  const panes = await page.$$eval('#charts .pane', (ps) => ps.map((p) => p.querySelector('.pane-title').textContent));
  for (const title of ['%: Fill level, Valve position', 'm/min: Line speed', 'mm/s: Vibration', '°C: Oven temperature',
    'bar: Pressure setpoint', 's: Hold time', 'l: Tank level', 'word: Scan count, Parts made, Status word', 'bits: Door closed']) {
    assert.ok(panes.includes(title), `${title} in ${panes.join(' | ')}`);
  }
  assert.equal(panes[panes.length - 1], 'bits: Door closed');
  // The legend's last row ends above the window's bottom edge.
  const bottom = await page.$eval('#legend', (e) => e.getBoundingClientRect().bottom);
  assert.ok(bottom <= 800, `the legend ends at ${bottom} px`);
  // No label stands on its side: every pane's title is wider than tall.
  const boxes = await page.$$eval('.pane-title', (ts) => ts.map((t) => { const r = t.getBoundingClientRect(); return [r.width, r.height]; }));
  for (const [w, h] of boxes) assert.ok(w > h, `${w} x ${h}`);
});

test('the slow columns draw as lines, not as strokes per second', async () => {
  // Oven temperature (a walk) and Line speed (a sine of 360 scans): columns 4 and 2,
  // each alone in its pane.
  const index = await page.evaluate(() => ({
    oven: window.trend.charts.findIndex((u) => u.paneCols.includes(4)),
    speed: window.trend.charts.findIndex((u) => u.paneCols.includes(2)),
  }));
  for (const [name, i, colour] of [['oven', index.oven, '#9467bd'], ['speed', index.speed, '#2ca02c']]) {
    const span = await strokeSpan(page, i, colour);
    assert.ok(span.drawn > 0.9 && span.worst < 0.5 * span.height, `${name}: ${JSON.stringify(span)}`);
  }
});

test('the screenshot for the README', async () => {
  await page.mouse.move(700, 400);
  const shot = await page.screenshot({ type: 'png' });
  assert.ok(shot.length > 20000);
  if (process.env.SNAPREC_SCREENSHOT) fs.writeFileSync(process.env.SNAPREC_SCREENSHOT, shot);
});
