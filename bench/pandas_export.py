#!/usr/bin/env python3
"""The CSV export a user would otherwise write for a log file: numpy.fromfile
with a structured dtype, then a pandas DataFrame written with to_csv, with the
same output as snaplog csv (RFC 4180 line ends, ISO 8601 UTC times, floats
that read back the same, unsigned words).

    pandas_export.py LOG OUT
"""
import struct
import sys

import numpy as np
import pandas as pd

HEADER_SIZE = 120
ADDRESS_SIZE = 13


def main():
    log, out = sys.argv[1], sys.argv[2]
    with open(log, "rb") as f:
        head = f.read(HEADER_SIZE)
        (nitems,) = struct.unpack_from("<i", head, 12)
        texts = f.read(ADDRESS_SIZE * nitems)
    names = [texts[k * ADDRESS_SIZE:(k + 1) * ADDRESS_SIZE].split(b"\0")[0].decode("ascii")
             for k in range(nitems)]
    time_name = head[104:120].split(b"\0")[0].decode("ascii").rstrip()
    dtype = np.dtype([(time_name, "<u4")] +
                     [(name, "<f4" if name.startswith("F") else "<u4") for name in names])
    offset = HEADER_SIZE + ADDRESS_SIZE * nitems
    with open(log, "rb") as f:
        f.seek(0, 2)
        count = (f.tell() - offset) // dtype.itemsize
    records = np.fromfile(log, dtype=dtype, count=count, offset=offset)
    frame = pd.DataFrame(records)
    frame[time_name] = pd.to_datetime(frame[time_name], unit="s")
    frame.to_csv(out, index=False, date_format="%Y-%m-%dT%H:%M:%SZ", lineterminator="\r\n")


if __name__ == "__main__":
    main()
