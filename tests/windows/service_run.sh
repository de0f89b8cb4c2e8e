#!/bin/sh
# service_run.sh MODE BIN SOURCE WORK PULL: snaplog.exe serve (MODE serve) or
# collect (MODE collect) as a Windows service under Wine's service manager,
# in a folder whose name has a blank (quoting in the image path):
#   install (after refusals of a bad name and a command that is not serve or
#   collect), `service list`, the start at boot (of Wine's service manager), records flowing while tlmhost.exe
#   run writes, `sc stop` answered within 5 s, nothing lost, the service's
#   own log file written, remove.
# serve: /api/status answers; PULL (the Linux build's feed_pull) gets
# exactly the log's records through the service; after the stop the port
# is closed. collect: stopped while the run still writes, the database
# holds a prefix of the log's records; started again, exactly the whole log.
# Wine keeps services only while a program of the prefix runs: a keeper
# (snaplog.exe tail -f on a file that never comes) runs throughout. Wine
# does not restart a service after a crash, and its event log goes nowhere:
# neither is tested here. BIN holds tlmhost.exe, snaprec.tlm and snaplog.exe;
# SOURCE follow.prg and run.lst. Makes a Wine prefix of its own in WORK.
set -eu
[ $# -eq 5 ] || { echo "usage: $0 serve|collect BIN SOURCE WORK PULL" >&2; exit 2; }
mode=$1 bin=$2 source=$3 work=$4 pull=$5
[ -x "$pull" ] || { echo "service_run: $pull is missing: build the native preset first" >&2; exit 1; }
rm -rf "$work"
dir="$work/svc data"
mkdir -p "$dir/plc"
cp "$source/run.lst" "$dir/plc/SNAPREC.LST"
cp "$source/follow.prg" "$dir/"
cd "$dir"
name=snaplog-test-$mode
# A Wine prefix of this test's own: its service manager and registry hold
# only this test's service, and nothing is left behind for other tests.
export WINEPREFIX="$work/wineprefix"
wineboot --init </dev/null >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; exit 1; }
wineserver -p3 </dev/null >/dev/null 2>&1 || true
log="$name.service.log"

snaplog() { wine "$bin/snaplog.exe" "$@"; }
# The sc.exe of snaplog.exe's own width (32-bit: syswow64).
if [ -n "$(od -An -tx1 -j"$(($(od -An -tu4 -j60 -N4 "$bin/snaplog.exe")+4))" -N2 "$bin/snaplog.exe" | grep '4c 01')" ]; then
  sc() { wine 'C:\windows\syswow64\sc.exe' "$@"; }
else
  sc() { wine sc "$@"; }
