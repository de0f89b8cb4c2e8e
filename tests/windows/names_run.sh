#!/bin/sh
# names_run.sh BIN REFERENCE WORK: snaplog.exe under Wine with the names a
# Windows user gives it. BIN holds snaplog.exe and snaplog_sample.exe;
# REFERENCE is the Linux snaplog, whose outputs of the same log are the
# expected bytes.
#
# - A log and its tag file with non-ASCII names in a non-ASCII folder, given
#   as a Windows path: info finds the tag file beside the log; csv -o, csv
#   --split, sqlite and plot -o write files with non-ASCII names, with the
#   Linux build's bytes where it writes them too, and the messages name them
#   in UTF-8.
# - collect takes that folder, the log by name and by a glob, into a
#   database with a non-ASCII name.
# - An argument that starts with '/' is a file name, not an option.
# - A reader that stops reading (`| head`, as `| more` quit) ends the export
#   quietly: no message, no "Invalid argument".
# Needs WINEPREFIX and the Wine server up (the ctest fixture).
set -eu
[ $# -eq 3 ] || { echo "usage: $0 BIN REFERENCE WORK" >&2; exit 2; }
bin=$1 reference=$2 work=$3
# Wine reads the command line's bytes in the locale's character set.
export LC_ALL=C.UTF-8
rm -rf "$work"
mkdir -p "$work"
cd "$work"
status=0
fail() {
  echo "names_run: $*" >&2
  status=1
}
snaplog() {
  wine "$bin/snaplog.exe" "$@"
}

folder="Messung März"
mkdir "$folder"
wine "$bin/snaplog_sample.exe" log sample.bin
cp sample.bin "$folder/Messung März.BIN"
printf 'address,name,unit,scale,offset\r\nN7:0,Drück€,bar,0.1,0\r\n' >"$folder/Messung März.tags.csv"
log=$(winepath -w "$folder/Messung März.BIN")

# info: the tag file beside the log, by the log's own name.
snaplog info "$log" >info.out 2>info.err || fail "info failed: $(cat info.err)"
grep -q "Messung März.tags.csv (1 tag)" info.out || fail "info did not apply the tag file: $(cat info.out)"
grep -q "Drück€" info.out || fail "info does not show the tag's name"

# csv -o into the folder, with the Linux build's bytes.
snaplog csv "$log" -o "$folder\\Tabelle ß.csv" 2>csv.err || fail "csv -o failed: $(cat csv.err)"
"$reference" csv "$folder/Messung März.BIN" -o linux.csv 2>/dev/null
cmp -s linux.csv "$folder/Tabelle ß.csv" || fail "csv -o: not the Linux build's bytes (or missing)"

# csv --split into a new folder: files named after the log.
snaplog csv "$log" --split day -o "Teile é" 2>split.err || fail "csv --split failed: $(cat split.err)"
"$reference" csv "$folder/Messung März.BIN" --split day -o split-linux 2>/dev/null
for f in split-linux/*.csv; do
  name=$(basename "$f")
  case $name in
    "Messung März-"*) ;;
    *) fail "split file of the Linux build: $name" ;;
  esac
  cmp -s "$f" "Teile é/$name" || fail "--split: Teile é/$name differs from the Linux build's"
done
[ "$(ls "Teile é" | wc -l)" -eq "$(ls split-linux | wc -l)" ] ||
  fail "--split: $(ls "Teile é" | wc -l) files, the Linux build $(ls split-linux | wc -l)"
grep -q "Teile é" split.err || fail "--split's summary does not name the folder: $(cat split.err)"

# sqlite: a database with a non-ASCII name.
snaplog sqlite "$log" "$folder\\Datenbank ä.db" 2>sqlite.err || fail "sqlite failed: $(cat sqlite.err)"
[ -s "$folder/Datenbank ä.db" ] || fail "sqlite: no 'Datenbank ä.db' in '$folder': $(ls "$folder")"

# plot -o: the page, and the confirmation line naming the log in UTF-8.
snaplog plot "$log" -o "$folder\\Trend ö.html" 2>plot.err || fail "plot failed: $(cat plot.err)"
[ -s "$folder/Trend ö.html" ] || fail "plot: no 'Trend ö.html'"
grep -q "Messung März.BIN" plot.err || fail "plot's confirmation does not name the log: $(cat plot.err)"
grep -q "Messung März.BIN" "$folder/Trend ö.html" || fail "the page does not name the log in UTF-8"

# collect: a non-ASCII folder as the source (its log found, its tag file left
# out) and a non-ASCII --db; the database holds the log's finished records
# (compared by the word columns: a float -0 comes back from SQLite as 0).
snaplog collect --once "$(winepath -w "$folder")" --db "Sammlung ü.db" >collect.out 2>collect.err ||
  fail "collect failed: $(cat collect.err)"
[ -s "Sammlung ü.db" ] || fail "collect: no 'Sammlung ü.db': $(ls)"
grep -q "from 1 log (1 new)" collect.out || fail "collect did not take the log: $(cat collect.out collect.err)"
snaplog csv --epoch --raw "$log" --columns N7:0,N7:1,T4:0.ACC >collect-log.csv 2>/dev/null
snaplog csv --epoch --raw --db "Sammlung ü.db" --columns N7:0,N7:1,T4:0.ACC >collect-db.csv 2>collect-db.err ||
  fail "csv --db 'Sammlung ü.db' failed: $(cat collect-db.err)"
cmp -s collect-log.csv collect-db.csv || fail "collect: the database does not hold the log's records"
# The log by its own name, and by a glob in the non-ASCII folder.
snaplog collect --once "$log" "$(winepath -w "$folder")\\Mess*.BIN" --db "Sammlung ü.db" \
  >collect2.out 2>collect2.err || fail "collect by name and glob failed: $(cat collect2.err)"
grep -q "0 new records from 1 log (0 new)" collect2.out ||
  fail "collect by name and glob: not the one log already stored: $(cat collect2.out collect2.err)"

# An absolute path that starts with '/' (Wine's drive Z: is the root).
snaplog info "$PWD/sample.bin" >slash.out 2>slash.err ||
  fail "info /...: $(cat slash.err)"

# A reader that stops early: a log of some megabytes of rows, read by head.
head -c -9 sample.bin >whole.bin # without the unfinished record
size=$(wc -c <whole.bin)
head -c 198 whole.bin >big.bin # the header and the 6 address texts
tail -c $((size - 198)) whole.bin >rows.bin
for _ in 1 2 3 4 5 6 7 8 9 10 11 12; do
  cat rows.bin rows.bin >rows2.bin
  mv rows2.bin rows.bin
done
cat rows.bin >>big.bin
{ snaplog csv big.bin 2>pipe.err; } | head -c 1000 >/dev/null
[ -s pipe.err ] && fail "csv | head: snaplog.exe said: $(cat pipe.err)"
{ snaplog json big.bin 2>pipe.err; } | head -c 1000 >/dev/null
[ -s pipe.err ] && fail "json | head: snaplog.exe said: $(cat pipe.err)"

[ $status -eq 0 ] && echo "names_run: every name and pipe as expected"
exit $status
