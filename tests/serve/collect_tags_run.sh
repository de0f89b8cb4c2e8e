#!/bin/sh
# collect_tags_run.sh BIN SNAPLOG SOURCE EXAMPLES WORK: `tlmhost run` writes a
# log with the real module, beside it the examples' tag file; `snaplog serve`
# serves it on loopback while `snaplog collect` follows the server into a
# database. The historian's `csv --db` must be the PC's own tagged `csv` of
# the log, byte for byte: the same names, units and scaled values.
# BIN holds tlmhost and snaprec.tlm (the linux-i686 build); SOURCE is
# tests/snaplog (the program and list of the collect runs). Exits 77
# (skipped) when BIN has no tlmhost.
set -eu
[ $# -eq 5 ] || { echo "usage: $0 BIN SNAPLOG SOURCE EXAMPLES WORK" >&2; exit 2; }
bin=$1 snaplog=$2 source=$3 examples=$4 work=$5
if [ ! -f "$bin/tlmhost" ] || [ ! -f "$bin/snaprec.tlm" ]; then
  echo "collect_tags_run: no $bin/tlmhost and snaprec.tlm (build that preset first); skipped"
  exit 77
fi
name=collect_tags_run
. "$source/collect_run.sh"
collect_run_dir "$bin" "$source" "$work"
cp "$examples/SNAPREC.tags.csv" .

pids=
trap 'for p in $pids; do kill $p 2>/dev/null || true; done' EXIT
# The first records, so that serve has a log to serve; then more while the
# collector follows.
"$bin/tlmhost" run --module snaprec.tlm --program collect_kills.prg --scans 50 >run.out 2>&1 ||
  fail "tlmhost run failed"
"$snaplog" serve --port 0 --interval 0.02 SNAPREC.BIN >serve.out 2>serve.err &
pids="$pids $!"
port=
for _ in $(seq 100); do
  port=$(sed -n 's|.* at http://127.0.0.1:\([0-9]*\)/ .*|\1|p' serve.out)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "serve did not start: $(cat serve.err)"
"$snaplog" collect "http://127.0.0.1:$port" --db plant.db >collect.out 2>collect.err &
collect_pid=$!
pids="$pids $collect_pid"
"$bin/tlmhost" run --module snaprec.tlm --program collect_kills.prg --scans 250 --period 4 \
  >>run.out 2>&1 || fail "tlmhost run failed"
grep -q "errors seen: none" run.out || fail "the run saw errors"
kill -INT $collect_pid
wait $collect_pid || fail "collect failed"
"$snaplog" collect --once "http://127.0.0.1:$port" --db plant.db >last.out 2>last.err ||
  fail "the last collect failed"

"$snaplog" csv SNAPREC.BIN >pc.csv
"$snaplog" csv --db plant.db >db.csv || fail "csv --db failed"
head -n 1 pc.csv | grep -q 'Oven temperature \[°C\]' || fail "the PC's csv is not tagged: $(head -n 1 pc.csv)"
records=$(($(wc -l <pc.csv) - 1))
[ "$records" -eq 300 ] || fail "the log holds $records records, not 300"
cmp -s pc.csv db.csv || fail "the historian's csv differs from the PC's: $(diff pc.csv db.csv | head -n 5)"
echo "collect_tags_run: $records records over the feed, named, united and scaled as on the PC"
