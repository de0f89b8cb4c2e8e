#!/bin/sh
# check_exe.sh [--x64] EXE...: checks Windows programs with the MinGW objdump
# ($OBJDUMP, default i686-w64-mingw32-objdump, with --x64
# x86_64-w64-mingw32-objdump): each
# is a 32-bit PE program (pei-i386; with --x64 a 64-bit one, pei-x86-64), not
# a DLL, that imports only system DLLs: KERNEL32, the C run-time (msvcrt or
# the api-ms-win-crt sets), the network's WS2_32 and IPHLPAPI (the PC's
# addresses, for serve's certificate), the random bytes of BCRYPT, and the
# ADVAPI32 and USER32 that the OpenSSL built in calls, all parts of every
# Windows, so that it runs from a folder that holds nothing else. Prints what differs; exit 1 then.
set -eu
expected=pei-i386 triple=i686-w64-mingw32
if [ "${1:-}" = --x64 ]; then
  expected=pei-x86-64 triple=x86_64-w64-mingw32
  shift
fi
[ $# -ge 1 ] || { echo "usage: $0 [--x64] EXE..." >&2; exit 2; }
objdump=${OBJDUMP:-$triple-objdump}
status=0
for exe in "$@"; do
  fail() {
    echo "$exe: $*" >&2
    status=1
  }
  dump=$("$objdump" -p "$exe") || { fail "not readable by $objdump"; continue; }
  format=$(printf '%s\n' "$dump" | sed -n 's/.*file format //p' | head -n 1)
  [ "$format" = "$expected" ] || fail "file format '$format', not $expected"
  if printf '%s\n' "$dump" | sed -n '/^Characteristics/,/^$/p' | grep -qw DLL; then
    fail "a DLL, not a program"
  fi
  imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p')
  [ -n "$imports" ] || fail "no import table"
  for lib in $imports; do
    case $(printf '%s' "$lib" | tr 'A-Z' 'a-z') in
      kernel32.dll | msvcrt.dll | ws2_32.dll | bcrypt.dll | api-ms-win-crt-*.dll) ;;
      iphlpapi.dll | advapi32.dll | user32.dll) ;;
      *) fail "imports $lib, which is not the system's" ;;
    esac
  done
done
exit $status
