#!/usr/bin/env python3
"""Prints the benchmark table from the results bench/run.sh collected.

    report.py BENCH_JSON LATENCY_TXT EXPORT_TXT

BENCH_JSON is Google Benchmark's JSON output with repetitions: the fastest
repetition of each benchmark is used (the statistic "min"); LATENCY_TXT and
EXPORT_TXT hold "name value" lines.
"""
import json
import sys

COLUMNS = (0, 10, 100, 1000)


def pairs(path):
    """Name -> value; of a name given more than once, the fastest time (names
    ending in _s) or the largest memory (_kib), else the last."""
    values = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) != 2:
                continue
            name, value = parts[0], float(parts[1])
            if name in values and name.endswith("_s"):
                value = min(value, values[name])
            elif name in values and name.endswith("_kib"):
                value = max(value, values[name])
            values[name] = value
    return values


def fastest(path):
    """Benchmark name -> (real time of the fastest repetition, its unit)."""
    with open(path) as f:
        data = json.load(f)
    out = {}
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            raise SystemExit(f"{b['name']}: {b.get('error_message')}")
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "min":
            continue
        out[b.get("run_name", b["name"])] = (b["real_time"], b["time_unit"])
    return out


def ns(value_unit):
    value, unit = value_unit
    return value * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[unit]


