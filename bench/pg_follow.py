#!/usr/bin/env python3
"""Following into PostgreSQL: LOGS logs of 4 columns, each appended PER_SECOND
records a second for SECONDS seconds as the module appends them, while
`snaplog collect` follows them into the database TARGET; prints the time
from each record's write to its committed row (median, 99th percentile),
the records that never arrived, and the collector's peak memory.

    pg_follow.py SNAPLOG TARGET DIR [--logs 10] [--per-second 1000] [--seconds 20]

Each record's first word is the milliseconds since the start at its write;
a poll of the database every 50 ms (through psql) sees which records have
arrived, so a figure is up to one poll late.
"""
import argparse
import os
import struct
import subprocess
import threading
import time

COLUMNS = 4


def header(ctime):
    head = b"VLMRLOG " + struct.pack("<HHiIi", 2, 0, COLUMNS, ctime, 4)
    head += bytes(80) + bytes.fromhex("444154452f54494d4520202000202000")
    return head + b"".join(f"N7:{k}".encode().ljust(13, b"\0") for k in range(COLUMNS))


def record(stamp_s, ms, k):
    return struct.pack("<5I", stamp_s, ms, k & 0xFFFF, 0, 0)


def psql(target, sql):
    return subprocess.run(["psql", "-X", "-A", "-t", "-d", target, "-c", sql],
                          capture_output=True, text=True).stdout


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("snaplog")
    p.add_argument("target")
    p.add_argument("dir")
    p.add_argument("--logs", type=int, default=10)
    p.add_argument("--per-second", type=int, default=1000)
    p.add_argument("--seconds", type=int, default=20)
    a = p.parse_args()

    start = time.monotonic()
    now_ms = lambda: int((time.monotonic() - start) * 1000)
    paths = []
    for i in range(a.logs):
        path = os.path.join(a.dir, f"follow{i}.BIN")
        with open(path, "wb") as f:
            f.write(header(1766556000 + i) + record(1766556000, now_ms(), i))
        paths.append(path)
    collector = subprocess.Popen([a.snaplog, "collect", *paths, "--quiet", "--db", a.target])
    written = [[now_ms()] for _ in range(a.logs)]  # per log: write ms of each record
    arrived = {}  # (log index, record) -> poll ms
    done = threading.Event()

    def poll():
        seen = {}
        while True:
            rows = psql(a.target, "SELECT first_source, next_record FROM logs")
            t = now_ms()
            for line in rows.splitlines():
                src, _, nxt = line.rpartition("|")
                if src in paths:
                    i, n = paths.index(src), int(nxt)
                    for r in range(seen.get(i, 0), n):
                        arrived[(i, r)] = t
                    seen[i] = max(seen.get(i, 0), n)
            if done.is_set() and all(seen.get(i, 0) >= len(written[i]) for i in range(a.logs)):
                return
            if done.is_set() and now_ms() > end_ms + 10000:
                return
            time.sleep(0.05)

    end_ms = a.seconds * 1000
    poller = threading.Thread(target=poll)
    poller.start()
    files = [open(path, "ab", buffering=0) for path in paths]
    tick = 0.01
    per_tick = a.per_second * tick
    owed = [0.0] * a.logs
    next_at = time.monotonic()
    while now_ms() < end_ms:
        for i, f in enumerate(files):
            owed[i] += per_tick
            n = int(owed[i])
            owed[i] -= n
            if n:
                ms = now_ms()
                stamp = 1766556000 + ms // 1000
                f.write(b"".join(record(stamp, ms, len(written[i]) + j) for j in range(n)))
                written[i].extend([ms] * n)
        next_at += tick
        time.sleep(max(0.0, next_at - time.monotonic()))
    done.set()
    poller.join()
    peak_kib = 0
    with open(f"/proc/{collector.pid}/status") as s:
        for line in s:
            if line.startswith("VmHWM:"):
                peak_kib = int(line.split()[1])
    collector.terminate()
    collector.wait()
    lat = sorted(arrived[(i, r)] - w for i in range(a.logs) for r, w in enumerate(written[i])
                 if (i, r) in arrived)
    total = sum(len(w) for w in written)
    print(f"pg_follow_records {total}")
    print(f"pg_follow_missing {total - len(lat)}")
    print(f"pg_follow_median_ms {lat[len(lat) // 2] if lat else -1}")
    print(f"pg_follow_p99_ms {lat[int(len(lat) * 0.99)] if lat else -1}")
    print(f"pg_follow_rss_kib {peak_kib}")


if __name__ == "__main__":
    main()
