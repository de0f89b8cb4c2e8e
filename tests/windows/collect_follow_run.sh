#!/bin/sh
# collect_follow_run.sh BIN HOST_BIN SOURCE WORK: snaplog.exe collect follows
# (no --once) the log that tlmhost.exe run writes under Wine: through the
# closes and reopens of LOGCLOSE (every 20 scans), and through a replacement
# of the log by a second run over a new address list (which tlmhost refuses
# without --replace-log). The database must then hold exactly each log's
# records (`csv --db` equals `csv` of the two logs) and no gap of a counted
# size: the collector had read the first log to its end before it was
# replaced (the open-ended gap of a log made anew in place, which no look can
# rule out, is recorded from its last record on).
# BIN holds snaplog.exe, HOST_BIN tlmhost.exe and snaprec.tlm (the 32-bit
# build's, beside a 64-bit snaplog); SOURCE is tests/snaplog. Needs
# WINEPREFIX and the Wine server up (the ctest fixture).
set -eu
[ $# -eq 4 ] || { echo "usage: $0 BIN HOST_BIN SOURCE WORK" >&2; exit 2; }
bin=$1 host_bin=$2 source=$3 work=$4
name=collect_follow_run
. "$source/collect_run.sh"
collect_run_dir "$host_bin" "$source" "$work"
snaplog() {
  wine "$bin/snaplog.exe" "$@"
}
tlmhost_run() {
  wine "$host_bin/tlmhost.exe" run --module snaprec.tlm --program collect_kills.prg --period 10 "$@"
}
# (--columns last: it takes every argument after it)
columns=N7:0,N7:1,F8:0,F8:1,T4:0.ACC,C5:0.ACC

# Started by wine itself, not through the function: $! is then the collector
# (a function would run in a subshell, and killing that leaves it running).
wine "$bin/snaplog.exe" collect SNAPREC.BIN --db plant.db >collect.out 2>collect.err &
collect_pid=$!
trap 'kill -KILL $collect_pid 2>/dev/null || true' EXIT
tlmhost_run --scans 150 >run.out 2>&1 || fail "the first run failed"
grep -q "errors seen: none" run.out || fail "the first run saw errors"
cp SNAPREC.BIN FIRST.BIN
# until_stored EXPECTED: waits (up to 120 looks, half a second apart) until
# the database holds exactly the rows of EXPECTED (csv --epoch); the
# collector takes each look's records in a transaction of its own, and a
# loaded Wine may start it seconds late. Returns 1 when they never came.
until_stored() {
  for _ in $(seq 120); do
    snaplog csv --epoch --db plant.db --columns "$columns" >db.csv 2>db.err || true
    cmp -s "$1" db.csv && return 0
    sleep 0.5
  done
  return 1
}
# The first log is replaced only once the collector has read it to its end.
snaplog csv --epoch FIRST.BIN --columns "$columns" >first.csv
until_stored first.csv ||
  fail "the database holds $(($(wc -l <db.csv) - 1)) rows, not the first log's records"
sleep 1 # the second log's records start in a later second

# A new address list: the module replaces the log, once allowed to.
printf 'N7:0 N7:1 F8:0 F8:1\nT4:0.ACC C5:0.ACC N7:2\n' >SNAPREC.LST
if tlmhost_run --scans 5 >refused.out 2>&1; then
  fail "tlmhost run replaced the log without --replace-log"
fi
cmp -s FIRST.BIN SNAPREC.BIN || fail "the refused run changed the log"
tlmhost_run --scans 150 --replace-log >run.out 2>&1 || fail "the second run failed"
grep -q "errors seen: none" run.out || fail "the second run saw errors"

cp first.csv expected.csv
snaplog csv --epoch SNAPREC.BIN --columns "$columns" | sed 1d >>expected.csv
first=$(($(snaplog csv FIRST.BIN | wc -l) - 1))
second=$(($(snaplog csv SNAPREC.BIN | wc -l) - 1))
[ "$first" -ge 100 ] && [ "$second" -ge 100 ] || fail "the logs hold $first and $second records"
until_stored expected.csv || true
kill -KILL $collect_pid 2>/dev/null || fail "the collector ended by itself"
wait $collect_pid 2>/dev/null || true
trap - EXIT
cmp -s expected.csv db.csv ||
  fail "the database holds $(($(wc -l <db.csv) - 1)) rows, not the $first and $second records of the two logs"
grep -q "a new log (created .*, 7 columns)" collect.err || fail "the collector did not take the replacing log as a new one"
grep -q "not collected" collect.err && fail "a gap was recorded: $(grep 'not collected' collect.err)"
echo "collect_follow_run: $first and $second records of the replaced and the new log, each stored once"
