#!/bin/sh
# collect_kills.sh LINUX_BIN SNAPLOG SOURCE WORK: while `tlmhost run` writes a
# log with the real module (closed by LOGCLOSE every 20 scans and reopened by
# the next SNAPREC), `snaplog collect` follows it and is killed with SIGKILL
# at a random point, 100 times, started again after each kill. Then the
# program stops, a last `collect --once` runs, and the database must hold
# exactly the records of the log: `csv --db` equals `csv` of the log.
# LINUX_BIN holds tlmhost and snaprec.tlm (the linux-i686 build); SOURCE is
# tests/snaplog. Exits 77 (skipped) when LINUX_BIN has no tlmhost.
set -eu
[ $# -eq 4 ] || { echo "usage: $0 LINUX_BIN SNAPLOG SOURCE WORK" >&2; exit 2; }
bin=$1 snaplog=$2 source=$3 work=$4
if [ ! -x "$bin/tlmhost" ] || [ ! -f "$bin/snaprec.tlm" ]; then
  echo "collect_kills: no tlmhost and snaprec.tlm in $bin (build linux-i686 first); skipped"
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

"$bin/tlmhost" run --module snaprec.tlm --program collect_kills.prg --period 2 >run.out 2>&1 &
run_pid=$!
trap 'kill $run_pid 2>/dev/null || true' EXIT
kills=0
while [ $kills -lt 100 ]; do
  "$snaplog" collect SNAPREC.BIN --db plant.db >>collect.out 2>>collect.err &
  pid=$!
  # 10 to 250 ms: at start-up, while registering, inside a transaction, or idle.
  pause=$(awk -v k=$kills 'BEGIN { srand(7919 * (k + 1)); printf "%.3f", 0.01 + rand() * 0.24 }')
  sleep "$pause"
  kill -KILL $pid 2>/dev/null || fail "collect ended before kill $kills"
  wait $pid 2>/dev/null || true
  kills=$((kills + 1))
done
kill -INT $run_pid
wait $run_pid || fail "tlmhost run failed"
trap - EXIT
grep -q "errors seen: none" run.out || fail "the run saw errors"

"$snaplog" collect --once SNAPREC.BIN --db plant.db >last.out 2>last.err || fail "the last collect failed"
"$snaplog" csv --epoch SNAPREC.BIN >log.csv
"$snaplog" csv --epoch --db plant.db >db.csv || fail "csv --db failed"
records=$(($(wc -l <log.csv) - 1))
[ "$records" -gt 1000 ] || fail "the log holds only $records records"
cmp -s log.csv db.csv || fail "the database does not hold exactly the log's $records records ($(($(wc -l <db.csv) - 1)) rows)"
echo "collect_kills: $kills kills, $records records, each stored once"
