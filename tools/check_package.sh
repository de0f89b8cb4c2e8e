#!/bin/sh
# check_package.sh ZIP: unzips the package into an empty folder and runs its
# programs from there under Wine, as INSTALL.txt tells a user to: tlmhost
# check-list and run with the example list and DEMO.PRG, then snaplog info,
# check, csv and sqlite on the log the run made, with each of its snaplogs
# (snaplog.exe, 64-bit, and snaplog32.exe), which must write the same CSV and
# apply the example tag file beside the log (every column named, no
# warning), the heading of INSTALL.txt's CSV example among them. The Wine prefix is build/dist-wine (made on first use). Exit 1
# when a step fails or leaves no log, no CSV or no database.
set -eu
[ $# -eq 1 ] || { echo "usage: $0 ZIP" >&2; exit 2; }
zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/build/dist-wine} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
[ -d "$WINEPREFIX" ] || wineboot --init >/dev/null 2>&1

folder=$(mktemp -d "${TMPDIR:-/tmp}/snaprec-package.XXXXXX")
trap 'rm -rf "$folder"' EXIT
(cd "$folder" && unzip -q "$zip")
dir=$(ls -d "$folder"/snaprec-*)
cd "$dir"

step() {
  echo "== $*"
  "$@" || { echo "check_package: failed: $*" >&2; exit 1; }
}
step wine tlmhost.exe check-list SNAPREC.LST
step wine tlmhost.exe run --module snaprec.tlm --program DEMO.PRG --scans 200 --period 1
[ -s SNAPREC.BIN ] || { echo "check_package: the run left no SNAPREC.BIN" >&2; exit 1; }
columns=$(wc -w <SNAPREC.LST)
for snaplog in snaplog.exe snaplog32.exe; do
  step wine $snaplog info SNAPREC.BIN >info.out 2>info.err
  cat info.out info.err
  grep -q "SNAPREC.tags.csv ($columns tags)" info.out ||
    { echo "check_package: $snaplog info did not apply SNAPREC.tags.csv" >&2; exit 1; }
  ! grep -q "warning" info.err ||
    { echo "check_package: SNAPREC.tags.csv does not fit SNAPREC.LST" >&2; exit 1; }
  step wine $snaplog check SNAPREC.BIN
  step wine $snaplog csv SNAPREC.BIN -o $snaplog.csv
  step wine $snaplog sqlite SNAPREC.BIN $snaplog.db
  rows=$(wc -l <$snaplog.csv)
  [ "$rows" -eq 201 ] || { echo "check_package: $snaplog.csv has $rows lines, not 201" >&2; exit 1; }
  [ -s $snaplog.db ] || { echo "check_package: $snaplog made no database" >&2; exit 1; }
  head -n 1 $snaplog.csv | grep -q "Oven temperature" ||
    { echo "check_package: $snaplog.csv's heading has no tag names" >&2; exit 1; }
done
# INSTALL.txt's session: the CSV of --columns N7:0,F8:1 has the heading the
# text shows (the tag file's names), from the zip's own files.
shown=$(tr -d '\r' <INSTALL.txt | awk '/> snaplog csv SNAPREC.BIN --local --columns N7:0,F8:1/ { getline; sub(/^ +/, ""); print; exit }')
heading=$(wine snaplog.exe csv SNAPREC.BIN --columns N7:0,F8:1 | head -n 1 | tr -d '\r')
[ -n "$shown" ] && [ "$heading" = "$shown" ] ||
  { echo "check_package: the CSV heading is \"$heading\"; INSTALL.txt shows \"$shown\"" >&2; exit 1; }
cmp -s snaplog.exe.csv snaplog32.exe.csv ||
  { echo "check_package: snaplog.exe and snaplog32.exe wrote different CSV" >&2; exit 1; }
wineserver -k 2>/dev/null || true
echo "check_package: the programs work from $(basename "$dir") alone"