def main():
    bench, latency, export = fastest(sys.argv[1]), pairs(sys.argv[2]), pairs(sys.argv[3])
    rows = []

    def row(figure, value, aim="", met=""):
        rows.append((figure, value, aim, met))

    for n in COLUMNS:
        s, a, b = (ns(bench[f"{name}/{n}"]) for name in ("SNAPREC", "direct_entry", "bare"))
        row(f"SNAPREC scan, n = {n}", f"{s:,.0f} ns")
        row(f"(a) service entry direct (lookups, write, seek), n = {n}", f"{a:,.0f} ns")
        row(f"(b) bare lookups + fwrite + fseek, n = {n}", f"{b:,.0f} ns")
        aimed = n == 100
        row(f"SNAPREC / (a), n = {n}", f"{s / a:.2f}", "≤ 1.10" if aimed else "",
            ("yes" if s / a <= 1.10 else "no") if aimed else "")
        row(f"SNAPREC / (b), n = {n}", f"{s / b:.2f}", "≤ 1.5" if aimed else "",
            ("yes" if s / b <= 1.5 else "no") if aimed else "")

    cols = int(latency["columns"])
    scans = int(latency["scans"])
    for key, label in (("median_ns", "median"), ("p999_ns", "99.9th percentile"),
                       ("max_ns", "maximum")):
        row(f"single SNAPREC call, n = {cols}, {scans:,} scans: {label}",
            f"{latency[key]:,.0f} ns")

    for name, label in (("install_new_log/10000", "new log"),
                        ("install_existing_log/10000", "existing log")):
        row(f"install, 10,000 addresses, {label}", f"{ns(bench[name]) / 1e6:.2f} ms")

    size = f"{export['log_mib']:.0f} MiB"
    t_snaplog, t_pandas = export["snaplog_s"], export["pandas_s"]
    speedup = t_pandas / t_snaplog
    row(f"snaplog csv, {size} log of 100 columns", f"{t_snaplog:.2f} s")
    row(f"numpy.fromfile + pandas to_csv, same log", f"{t_pandas:.2f} s")
    row("snaplog speed-up over pandas", f"{speedup:.1f}×", "≥ 10×", "yes" if speedup >= 10 else "no")
    def cpu(name):
        return f"(user {export[name + '_user_s']:.2f} s, system {export[name + '_sys_s']:.2f} s)"

    for suffix, where in (("", "to a file"), ("_null", "to the null device")):
        linux = export[f"snaplog{suffix}_s"]
        row(f"snaplog csv {where}, Linux {cpu('snaplog' + suffix)}", f"{linux:.2f} s")
        for bits in ("32", "64"):
            name = f"wine{bits}{suffix}"
            t = export[f"{name}_s"]
            row(f"snaplog.exe csv {where}, {bits}-bit, under Wine {cpu(name)}", f"{t:.2f} s")
            row(f"snaplog.exe {bits}-bit / Linux, {where}", f"{t / linux:.2f}", "≤ 1.5",
                "yes" if t <= 1.5 * linux else "no")
    row("load average (1 minute) before and after the exports",
        f"{export['load_before']:.1f} to {export['load_after']:.1f}")
    for key, label in (("snaplog_rss_kib", size), ("snaplog_small_rss_kib",
                                                   f"{export['small_log_mib']:.0f} MiB")):
        mib = export[key] / 1024
        row(f"snaplog csv peak memory, {label} log", f"{mib:.1f} MiB", "< 64 MiB",
            "yes" if mib < 64 else "no")
    row("pandas peak memory, same log", f"{export['pandas_rss_kib'] / 1024:,.0f} MiB")

    t_plot = export["plot_s"]
    row(f"snaplog plot, same {size} log", f"{t_plot:.2f} s", f"≤ csv ({t_snaplog:.2f} s)",
        "yes" if t_plot <= t_snaplog else "no")
    sizes = sorted(int(name[len("plot_"):-len("mib_wall_s")]) for name in export
                   if name.startswith("plot_") and name.endswith("mib_wall_s"))
    for mib in sizes:
        t_plot, t_csv = export[f"plot_{mib}mib_wall_s"], export[f"csv_{mib}mib_wall_s"]
        row(f"snaplog plot, {mib} MiB log of 100 columns {cpu(f'plot_{mib}mib')}",
            f"{t_plot:.3f} s", f"≤ csv ({t_csv:.3f} s)", "yes" if t_plot <= t_csv else "no")
    mib = export["plot_rss_kib"] / 1024
    row("snaplog plot peak memory", f"{mib:.1f} MiB", "< 64 MiB", "yes" if mib < 64 else "no")
    page = export["page_bytes"] / (1 << 20)
    row("trend page size (100 columns in 12 panes)", f"{page:.2f} MiB", "≤ 8 MiB", "yes" if page <= 8 else "no")
    draw = export["draw_ms"]
    row("trend page's 12 panes drawn in headless chromium", f"{draw:,.0f} ms", "≤ 1,500 ms",
        "yes" if draw <= 1500 else "no")
    pages = int(export["serve_pages"])
    records = int(export["serve_records"])
    row(f"serve, {pages} pages, {records} records: write to page, median",
        f"{export['serve_median_ms']:.0f} ms")
    p99 = export["serve_p99_ms"]
    row(f"serve, {pages} pages: write to page, 99th percentile", f"{p99:.0f} ms", "≤ 250 ms",
        "yes" if p99 <= 250 else "no")
    missing = int(export["serve_missing"])
    row(f"serve, {pages} pages: records that never arrived", f"{missing}", "0",
        "yes" if missing == 0 else "no")

    t_collect, t_sqlite = export["collect_once_s"], export["sqlite_export_s"]
    row(f"snaplog collect --once, {size} 100-column log into SQLite", f"{t_collect:.2f} s",
        f"≤ snaplog sqlite ({t_sqlite:.2f} s)", "yes" if t_collect <= t_sqlite else "no")
    row("sqlite3 shell .import of that log's CSV", f"{export['sqlite3_import_s']:.2f} s")
    rollup_rows(export, "collect_once", "collect_bare", "collect_db_bytes", "SQLite", 2, row)
    mib = export["collect_once_rss_kib"] / 1024
    row("snaplog collect --once peak memory", f"{mib:.1f} MiB", "< 64 MiB",
        "yes" if mib < 64 else "no")
    def following(prefix, into):
        """The rows of collect following live logs (prefix "" SQLite, "pg_" PostgreSQL)."""
        logs = int(export[prefix + "collect_latency_logs"])
        rate = int(export[prefix + "collect_latency_rate"])
        p99 = export[prefix + "collect_latency_p99_ms"]
        row(f"collect following {logs} logs{into} at {rate:,} records/s each: write to row, median",
            f"{export[prefix + 'collect_latency_p50_ms']:.0f} ms")
        row(f"collect following {logs} logs{into}: write to row, 99th percentile", f"{p99:.0f} ms",
            "≤ 1,000 ms", "yes" if p99 <= 1000 else "no")
        missing = int(export[prefix + "collect_latency_missing"])
        row(f"collect following{into}: records never stored", f"{missing}", "0",
            "yes" if missing == 0 else "no")
        mib = export[prefix + "collect_follow_rss_kib"] / 1024
        row(f"collect following{into}: peak memory", f"{mib:.1f} MiB", "< 64 MiB",
            "yes" if mib < 64 else "no")

    following("", "")
    if "collect_http_p99_ms" in export:
        logs = int(export["collect_http_logs"])
        alone, beside = export["collect_http_p99_ms"], export["collect_http_hostile_p99_ms"]
        row(f"collect from {logs} servers over HTTP: write to row, 99th percentile",
            f"{alone:.0f} ms")
        row(f"the same beside 3 hostile servers (silent, alive flood, no log)",
            f"{beside:.0f} ms", "≤ 1.5 × without", "yes" if beside <= 1.5 * alone else "no")
        missing = int(export["collect_http_hostile_missing"])
        row("collect beside hostile servers: records never stored", f"{missing}", "0",
            "yes" if missing == 0 else "no")
    if "pg_once_s" in export:
        once, copy = export["pg_once_s"], export["psql_copy_s"]
        row(f"collect --once into PostgreSQL ({int(export['pg_once_rows']):,} records)",
            f"{once:.2f} s", "< psql \\copy", "yes" if once < copy else "no")
        row("psql \\copy of its CSV into a table of the same columns", f"{copy:.2f} s")
        mib = export["pg_once_rss_kib"] / 1024
        row("collect --once into PostgreSQL: peak memory", f"{mib:.1f} MiB", "< 64 MiB",
            "yes" if mib < 64 else "no")
        rollup_rows(export, "pg_once", "pg_bare", "pg_once_db_bytes", "PostgreSQL", 3, row)
        following("pg_", " into PostgreSQL")

    if "serve_keepalive_p50_ms" in export:
        serve_rows(export, size, row)

    if "rollread_month_days" in export:
        history_rows(export, row)

    widths = [max(len(r[i]) for r in rows + [("figure", "value", "aim", "met?")]) for i in range(4)]
    def line(cells):
        return "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"
    print(line(("figure", "value", "aim", "met?")))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))


