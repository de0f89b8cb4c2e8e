#!/bin/sh
# check_dll.sh DLL: checks the Windows module's tables with the MinGW objdump
# ($OBJDUMP, default i686-w64-mingw32-objdump): a 32-bit PE DLL whose export
# directory is named snaprec.tlm and holds exactly __main@8 and
# _FUNCTION_TABLE, and whose imports are only KERNEL32 and the C run-time
# (msvcrt or the api-ms-win-crt sets), none of them a function of the 32-bit
# clock (check_time_imports.sh). Prints what differs; exit 1 then.
set -eu
[ $# -eq 1 ] || { echo "usage: $0 DLL" >&2; exit 2; }
dll=$1
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
dump=$("$objdump" -p "$dll")
status=0
fail() {
  echo "$dll: $*" >&2
  status=1
}

format=$(printf '%s\n' "$dump" | sed -n 's/.*file format //p' | head -n 1)
[ "$format" = pei-i386 ] || fail "file format '$format', not pei-i386"
printf '%s\n' "$dump" | sed -n '/^Characteristics/,/^$/p' | grep -qw DLL || fail "not a DLL"

name=$(printf '%s\n' "$dump" | sed -n 's/^Name[[:space:]]\{1,\}[0-9a-fA-F]\{1,\} //p')
[ "$name" = snaprec.tlm ] || fail "export directory name '$name', not snaprec.tlm"

exports=$(printf '%s\n' "$dump" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[[[:space:]]*[0-9]\{1,\}\] //p' |
  LC_ALL=C sort | tr '\n' ' ')
[ "$exports" = "_FUNCTION_TABLE __main@8 " ] || fail "exports '$exports', not exactly __main@8 and _FUNCTION_TABLE"

imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$imports" ] || fail "no import table"
for lib in $imports; do
  case $(printf '%s' "$lib" | tr 'A-Z' 'a-z') in
    kernel32.dll | msvcrt.dll | api-ms-win-crt-*.dll) ;;
    *) fail "imports $lib, which is not the system's" ;;
  esac
done
OBJDUMP=$objdump "$(dirname "$0")/check_time_imports.sh" "$dll" || status=1
exit $status
