#!/usr/bin/env bash
# Builds and runs the benchmarks and prints one table (figure, value, aim, met?).
#
#   bench/run.sh
#
# Settings (environment):
#   BENCH_QUICK=1  a short run on small logs (the defaults below become 16 MiB,
#               8 MiB, 1, 10000, 1, 5 pages for 2 s, 0.01 s): it checks that
#               every step still works, as ./run test does; its figures mean little
#   LOG_MIB     size of the log for the export comparison (default 1024)
#   SMALL_LOG_MIB  size of the second log for the export's memory (default 64)
#   PLOT_MIB    sizes of the further logs that snaplog plot and snaplog csv
#               take in turn, ROUNDS times (default "1 16 120")
#   REPS        repetitions of each SNAPREC benchmark, interleaved; the fastest
#               is reported (default 9)
#   SCANS       scans timed one by one for the single-call spread (default 1000000)
#   ROUNDS      rounds of the export comparison (Linux and each snaplog.exe,
#               to a file and to the null device, in turn) and of collect
#               from serve over HTTP and HTTPS; the fastest of each is
#               reported (default 3)
#   BENCH_CPU   a CPU to pin the SNAPREC benchmarks to (default: not pinned)
#   PYTHON      the Python with numpy and pandas (default /usr/bin/python3,
#               Debian's python3-numpy and python3-pandas)
# snaplog collect into PostgreSQL needs Debian's postgresql (PostgreSQL 15).
# The history's logs and databases (bench/rollups_read.py) are made once and
# kept in build/bench-history (some GB; the first run takes minutes more).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
if [[ ${BENCH_QUICK:-0} == 1 ]]; then
    LOG_MIB=${LOG_MIB:-16} SMALL_LOG_MIB=${SMALL_LOG_MIB:-8} PLOT_MIB=${PLOT_MIB:-4} REPS=${REPS:-1}
    SCANS=${SCANS:-10000} ROUNDS=${ROUNDS:-1}
    serve_args=(5 2 10) min_time=0.01 follow_seconds=5 load_args=(100 64) tls_args=(100 20)
else
    serve_args=(20 10 20) min_time=0.2 follow_seconds=30 load_args=(500 1024) tls_args=(500 200)
fi
LOG_MIB=${LOG_MIB:-1024}
SMALL_LOG_MIB=${SMALL_LOG_MIB:-64}
PLOT_MIB=${PLOT_MIB:-1 16 120}
REPS=${REPS:-9}
SCANS=${SCANS:-1000000}
ROUNDS=${ROUNDS:-3}
PYTHON=${PYTHON:-/usr/bin/python3}
JOBS=${JOBS:-8}

for tool in /usr/bin/time "$PYTHON"; do
    [[ -x $tool ]] || { echo "run.sh: $tool is missing" >&2; exit 2; }
done
"$PYTHON" -c 'import numpy, pandas' 2>/dev/null ||
    { echo "run.sh: $PYTHON has no numpy or pandas (apt-get install python3-pandas)" >&2; exit 2; }

pin=()
if [[ -n ${BENCH_CPU:-} ]]; then
    pin=(taskset -c "$BENCH_CPU")
fi

# Scratch space in memory when there is some: the logs and the CSV files.
base=/dev/shm
[[ -d $base && -w $base ]] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/snaprec-run-XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== building (bench-i686, native)" >&2
cd "$root"
cmake --preset bench-i686 >"$work/configure-bench.log" || { cat "$work/configure-bench.log" >&2; exit 1; }
cmake --build --preset bench-i686 -j"$JOBS" --target snaprec_bench snaprec_latency >"$work/build-bench.log" ||
    { cat "$work/build-bench.log" >&2; exit 1; }
cmake --preset native >"$work/configure-native.log" || { cat "$work/configure-native.log" >&2; exit 1; }
cmake --build --preset native -j"$JOBS" --target snaplog >"$work/build-native.log" ||
    { cat "$work/build-native.log" >&2; exit 1; }
bench_bin=$root/build/bench-i686/bin
snaplog=$root/build/native/bin/snaplog

echo "== SNAPREC, baselines and install (${REPS} repetitions)" >&2
"${pin[@]}" "$bench_bin/snaprec_bench" --benchmark_repetitions="$REPS" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_min_time="$min_time" --benchmark_out="$work/bench.json" --benchmark_out_format=json >&2

echo "== single SNAPREC calls ($SCANS scans)" >&2
TMPDIR=$work "${pin[@]}" "$bench_bin/snaprec_latency" 100 "$SCANS" >"$work/latency.txt"

