#!/usr/bin/env python3
"""The time from a record's write to its row, with snaplog collect following
several live logs: each log gets `rate` records a second for `seconds`,
written by this script as the module writes them (whole records appended to
the file); the database is polled every 20 ms for each log's position, and a
record's latency is the time from its write to the first poll that finds it
stored.

    collect_latency.py SNAPLOG WORK [logs] [rate] [seconds]

Prints collect_latency_logs, _rate, _p50_ms, _p99_ms, _max_ms and
collect_follow_rss_kib (the collector's peak resident memory), one
"name value" line each.
"""
import os
import signal
import sqlite3
import struct
import subprocess
import sys
import time

COLUMNS = 8
DATETIME = bytes.fromhex("444154452f54494d4520202000202000")


def new_log(path, ctime):
    head = b"VLMRLOG " + struct.pack("<HHiIi", 2, 0, COLUMNS, ctime, 4) + bytes(80) + DATETIME
    texts = b"".join(f"N7:{k}".encode().ljust(13, b"\0") for k in range(COLUMNS))
    with open(path, "wb") as f:
        f.write(head + texts)


def main():
    snaplog, work = sys.argv[1], sys.argv[2]
    logs = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    rate = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
    seconds = float(sys.argv[5]) if len(sys.argv) > 5 else 20
    os.makedirs(work, exist_ok=True)
    db = os.path.join(work, "follow.db")
    paths = [os.path.join(work, f"plc{k}.bin") for k in range(logs)]
    start = int(time.time())
    for k, p in enumerate(paths):
        new_log(p, start - k)
    files = [open(p, "ab", buffering=0) for p in paths]
    collector = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", os.path.join(work, "rss.txt"),
                                  snaplog, "collect", "-q", *paths, "--db", db],
                                 stderr=subprocess.DEVNULL, start_new_session=True)
    written = [[] for _ in paths]  # per log: the write time of each record
    stored = [0] * logs
    latencies = []
    conn = None
    t0 = time.monotonic()
    next_write = t0
    next_poll = t0
    per_tick = max(1, rate // 100)  # records per log every 10 ms
    while True:
        now = time.monotonic()
        if now - t0 < seconds and now >= next_write:
            for k, f in enumerate(files):
                n = len(written[k])
                f.write(b"".join(struct.pack(f"<{COLUMNS + 1}I", int(time.time()), *[(n + i) & 0xFFFF] * COLUMNS)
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
            if conn is not None:
                try:
                    rows = conn.execute("SELECT first_source, next_record FROM logs").fetchall()
                except sqlite3.Error:
                    rows = []
                for source, next_record in rows:
                    k = paths.index(os.path.realpath(source)) if os.path.realpath(source) in paths else -1
                    if k < 0:
                        continue
                    for r in range(stored[k], min(next_record, len(written[k]))):
                        latencies.append(now - written[k][r])
                    stored[k] = max(stored[k], next_record)
            if now - t0 >= seconds and all(stored[k] >= len(written[k]) for k in range(logs)):
                break
            if now - t0 > seconds + 30:
                break
        time.sleep(0.002)
    os.killpg(collector.pid, signal.SIGINT)  # time(1) itself ignores SIGINT
    collector.wait(timeout=30)
    latencies.sort()
    missing = sum(len(written[k]) - stored[k] for k in range(logs))

    def pick(q):
        return latencies[min(len(latencies) - 1, int(q * len(latencies)))] * 1000 if latencies else float("nan")

    print(f"collect_latency_logs {logs}")
    print(f"collect_latency_rate {rate}")
    print(f"collect_latency_p50_ms {pick(0.5):.1f}")
    print(f"collect_latency_p99_ms {pick(0.99):.1f}")
    print(f"collect_latency_max_ms {pick(1.0):.1f}")
    print(f"collect_latency_missing {missing}")
    with open(os.path.join(work, "rss.txt")) as f:
        print(f"collect_follow_rss_kib {f.read().split()[-1]}")


if __name__ == "__main__":
    main()
