#!/usr/bin/env python3
"""Writes a log file of the module's format filled with varied data, for the
export benchmark: a 120-byte header, one 13-byte address text per column, then
records of a time word and one 32-bit value per column.

    make_log.py OUT [--bytes N] [--columns N] [--rate R [--days D]]

Every fourth column is a float address (F8:k), the others integer words
(N7:k); words are zero-extended 16-bit values, floats finite values of many
magnitudes. Times start at a fixed date and advance by 0 to 2 seconds a record;
with --rate, R records a second evenly (a record every 1/R s, R may be below
1), and with --days as many records as fill D days (--bytes is then unused).
"""
import argparse
import struct

import numpy as np

HEADER_SIZE = 120
ADDRESS_SIZE = 13
DATETIME = bytes.fromhex("444154452f54494d452020200020200" "0")
CHUNK_RECORDS = 65536


def addresses(columns):
    floats = ints = 0
    out = []
    for k in range(columns):
        if k % 4 == 3:
            out.append(f"F8:{floats}")
            floats += 1
        else:
            out.append(f"N7:{ints}")
            ints += 1
    return out


def header(columns, ctime):
    head = b"VLMRLOG " + struct.pack("<HHiIi", 2, 0, columns, ctime, 4)
    head += bytes(80) + DATETIME
    assert len(head) == HEADER_SIZE
    return head


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--bytes", type=int, default=1 << 30, help="size to reach (default 1 GiB)")
    parser.add_argument("--columns", type=int, default=100)
    parser.add_argument("--rate", type=float, help="records a second, evenly")
    parser.add_argument("--days", type=float, help="with --rate: the days the records fill")
    args = parser.parse_args()

    names = addresses(args.columns)
    is_float = np.array([name.startswith("F") for name in names])
    record_size = 4 * (args.columns + 1)
    start = HEADER_SIZE + ADDRESS_SIZE * args.columns
    records = max(0, (args.bytes - start) // record_size)
    if args.rate and args.days:
        records = int(args.days * 86400 * args.rate)

    rng = np.random.default_rng(20240501)
    # Per column: a float's scale, and a word's range, so columns differ.
    scales = 10.0 ** rng.integers(-3, 6, size=args.columns)
    word_spans = 2 ** rng.integers(1, 17, size=args.columns)
    ctime = 1714564800  # 2024-05-01T12:00:00Z
    time = ctime

    with open(args.out, "wb") as out:
        out.write(header(args.columns, ctime))
        for name in names:
            out.write(name.encode("ascii").ljust(ADDRESS_SIZE, b"\0"))
        left = records
        while left > 0:
            n = min(CHUNK_RECORDS, left)
            block = np.empty((n, args.columns + 1), dtype="<u4")
            if args.rate:
                done = np.arange(records - left, records - left + n, dtype=np.float64)
                block[:, 0] = ctime + np.floor(done / args.rate).astype(np.uint32)
            else:
                steps = rng.integers(0, 3, size=n, dtype=np.uint32)
                block[:, 0] = time + np.cumsum(steps, dtype=np.uint32)
                time = int(block[-1, 0])
            words = rng.integers(0, word_spans, size=(n, args.columns), dtype=np.uint32)
            floats = (rng.standard_normal((n, args.columns)) * scales).astype("<f4")
            block[:, 1:] = np.where(is_float, floats.view("<u4"), words)
            out.write(block.tobytes())
            left -= n
    print(f"{args.out}: {args.columns} columns, {records} records, "
          f"{start + records * record_size} bytes")


if __name__ == "__main__":
    main()
