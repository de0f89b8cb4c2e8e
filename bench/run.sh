#!/usr/bin/env bash
# Builds and runs the benchmarks and prints one table (figure, value, aim, met?).
# Not part of CI.
#
#   bench/run.sh
#
# Settings (environment):
#   LOG_MIB     size of the log for the export comparison (default 1024)
#   REPS        repetitions of each SNAPREC benchmark, interleaved; the fastest
#               is reported (default 9)
#   SCANS       scans timed one by one for the single-call spread (default 1000000)
#   BENCH_CPU   a CPU to pin the SNAPREC benchmarks to (default: not pinned)
#   PYTHON      the Python with numpy and pandas (default /usr/bin/python3,
#               Debian's python3-numpy and python3-pandas)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
LOG_MIB=${LOG_MIB:-1024}
REPS=${REPS:-9}
SCANS=${SCANS:-1000000}
PYTHON=${PYTHON:-/usr/bin/python3}
SMALL_LOG_MIB=64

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
cmake --build --preset bench-i686 -j8 --target snaprec_bench snaprec_latency >"$work/build-bench.log" ||
    { cat "$work/build-bench.log" >&2; exit 1; }
cmake --preset native >"$work/configure-native.log" || { cat "$work/configure-native.log" >&2; exit 1; }
cmake --build --preset native -j8 --target snaplog >"$work/build-native.log" ||
    { cat "$work/build-native.log" >&2; exit 1; }
bench_bin=$root/build/bench-i686/bin
snaplog=$root/build/native/bin/snaplog

echo "== SNAPREC, baselines and install (${REPS} repetitions)" >&2
"${pin[@]}" "$bench_bin/snaprec_bench" --benchmark_repetitions="$REPS" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_min_time=0.2 --benchmark_out="$work/bench.json" --benchmark_out_format=json >&2

echo "== single SNAPREC calls ($SCANS scans)" >&2
TMPDIR=$work "${pin[@]}" "$bench_bin/snaprec_latency" 100 "$SCANS" >"$work/latency.txt"

# One export timed: wall seconds and peak resident memory (KiB) of the child.
timed() {
    local name=$1
    shift
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >&2
    read -r seconds kib <"$work/time.txt"
    echo "${name}_s $seconds" >>"$work/export.txt"
    echo "${name}_rss_kib $kib" >>"$work/export.txt"
}

# The trend page of the log (snaplog plot, timed as the export), its size,
# the time until headless chromium has drawn it, and snaplog serve's latency
# with 20 pages open.
trend_figures() {
    echo "== snaplog plot of the same log; drawing its page; serve with 20 pages" >&2
    timed plot "$snaplog" plot "$1" -o "$work/trend.html"
    echo "page_bytes $(stat -c %s "$work/trend.html")" >>"$work/export.txt"
    local npm
    npm=$("$root/tools/fetch_npm.sh" | tail -1)
    SNAPREC_NPM_MODULES=$npm node "$root/bench/trend_draw.mjs" "$work/trend.html" >>"$work/export.txt"
    rm -f "$work/trend.html"
    mkdir -p "$work/serve"
    SNAPREC_NPM_MODULES=$npm SNAPLOG=$snaplog node "$root/bench/serve_latency.mjs" "$work/serve" 20 10 20 \
        >>"$work/export.txt"
}

# snaplog serve under bounded loads and attacks (bench/serve_load.mjs), and
# collect of the same log from a file and from serve's record feed.
serve_figures() {
    echo "== snaplog serve under load; collect from the file and over HTTP" >&2
    local npm
    npm=$("$root/tools/fetch_npm.sh" | tail -1)
    mkdir -p "$work/serve-load"
    (ulimit -n 4096 && SNAPREC_NPM_MODULES=$npm SNAPLOG=$snaplog \
        node "$root/bench/serve_load.mjs" "$1" "$work/serve-load") >>"$work/export.txt"
    timed collect_file "$snaplog" collect --once --quiet "$1" --db "$work/file.db"
    "$snaplog" serve "$1" --port 0 >"$work/serve.out" 2>/dev/null &
    local serve_pid=$!
    for _ in $(seq 100); do grep -q "Ctrl-C stops" "$work/serve.out" && break; sleep 0.1; done
    local url
    url=$(sed -n 's|.*at \(http://127\.0\.0\.1:[0-9]*\)/.*|\1|p' "$work/serve.out")
    timed collect_http "$snaplog" collect --once --quiet "$url" --db "$work/http.db"
    kill -INT $serve_pid
    wait $serve_pid || true
    rm -f "$work"/file.db* "$work"/http.db*
}

# snaplog.exe csv of the same log under Wine, beside the Linux build's time;
# the Wine prefix is build/bench-wine, started once before the timed run.
windows_figure() {
    echo "== snaplog.exe csv of the same log under Wine" >&2
    cmake --preset mingw-i686 >"$work/configure-mingw.log" ||
        { cat "$work/configure-mingw.log" >&2; exit 1; }
    cmake --build --preset mingw-i686 -j8 --target snaplog >"$work/build-mingw.log" ||
        { cat "$work/build-mingw.log" >&2; exit 1; }
    local wine=(env WINEPREFIX="$root/build/bench-wine" WINEDEBUG=-all
                WINEDLLOVERRIDES=mscoree,mshtml= wine)
    "${wine[@]}" "$root/build/mingw-i686/bin/snaplog.exe" --version >/dev/null 2>&1
    timed snaplog_wine "${wine[@]}" "$root/build/mingw-i686/bin/snaplog.exe" csv "$1" \
        -o "$work/out.csv"
    rm -f "$work/out.csv"
    env WINEPREFIX="$root/build/bench-wine" wineserver -k 2>/dev/null || true
}

echo "== snaplog csv next to numpy + pandas ($LOG_MIB MiB log)" >&2
: >"$work/export.txt"
"$PYTHON" "$root/bench/make_log.py" "$work/small.bin" --bytes $((SMALL_LOG_MIB << 20)) >&2
timed snaplog_small "$snaplog" csv "$work/small.bin" -o "$work/out.csv"
rm -f "$work/small.bin" "$work/out.csv"
"$PYTHON" "$root/bench/make_log.py" "$work/log.bin" --bytes $((LOG_MIB << 20)) >&2
timed snaplog "$snaplog" csv "$work/log.bin" -o "$work/out.csv"
rm -f "$work/out.csv"
windows_figure "$work/log.bin"
trend_figures "$work/log.bin"
serve_figures "$work/log.bin"
timed pandas "$PYTHON" "$root/bench/pandas_export.py" "$work/log.bin" "$work/out.csv"
rm -f "$work/out.csv"
echo "log_mib $LOG_MIB" >>"$work/export.txt"
echo "small_log_mib $SMALL_LOG_MIB" >>"$work/export.txt"

echo
echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')," \
    "$(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) memory;" \
    "logs on $(df --output=fstype "$work" | tail -1)"
echo
"$PYTHON" "$root/bench/report.py" "$work/bench.json" "$work/latency.txt" "$work/export.txt"
