// snaplog serve under bounded loads and attacks, on loopback:
//
//   node bench/serve_load.mjs BIG_LOG DIR [SLOW] [BODY_MIB]
//
// Kept-alive /api/status; "/" of BIG_LOG after its first request (kept until
// the log changes); on a small log of DIR, SLOW (500) connections that never finish
// their heads (opened again as the server cuts them) with 32 live pages,
// while /api/status and a narrow /api/data are timed and appended records
// are timed to every page; a chunked body of BODY_MIB (1024) and a gzip body, with the
// server's resident memory before and after. Every load is bounded in count
// and time. Prints "name value" lines. Needs SNAPLOG.
import net from 'node:net';
import fs from 'node:fs';
import path from 'node:path';
import { logBytes, startServe, interrupt } from '../tests/browser/browser.mjs';

const [bigLog, dir, slowArg = '500', bodyArg = '1024'] = process.argv.slice(2);
const slowCount = Number(slowArg);
const bodyBytes = Number(bodyArg) * (1 << 20);
const now = () => Number(process.hrtime.bigint()) / 1e6;
const pick = (xs, q) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(q * s.length))]; };
const rssKib = (pid) => Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]);
const portOf = (url) => Number(new URL(url).port);

function connect(port) {
  return new Promise((resolve, reject) => {
    const s = net.connect(port, '127.0.0.1', () => resolve(s));
    s.on('error', reject);
  });
}

// Requests on one connection, one after another: the milliseconds of each.
async function keptAlive(port, target, count) {
  const s = await connect(port);
  s.setNoDelay(true);
  const times = [];
  // The bytes received, as chunks (joined only to read a head).
  let chunks = [];
  let size = 0;
  let wake = null;
  s.on('data', (d) => { chunks.push(d); size += d.length; if (wake) wake(); });
  const response = async () => {
    let need = -1;
    for (;;) {
      if (need < 0 && size > 0) {
        const head = Buffer.concat(chunks.length > 1 ? chunks.slice(0, 4) : chunks);
        const end = head.indexOf('\r\n\r\n');
        if (end >= 0) need = end + 4 + Number(/Content-Length: (\d+)/.exec(head.subarray(0, end).toString())[1]);
      }
      if (need >= 0 && size >= need) {
        const rest = Buffer.concat(chunks).subarray(need);
        chunks = rest.length ? [rest] : [];
        size = rest.length;
        return;
      }
      await new Promise((r) => { wake = r; });
    }
  };
  for (let i = 0; i < count; i++) {
    const t = now();
    s.write(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`);
    await response();
    times.push(now() - t);
  }
  s.destroy();
  return times;
}

// One request on a connection of its own: its milliseconds (Infinity past 5 s).
function once(port, target) {
  return new Promise((resolve) => {
    const t = now();
    const s = net.connect(port, '127.0.0.1', () => s.write(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`));
    const timer = setTimeout(() => { s.destroy(); resolve(Infinity); }, 5000);
    s.on('data', () => {});
    s.on('close', () => { clearTimeout(timer); resolve(now() - t); });
    s.on('error', () => {});
  });
}

// A body sent at the server until it closes, or `limit` bytes went.
function bomb(port, head, chunk, limit) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1', async () => {
      s.write(head);
      let sent = 0;
      while (sent < limit && !s.destroyed) {
        if (!s.write(chunk)) await new Promise((r) => s.once('drain', r).once('close', r));
        sent += chunk.length;
      }
      s.destroy();
    });
    s.on('data', () => {});
    s.on('error', () => {});
    s.on('close', () => resolve());
  });
}

