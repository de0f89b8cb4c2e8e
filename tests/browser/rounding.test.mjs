// The trend page's readout rounds as the exports do, checked in Node without
// a browser: the page that snaplog plot writes is read back, its script's
// roundDecimals and valueText run on the values its data holds, and their
// texts compared with snaplog csv's for the same log. The log's floats are
// those easy to round wrong: every power of two, floats beside ties of 0 to
// 6 places across the magnitudes, random bit patterns, and the ones that
// moved digits above 2^23 units.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { tempDir, logBytes, runSnaplog } from './browser.mjs';

const bits = new DataView(new ArrayBuffer(4));
const floatOfBits = (b) => { bits.setUint32(0, b >>> 0); return bits.getFloat32(0); };
const bitsOfFloat = (f) => { bits.setFloat32(0, f); return bits.getUint32(0); };

// A random generator of its own (xorshift32), so that every run checks the same floats.
function random(seed) {
  let x = seed >>> 0;
  return () => { x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0; return x; };
}

function hardFloats() {
  const out = [1000000, 10000, 123456.5, 838860.8, 16777216, 1e10, 0.35, 3.4028235e38, 1e14];
  for (let e = -149; e <= 127; e++) out.push(2 ** e, -(2 ** e));
  const next = random(30);
  for (let d = 0; d <= 6; d++) {
    for (let digits = 1; digits <= 12; digits++) {
      for (let n = 0; n < 6; n++) {
        const k = (next() * 4294967296 + next()) % 10 ** digits;
        const t = Math.fround(Number(`${k}5e-${d + 1}`));
        if (!Number.isFinite(t)) continue;
        const b = bitsOfFloat(t);
        for (const f of [floatOfBits(b - 1), t, floatOfBits(b + 1)]) out.push(f, -f);
      }
    }
  }
  while (out.length < 6000) {
    const f = floatOfBits(next());
    if (Number.isFinite(f)) out.push(f);
  }
  return out.filter((f) => Number.isFinite(f));
}

// The source of function `name` in `script`, to its closing brace.
function functionSource(script, name) {
  const start = script.indexOf(`function ${name}(`);
  assert.ok(start >= 0, `no function ${name} in the page`);
  let depth = 0;
  for (let i = script.indexOf('{', start); i < script.length; i++) {
    depth += script[i] === '{' ? 1 : script[i] === '}' ? -1 : 0;
    if (depth === 0) return script.slice(start, i + 1);
  }
  throw new Error(`function ${name} does not end`);
}

test('the readout gives the digits of snaplog csv for floats at 0 to 6 places', () => {
  const dir = tempDir();
  const log = path.join(dir, 'FLOATS.BIN');
  const html = path.join(dir, 'floats.html');
  const floats = hardFloats();
  const addresses = [0, 1, 2, 3, 4, 5, 6].map((d) => `F8:${d}`);
  const records = floats.map((f, i) => ({ t: 1714564800 + i, v: addresses.map(() => f) }));
  fs.writeFileSync(log, logBytes(addresses, records));
  fs.writeFileSync(path.join(dir, 'FLOATS.tags.csv'),
    'address,decimals\n' + addresses.map((a, d) => `${a},${d}`).join('\n') + '\n');
  const csv = runSnaplog(['csv', log, '--epoch']);
  assert.equal(csv.status, 0, csv.err);
  const plot = runSnaplog(['plot', log, '-o', html, '--points', '100000']);
  assert.equal(plot.status, 0, plot.err);

  const text = fs.readFileSync(html, 'utf8');
  const data = text.match(/<script type="application\/json" id="trend-data">([\s\S]*?)<\/script>/);
  assert.ok(data, 'no page data');
  const page = JSON.parse(data[1]);
  const { valueText } = new Function('page',
    [functionSource(text, 'roundDecimals'), functionSource(text, 'floatText'),
      functionSource(text, 'valueText'), 'return { valueText };'].join('\n'))(page);

  const rows = csv.out.trim().split('\r\n').slice(1).map((line) => line.split(',').slice(1));
  assert.equal(rows.length, floats.length);
  assert.equal(page.series.v.length, addresses.length);
  let wrong = 0;
  const shown = [];
  for (let c = 0; c < addresses.length; c++) {
    assert.equal(page.series.v[c].length, floats.length);
    for (let i = 0; i < floats.length; i++) {
      const got = valueText(page.columns[c], page.series.v[c][i]);
      if (got !== rows[i][c] && ++wrong <= 10) shown.push(`${floats[i]} to ${c}: ${got}, not ${rows[i][c]}`);
    }
  }
  assert.deepEqual(shown, []);
  assert.equal(wrong, 0);
  // The table of values that moved digits above 2^23 units.
  assert.deepEqual(rows.slice(0, 6).map((r, i) => r[[1, 3, 2, 1, 0, 0][i]]),
    ['1000000.0', '10000.000', '123456.50', '838860.8', '16777216', '10000000000']);
  fs.rmSync(dir, { recursive: true, force: true });
});
