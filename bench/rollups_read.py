#!/usr/bin/env python3
"""Reading a month and a year of history, for bench/run.sh: a log of 12
columns at 2 records a second over 30 days (62 M values) and one of a record
every 30 s over a year, each collected into SQLite and into a PostgreSQL 15
server of the bench's own, then timed (the fastest of three):

  - one tag's 1-minute min/max/mean over the 30 days through tag_minutes;
  - snaplog plot --db of the 30 days, and of the year;
  - the 8-hour query of one tag through tag_values (the docs' first query),
    next to the same through a narrow table (time, name, value) indexed
    (name, time), made by hand from the same values.

    rollups_read.py SNAPLOG CACHE OUT [--quick]

The logs, the SQLite files and the server's data directory are made once and
kept under CACHE, in a folder named by their parameters, snaplog's version
and the schema's (so that a new schema or other parameters make them anew);
the server runs only while the bench does. --quick: a day and a month
instead, to check that every step works. Writes "name value" lines (seconds)
to OUT.
"""
import argparse
import os
import pathlib
import re
import shutil
import socket
import sqlite3
import subprocess
import sys
import time

PG_BIN = pathlib.Path("/usr/lib/postgresql/15/bin")
START = 1714564800  # make_log.py's first time: 2024-05-01T12:00:00Z
TAG = "N7:1"


def run(*args, **kwargs):
    return subprocess.run([str(a) for a in args], check=True, **kwargs)


def fastest(f, times=3):
    best = None
    for _ in range(times):
        t = time.perf_counter()
        f()
        best = min(best or 1e9, time.perf_counter() - t)
    return best


class Postgres:
    """A PostgreSQL 15 server on a data directory kept in the cache (as
    nobody when run as root), on a free loopback port."""

    def __init__(self, data):
        self.data = data
        self.owner = []
        if os.geteuid() == 0:
            self.owner = ["runuser", "-u", "nobody", "--"]
        if not (data / "PG_VERSION").exists():
            data.mkdir(parents=True)
            if self.owner:
                shutil.chown(data, "nobody")
            run(*self.owner, PG_BIN / "initdb", "--no-sync", "-A", "trust", "-U", "postgres",
                "-D", data, stdout=subprocess.DEVNULL)
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        run(*self.owner, PG_BIN / "pg_ctl", "-D", data, "-l", data / "server.log", "-w", "-o",
            f"-p {self.port} -k {data} -c listen_addresses=127.0.0.1 -c max_wal_size=1GB",
            "start", stdout=subprocess.DEVNULL)

    def target(self, db):
        return f"host={self.data} port={self.port} user=postgres dbname={db}"

    def psql(self, db, sql):
        return run("psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", self.target(db),
                   "-c", sql, stdout=subprocess.PIPE, text=True).stdout.strip()

    def has_db(self, db):
        return self.psql("postgres", f"SELECT count(*) FROM pg_database WHERE datname = '{db}'") == "1"

    def stop(self):
        run(*self.owner, PG_BIN / "pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop",
            stdout=subprocess.DEVNULL)


def eight_hours_from(month_days):
    """The start of the 8 hours of the docs' query: an hour in the month's middle."""
    return START + month_days * 86400 // 2 // 3600 * 3600


