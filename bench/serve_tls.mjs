// snaplog serve over HTTPS (--tls) on loopback, under bounded loads:
//
//   node bench/serve_tls.mjs DIR [SLOW] [CONNECTIONS]
//
// On a small log of DIR: CONNECTIONS (200) new connections one after another,
// each a whole handshake (no session resumed, the certificate checked
// against the one serve made) and one /api/status, timed from the connect
// to the answer's end; the same over plain HTTP to a second serve. Then
// SLOW (500) handshakes begun and never finished (a whole ClientHello, then
// silence; opened again as the server cuts them, at the head's deadline or
// to make room for newer handshakes), with the server's resident memory
// before and after, while 50 new HTTPS connections ask for /api/status,
// timed; the same with SLOW ClientHellos that never come whole (their first
// 11 bytes) before. Every load is
// bounded in count and time. Prints "name value" lines. Needs SNAPLOG;
// TLS_GROUPS sets the key exchange groups offered (default X25519:P-256).
import net from 'node:net';
import tls from 'node:tls';
import fs from 'node:fs';
import path from 'node:path';
import { Duplex } from 'node:stream';
import { logBytes, startServe, interrupt } from '../tests/browser/browser.mjs';

const [dir, slowArg = '500', connectionsArg = '200'] = process.argv.slice(2);
const slowCount = Number(slowArg);
const connections = Number(connectionsArg);
const now = () => Number(process.hrtime.bigint()) / 1e6;
const pick = (xs, q) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(q * s.length))]; };
const rssKib = (pid) => Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]);
const portOf = (url) => Number(new URL(url).port);
// The CPU milliseconds (user and system) a process has used (/proc counts
// in Linux's fixed 100 ticks a second).
const cpuMs = (pid) => { const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' '); return (Number(f[11]) + Number(f[12])) * 10; };
// The key exchange groups offered, the first with its key share: X25519
// and P-256, as browsers, curl and collect offer them (Debian's node by
// itself offers P-384 first, which OpenSSL 3.0 computes without its fast
// code: some 2 ms of the server's CPU a handshake rather than 0.5 ms).
const groups = process.env.TLS_GROUPS || 'X25519:P-256';
const request = 'GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n';

// One /api/status on a connection of its own, over TLS when `ca` is given:
// its milliseconds from the connect to the end of the answer (Infinity
// past 5 s, or when the answer was not a 200).
function once(port, ca) {
  return new Promise((resolve) => {
    const t = now();
    let answer = '';
    const s = ca
      ? tls.connect({ host: '127.0.0.1', port, ca, ecdhCurve: groups }, () => s.write(request))
      : net.connect(port, '127.0.0.1', () => s.write(request));
    const timer = setTimeout(() => { s.destroy(); resolve(Infinity); }, 5000);
    s.on('data', (d) => { answer += d; });
    s.on('error', () => {});
    s.on('close', () => {
      clearTimeout(timer);
      resolve(answer.startsWith('HTTP/1.1 200') ? now() - t : Infinity);
    });
  });
}

// The bytes of a ClientHello as node's TLS sends it first, caught on a
// stream that never answers.
function clientHello() {
  return new Promise((resolve) => {
    const fake = new Duplex({ read() {}, write(chunk, encoding, done) { resolve(Buffer.from(chunk)); done(); } });
    const t = tls.connect({ socket: fake, rejectUnauthorized: false, ecdhCurve: groups });
    t.on('error', () => {});
    setTimeout(() => t.destroy(), 100);
  });
}

