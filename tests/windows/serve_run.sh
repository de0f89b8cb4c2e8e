#!/bin/sh
# serve_run.sh BIN SOURCE WORK PULL: while tlmhost.exe run writes a log under
# Wine (closing it every 10 scans, and for 2 s in the middle), snaplog.exe
# serve serves it on 127.0.0.2 over HTTPS (--tls, the certificate it makes)
# with a token, and PULL (the Linux build's feed_pull, a small collector over
# the record feed, on the Linux build's TLS) pulls its records, trusting the
# fingerprint serve printed.
# serve is killed once on the way and started again on the same port; the
# collector asks again from its next record. Passes when the collector got
# exactly the log's records, in order, each once. BIN holds tlmhost.exe,
# snaprec.tlm and snaplog.exe; SOURCE follow.prg and run.lst. Needs
# WINEPREFIX and the Wine server up (the ctest fixture).
set -eu
[ $# -eq 4 ] || { echo "usage: $0 BIN SOURCE WORK PULL" >&2; exit 2; }
bin=$1 source=$2 work=$3 pull=$4
[ -x "$pull" ] || { echo "serve_run: $pull is missing: build the native preset first" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/plc"
cp "$source/run.lst" "$work/plc/SNAPREC.LST"
cp "$source/follow.prg" "$work/"
cd "$work"

serve_pid=
run_pid=
pull_pid=
cleanup() {
  for p in $serve_pid $run_pid $pull_pid; do kill -9 "$p" 2>/dev/null || true; done
}
trap cleanup EXIT
fail() {
  echo "serve_run: $*" >&2
  for f in run.out serve1.out serve1.err serve2.out serve2.err pull.err; do
    [ -f $f ] && { echo "--- $f"; cat $f; }
  done
  exit 1
}

# Starts serve on port $1 (0: any), output to serve$2.*; sets serve_pid and port.
start_serve() {
  wine "$bin/snaplog.exe" serve SNAPREC.BIN --bind 127.0.0.2 --port "$1" --interval 0.05 \
    --token-file serve.token --tls >"serve$2.out" 2>"serve$2.err" &
  serve_pid=$!
  for _ in $(seq 300); do
    grep -q "Ctrl-C stops" "serve$2.out" 2>/dev/null && break
    kill -0 $serve_pid 2>/dev/null || return 1
    sleep 0.1
  done
  port=$(sed -n 's|.* at https://127\.0\.0\.2:\([0-9]*\)/ .*|\1|p' "serve$2.out")
  [ -n "$port" ]
}

start_serve 0 1 || fail "serve did not start"
grep -q "serve.token (made now)" serve1.err || fail "serve did not say it made the token file"
pin=$(sed -n 's|.*fingerprint \(SHA256:[0-9A-F:]*\).*|\1|p' serve1.err)
[ -n "$pin" ] || fail "serve named no certificate fingerprint"
token=$(cat serve.token)
! grep -q "$token" serve1.out serve1.err || fail "serve showed the token"

wine "$bin/tlmhost.exe" run --module "$bin/snaprec.tlm" --path 'plc\snaprec.tlm' \
  --program follow.prg --scans 600 --period 10 >run.out 2>&1 &
run_pid=$!
"$pull" 127.0.0.2 "$port" serve.token 400 90 "$pin" >pulled.txt 2>pull.err &
pull_pid=$!

# Once some records went out, serve dies and comes back on its port.
for _ in $(seq 300); do
  [ "$(wc -l <pulled.txt)" -ge 50 ] && break
  sleep 0.1
done
kill -9 $serve_pid
wait $serve_pid 2>/dev/null || true
restarted=
for _ in $(seq 20); do
  if start_serve "$port" 2; then restarted=1; break; fi
  sleep 0.5
done
[ -n "$restarted" ] || fail "serve did not start again on port $port"

wait $run_pid || fail "tlmhost run failed"
run_pid=
wait $pull_pid || fail "the collector did not get every record"
pull_pid=
grep -q "records written: 400" run.out || fail "the run did not write 400 records"

"$pull" --file SNAPREC.BIN >expected.txt
cmp -s expected.txt pulled.txt || fail "the records pulled are not the log's: $(diff expected.txt pulled.txt | head -5)"
echo "serve_run: 400 records through a restart of serve ($(cat pull.err))"
