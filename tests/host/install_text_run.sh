#!/bin/sh
# install_text_run.sh BIN SNAPLOG PACKAGE WORK: the examples of INSTALL.txt,
# run on the files the zip ships (PACKAGE: tools/package), with the Linux
# tlmhost and module (BIN) and snaplog (SNAPLOG); what they print must be
# what the text shows:
# - check-list of SNAPREC.LST ends "12 words, 0 refused";
# - after the 1000 scans of DEMO.PRG, the session's snaplog check line and
#   the tagged CSV of --local --columns N7:0,F8:1 (the log's times set to
#   the example's, 2026-12-24 19:15:34 in Berlin);
# - the 1005 line of tlmhost for a 43-byte notes.txt;
# - the UTF-16 list: with a byte-order mark it installs with 0 columns only
#   when allowed, without one it fails with 1020.
set -eu
[ $# -eq 4 ] || { echo "usage: $0 BIN SNAPLOG PACKAGE WORK" >&2; exit 2; }
bin=$1 snaplog=$2 package=$3 work=$4
text=$package/INSTALL.txt
rm -rf "$work"
mkdir -p "$work"
cd "$work"
cp "$bin/snaprec.tlm" "$package/SNAPREC.LST" "$package/DEMO.PRG" "$package/SNAPREC.tags.csv" .
status=0
fail() {
  printf "install_text_run: %s\n" "$*" >&2
  status=1
}
tlmhost() {
  "$bin/tlmhost" "$@"
}
# The lines INSTALL.txt shows after the example command that ends in TAIL,
# up to "..." or a blank line, without their indent.
shown_after() {
  awk -v tail="$1" '
    found && (/^ *\.\.\.$/ || /^ *$/ || /> /) { exit }
    found { sub(/^    /, ""); print }
    index($0, "> " tail) && substr($0, length($0) - length(tail) + 1) == tail { found = 1 }
  ' "$text"
}

# check-list: the text says its last line.
tlmhost check-list SNAPREC.LST >check.out || fail "check-list SNAPREC.LST failed"
last=$(tail -n 1 check.out)
grep -qF "then \"$last\"" "$text" || fail "check-list ends \"$last\", which INSTALL.txt does not show"

tlmhost run --module snaprec.tlm --program DEMO.PRG --scans 1000 >run.out 2>&1 ||
  fail "run failed: $(cat run.out)"
# Every record at the example's time: 2026-12-24T18:15:34Z.
python3 - SNAPREC.BIN <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
columns = struct.unpack_from('<i', data, 12)[0]
start, size = 120 + 13 * columns, 4 * (columns + 1)
for at in range(start, len(data) - size + 1, size):
    struct.pack_into('<I', data, at, 1798136134)
open(sys.argv[1], 'wb').write(data)
PY

"$snaplog" check SNAPREC.BIN >snaplog-check.out || fail "snaplog check failed"
want=$(shown_after "snaplog check SNAPREC.BIN")
[ -n "$want" ] || fail "INSTALL.txt shows no output of snaplog check"
[ "$(cat snaplog-check.out)" = "$want" ] ||
  fail "snaplog check says: $(cat snaplog-check.out); INSTALL.txt shows: $want"

example="snaplog csv SNAPREC.BIN --local --columns N7:0,F8:1 --from 2026-12-24"
shown_after "$example" >csv.want
[ "$(wc -l <csv.want)" -ge 2 ] || fail "INSTALL.txt shows no CSV after: $example"
# shellcheck disable=SC2086 # the example's words
TZ=Europe/Berlin "$snaplog" ${example#snaplog } | tr -d '\r' | head -n "$(wc -l <csv.want)" >csv.got
cmp -s csv.want csv.got || fail "the example's CSV is not as shown: $(diff csv.want csv.got)"

# The 1005 line, as the text shows it.
printf 'this file holds forty-three bytes of notes\n' >notes.txt
tlmhost install --module snaprec.tlm --cmdline LOGFILE=notes.txt >notes.out 2>&1 &&
  fail "install onto notes.txt succeeded"
line=$(grep '^tlmhost: notes.txt' notes.out || true)
[ -n "$line" ] || fail "install onto notes.txt gives no reason: $(cat notes.out)"
grep -qF "    $line" "$text" || fail "INSTALL.txt does not show: $line"

# UTF-16: with the mark 0 columns, only when allowed; without it 1020.
rm -f SNAPREC.BIN
python3 -c "
import sys
t = open('$package/SNAPREC.LST', 'rb').read().replace(b'\r\n', b'\n').replace(b'\n', b'\r\n')
open('bom.lst', 'wb').write(b'\xff\xfe' + t.decode('ascii').encode('utf-16-le'))
open('bare.lst', 'wb').write(t.decode('ascii').encode('utf-16-le'))"
cp bom.lst SNAPREC.LST
tlmhost install --module snaprec.tlm >bom.out 2>&1 && fail "the UTF-16 list installed unasked"
grep -q "saved as UTF-16" bom.out || fail "install does not name UTF-16: $(cat bom.out)"
tlmhost install --module snaprec.tlm --allow-fewer-columns >bom-allowed.out 2>&1 ||
  fail "the UTF-16 list did not install with --allow-fewer-columns: $(cat bom-allowed.out)"
grep -q "Initialization completed OK" bom-allowed.out || fail "no OK: $(cat bom-allowed.out)"
grep -q "installed with 0 columns" bom-allowed.out || fail "no 0 columns: $(cat bom-allowed.out)"
grep -q 'with a byte-order$' "$text" && grep -q 'mark (Notepad.s "Unicode"), the module installs "OK" and logs the time' "$text" ||
  fail "INSTALL.txt does not say that a UTF-16 list with a mark installs OK"
cp bare.lst SNAPREC.LST
tlmhost install --module snaprec.tlm >bare.out 2>&1 && fail "the bare UTF-16 list installed"
grep -q "EC=1020" bare.out || fail "the bare UTF-16 list did not fail with 1020: $(cat bare.out)"
grep -q "alone; saved without one, the install fails with 1020" "$text" ||
  fail "INSTALL.txt does not say that a UTF-16 list without a mark fails with 1020"

[ $status -eq 0 ] && echo "install_text_run: INSTALL.txt's examples print what it shows"
exit $status
