// snaplog plot on a small log, in headless chromium: the page draws every
// record with the log's values, names and units from the tags, one pane per
// unit and bit columns in the strip below; it loads nothing; the legend
// hides, drag zooms and Reset restores; the time switches between UTC and
// local time; the layout chosen survives a reload through the address; Save
// PNG saves the whole stack; and a screenshot shows the series' colours.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch, tempDir, logBytes, readLog, floatOf, runSnaplog, openTrend, until } from './browser.mjs';

const addresses = ['N7:0', 'F8:0', 'B3:0/1'];
const t0 = 1714564800; // 2024-05-01T12:00:00Z
const records = [];
for (let i = 0; i < 30; i++) {
  records.push({ t: t0 + i, v: [(i * 37) % 200, Math.sin(i / 4) * 12.5 + 0.1, ((i >> 2) & 1) << 1] });
}

let dir, log, html, browser, page;
const requests = [];

before(async () => {
  dir = tempDir();
  log = path.join(dir, 'PLANT.BIN');
  html = path.join(dir, 'plant.html');
  fs.writeFileSync(log, logBytes(addresses, records));
  fs.writeFileSync(path.join(dir, 'PLANT.tags.csv'),
    'address,name,unit,scale,offset,decimals\nN7:0,Level,mm,0.5,0,1\nF8:0,Temperature,°C,,,2\nB3:0/1,Pump,,,,\n');
  const r = runSnaplog(['plot', log, '-o', html]);
  assert.equal(r.status, 0, r.err);
  // Local time is India's (+05:30, no daylight saving) whatever the machine's.
  browser = await launch({ TZ: 'Asia/Kolkata' });
  page = await browser.newPage();
  await page.setViewport({ width: 1100, height: 650 });
  page.on('request', (req) => requests.push(req.url()));
  await page.goto('file://' + html);
  await page.waitForSelector('body[data-drawn]', { timeout: 30000 });
});