# One export timed: wall seconds, user and system CPU seconds and peak
# resident memory (KiB) of the child. A name timed again adds a line; the
# report takes the fastest (and the largest memory).
timed() {
    local name=$1
    shift
    /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >&2
    read -r seconds user system kib <"$work/time.txt"
    {
        echo "${name}_s $seconds"
        echo "${name}_user_s $user"
        echo "${name}_sys_s $system"
        echo "${name}_rss_kib $kib"
    } >>"$work/export.txt"
}

# As timed, and the wall seconds to the microsecond as name_wall_s (bash's
# clock around the run), for runs that take a few milliseconds.
timed_finely() {
    local name=$1 start
    start=$EPOCHREALTIME
    timed "$@"
    awk -v n="$name" -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN {printf "%s_wall_s %.6f\n", n, b - a}' \
        >>"$work/export.txt"
}

# The machine's load: the 1-minute load average, recorded as `name`.
load() {
    echo "$1 $(cut -d' ' -f1 /proc/loadavg)" >>"$work/export.txt"
}

# The trend page of the log (snaplog plot, timed as the export), its size,
# the time until headless chromium has drawn it, and snaplog serve's latency
# with 20 pages open.
# The log's columns (as make_log.py names them) under twelve units, so that
# the page stacks twelve panes.
twelve_unit_tags() {
    local units=(°C bar % m/min mm/s l s kW A V rpm Hz) k ints=0 floats=0
    echo "address,name,unit,scale,offset,decimals"
    for ((k = 0; k < 100; k++)); do
        if ((k % 4 == 3)); then
            echo "F8:$floats,Column $k,${units[k % 12]},1,0,"
            floats=$((floats + 1))
        else
            echo "N7:$ints,Column $k,${units[k % 12]},1,0,"
            ints=$((ints + 1))
        fi
    done
}

trend_figures() {
    echo "== snaplog plot of the same log (twelve panes); drawing its page; serve with 20 pages" >&2
    twelve_unit_tags >"$work/twelve.tags.csv"
    local round
    for ((round = 1; round <= ROUNDS; round++)); do
        timed plot "$snaplog" plot "$1" --tags "$work/twelve.tags.csv" -o "$work/trend.html"
    done
    echo "page_bytes $(stat -c %s "$work/trend.html")" >>"$work/export.txt"
    local npm
    npm=$("$root/tools/fetch_npm.sh" | tail -1)
    SNAPREC_NPM_MODULES=$npm node "$root/bench/trend_draw.mjs" "$work/trend.html" >>"$work/export.txt"
    rm -f "$work/trend.html"
    mkdir -p "$work/serve"
    SNAPREC_NPM_MODULES=$npm SNAPLOG=$snaplog node "$root/bench/serve_latency.mjs" "$work/serve" "${serve_args[@]}" \
        >>"$work/export.txt"
}

# snaplog plot next to snaplog csv of a log of each size in PLOT_MIB, in
# turn, ROUNDS times: plot_<N>mib and csv_<N>mib, timed finely.
plot_sizes() {
    echo "== snaplog plot and snaplog csv of logs of $PLOT_MIB MiB, $ROUNDS round(s)" >&2
    twelve_unit_tags >"$work/twelve.tags.csv"
    local mib round
    for mib in $PLOT_MIB; do
        "$PYTHON" "$root/bench/make_log.py" "$work/sized.bin" --bytes $((mib << 20)) >&2
        for ((round = 1; round <= ROUNDS; round++)); do
            timed_finely "csv_${mib}mib" "$snaplog" csv "$work/sized.bin" -o "$work/out.csv"
            timed_finely "plot_${mib}mib" "$snaplog" plot "$work/sized.bin" --tags "$work/twelve.tags.csv" \
                -o "$work/sized.html"
        done
        rm -f "$work/sized.bin" "$work/out.csv" "$work/sized.html"
    done
}

# The CPU seconds (user and system) a process has used so far.
cpu_seconds() {
    awk -v tick="$(getconf CLK_TCK)" '{sub(/.*\) /, ""); printf "%.2f\n", ($12 + $13) / tick}' "/proc/$1/stat"
}

# collect --once of the log from serve's feed at URL (more options after
# it) timed as `name`, with serve's CPU seconds for the feed as
# `name`_serve_cpu_s.
timed_feed() {
    local name=$1 serve_pid=$2 url=$3
    shift 3
    local before
    before=$(cpu_seconds "$serve_pid")
    timed "$name" "$snaplog" collect --once --quiet "$url" "$@"
    awk -v a="$before" -v b="$(cpu_seconds "$serve_pid")" -v n="${name}_serve_cpu_s" \
        'BEGIN {printf "%s %.2f\n", n, b - a}' >>"$work/export.txt"
}

