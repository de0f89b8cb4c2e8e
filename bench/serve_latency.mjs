// Latency of snaplog serve: the time from a record's write to its arrival in
// each of N open pages (each in a browser context of its own, so that no
// browser limit on connections per server holds streams back).
//
//   node bench/serve_latency.mjs DIR [PAGES] [SECONDS] [PER_SECOND]
//
// Writes a log of 20 columns in DIR, serves it, opens the pages, then
// appends PER_SECOND records a second for SECONDS seconds, as the module
// does (open, write at the end, close). Prints "serve_pages N",
// "serve_records N", "serve_median_ms X" and "serve_p99_ms X". Needs
// SNAPLOG and SNAPREC_NPM_MODULES.
import fs from 'node:fs';
import path from 'node:path';
import { launch, logBytes, startServe, interrupt, until } from '../tests/browser/browser.mjs';

const [dir, pagesArg = '20', secondsArg = '10', rateArg = '20'] = process.argv.slice(2);
const pages = Number(pagesArg);
const count = Number(secondsArg) * Number(rateArg);
const addresses = Array.from({ length: 20 }, (_, i) => (i % 4 === 3 ? `F8:${i}` : `N7:${i}`));
const log = path.join(dir, 'LATENCY.BIN');
const now = () => Math.floor(Date.now() / 1000);
fs.writeFileSync(log, logBytes(addresses, [{ t: now(), v: addresses.map(() => 0) }]));

const server = await startServe(log, ['--max-pages', String(Math.max(32, pages))]);
const browser = await launch();
const opened = [];
for (let i = 0; i < pages; i++) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.goto(server.url);
  await page.waitForSelector('body[data-drawn]', { timeout: 30000 });
  opened.push(page);
}
// Every page's stream is open once it has the status.
await until(async () => (await Promise.all(opened.map((p) => p.evaluate(() => document.getElementById('status').textContent !== '')))).every(Boolean), 10000, 'the pages listen');

const written = new Map(); // record index -> time of its write (ms)
for (let i = 1; i <= count; i++) {
  const bytes = logBytes(addresses, [{ t: now(), v: addresses.map((a, c) => i + c) }]);
  const record = bytes.subarray(120 + 13 * addresses.length);
  const fd = fs.openSync(log, 'r+');
  fs.writeSync(fd, record, 0, record.length, fs.fstatSync(fd).size);
  written.set(i, Date.now());
  fs.closeSync(fd);
  await new Promise((r) => setTimeout(r, 1000 / Number(rateArg)));
}
await new Promise((r) => setTimeout(r, 1500));

const latencies = [];
let missing = 0;
for (const page of opened) {
  const received = await page.evaluate(() => window.trend.received);
  const seen = new Map();
  for (const batch of received) {
    for (let k = 0; k < batch.n; k++) {
      if (!seen.has(batch.first + k)) seen.set(batch.first + k, batch.at);
    }
  }
  for (const [index, at] of written) {
    if (seen.has(index)) latencies.push(seen.get(index) - at);
    else missing += 1;
  }
}
await browser.close();
await interrupt(server.child);
latencies.sort((a, b) => a - b);
const pick = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
console.log(`serve_pages ${pages}`);
console.log(`serve_records ${count}`);
console.log(`serve_missing ${missing}`);
console.log(`serve_median_ms ${pick(0.5)}`);
console.log(`serve_p99_ms ${pick(0.99)}`);
