// What the browser tests share: headless chromium driven by puppeteer-core
// (both found from the environment that ctest sets), log files made byte by
// byte, snaplog run as a process, and the values of a log read independently
// of snaplog.
import { spawn, spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const require = createRequire(path.join(process.env.SNAPREC_NPM_MODULES, 'x.js'));
const puppeteer = require('puppeteer-core');

export const snaplog = process.env.SNAPLOG;

// chromium from CHROMIUM or PATH.
function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      const p = path.join(dir, name);
      if (fs.existsSync(p)) return p;
    }
  }
  throw new Error('chromium is not on PATH (Debian: chromium; or set CHROMIUM)');
}

// A headless chromium with a fresh profile of its own, kept off the network.
export async function launch(extraEnv = {}, extraArgs = []) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'snaprec-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`, ...extraArgs];
  if (process.getuid?.() === 0) args.push('--no-sandbox'); // chromium refuses root otherwise
  const browser = await puppeteer.launch({
    executablePath: chromiumPath(), headless: true, args,
    env: { ...process.env, ...extraEnv },
  });
  const close = browser.close.bind(browser);
  browser.close = async () => { await close(); fs.rmSync(profile, { recursive: true, force: true }); };
  return browser;
}

export function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'snaprec-browser-'));
}

// A log: the 120-byte header, one 13-byte text per address, then records of
// a u32 time and one u32 per address (float bits for F addresses).
export function logBytes(addresses, records, ctime = 1714564800) {
  const n = addresses.length;
  const buf = Buffer.alloc(120 + 13 * n + records.length * 4 * (n + 1));
  buf.write('VLMRLOG ', 0, 'latin1');
  buf.writeUInt16LE(2, 8);
  buf.writeInt32LE(n, 12);
  buf.writeUInt32LE(ctime, 16);
  buf.writeInt32LE(4, 20);
  Buffer.from([0x44, 0x41, 0x54, 0x45, 0x2F, 0x54, 0x49, 0x4D, 0x45, 0x20, 0x20, 0x20, 0x00,
    0x20, 0x20, 0x00]).copy(buf, 104);
  addresses.forEach((a, i) => buf.write(a, 120 + 13 * i, 'latin1'));
  let at = 120 + 13 * n;
  for (const r of records) {
    buf.writeUInt32LE(r.t, at);
    at += 4;
    addresses.forEach((a, i) => {
      if (a.startsWith('F')) buf.writeFloatLE(r.v[i], at);
      else buf.writeUInt32LE(r.v[i] & 0xFFFF, at);
      at += 4;
    });
  }
  return buf;
}

// The whole records of a log file: {t, raw: [u32...]}, read here, not by snaplog.
export function readLog(file) {
  const b = fs.readFileSync(file);
  const n = b.readInt32LE(12);
  const addresses = [];
  for (let i = 0; i < n; i++) {
    const text = b.subarray(120 + 13 * i, 133 + 13 * i);
    const end = text.indexOf(0);
    addresses.push(text.subarray(0, end < 0 ? 13 : end).toString('latin1'));
  }
  const size = 4 * (n + 1);
  const start = 120 + 13 * n;
  const count = Math.floor((b.length - start) / size);
  const records = [];
  for (let r = 0; r < count; r++) {
    const at = start + r * size;
    const raw = [];
    for (let i = 0; i < n; i++) raw.push(b.readUInt32LE(at + 4 + 4 * i));
    records.push({ t: b.readUInt32LE(at), raw });
  }
  return { addresses, records };
}

export function recordCount(file) {
  const b = fs.readFileSync(file);
  if (b.length < 120) return 0; // the module is still writing the header
  const n = b.readInt32LE(12);
  return Math.floor((b.length - 120 - 13 * n) / (4 * (n + 1)));
}

// A float column's stored bits as the number they stand for.
export function floatOf(raw) {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(raw);
  return b.readFloatLE(0);
}

export function runSnaplog(args) {
  const r = spawnSync(snaplog, args, { encoding: 'utf8' });
  return { status: r.status, out: r.stdout, err: r.stderr };
}

// `snaplog serve LOG --port 0 ...` (LOG: a path, or the words that name what
// to serve, ['--db', FILE]); resolves with {url, child} once it listens.
export function startServe(log, args = []) {
  const what = Array.isArray(log) ? log : [log];
  const child = spawn(snaplog, ['serve', ...what, '--port', '0', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/at (https?:\/\/127\.0\.0\.1:\d+\/)/);
      if (m) resolve({ url: m[1], child, stderr: () => err });
    });
    child.on('exit', (code) => reject(new Error(`snaplog serve ended (${code}): ${err}`)));
  });
}

// Stops a child with Ctrl-C's signal; resolves with its exit code.
export function interrupt(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null) { resolve(child.exitCode); return; }
    child.once('exit', (code) => resolve(code));
    child.kill('SIGINT');
  });
}

// Waits until `check()` is true, polling; fails after `ms`.
export async function until(check, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`not within ${ms} ms: ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Opens a page and waits until its chart is drawn.
export async function openTrend(browser, url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1100, height: 650 });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url);
  await page.waitForSelector('body[data-drawn]', { timeout: 30000 });
  page.errors = errors;
  return page;
}

// How tall the line of one colour is drawn in each pixel column of chart
// `index` of a trend page: {worst, height, drawn}: the tallest run of the
// colour in a column (first to last pixel), the plot's height, and the
// share of columns where the colour shows at all. A curve drawn as the curve
// it is stays short in every column; all the records of a second drawn at
// one x make a stroke as tall as the curve's range.
export function strokeSpan(page, index, hex) {
  return page.evaluate((i, colour) => {
    const u = window.trend.charts[i];
    const { left, top, width, height } = u.bbox;
    const px = u.ctx.getImageData(Math.round(left), Math.round(top), Math.round(width), Math.round(height)).data;
    const [r, g, b] = [1, 3, 5].map((k) => parseInt(colour.slice(k, k + 2), 16));
    const w = Math.round(width);
    const h = Math.round(height);
    let worst = 0;
    let drawn = 0;
    for (let x = 0; x < w; x++) {
      let lo = Infinity;
      let hi = -Infinity;
      for (let y = 0; y < h; y++) {
        const at = (y * w + x) * 4;
        if (Math.abs(px[at] - r) < 40 && Math.abs(px[at + 1] - g) < 40 && Math.abs(px[at + 2] - b) < 40) {
          lo = Math.min(lo, y);
          hi = Math.max(hi, y);
        }
      }
      if (hi >= lo) { drawn += 1; worst = Math.max(worst, hi - lo + 1); }
    }
    return { worst, height: h, drawn: drawn / w };
  }, index, hex);
}

// Drags across chart `index` of a trend page from x value `from` to `to`.
export async function dragAcross(page, index, from, to) {
  const [a, b, y] = await page.evaluate((i, f, t) => {
    const u = window.trend.charts[i];
    const r = u.over.getBoundingClientRect();
    return [r.x + u.valToPos(f, 'x'), r.x + u.valToPos(t, 'x'), r.y + 10];
  }, index, from, to);
  await page.mouse.move(a, y);
  await page.mouse.down();
  await page.mouse.move(b, y, { steps: 5 });
  await page.mouse.up();
}