# snaplog serve of the log in the background, with more options; sets
# serve_pid and url once it serves.
start_serve() {
    local log=$1
    shift
    "$snaplog" serve "$log" --port 0 "$@" >"$work/serve.out" 2>"$work/serve.err" &
    serve_pid=$!
    for _ in $(seq 100); do grep -q "Ctrl-C stops" "$work/serve.out" && break; sleep 0.1; done
    url=$(sed -n 's|.* at \(https\?://127\.0\.0\.1:[0-9]*\)/.*|\1|p' "$work/serve.out")
    [[ -n $url ]] || { echo "run.sh: serve did not start: $(cat "$work/serve.err")" >&2; exit 1; }
}

# snaplog serve under bounded loads and attacks (bench/serve_load.mjs), over
# HTTPS (bench/serve_tls.mjs), and collect of the same log from a file and
# from serve's record feed over HTTP and over HTTPS.
serve_figures() {
    echo "== snaplog serve under load, over HTTP and HTTPS; collect from the file, over HTTP and HTTPS" >&2
    local npm
    npm=$("$root/tools/fetch_npm.sh" | tail -1)
    mkdir -p "$work/serve-load" "$work/serve-tls"
    # 500 slow connections and the pages need more than 1024 descriptors
    # where the system lets the load have them.
    (ulimit -n 4096 2>/dev/null || true
     SNAPREC_NPM_MODULES=$npm SNAPLOG=$snaplog \
        node "$root/bench/serve_load.mjs" "$1" "$work/serve-load" "${load_args[@]}"
     SNAPREC_NPM_MODULES=$npm SNAPLOG=$snaplog \
        node "$root/bench/serve_tls.mjs" "$work/serve-tls" "${tls_args[@]}") >>"$work/export.txt"
    timed collect_file "$snaplog" collect --once --quiet "$1" --db "$work/file.db"
    local serve_pid url round
    # Over HTTP and over HTTPS in turn, ROUNDS times; the fastest of each.
    for ((round = 1; round <= ROUNDS; round++)); do
        start_serve "$1"
        timed_feed collect_http "$serve_pid" "$url" --db "$work/http.db"
        kill -INT "$serve_pid"
        wait "$serve_pid" || true
        start_serve "$1" --tls --tls-dir "$work/serve-tls"
        local pin
        pin=$(sed -n 's|.*fingerprint \(SHA256:[0-9A-F:]*\).*|\1|p' "$work/serve.err")
        timed_feed collect_https "$serve_pid" "$url" --tls-fingerprint "$pin" --db "$work/https.db"
        kill -INT "$serve_pid"
        wait "$serve_pid" || true
        rm -f "$work"/http.db* "$work"/https.db*
    done
    rm -f "$work"/file.db*
}

# Builds snaplog.exe of a Windows preset; prints its path.
windows_snaplog() {
    cmake --preset "$1" >"$work/configure-$1.log" || { cat "$work/configure-$1.log" >&2; exit 1; }
    cmake --build --preset "$1" -j"$JOBS" --target snaplog >"$work/build-$1.log" ||
        { cat "$work/build-$1.log" >&2; exit 1; }
    echo "$root/build/$1/bin/snaplog.exe"
}

# snaplog csv of the same log by the Linux build and by each snaplog.exe
# under Wine (32-bit and 64-bit), to a file and to the null device, ROUNDS
# times in turn, with the load before and after. Wine's prefix is
# build/bench-wine (64-bit, so it runs both), started once before the timed
# runs; snaplog.exe gets Windows paths (winepath -w).
export_figures() {
    local log=$1
    echo "== snaplog csv and snaplog.exe csv under Wine, $ROUNDS round(s)" >&2
    local exe32 exe64
    exe32=$(windows_snaplog mingw-i686)
    exe64=$(windows_snaplog mingw-x64)
    local wine=(env WINEPREFIX="$root/build/bench-wine" WINEDEBUG=-all
                WINEDLLOVERRIDES=mscoree,mshtml= wine)
    # The 64-bit program straight through Debian's 64-bit loader: through
    # `wine` it would run in a process of its own, whose time is not counted.
    local wine64=(env WINEPREFIX="$root/build/bench-wine" WINEDEBUG=-all
                  WINEDLLOVERRIDES=mscoree,mshtml= WINELOADER=/usr/lib/wine/wine64
                  /usr/lib/wine/wine64)
    "${wine64[@]}" "$exe64" --version >/dev/null 2>&1
    local winlog winout
    winlog=$(env WINEPREFIX="$root/build/bench-wine" WINEDEBUG=-all winepath -w "$log")
    winout=$(env WINEPREFIX="$root/build/bench-wine" WINEDEBUG=-all winepath -w "$work/out.csv")
    [[ -n $winlog && -n $winout ]] || { echo "run.sh: winepath gave no Windows path" >&2; exit 1; }
    load load_before
    local round
    for ((round = 1; round <= ROUNDS; round++)); do
        timed snaplog "$snaplog" csv "$log" -o "$work/out.csv"
        timed snaplog_null "$snaplog" csv "$log" -o /dev/null
        timed wine32 "${wine[@]}" "$exe32" csv "$winlog" -o "$winout"
        timed wine32_null "${wine[@]}" "$exe32" csv "$winlog" -o NUL
        timed wine64 "${wine64[@]}" "$exe64" csv "$winlog" -o "$winout"
        timed wine64_null "${wine64[@]}" "$exe64" csv "$winlog" -o NUL
    done
    load load_after
    [[ -s $work/out.csv ]] || { echo "run.sh: snaplog.exe wrote no CSV" >&2; exit 1; }
    rm -f "$work/out.csv"
    env WINEPREFIX="$root/build/bench-wine" wineserver -k 2>/dev/null || true
}

