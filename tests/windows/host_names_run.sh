#!/bin/sh
# host_names_run.sh BIN SOURCE WORK: tlmhost.exe under Wine with the names a
# Windows user gives it. BIN holds tlmhost.exe and snaprec.tlm; SOURCE holds
# run.lst and run.prg.
#
# - check-list, install and run with a list, a program and a log named with
#   non-ASCII letters in a non-ASCII folder, given as Windows paths: the
#   module reads its list from that folder and logs to that name, and the
#   messages name the files in UTF-8 (the appending log, the log a changed
#   list would replace, the list the module could not open, a twice-listed
#   address).
# - A name of characters beyond the ANSI code page: check-list reads such a
#   list (tlmhost opens it by its wide path), but a module path or a LOGFILE=
#   with one is refused with a reason, as the module takes names in that
#   code page; check-list refuses such a log name too.
# - An argument that starts with '/' is a file name, not an option.
# Needs WINEPREFIX and the Wine server up (the ctest fixture).
set -eu
[ $# -eq 3 ] || { echo "usage: $0 BIN SOURCE WORK" >&2; exit 2; }
bin=$1 source=$2 work=$3
# Wine reads the command line's bytes in the locale's character set; its
# ANSI code page is then 1252, which holds the letters of these names.
export LC_ALL=C.UTF-8
rm -rf "$work"
mkdir -p "$work"
cd "$work"
status=0
fail() {
  printf "host_names_run: %s\n" "$*" >&2
  status=1
}
tlmhost() {
  wine "$bin/tlmhost.exe" "$@"
}
# Runs tlmhost with the rest of the arguments, its output in NAME.out and
# NAME.err; fails the test unless it exits with WANT.
expect() {
  name=$1 want=$2
  shift 2
  got=0
  tlmhost "$@" >"$name.out" 2>"$name.err" || got=$?
  [ "$got" -eq "$want" ] ||
    fail "$name: exit $got, not $want: $(cat "$name.out" "$name.err")"
}
# Fails the test unless file NAME holds the text TEXT (as it is).
holds() {
  grep -qF -- "$2" "$1" || fail "$1 does not say: $2; it says: $(cat "$1")"
}

plc="logs2/Prüfstand"
mkdir -p "$plc"
cp "$bin/snaprec.tlm" "$plc/"
cp "$source/run.lst" "$plc/SNAPREC.LST"
cp "$source/run.lst" "$plc/Messung März.txt"
cp "$source/run.prg" "$plc/Programm Ü.prg"
printf 'N7:0 N7:1\r\nN7:0\r\n' >"$plc/Liste ß.txt"
cp "$source/run.lst" "$plc/Liste Ω.txt"
dir=$(winepath -w "$plc")
# A LOGFILE= name ends at a blank: the log has none.
log="$dir\\Messung_März.BIN"
columns=$(wc -w <"$source/run.lst")
prefix=$((120 + 13 * columns))

# check-list: the list and the log by their names; no log yet.
expect check-new 0 check-list "$dir\\Messung März.txt" --log "$log"
holds check-new.out "$log: no log yet: installing this list makes a new one"
holds check-new.out "$columns words, 0 refused"

# A twice-listed address (a warning) is named with the list's own name.
expect check-twice 0 check-list "$dir\\Liste ß.txt"
holds check-twice.out "$dir\\Liste ß.txt:2:1: warning: N7:0 is listed again (line 1)"

# install: the module in the folder reads SNAPREC.LST there and makes the log.
expect install 0 install --module "$dir\\snaprec.tlm" --cmdline "LOGFILE=$log"
holds install.out "SNAPREC: Initialization completed OK."
[ "$(wc -c <"$plc/Messung_März.BIN")" -eq $prefix ] ||
  fail "install: no new log 'Messung_März.BIN' of $prefix bytes in $plc: $(ls "$plc")"

# run: the program by its name, 20 records appended to that log.
expect run 0 run --module "$dir\\snaprec.tlm" --program "$dir\\Programm Ü.prg" --scans 20 \
  --cmdline "LOGFILE=$log"
holds run.out "running $dir\\Programm Ü.prg: 20 scans"
holds run.out "records written: 20"
size=$((prefix + 20 * 4 * (columns + 1)))
[ "$(wc -c <"$plc/Messung_März.BIN")" -eq $size ] ||
  fail "run: 'Messung_März.BIN' is not $size bytes: $(ls -l "$plc")"

# The log as check-list sees it now: this list's, 20 records.
expect check-appends 0 check-list "$dir\\Messung März.txt" --log "$log"
holds check-appends.out "$log is this list's log (20 records"

# Another list would replace it: check-list says so, install refuses.
other="logs2/Prüfstand 2"
mkdir -p "$other"
cp "$bin/snaprec.tlm" "$other/"
echo "N7:0" >"$other/SNAPREC.LST"
dir2=$(winepath -w "$other")
expect check-replaces 1 check-list "$dir2\\SNAPREC.LST" --log "$log"
holds check-replaces.out "installing this list replaces $log (20 records"
expect install-replaces 1 install --module "$dir2\\snaprec.tlm" --cmdline "LOGFILE=$log"
holds install-replaces.err "tlmhost: installing this list replaces $log (20 records"
[ "$(wc -c <"$plc/Messung_März.BIN")" -eq $size ] || fail "install-replaces: the log changed"

# A folder without a list: the message names the list the module looked for.
empty="logs2/Leer ö"
mkdir -p "$empty"
cp "$bin/snaprec.tlm" "$empty/"
dir3=$(winepath -w "$empty")
expect install-no-list 1 install --module "$dir3\\snaprec.tlm"
holds install-no-list.err "could not open its address list $dir3\\SNAPREC.LST"

# Beyond the ANSI code page: check-list reads the list, but refuses the log's
# name as install does; the module can be sent neither the log's name nor
# such a folder.
expect check-omega 1 check-list "$dir\\Liste Ω.txt" --log "$dir\\Ωmega.BIN"
holds check-omega.out "$columns words, 0 refused"
holds check-omega.out "--log $dir\\Ωmega.BIN: the log name $dir\\Ωmega.BIN holds a character that the ANSI code page (1252) lacks"
expect install-omega-log 64 install --module "$dir\\snaprec.tlm" --cmdline "LOGFILE=$dir\\Ωmega.BIN"
holds install-omega-log.err "LOGFILE=$dir\\Ωmega.BIN holds a character that the ANSI code page (1252) lacks"
[ -e "$plc/Ωmega.BIN" ] && fail "install-omega-log: the module made a log"
omega="logs2/Ω"
mkdir -p "$omega"
cp "$bin/snaprec.tlm" "$omega/"
cp "$source/run.lst" "$omega/SNAPREC.LST"
expect install-omega-folder 2 install --module "$(winepath -w "$omega")\\snaprec.tlm"
holds install-omega-folder.err "holds a character that the ANSI code page (1252) lacks"
holds install-omega-folder.err "Ω"

# An absolute path that starts with '/' (Wine's drive Z: is the root).
expect check-slash 0 check-list "$PWD/$plc/Messung März.txt" --log "$PWD/$plc/Messung_März.BIN"
holds check-slash.out "$PWD/$plc/Messung_März.BIN is this list's log (20 records"

[ $status -eq 0 ] && echo "host_names_run: every name as expected"
exit $status