def history_rows(export, row):
    """The rows of reading a month and a year of history (bench/rollups_read.py)."""
    month, year = int(export["rollread_month_days"]), int(export["rollread_year_days"])
    for kind, label in (("sqlite", "SQLite"), ("pg", "PostgreSQL")):
        def aim(name, value, limit):
            row(f"{label}: {name}", f"{value:.3f} s", f"≤ {limit:g} s", "yes" if value <= limit else "no")
        aim(f"one tag's 1-minute min/max/mean of {month} days (tag_minutes)",
            export[f"rollread_{kind}_minutes_s"], 0.5)
        aim(f"plot --db of {month} days (12 columns, 2 records a second)",
            export[f"rollread_{kind}_plot_month_s"], 1)
        aim(f"plot --db of {year} days (a record every 30 s)", export[f"rollread_{kind}_plot_year_s"], 2)
        eight = export[f"rollread_{kind}_eight_hours_s"]
        narrow = export[f"rollread_{kind}_narrow_text_s"]
        row(f"{label}: the docs' 8-hour query of one tag (tag_values) / the same from a narrow table",
            f"{eight:.3f} s / {narrow:.3f} s = {eight / narrow:.2f}", "≤ 2",
            "yes" if eight <= 2 * narrow else "no")
        seconds = export[f"rollread_{kind}_narrow_s"]
        row(f"{label}: the narrow table's 8 hours with the seconds alone (no time text)",
            f"{seconds:.3f} s (tag_values {eight / seconds:.2f} times)")


def rollup_rows(export, kept, bare, size, into, most_size, row):
    """The rows of what keeping the rollups costs collect --once into a database:
    its time beside the same without them (SNAPLOG_BENCH_WITHOUT_ROLLUPS), and the
    database's size beside the log's."""
    if kept + "_s" not in export or bare + "_s" not in export:
        return
    t_kept, t_bare = export[kept + "_s"], export[bare + "_s"]
    row(f"collect --once into {into}, rollups kept", f"{t_kept:.2f} s",
        f"≤ 1.15 × without them ({t_bare:.2f} s)", "yes" if t_kept <= 1.15 * t_bare else "no")
    times = export[size] / export["log_bytes"]
    row(f"the {into} database with its rollups", f"{times:.2f} × the log",
        f"≤ {most_size} × the log", "yes" if times <= most_size else "no")