# snaplog collect --once of the log into SQLite, next to snaplog sqlite of it
# and the sqlite3 shell's .import of its CSV; then following 10 live logs at
# 1,000 records a second each.
collect_figures() {
    echo "== snaplog collect --once next to snaplog sqlite and sqlite3 .import" >&2
    local log=$1
    timed collect_once "$snaplog" collect --once -q "$log" --db "$work/collect.db"
    echo "collect_db_bytes $(cat "$work"/collect.db* | wc -c)" >>"$work/export.txt"
    echo "log_bytes $(stat -c %s "$log")" >>"$work/export.txt"
    # The same without the rollups, for what keeping them costs.
    rm -f "$work"/collect.db*
    timed collect_bare env SNAPLOG_BENCH_WITHOUT_ROLLUPS=1 "$snaplog" collect --once -q "$log" \
        --db "$work/collect.db"
    timed sqlite_export "$snaplog" sqlite "$log" "$work/export.db"
    "$snaplog" csv "$log" -o "$work/import.csv"
    timed sqlite3_import sqlite3 "$work/import.db" ".mode csv" ".import $work/import.csv records"
    rm -f "$work"/collect.db* "$work/export.db" "$work/import.db" "$work/import.csv"
    echo "== snaplog collect following 10 logs at 1,000 records a second" >&2
    "$PYTHON" "$root/bench/collect_latency.py" "$snaplog" "$work/follow" 10 1000 "$follow_seconds" \
        >>"$work/export.txt"
    rm -rf "$work/follow"
    echo "== snaplog collect from 7 servers, then beside 3 hostile ones" >&2
    "$PYTHON" "$root/bench/collect_hostile.py" "$snaplog" "$work/hostile" 7 100 "$follow_seconds" \
        >>"$work/export.txt"
    rm -rf "$work/hostile"
}

echo "== snaplog csv next to numpy + pandas ($LOG_MIB MiB log)" >&2
: >"$work/export.txt"
"$PYTHON" "$root/bench/make_log.py" "$work/small.bin" --bytes $((SMALL_LOG_MIB << 20)) >&2
timed snaplog_small "$snaplog" csv "$work/small.bin" -o "$work/out.csv"
rm -f "$work/small.bin" "$work/out.csv"
plot_sizes
"$PYTHON" "$root/bench/make_log.py" "$work/log.bin" --bytes $((LOG_MIB << 20)) >&2
export_figures "$work/log.bin"
trend_figures "$work/log.bin"
collect_figures "$work/log.bin"
serve_figures "$work/log.bin"
timed pandas "$PYTHON" "$root/bench/pandas_export.py" "$work/log.bin" "$work/out.csv"
rm -f "$work/out.csv"
PYTHON=$PYTHON FOLLOW_SECONDS=$follow_seconds bash "$root/bench/pg_collect.sh" "$snaplog" "$work/log.bin" "$work" "$work/export.txt"
echo "== a month and a year of history read back (made once, kept in build/bench-history)" >&2
quick=()
[[ ${BENCH_QUICK:-0} == 1 ]] && quick=(--quick)
"$PYTHON" "$root/bench/rollups_read.py" "$snaplog" "$root/build/bench-history" "$work/export.txt" "${quick[@]}" >&2
echo "log_mib $LOG_MIB" >>"$work/export.txt"
echo "small_log_mib $SMALL_LOG_MIB" >>"$work/export.txt"

echo
echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')," \
    "$(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) memory;" \
    "logs on $(df --output=fstype "$work" | tail -1);" \
    "load average $(awk '$1 == "load_before" {b = $2} $1 == "load_after" {a = $2} END {print b " to " a}' "$work/export.txt") during the exports"
echo
"$PYTHON" "$root/bench/report.py" "$work/bench.json" "$work/latency.txt" "$work/export.txt"
