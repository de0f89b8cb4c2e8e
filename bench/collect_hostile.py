#!/usr/bin/env python3
"""The time from a record's write to its row with snaplog collect following
logs over HTTP: `good` servers (snaplog serve on loopback, each of a live log
that this script writes as the module does, `rate` records a second) alone,
then the same beside three hostile servers of this script's own (one that
accepts and says nothing, one that floods alive lines after a start line,
one whose start line names no log). The database is polled every 20 ms; a
record's latency is the time from its write to the first poll that finds it
stored.

    collect_hostile.py SNAPLOG WORK [good] [rate] [seconds] [alone]

Prints collect_http_logs, collect_http_p99_ms and collect_http_rss_kib (the
collector's peak resident memory) of the good servers alone, then (unless
"alone") collect_http_hostile_p99_ms, collect_http_hostile_missing (records
of the good logs not stored when the run ended) and
collect_http_hostile_rss_kib beside the hostile ones, one "name value" line
each.
"""
import os
import re
import signal
import socket
import sqlite3
import struct
import subprocess
import sys
import threading
import time

COLUMNS = 8
DATETIME = bytes.fromhex("444154452f54494d4520202000202000")
HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n\r\n"


def header(ctime, columns=COLUMNS):
    return b"VLMRLOG " + struct.pack("<HHiIi", 2, 0, columns, ctime, 4) + bytes(80) + DATETIME


def texts(columns=COLUMNS):
    return b"".join(f"N7:{k}".encode().ljust(13, b"\0") for k in range(columns))


def start_line(head, block):
    """A start line of a log of one record, its header bent by the caller."""
    first = struct.pack(f"<{COLUMNS + 1}I", int(time.time()), *[1] * COLUMNS)
    return ('{"feed":1,"log":{"name":"x.bin","header":"%s","address_block":"%s",'
            '"first":"%s","records":1}}\n' % (head.hex(), block.hex(), first.hex())).encode()


class Hostile:
    """A server on loopback that answers each connection as `mode` says."""

    def __init__(self, mode):
        self.mode = mode
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.sock.settimeout(0.1)
        self.port = self.sock.getsockname()[1]
        self.done = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.done:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            threading.Thread(target=self.answer, args=(conn,), daemon=True).start()

    def answer(self, conn):
        try:
            if self.mode == "flood":
                conn.sendall(HEAD + start_line(header(1), texts()))
                alive = b'{"alive":0}\n' * 4096
                while not self.done:
                    conn.sendall(alive)
            elif self.mode == "no log":
                conn.sendall(HEAD + start_line(b"NOTALOG!" + header(1)[8:], texts()))
            conn.settimeout(0.1)
            while not self.done:
                try:
                    if conn.recv(4096) == b"":
                        break
                except socket.timeout:
                    pass
        except OSError:
            pass
        conn.close()

    def close(self):
        self.done = True
        self.sock.close()


def serve(snaplog, log):
    """snaplog serve of `log` on loopback, and its port."""
    p = subprocess.Popen([snaplog, "serve", "--port", "0", "--interval", "0.02", log],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = p.stdout.readline()
    port = int(re.search(r":(\d+)/ \(Ctrl-C", line).group(1))
    return p, port


def run(snaplog, work, good, rate, seconds, hostile):
    """The write-to-row latencies of the good logs, and the records not stored."""
    os.makedirs(work, exist_ok=True)
    db = os.path.join(work, "follow.db")
    paths = [os.path.join(work, f"plc{k}.bin") for k in range(good)]
    start = int(time.time())
    for k, p in enumerate(paths):
        with open(p, "wb") as f:
            f.write(header(start - k) + texts())
    servers = [serve(snaplog, p) for p in paths]
    urls = [f"http://127.0.0.1:{port}" for _, port in servers]
    fakes = [Hostile(mode) for mode in ("silent", "flood", "no log")] if hostile else []
    files = [open(p, "ab", buffering=0) for p in paths]
    rss = os.path.join(work, "rss.txt")
    collector = subprocess.Popen(
        ["/usr/bin/time", "-f", "%M", "-o", rss, snaplog, "collect", "-q",
         *[f"http://127.0.0.1:{f.port}" for f in fakes], *urls, "--db", db],
        stderr=subprocess.DEVNULL, start_new_session=True)
    written = [[] for _ in paths]
    stored = [0] * good
    latencies = []
    conn = None
    t0 = time.monotonic()
    next_write = next_poll = t0
    per_tick = max(1, rate // 100)
    while True:
        now = time.monotonic()
        if now - t0 < seconds and now >= next_write:
            for k, f in enumerate(files):
                n = len(written[k])
                f.write(b"".join(struct.pack(f"<{COLUMNS + 1}I", int(time.time()),
                                             *[(n + i) & 0xFFFF] * COLUMNS)
                                 for i in range(per_tick)))
                written[k].extend([now] * per_tick)
            next_write += 0.01
        if now >= next_poll:
            next_poll += 0.02
            if conn is None and os.path.exists(db):
                try:
                    conn = sqlite3.connect(db, timeout=0.1)
                    conn.execute("SELECT 1 FROM logs").fetchall()
                except sqlite3.Error:
                    conn = None
            rows = []
            if conn is not None:
                try:
                    rows = conn.execute("SELECT first_source, next_record FROM logs").fetchall()
                except sqlite3.Error:
                    rows = []
            for source, next_record in rows:
                if source in urls:
                    k = urls.index(source)
                    for r in range(stored[k], min(next_record, len(written[k]))):
                        latencies.append(now - written[k][r])
                    stored[k] = max(stored[k], next_record)
            if now - t0 >= seconds and all(stored[k] >= len(written[k]) for k in range(good)):
                break
            if now - t0 > seconds + 30:
                break
        time.sleep(0.002)
    os.killpg(collector.pid, signal.SIGINT)  # time(1) itself ignores SIGINT
    collector.wait(timeout=30)
    for p, _ in servers:
        p.terminate()
        p.wait(timeout=30)
    for f in fakes:
        f.close()
    latencies.sort()
    missing = sum(len(written[k]) - stored[k] for k in range(good))
    with open(rss) as f:
        kib = int(f.read().split()[-1])
    return latencies, missing, kib


def p99(latencies):
    return latencies[min(len(latencies) - 1, int(0.99 * len(latencies)))] * 1000 if latencies \
        else float("nan")


def main():
    snaplog, work = sys.argv[1], sys.argv[2]
    good = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    rate = int(sys.argv[4]) if len(sys.argv) > 4 else 100
    seconds = float(sys.argv[5]) if len(sys.argv) > 5 else 20
    alone, _, kib = run(snaplog, os.path.join(work, "alone"), good, rate, seconds, False)
    print(f"collect_http_logs {good}")
    print(f"collect_http_p99_ms {p99(alone):.1f}")
    print(f"collect_http_rss_kib {kib}")
    if len(sys.argv) > 6 and sys.argv[6] == "alone":
        return
    beside, missing, kib = run(snaplog, os.path.join(work, "hostile"), good, rate, seconds, True)
    print(f"collect_http_hostile_p99_ms {p99(beside):.1f}")
    print(f"collect_http_hostile_missing {missing}")
    print(f"collect_http_hostile_rss_kib {kib}")


if __name__ == "__main__":
    main()