def serve_rows(export, size, row):
    """The rows of serve under load and of collect over HTTP."""
    def aim(name, value, limit, unit, text=None):
        row(name, f"{value:,.2f} {unit}", text or f"≤ {limit:g} {unit}", "yes" if value <= limit else "no")
    aim("serve: kept-alive /api/status, median", export["serve_keepalive_p50_ms"], 1, "ms")
    aim(f"serve: / of the {size} log, later requests, 99th percentile",
        export["serve_page_later_p99_ms"], 50, "ms")
    row(f"serve: / of the {size} log, first request", f"{export['serve_page_first_ms']:,.0f} ms")
    aim(f"serve: memory growth after a {export['serve_body_mib']:.0f} MiB chunked body and a gzip body",
        export["serve_body_rss_growth_kib"] / 1024, 16, "MiB")
    slow = int(export["serve_slow_connections"])
    aim(f"serve, {slow} slow connections, 32 pages: /api/status, 99th percentile",
        export["serve_slow_status_p99_ms"], 250, "ms")
    aim(f"serve, {slow} slow connections, 32 pages: narrow /api/data, 99th percentile",
        export["serve_slow_data_p99_ms"], 250, "ms")
    aim(f"serve, {slow} slow connections: events to every page, slowest",
        export["serve_slow_event_max_ms"], 1000, "ms")
    missing = int(export["serve_slow_event_missing"])
    row(f"serve, {slow} slow connections: events that never arrived", f"{missing}", "0",
        "yes" if missing == 0 else "no")
    t_file, t_http = export["collect_file_s"], export["collect_http_s"]
    row(f"collect --once of the {size} log from the file", f"{t_file:.2f} s")
    row(f"collect --once of the {size} log over HTTP (serve's feed)", f"{t_http:.2f} s",
        f"≤ 1.5 × file ({1.5 * t_file:.2f} s)", "yes" if t_http <= 1.5 * t_file else "no")
    tls_rows(export, size, row, aim)


def tls_rows(export, size, row, aim):
    """The rows of serve and collect over HTTPS."""
    t_http, t_https = export["collect_http_s"], export["collect_https_s"]
    aim(f"collect --once of the {size} log over HTTPS (the fingerprint pinned)", t_https,
        1.2 * t_http, "s", f"≤ 1.2 × HTTP ({1.2 * t_http:.2f} s)")
    cpu_http, cpu_https = export["collect_http_serve_cpu_s"], export["collect_https_serve_cpu_s"]
    row("serve's CPU for that feed over HTTP", f"{cpu_http:.2f} s")
    aim("serve's CPU for that feed over HTTPS", cpu_https, 1.3 * cpu_http, "s",
        f"≤ 1.3 × HTTP ({1.3 * cpu_http:.2f} s)")
    n = int(export["serve_tls_new_connections"])
    row(f"serve: a new connection and /api/status over HTTP, median of {n}",
        f"{export['serve_http_new_p50_ms']:.2f} ms")
    aim(f"serve: a new HTTPS connection (whole handshake) and /api/status, median of {n}",
        export["serve_tls_new_p50_ms"], 5, "ms")
    row("serve: the same, 99th percentile", f"{export['serve_tls_new_p99_ms']:.2f} ms")
    row("serve: CPU per new HTTPS connection, serve's / the client's (node)",
        f"{export['serve_tls_new_server_cpu_ms']:.2f} / {export['serve_tls_new_client_cpu_ms']:.2f} ms")
    slow = int(export["serve_tls_slow_handshakes"])
    for key, what in (("half", "ClientHellos never whole"), ("slow", "handshakes stalled after the ClientHello")):
        held = int(export[f"serve_tls_{key}_held"])
        if key == "half":
            row(f"serve, {slow} {what}: held at once", f"{held}", f"{slow}", "yes" if held == slow else "no")
        else:
            # serve holds only so many handshakes with a session at once
            # (docs/serve.md's limits); the oldest give way, and the bench
            # opens them again.
            row(f"serve, {slow} {what}: held at once, the most", f"{held}")
            row(f"serve, {slow} {what}: cut to make room (and opened again) while timed",
                f"{int(export['serve_tls_slow_cut_per_s'])} a second")
        aim(f"serve, {slow} {what}: new HTTPS /api/status, 99th percentile",
            export[f"serve_tls_{key}_status_p99_ms"], 250, "ms")
        aim(f"serve, {slow} {what}: memory growth", export[f"serve_tls_{key}_rss_growth_kib"] / 1024,
            16, "MiB")

if __name__ == "__main__":
    main()