const out = [];
// 1. Kept-alive status and the big log's page.
{
  const server = await startServe(bigLog);
  const port = portOf(server.url);
  const status = await keptAlive(port, '/api/status', 2000);
  out.push(`serve_keepalive_p50_ms ${pick(status, 0.5).toFixed(3)}`);
  const first = await keptAlive(port, '/', 1);
  const later = await keptAlive(port, '/', 20);
  out.push(`serve_page_first_ms ${first[0].toFixed(0)}`);
  out.push(`serve_page_later_p99_ms ${pick(later, 0.99).toFixed(1)}`);
  // 2. Bodies: 1 GiB chunked, and a gzip body, against the server's memory.
  const before = rssKib(server.child.pid);
  const mib = Buffer.alloc(1 << 20, 0x41);
  await bomb(port, 'POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n40000000\r\n', mib, bodyBytes);
  await bomb(port, 'POST /api/data HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Encoding: gzip\r\nContent-Length: 534528\r\n\r\n', mib.subarray(0, 534528), 534528);
  out.push(`serve_body_rss_growth_kib ${rssKib(server.child.pid) - before}`);
  out.push(`serve_body_mib ${Number(bodyArg)}`);
  await interrupt(server.child);
}

// 3. 500 slow connections and 32 live pages on a small log that grows.
{
  const addresses = ['N7:0', 'N7:1', 'F8:0'];
  const log = path.join(dir, 'LOAD.BIN');
  const t0 = Math.floor(Date.now() / 1000);
  fs.writeFileSync(log, logBytes(addresses, Array.from({ length: 1000 }, (_, k) => ({ t: t0 - 1000 + k, v: [k, k, k] }))));
  const server = await startServe(log, ['--max-pages', '32']);
  const port = portOf(server.url);
  let stopping = false;
  const slow = new Set();
  const openSlow = () => {
    if (stopping) return;
    const s = net.connect(port, '127.0.0.1', () => s.write('GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: '));
    slow.add(s);
    s.on('error', () => {});
    s.on('close', () => { slow.delete(s); setTimeout(openSlow, 10); });
  };
  for (let i = 0; i < slowCount; i++) openSlow();
  const pages = [];
  for (let i = 0; i < 32; i++) {
    const s = await connect(port);
    const page = { socket: s, seen: new Map(), text: '' };
    s.on('data', (d) => {
      page.text += d.toString();
      let m;
      const re = /event: records\ndata: \{"first":(\d+),"t":\[([^\]]*)\]/g;
      while ((m = re.exec(page.text)) !== null) {
        const n = m[2].split(',').length;
        for (let k = 0; k < n; k++) if (!page.seen.has(Number(m[1]) + k)) page.seen.set(Number(m[1]) + k, now());
      }
      page.text = page.text.slice(page.text.lastIndexOf('\n\n') + 2);
    });
    s.write('GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
    pages.push(page);
  }
  await new Promise((r) => setTimeout(r, 1000));
  const written = new Map();
  const statusTimes = [];
  const dataTimes = [];
  for (let i = 0; i < 50; i++) {
    const record = logBytes(addresses, [{ t: Math.floor(Date.now() / 1000), v: [i, i, i] }]).subarray(120 + 13 * addresses.length);
    fs.appendFileSync(log, record);
    written.set(1000 + i, now());
    statusTimes.push(await once(port, '/api/status'));
    dataTimes.push(await once(port, `/api/data?from=${t0 - 100}&to=${t0 - 90}&points=10`));
    await new Promise((r) => setTimeout(r, 100));
  }
  await new Promise((r) => setTimeout(r, 1500));
  stopping = true;
  const arrivals = [];
  let missing = 0;
  for (const page of pages) {
    for (const [k, at] of written) {
      if (page.seen.has(k)) arrivals.push(page.seen.get(k) - at); else missing += 1;
    }
    page.socket.destroy();
  }
  for (const s of slow) s.destroy();
  out.push(`serve_slow_connections ${slowCount}`);
  out.push(`serve_slow_status_p99_ms ${pick(statusTimes, 0.99).toFixed(1)}`);
  out.push(`serve_slow_data_p99_ms ${pick(dataTimes, 0.99).toFixed(1)}`);
  out.push(`serve_slow_event_max_ms ${Math.max(...arrivals).toFixed(0)}`);
  out.push(`serve_slow_event_missing ${missing}`);
  await interrupt(server.child);
}
console.log(out.join('\n'));