fi
keeper_pid=
run_pid=
pull_pid=
installed=
cleanup() {
  [ -n "$installed" ] && snaplog service remove "$name" >/dev/null 2>&1 || true
  for p in $run_pid $pull_pid $keeper_pid; do kill -9 "$p" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
fail() {
  echo "service_run $mode: $*" >&2
  for f in install.out install.err list.out run.out pull.err "$log"; do
    [ -f "$f" ] && { echo "--- $f"; cat "$f"; }
  done
  exit 1
}
# The state word of `sc query` (RUNNING, STOPPED, ...), or nothing.
state() { sc query "$name" 2>/dev/null | sed -n 's/.*STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'; }
# wait_state STATE SECONDS: polls until the service is in STATE.
wait_state() {
  end=$(($(date +%s) + $2))
  while [ "$(date +%s)" -lt "$end" ]; do
    [ "$(state)" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
# wait_log TEXT: polls (up to 30 s) until the service's log holds TEXT.
wait_log() {
  for _ in $(seq 300); do
    grep -q "$1" "$log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# stop_within_5s: sc stop, then STOPPED within 5 s.
stop_within_5s() {
  sc stop "$name" >/dev/null 2>&1 || fail "sc stop failed"
  wait_state STOPPED 5 || fail "the service did not stop within 5 s (state $(state))"
}

# sc_start: starts the service; while the service manager starts its
# auto-start services it refuses with "database locked" (1055): again then.
sc_start() {
  for _ in $(seq 100); do
    sc start "$name" >start.out 2>&1 && return 0
    sleep 0.3
  done
  return 1
}

# Refusals: nothing is installed.
for bad in "bad name" ".x" "a/b" "a\"b" "a%PATH%"; do
  if snaplog service install "$bad" -- serve x.BIN >/dev/null 2>bad.err; then
    fail "a service named '$bad' was installed"
  fi
  grep -q "service name" bad.err || fail "'$bad': $(cat bad.err)"
done
snaplog service install "$name" -- tail x.BIN >/dev/null 2>bad.err &&
  fail "a service of tail was installed"
snaplog service install "$name" -- "$mode" x.BIN --no-such-option >/dev/null 2>bad.err &&
  fail "a service with a wrong command line was installed"
[ -z "$(state)" ] || fail "a refused install left a service"

if [ "$mode" = serve ]; then
  set -- serve SNAPREC.BIN --bind 127.0.0.1 --port 0 --interval 0.05 --token-file serve.token
else
  set -- collect SNAPREC.BIN --db plant.db
fi
snaplog service install "$name" -- "$@" >install.out 2>install.err || fail "install failed"
installed=1
grep -q "its log is .*svc data.$log" install.out || fail "install did not name the log file"
listed=
for _ in $(seq 50); do
  snaplog service list >list.out || fail "service list failed"
  if grep "^$name	stopped	NT AUTHORITY.LocalService	\"$mode\" \"SNAPREC.BIN\"" list.out >/dev/null; then
    listed=1
    break
  fi
  sleep 0.2
done
[ -n "$listed" ] || fail "service list does not show the service"

# Started at boot: Wine's service manager starts with the first program of
# the prefix and ends with the last, and at its start it starts the
# auto-start services. (A service installed while it runs is not found by
# name until it starts again.) This prefix's Wine ends (every process of
# it is this test's), and the keeper is the first program from now on.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wine "$bin/snaplog.exe" tail -f keeper.BIN >keeper.out 2>&1 &
keeper_pid=$!
for _ in $(seq 300); do
  grep -q "waiting for it" keeper.out && break
  sleep 0.1
done

wait_state RUNNING 60 || fail "the service was not started at boot (state $(state))"
wait_log "service $name: started" || fail "the service's log does not say it started"
snaplog service list >list.out
grep -q "^$name	running	" list.out || fail "service list does not show it running"

wine "$bin/tlmhost.exe" run --module "$bin/snaprec.tlm" --path 'plc\snaprec.tlm' \
  --program follow.prg --scans 600 --period 10 >run.out 2>&1 &
run_pid=$!

if [ "$mode" = serve ]; then
  wait_log "serving SNAPREC.BIN at http://127.0.0.1:" || fail "serve did not say where it serves"
  port=$(sed -n 's|.* at http://127\.0\.0\.1:\([0-9]*\)/ .*|\1|p' "$log" | tail -1)
  curl -sf "http://127.0.0.1:$port/api/status" -H "Authorization: Bearer $(cat serve.token)" \
    >status.json || fail "/api/status did not answer"
  grep -q '"records"' status.json || fail "/api/status: $(cat status.json)"
  "$pull" 127.0.0.1 "$port" serve.token 400 90 >pulled.txt 2>pull.err &
  pull_pid=$!
  wait $run_pid || fail "tlmhost run failed"
  run_pid=
  wait $pull_pid || fail "the collector did not get every record through the service"
  pull_pid=
  "$pull" --file SNAPREC.BIN >expected.txt
  cmp -s expected.txt pulled.txt || fail "the records pulled are not the log's"
  stop_within_5s
  ! curl -sf "http://127.0.0.1:$port/api/status" >/dev/null 2>&1 || fail "serve still answers"
  grep -q "snaplog: stopped" "$log" || fail "serve did not stop as on Ctrl-C"
  summary="400 records through the service"
else
  # until_rows N: polls (up to 600 looks) until the database holds N rows or more.
  rows() { echo $(($( (snaplog csv --db plant.db 2>/dev/null || echo) | wc -l) - 1)); }
  until_rows() {
    for _ in $(seq 600); do
      [ "$(rows)" -ge "$1" ] 2>/dev/null && return 0
      sleep 0.1
    done
    return 1
  }
  until_rows 50 || fail "the database holds $(rows) rows, not 50"
  stop_within_5s
  kill -0 $run_pid 2>/dev/null || fail "the run had ended before the stop: nothing was cut"
  snaplog csv --epoch --db plant.db >stopped.csv || fail "csv --db failed after the stop"
  grep -q "; stopped" "$log" || fail "collect did not end as on Ctrl-C"
  wait $run_pid || fail "tlmhost run failed"
  run_pid=
  grep -q "records written: 400" run.out || fail "the run did not write 400 records"
  snaplog csv --epoch SNAPREC.BIN >log.csv
  head -n "$(wc -l <stopped.csv)" log.csv | cmp -s - stopped.csv ||
    fail "after the stop the database is not a prefix of the log's records"
  # Started again: the rest of the log, each record once.
  sc_start || fail "the second sc start failed"
  wait_state RUNNING 30 || fail "the service did not run again"
  until_rows 400 || fail "the database holds $(rows) rows, not the log's 400"
  stop_within_5s
  snaplog csv --epoch --db plant.db >db.csv
  cmp -s log.csv db.csv || fail "the database does not hold exactly the log's records"
  summary="$(($(wc -l <stopped.csv) - 1)) records before a stop, 400 after a start again"
fi
grep -q "service $name: stopped (exit status 0)" "$log" || fail "the log does not say it stopped"

snaplog service remove "$name" >/dev/null || fail "remove failed"
installed=
[ -z "$(state)" ] || fail "the service is still there after remove"
snaplog service list | grep -q "^$name	" && fail "service list still shows it"
snaplog service remove "$name" 2>remove.err && fail "a second remove succeeded"
grep -q "there is no service $name" remove.err || fail "second remove: $(cat remove.err)"
echo "service_run $mode: $summary; stopped within 5 s; log $log"
