#!/bin/sh
# follow_run.sh BIN SOURCE WORK [HOST_BIN]: while tlmhost.exe run writes a log under
# Wine, snaplog.exe tail -f follows it: through the closes and reopens of
# LOGCLOSE, and through a replacement (the log moved away while the program
# keeps it closed, as a user copies it off, and a new one made by the next
# SNAPREC).
# BIN holds snaplog.exe and snaplog_sample.exe, HOST_BIN (default BIN)
# tlmhost.exe and snaprec.tlm (the 32-bit build's, beside a 64-bit snaplog);
# SOURCE holds follow.prg and run.lst. Passes when the run reports no error
# (no 1003 or 1004 while the reader holds the file), the reader printed
# every record of both files, in order, and said that it followed the new
# file. Needs WINEPREFIX and the Wine server up (the ctest fixture).
set -eu
[ $# -eq 3 ] || [ $# -eq 4 ] || { echo "usage: $0 BIN SOURCE WORK [HOST_BIN]" >&2; exit 2; }
bin=$1 source=$2 work=$3 host_bin=${4:-$1}
rm -rf "$work"
mkdir -p "$work/plc"
cp "$source/run.lst" "$work/plc/SNAPREC.LST"
cp "$source/follow.prg" "$work/"
cd "$work"

fail() {
  echo "follow_run: $*" >&2
  for f in run.out tail.err move.out; do
    [ -f $f ] && { echo "--- $f"; cat $f; }
  done
  exit 1
}

# until_in FILE TEXT: waits (up to 60 s) until FILE holds TEXT; fails when
# it never comes. A Wine program under load may take seconds to start.
until_in() {
  for _ in $(seq 600); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "$1 never said \"$2\""
}

wine "$bin/snaplog.exe" tail -f -n 100000 --epoch --interval 0.05 SNAPREC.BIN >tail.out 2>tail.err &
tail_pid=$!
move_pid=
trap 'kill $tail_pid $move_pid 2>/dev/null || true' EXIT
# The log is moved once it holds the 200 records of the first scans: the
# program then keeps it closed for 200 scans (2 s). The reader and the mover
# are running before the program starts: the reader then sees the log from
# its first record, and the mover cannot come after the 2 s.
columns=$(wc -w <plc/SNAPREC.LST)
first_file=$((120 + 13 * columns + 200 * 4 * (columns + 1)))
wine "$bin/snaplog_sample.exe" move SNAPREC.BIN OLD.BIN $first_file >move.out 2>&1 &
move_pid=$!
until_in move.out "waiting for SNAPREC.BIN"
until_in tail.err "waiting for it"
wine "$host_bin/tlmhost.exe" run --module "$host_bin/snaprec.tlm" --path 'plc\snaprec.tlm' \
  --program follow.prg --scans 600 --period 10 >run.out 2>&1 &
run_pid=$!
wait $move_pid || fail "the log could not be moved"
move_pid=
wait $run_pid || fail "tlmhost run failed"
# The reader prints what each of its looks finds: under load a look can come
# late, so wait (up to 30 s) until it has printed as many rows as were logged.
for _ in $(seq 300); do
  [ "$(grep -cv '^DATE/TIME' tail.out)" -ge 400 ] && break
  sleep 0.1
done
kill $tail_pid 2>/dev/null || true
wait $tail_pid 2>/dev/null || true

grep -q "errors seen: none" run.out || fail "the run saw errors"
grep -q "records written: 400" run.out || fail "the run did not write 400 records"
# "replaced by a new file", or "waiting for it" and "following it" when it
# looked while the name was free.
grep -q "following it" tail.err || fail "the reader did not say it followed the new file"

wine "$bin/snaplog.exe" csv --epoch OLD.BIN >old.csv
wine "$bin/snaplog.exe" csv --epoch SNAPREC.BIN >new.csv
sed 1d old.csv >expected.csv
sed 1d new.csv >>expected.csv
sed 1d tail.out | grep -v '^DATE/TIME' >followed.csv || true
[ "$(sed 1d old.csv | wc -l)" -eq 200 ] || fail "the moved log does not hold the first 200 records"
records=$(wc -l <expected.csv)
[ "$records" -eq 400 ] || fail "the two files hold $records records, not 400"
cmp -s expected.csv followed.csv ||
  fail "the reader printed $(wc -l <followed.csv) rows, not the 400 records of both files in order"
echo "follow_run: 400 records followed across $(grep -c . tail.err) notes; $(cat move.out)"
