#!/bin/sh
# collect_kills.sh BIN SNAPLOG SOURCE WORK [KILLS] [RUNNER]: while `tlmhost
# run` writes a log with the real module (closed by LOGCLOSE every 20 scans
# and reopened by the next SNAPREC), `snaplog collect` follows it and is
# killed with SIGKILL at a random point, KILLS times (100 by default),
# started again after each kill. Then the program stops, a last `collect
# --once` runs, and the database must hold exactly the records of the log:
# `csv --db` equals `csv` of the log.
# BIN holds tlmhost and snaprec.tlm (the linux-i686 build), or tlmhost.exe
# with RUNNER "wine" (the Windows build, with SNAPLOG its snaplog.exe; Wine's
# prefix and server come from the environment); SOURCE is tests/snaplog.
# Exits 77 (skipped) when BIN has no tlmhost.
set -eu
[ $# -ge 4 ] || { echo "usage: $0 BIN SNAPLOG SOURCE WORK [KILLS] [RUNNER]" >&2; exit 2; }
bin=$1 snaplog=$2 source=$3 work=$4 total=${5:-100} runner=${6:-}
tlmhost=$bin/tlmhost
[ -z "$runner" ] || tlmhost=$bin/tlmhost.exe
if [ ! -f "$tlmhost" ] || [ ! -f "$bin/snaprec.tlm" ]; then
  echo "collect_kills: no $tlmhost and snaprec.tlm (build that preset first); skipped"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
cd "$work"
cp "$bin/snaprec.tlm" "$source/collect_kills.prg" .
cp "$source/../windows/run.lst" SNAPREC.LST

fail() {
  echo "collect_kills: $*" >&2
  for f in run.out collect.err last.err; do
    [ -f $f ] && { echo "--- $f (end)"; tail -n 20 $f; }
  done
  exit 1
}

$runner "$tlmhost" run --module snaprec.tlm --program collect_kills.prg --period 2 >run.out 2>&1 &
run_pid=$!
trap 'kill $run_pid 2>/dev/null || true' EXIT
kills=0
while [ $kills -lt "$total" ]; do
  $runner "$snaplog" collect SNAPREC.BIN --db plant.db >>collect.out 2>>collect.err &
  pid=$!
  # 10 to 250 ms (under Wine, whose start takes longer, 0.3 to 1.5 s): at
  # start-up, while registering, inside a transaction, or idle.
  pause=$(awk -v k=$kills -v wine=${runner:+1} 'BEGIN { srand(7919 * (k + 1));
    printf "%.3f", wine ? 0.3 + rand() * 1.2 : 0.01 + rand() * 0.24 }')
  sleep "$pause"
  kill -KILL $pid 2>/dev/null || fail "collect ended before kill $kills"
  wait $pid 2>/dev/null || true
  kills=$((kills + 1))
done
kill -INT $run_pid
wait $run_pid || fail "tlmhost run failed"
trap - EXIT
grep -q "errors seen: none" run.out || fail "the run saw errors"

$runner "$snaplog" collect --once SNAPREC.BIN --db plant.db >last.out 2>last.err || fail "the last collect failed"
$runner "$snaplog" csv --epoch SNAPREC.BIN >log.csv
$runner "$snaplog" csv --epoch --db plant.db >db.csv || fail "csv --db failed"
records=$(($(wc -l <log.csv) - 1))
[ "$records" -gt $((10 * total)) ] || fail "the log holds only $records records"
cmp -s log.csv db.csv || fail "the database does not hold exactly the log's $records records ($(($(wc -l <db.csv) - 1)) rows)"
echo "collect_kills: $kills kills, $records records, each stored once"