def narrow_sql(values, month_days):
    """The hand-made narrow table, of every tag's values of the two days around
    the 8 hours (its index finds those as in a table of the whole month, at the
    disk space of two days), and its index."""
    middle = eight_hours_from(month_days)
    return (f"CREATE TABLE narrow AS SELECT time, name, value FROM {values} "
            f"WHERE time >= {middle - 86400} AND time < {middle + 86400}; "
            "CREATE INDEX narrow_name_time ON narrow (name, time)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("snaplog")
    parser.add_argument("cache", type=pathlib.Path)
    parser.add_argument("out")
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    here = pathlib.Path(__file__).resolve().parent
    month_days, year_days = (1, 30) if args.quick else (30, 365)
    # Named by the parameters, snaplog's version and the schema's: a database
    # of an older schema is made anew.
    version = run(args.snaplog, "--version", stdout=subprocess.PIPE, text=True).stdout.split()[-1]
    schema = re.search(r"collect_schema_version = (\d+);",
                       (here.parent / "snaplog/cli/store/schema.h").read_text()).group(1)
    cache = (args.cache.resolve() /
             f"month{month_days}d-2hz-year{year_days}d-30s-12c-{version}-schema{schema}")
    cache.mkdir(parents=True, exist_ok=True)
    month_log, year_log = cache / "month.bin", cache / "year.bin"
    for log, rate, days in ((month_log, 2, month_days), (year_log, 1 / 30, year_days)):
        if not log.exists():
            run(sys.executable, here / "make_log.py", str(log) + ".part", "--columns", 12,
                "--rate", rate, "--days", days, stdout=sys.stderr)
            os.replace(str(log) + ".part", log)

    # SQLite: the two databases, each made in a folder of its own that is
    # renamed when done (the file with its WAL), and the narrow table in a
    # file of its own.
    sqlite_dbs = {"month": cache / "month" / "plant.db", "year": cache / "year" / "plant.db",
                  "narrow": cache / "narrow" / "narrow.db"}
    for name, log in (("month", month_log), ("year", year_log), ("narrow", None)):
        folder = sqlite_dbs[name].parent
        if folder.exists():
            continue
        part = pathlib.Path(str(folder) + ".part")
        shutil.rmtree(part, ignore_errors=True)
        part.mkdir()
        if log:
            run(args.snaplog, "collect", "--once", "-q", log, "--db", part / "plant.db")
        else:
            c = sqlite3.connect(part / "narrow.db")
            c.execute(f"ATTACH DATABASE 'file:{sqlite_dbs['month']}?mode=ro' AS month")
            c.executescript(narrow_sql("month.tag_values", month_days))
            c.close()
        os.replace(part, folder)

    pg = Postgres(cache / "pg")
    try:
        for name, log in (("month", month_log), ("year", year_log)):
            if not pg.has_db(name):
                pg.psql("postgres", f"DROP DATABASE IF EXISTS {name}_part")
                pg.psql("postgres", f"CREATE DATABASE {name}_part")
                run(args.snaplog, "collect", "--once", "-q", log, "--db", pg.target(f"{name}_part"))
                if name == "month":
                    pg.psql(f"{name}_part", narrow_sql("tag_values", month_days) + "; ANALYZE")
                pg.psql("postgres", "CHECKPOINT")
                pg.psql("postgres", f"ALTER DATABASE {name}_part RENAME TO {name}")
        measure(args, pg, sqlite_dbs, month_days, year_days)
    finally:
        pg.stop()


def measure(args, pg, sqlite_dbs, month_days, year_days):
    out = []
    month_end = START + month_days * 86400
    # The docs' query of a tag's minutes (any number of column sets).
    minutes = (f"SELECT bucket, min(min), max(max), sum(mean * count) / sum(count) FROM tag_minutes "
               f"WHERE name = '{TAG}' AND bucket >= {START} AND bucket < {month_end} "
               f"GROUP BY bucket ORDER BY bucket")
    # The docs' query: 8 hours of one tag, from the month's middle.
    eight_from = eight_hours_from(month_days)
    eight = (f"SELECT time_utc, log, value FROM tag_values WHERE name = '{TAG}' "
             f"AND time >= {eight_from} AND time < {eight_from + 8 * 3600} ORDER BY time, log, record")
    # The same rows from the narrow table, with the same UTC time text (as the
    # views make it), and with the seconds alone.
    narrow_where = (f"FROM narrow WHERE name = '{TAG}' AND time >= {eight_from} "
                    f"AND time < {eight_from + 8 * 3600} ORDER BY time")
    sqlite_text = "strftime('%Y-%m-%dT%H:%M:%SZ', time, 'unixepoch')"
    pg_text = "to_char(to_timestamp(time) AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')"
    narrow = f"SELECT time, value {narrow_where}"

    c = sqlite3.connect(f"file:{sqlite_dbs['month']}?mode=ro", uri=True)
    n = sqlite3.connect(f"file:{sqlite_dbs['narrow']}?mode=ro", uri=True)
    rows = c.execute(minutes).fetchall()
    assert len(rows) == month_days * 1440, len(rows)
    out.append(("rollread_sqlite_minutes_s", fastest(lambda: c.execute(minutes).fetchall())))
    assert len(c.execute(eight).fetchall()) == len(n.execute(narrow).fetchall()) > 0
    out.append(("rollread_sqlite_eight_hours_s", fastest(lambda: c.execute(eight).fetchall())))
    out.append(("rollread_sqlite_narrow_s", fastest(lambda: n.execute(narrow).fetchall())))
    narrow_text = f"SELECT {sqlite_text} AS time_utc, value {narrow_where}"
    out.append(("rollread_sqlite_narrow_text_s", fastest(lambda: n.execute(narrow_text).fetchall())))
    c.close()
    n.close()

    def psql_time(db, sql):
        return fastest(lambda: pg.psql(db, sql))

    # psql's own start and connection, taken off the query's time.
    connect = psql_time("month", "SELECT 1")
    out.append(("rollread_pg_connect_s", connect))
    assert pg.psql("month", f"SELECT count(*) FROM ({minutes}) m") == str(month_days * 1440)
    out.append(("rollread_pg_minutes_s", psql_time("month", minutes) - connect))
    out.append(("rollread_pg_eight_hours_s", psql_time("month", eight) - connect))
    out.append(("rollread_pg_narrow_s", psql_time("month", narrow) - connect))
    out.append(("rollread_pg_narrow_text_s",
                psql_time("month", f"SELECT {pg_text} AS time_utc, value {narrow_where}") - connect))

    page = pathlib.Path(sqlite_dbs["month"]).parent / "plot.html"
    for kind, target in (("sqlite", lambda n: sqlite_dbs[n]), ("pg", lambda n: pg.target(n))):
        for name, days in (("month", month_days), ("year", year_days)):
            plot = [args.snaplog, "plot", "--db", target(name), "--from", START,
                    "--to", START + days * 86400 - 1, "-o", page]
            out.append((f"rollread_{kind}_plot_{name}_s",
                        fastest(lambda: run(*plot, stderr=subprocess.DEVNULL))))
    page.unlink(missing_ok=True)
    out.append(("rollread_month_days", month_days))
    out.append(("rollread_year_days", year_days))
    with open(args.out, "a") as f:
        for name, value in out:
            f.write(f"{name} {value:.4f}\n")


if __name__ == "__main__":
    main()
