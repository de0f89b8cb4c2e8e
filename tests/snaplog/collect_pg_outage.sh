#!/bin/sh
# collect_pg_outage.sh LINUX_BIN SNAPLOG SOURCE WORK: while `tlmhost run`
# writes a log with the real module (closed by LOGCLOSE every 20 scans),
# `snaplog collect` follows it into a PostgreSQL 15 server of the test's own,
# through: the server stopped for 6 s, the server killed with SIGKILL and
# started again, the collector's session ended by pg_terminate_backend, and
# the collector killed with SIGKILL twice and started again. Then the program
# stops, a last `collect --once` runs, and `csv --db` of the database must
# equal `csv` of the log, and the outage must have been said once, not on
# every try. Exits 77 (skipped) without tlmhost or PostgreSQL 15.
set -eu
[ $# -eq 4 ] || { echo "usage: $0 LINUX_BIN SNAPLOG SOURCE WORK" >&2; exit 2; }
bin=$1 snaplog=$2 source=$3 work=$4
pgbin=/usr/lib/postgresql/15/bin
if [ ! -x "$bin/tlmhost" ] || [ ! -f "$bin/snaprec.tlm" ]; then
  echo "collect_pg_outage: no tlmhost and snaprec.tlm in $bin (build linux-i686 first); skipped"
  exit 77
fi
if [ ! -x $pgbin/initdb ]; then
  echo "collect_pg_outage: no PostgreSQL 15 ($pgbin; ./run setup installs it); skipped"
  exit 77
fi
name=collect_pg_outage
. "$source/collect_run.sh"
collect_run_dir "$bin" "$source" "$work"

# The server, as nobody when we are root (initdb refuses root), in a
# directory of its own that nobody can reach.
pg=$(mktemp -d "${TMPDIR:-/tmp}/snaprec-pg-XXXXXX")
chmod 755 "$pg"
owner=""
if [ "$(id -u)" -eq 0 ]; then
  chown nobody "$pg"
  owner="runuser -u nobody --"
fi
$owner $pgbin/initdb --no-sync -A trust -U postgres -D "$pg/data" >/dev/null
pg_start() {
  $owner $pgbin/pg_ctl -D "$pg/data" -l "$pg/server.log" -w \
    -o "-p $port -k $pg -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null
}
# A port free when looked up may be taken before the server binds it: then
# another one.
started=0
for _ in 1 2 3 4 5; do
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  pg_start && { started=1; break; }
  grep -q "could not bind" "$pg/server.log" || break
done
[ $started -eq 1 ] || fail "the server did not start: $(cat "$pg/server.log")"
target="host=$pg port=$port user=postgres dbname=postgres"

run_pid="" pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$run_pid" ] && kill "$run_pid" 2>/dev/null
  $owner $pgbin/pg_ctl -D "$pg/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$pg"
}
trap cleanup EXIT

collect() {
  "$snaplog" collect SNAPREC.BIN --db "$target" --spill spill >>collect.out 2>>collect.err &
  pid=$!
}

"$bin/tlmhost" run --module snaprec.tlm --program collect_kills.prg --period 2 >run.out 2>&1 &
run_pid=$!
collect
sleep 2
$owner $pgbin/pg_ctl -D "$pg/data" -m fast -w stop >/dev/null || fail "the server did not stop"
sleep 6
pg_start || fail "the server did not start again"
sleep 2
kill -KILL "$(head -1 "$pg/data/postmaster.pid")"
# Until its children have seen it go, a new server refuses the data directory.
started=0
for try in $(seq 30); do
  sleep 0.5
  pg_start 2>/dev/null && { started=1; break; }
done
[ $started -eq 1 ] || fail "the server did not start after SIGKILL"
sleep 2
psql -X -q -d "$target" -c "SELECT pg_terminate_backend(pid) FROM pg_stat_activity
                            WHERE application_name = 'snaplog collect'" >/dev/null
sleep 1
for k in 1 2; do
  kill -KILL $pid 2>/dev/null || fail "collect ended before kill $k"
  wait $pid 2>/dev/null || true
  collect
  sleep 1
done
kill -INT $run_pid
wait $run_pid || fail "tlmhost run failed"
run_pid=""
kill -TERM $pid
wait $pid 2>/dev/null || true
pid=""
grep -q "errors seen: none" run.out || fail "the run saw errors"

"$snaplog" collect --once SNAPREC.BIN --db "$target" --spill spill >last.out 2>last.err || fail "the last collect failed"
"$snaplog" csv --epoch SNAPREC.BIN >log.csv
"$snaplog" csv --epoch --db "$target" >db.csv || fail "csv --db failed"
records=$(($(wc -l <log.csv) - 1))
[ "$records" -gt 1000 ] || fail "the log holds only $records records"
cmp -s log.csv db.csv ||
  fail "the database does not hold exactly the log's $records records ($(($(wc -l <db.csv) - 1)) rows)"
waits=$(grep -c "waiting and trying again" collect.err || true)
[ "$waits" -le 8 ] || fail "the outage was said $waits times, not once per trouble"
echo "collect_pg_outage: $records records, each stored once; $waits lines of waiting"
