// snaplog serve over HTTPS in headless chromium: the browser trusts the key
// of the certificate that serve made (as a user trusts it once), opens the
// token link, keeps the token in a Secure cookie, and the live page follows
// records appended to the log.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { launch, tempDir, logBytes, recordCount, startServe, interrupt, until, openTrend } from './browser.mjs';

let dir, log, server, browser;
const addresses = ['N7:0', 'F8:0'];
const record = (k) => ({ t: 1714564800 + k, v: [k, k * 0.5] });

// The base64 SHA-256 of a certificate's public key, as chromium takes it.
function spkiHash(cert) {
  const r = spawnSync('sh', ['-c', 'openssl x509 -in "$1" -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64', 'sh', cert], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.trim();
}

before(async () => {
  dir = tempDir();
  log = path.join(dir, 'SNAPREC.BIN');
  fs.writeFileSync(log, logBytes(addresses, Array.from({ length: 20 }, (_, k) => record(k))));
  server = await startServe(log, ['--tls', '--token-file', path.join(dir, 'serve.token')]);
  assert.match(server.url, /^https:/);
  const cert = path.join(dir, 'snaplog-serve.crt');
  await until(() => fs.existsSync(cert), 5000, 'the certificate');
  browser = await launch({}, [`--ignore-certificate-errors-spki-list=${spkiHash(cert)}`]);
});

after(async () => {
  await browser?.close();
  if (server) await interrupt(server.child);
  fs.rmSync(dir, { recursive: true, force: true });
});

test('the token link over HTTPS opens the live page, its cookie Secure', async () => {
  const token = fs.readFileSync(path.join(dir, 'serve.token'), 'utf8').trim();
  const page = await openTrend(browser, `${server.url}?token=${token}`);
  assert.equal(new URL(page.url()).search, '');
  const cookies = await page.cookies();
  const cookie = cookies.find((c) => c.name.startsWith('snaplog_token'));
  assert.ok(cookie, JSON.stringify(cookies));
  assert.equal(cookie.secure, true);
  assert.equal(cookie.httpOnly, true);
  assert.equal(await page.evaluate(() => window.trend.known()), 20);
  // Appended records reach the page through the event stream over TLS.
  const more = logBytes(addresses, Array.from({ length: 30 }, (_, k) => record(k)));
  fs.appendFileSync(log, more.subarray(fs.statSync(log).size));
  assert.equal(recordCount(log), 30);
  await until(() => page.evaluate(() => window.trend.known() >= 30), 10000, 'the new records in the page');
  assert.deepEqual(page.errors, []);
});

test('a browser that does not trust the certificate gets no page', async () => {
  const other = await launch();
  try {
    const page = await other.newPage();
    await assert.rejects(page.goto(server.url), /ERR_CERT/);
  } finally {
    await other.close();
  }
});