// Until /api/status names the log's records (the follower's first look).
async function ready(port, ca) {
  for (let i = 0; i < 100; i++) {
    if (await once(port, ca) !== Infinity) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('serve did not answer /api/status');
}

const log = path.join(dir, 'TLS.BIN');
const addresses = ['N7:0', 'N7:1', 'F8:0'];
const t0 = Math.floor(Date.now() / 1000);
fs.writeFileSync(log, logBytes(addresses, Array.from({ length: 1000 }, (_, k) => ({ t: t0 - 1000 + k, v: [k, k, k] }))));
const out = [];

// 1. New connections, one after another: over HTTP, then over HTTPS.
{
  const plain = await startServe(log);
  const port = portOf(plain.url);
  await ready(port, null);
  const times = [];
  for (let i = 0; i < connections; i++) times.push(await once(port, null));
  out.push(`serve_http_new_p50_ms ${pick(times, 0.5).toFixed(3)}`);
  await interrupt(plain.child);
}
const server = await startServe(log, ['--tls', '--tls-dir', dir]);
const port = portOf(server.url);
const ca = fs.readFileSync(path.join(dir, 'snaplog-serve.crt'));
await ready(port, ca);
{
  const times = [];
  const cpu = cpuMs(server.child.pid);
  const client = process.cpuUsage();
  for (let i = 0; i < connections; i++) times.push(await once(port, ca));
  const used = process.cpuUsage(client);
  out.push(`serve_tls_new_server_cpu_ms ${((cpuMs(server.child.pid) - cpu) / connections).toFixed(3)}`);
  out.push(`serve_tls_new_client_cpu_ms ${((used.user + used.system) / 1000 / connections).toFixed(3)}`);
  out.push(`serve_tls_new_p50_ms ${pick(times, 0.5).toFixed(3)}`);
  out.push(`serve_tls_new_p99_ms ${pick(times, 0.99).toFixed(3)}`);
  out.push(`serve_tls_new_connections ${connections}`);
}

// 2. Handshakes begun and never finished, and new HTTPS clients beside them:
// SLOW connections that each send `bytes` and then nothing. The server's
// memory growth, the most handshakes it held answered at once, how many it
// cut a second while the status was timed, and the status's times.
async function slowHandshakes(bytes) {
  const before = rssKib(server.child.pid);
  let stopping = false;
  let connected = 0; // of the slow ones, those connected
  let answered = 0; // and those the server answered (ServerHello)
  let everAnswered = 0; // answered, counting those cut and opened again
  let cut = 0; // closed by the server
  const slow = new Set();
  const openSlow = () => {
    if (stopping) return;
    let up = false;
    let seen = false;
    const s = net.connect(port, '127.0.0.1', () => { up = true; connected++; s.write(bytes); });
    slow.add(s);
    s.on('data', () => { if (!seen) { seen = true; answered++; everAnswered++; } });
    s.on('error', () => {});
    s.on('close', () => {
      if (!stopping) cut++;
      slow.delete(s);
      if (up) connected--;
      if (seen) answered--;
      setTimeout(openSlow, 10);
    });
  };
  for (let i = 0; i < slowCount; i++) openSlow();
  // Until every one is connected (and, for a whole ClientHello, has been
  // answered: the server holds only so many at once).
  const until = now() + 10000;
  const whole = bytes.length > 11;
  while ((whole ? everAnswered : connected) < slowCount && now() < until) await new Promise((r) => setTimeout(r, 20));
  let held = whole ? answered : connected;
  const times = [];
  let most = rssKib(server.child.pid);
  const cutBefore = cut;
  const timedFrom = now();
  for (let i = 0; i < 50; i++) {
    times.push(await once(port, ca));
    most = Math.max(most, rssKib(server.child.pid));
    held = Math.max(held, whole ? answered : connected);
    await new Promise((r) => setTimeout(r, 50));
  }
  const cutPerS = (cut - cutBefore) / ((now() - timedFrom) / 1000);
  stopping = true;
  for (const s of slow) s.destroy();
  // Until the server has let them go.
  await new Promise((r) => setTimeout(r, 500));
  return { held, cutPerS, p99: pick(times, 0.99), growth: most - before };
}
{
  const hello = await clientHello();
  // A ClientHello's first 11 bytes, the record not yet whole (first: the
  // memory that the whole ones take and give back stays with the process).
  const half = await slowHandshakes(hello.subarray(0, 11));
  out.push(`serve_tls_half_held ${half.held}`);
  out.push(`serve_tls_half_status_p99_ms ${half.p99.toFixed(1)}`);
  out.push(`serve_tls_half_rss_growth_kib ${half.growth}`);
  const stalled = await slowHandshakes(hello);
  out.push(`serve_tls_slow_handshakes ${slowCount}`);
  out.push(`serve_tls_slow_held ${stalled.held}`);
  out.push(`serve_tls_slow_cut_per_s ${stalled.cutPerS.toFixed(0)}`);
  out.push(`serve_tls_slow_status_p99_ms ${stalled.p99.toFixed(1)}`);
  out.push(`serve_tls_slow_rss_growth_kib ${stalled.growth}`);
}
await interrupt(server.child);
console.log(out.join('\n'));