after(async () => {
  await browser?.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('the points in the page are the log\'s values, and the page loads nothing', async () => {
  const view = await page.evaluate(() => window.trend.view());
  const { records: stored } = readLog(log);
  // One record a second: each stands in the middle of its second.
  assert.deepEqual(view.x, stored.map((r) => r.t + 0.5));
  assert.deepEqual(view.r, stored.map((r, i) => i));
  assert.deepEqual(view.v[0], stored.map((r) => (r.raw[0] & 0xFFFF) * 0.5));
  assert.deepEqual(view.v[1].map(Math.fround), stored.map((r) => floatOf(r.raw[1])));
  assert.deepEqual(view.v[2], stored.map((r) => (r.raw[2] >> 1) & 1));
  assert.deepEqual(requests, ['file://' + html]);
  assert.match(await page.$eval('#notice', (e) => e.textContent),
    /Every record: 30 records\. The log's times are whole seconds: the records of one second are spread across it in their order/);
});

test('each unit has its pane, bits the strip; the legend says which and a click hides a column', async () => {
  const legend = await page.$eval('#legend', (e) => e.innerText);
  for (const text of ['Level', 'mm', 'Temperature', '°C', 'Pump']) assert.ok(legend.includes(text), legend);
  const kinds = await page.evaluate(() => window.trend.page.columns.map((c) => c.kind));
  assert.deepEqual(kinds, ['word', 'float', 'bit']);
  const panes = await page.$$eval('#charts .pane', (ps) => ps.map((p) => [p.dataset.pane, p.querySelector('.pane-title').textContent]));
  assert.deepEqual(panes, [['1', 'mm: Level'], ['2', '°C: Temperature'], ['bits', 'bits: Pump']]);
  const choices = await page.$$eval('#legend li', (lis) => lis.map((li) => li.querySelector('select').selectedOptions[0].textContent));
  assert.deepEqual(choices, ['pane 1: mm', 'pane 2: °C', 'bits']);
  // The strip draws the bit in its lane, as steps.
  const strip = await page.evaluate(() => Array.from(window.trend.charts[2].data[1]));
  assert.deepEqual(strip, readLog(log).records.map((r) => ((r.raw[2] >> 1) & 1 ? 0.85 : 0.15)));
  await page.click('#legend li[data-column="1"] .name');
  assert.deepEqual(await page.evaluate(() => window.trend.charts.map((u) => u.series[1].show)), [true, false, true]);
  await page.click('#legend li[data-column="1"] .name');
  assert.equal(await page.evaluate(() => window.trend.charts[1].series[1].show), true);
});

test('the cursor reads out the time, the record and its place in its second, and every value', async () => {
  const box = await page.$eval('.u-over', (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; });
  await page.mouse.move(box.x + 1, box.y + box.h / 2); // the first record
  let readout = await page.$eval('#readout', (e) => e.textContent);
  assert.match(readout, /^2024-05-01 12:00:00 UTC · record 1 · 1st of 1 in 12:00:00 \(placed by record order within the second\)/);
  assert.match(readout, /Level 0\.0 mm/);
  assert.match(readout, /Temperature 0\.10 °C/);
  assert.match(readout, /Pump 0/);
  await page.click('#utc');
  await page.mouse.move(box.x + 2, box.y + box.h / 2);
  await page.mouse.move(box.x + 1, box.y + box.h / 2);
  readout = await page.$eval('#readout', (e) => e.textContent);
  assert.match(readout, /^2024-05-01 17:30:00 \+05:30/);
  await page.click('#utc');
});

test('the readout rounds as the exports do: half away from zero on the decimal value', async () => {
  const cases = [
    [2.5, 0, '3'], [-2.5, 0, '-3'], [0.5, 0, '1'], [43 * 0.05, 1, '2.2'], [2.15, 1, '2.2'],
    [-2.15, 1, '-2.2'], [2.25, 1, '2.3'], [1.005, 2, '1.01'], [8.345, 2, '8.35'], [2.149, 1, '2.1'],
    [4.081634, 0, '4'], [123456.785, 2, '123456.79'], [-0.4, 0, '0'], [7, 3, '7.000'],
  ];
  const got = await page.evaluate((cs) => cs.map(([v, d]) => window.trend.valueText({ decimals: d }, v)), cases);
  assert.deepEqual(got, cases.map((c) => c[2]));
  // A float's value is the one it shows (the page's data holds 0.35 for 0.35 logged as a
  // float) and rounds as 0.35 does; a double below 0.35 does not.
  assert.equal(await page.evaluate(() => window.trend.valueText({ decimals: 1, kind: 'float' }, 0.35)), '0.4');
  assert.equal(await page.evaluate(() => window.trend.valueText({ decimals: 1, kind: 'word' }, Math.fround(0.35))), '0.3');
  // An offset that cancels most of the value: 883 x 0.05 - 50 is -5.85.
  assert.equal(await page.evaluate(() => window.trend.valueText({ decimals: 1, kind: 'word', offset: -50 }, 883 * 0.05 - 50)), '-5.9');
});

test('a drag zooms in every pane, the arrows pan, Reset shows the whole range again', async () => {
  const range = () => page.evaluate(() => [window.trend.chart.scales.x.min, window.trend.chart.scales.x.max]);
  const ranges = () => page.evaluate(() => window.trend.charts.map((u) => [u.scales.x.min, u.scales.x.max]));
  const whole = await range();
  const box = await page.$eval('.u-over', (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; });
  await page.mouse.move(box.x + box.w * 0.25, box.y + 20);
  await page.mouse.down();
  await page.mouse.move(box.x + box.w * 0.5, box.y + 20, { steps: 5 });
  await page.mouse.up();
  const zoomed = await range();
  assert.ok(zoomed[0] > whole[0] + 5 && zoomed[1] < whole[1] - 10, `${zoomed} in ${whole}`);
  assert.deepEqual(await ranges(), [zoomed, zoomed, zoomed]);
  await page.click('#pan-right');
  const panned = await range();
  assert.ok(panned[0] > zoomed[0] && Math.abs((panned[1] - panned[0]) - (zoomed[1] - zoomed[0])) < 1e-6);
  await page.click('#reset');
  assert.deepEqual(await range(), whole);
});

test('Save PNG saves the whole stack of panes as a PNG file', async () => {
  const downloads = path.join(dir, 'downloads');
  fs.mkdirSync(downloads);
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.click('#save-png');
  const file = path.join(downloads, 'PLANT.BIN.png');
  await until(() => fs.existsSync(file) && fs.statSync(file).size > 1000, 15000, 'the PNG is saved');
  const png = fs.readFileSync(file);
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]);
  // Its height (in the IHDR chunk) holds every pane's canvas.
  const stack = await page.evaluate(() => window.trend.charts.reduce((h, u) => h + u.ctx.canvas.height, 0));
  assert.ok(png.readUInt32BE(20) > stack, `${png.readUInt32BE(20)} px for ${stack} px of panes`);
});

test('a column moved to another pane and one hidden stay so across a reload', async () => {
  await page.select('#legend li[data-column="1"] select', '1');
  await page.click('#legend li[data-column="2"] .name');
  assert.match(await page.evaluate(() => window.location.hash), /^#x=time&p=1\.1\.-b$/);
  await page.reload();
  await page.waitForSelector('body[data-drawn]', { timeout: 30000 });
  const panes = await page.$$eval('#charts .pane', (ps) => ps.map((p) => p.querySelector('.pane-title').textContent));
  assert.deepEqual(panes, ['mm, °C: Level, Temperature', 'bits: Pump']);
  assert.deepEqual(await page.evaluate(() => window.trend.layout()), { axis: 'time', pane: [1, 1, 0], shown: [true, true, false] });
  // The record axis, too, and back to the default panes.
  await page.select('#axis', 'record');
  assert.deepEqual(await page.evaluate(() => window.trend.view().x), readLog(log).records.map((r, i) => i + 1));
  assert.match(await page.evaluate(() => window.location.hash), /^#x=record&p=1\.1\.-b$/);
  await page.click('#default-layout');
  await page.select('#axis', 'time');
  assert.equal(await page.evaluate(() => window.location.hash), '#x=time&p=1.2.b');
});

test('a screenshot is not blank: the series\' colours are there', async () => {
  await page.mouse.move(5, 5);
  const shot = await page.screenshot({ type: 'png' });
  // Decoded by the browser itself, on a blank page.
  const probe = await browser.newPage();
  const counts = await probe.evaluate(async (b64, colours) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + b64;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const px = ctx.getImageData(0, 0, c.width, c.height).data;
    return colours.map((hex) => {
      const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
      let n = 0;
      for (let i = 0; i < px.length; i += 4) {
        if (Math.abs(px[i] - r) < 24 && Math.abs(px[i + 1] - g) < 24 && Math.abs(px[i + 2] - b) < 24) n++;
      }
      return n;
    });
  }, shot.toString('base64'), ['#1f77b4', '#d62728', '#2ca02c']);
  await probe.close();
  for (const n of counts) assert.ok(n > 200, `series colour pixels: ${counts}`);
});
