#!/bin/sh
# check_time_imports.sh MODULE: checks that the module imports no function of
# the platform's 32-bit clock, which fails after 2038-01-19 03:14:07 UTC: its
# time words are an unsigned 32-bit count that runs to 2106.
#   a Windows DLL   (objdump -p; $OBJDUMP, default i686-w64-mingw32-objdump):
#                   none of msvcrt's 32-bit time functions and look-ups
#   a Linux module  (nm -D --undefined-only; $NM, default nm): none of
#                   glibc's 32-bit time and stat functions (a 64-bit time_t
#                   build takes __time64, __stat64_time64 and the like)
# Prints every such import; exit 1 then.
set -eu
[ $# -eq 1 ] || { echo "usage: $0 MODULE" >&2; exit 2; }
module=$1

WINDOWS_32BIT="time _time32 ctime _ctime32 localtime _localtime32 gmtime _gmtime32
  mktime _mktime32 _mkgmtime _mkgmtime32 difftime _difftime32
  _findfirst _findfirst32 _findnext _findnext32 _stat _stat32 _fstat _fstat32"
LINUX_32BIT="time ctime ctime_r localtime localtime_r gmtime gmtime_r mktime timegm
  difftime clock_gettime gettimeofday stat stat64 fstat fstat64 lstat lstat64"

if head -c 2 "$module" | grep -q '^MZ'; then
  # The member names of the import directory: "<vma> <hint> <name>" lines.
  imports=$("${OBJDUMP:-i686-w64-mingw32-objdump}" -p "$module" |
    sed -n '/^[[:space:]]*DLL Name:/,/^$/s/^[[:space:]]*[0-9a-fA-F]\{1,\}[[:space:]]\{1,\}[0-9]\{1,\}[[:space:]]\{1,\}\([^[:space:]]\{1,\}\)$/\1/p')
  forbidden=$WINDOWS_32BIT
else
  # Undefined dynamic symbols without their version: "U name@GLIBC_2.0".
  imports=$("${NM:-nm}" -D --undefined-only "$module" | awk '{ print $NF }' | sed 's/@.*//')
  forbidden=$LINUX_32BIT
fi
[ -n "$imports" ] || { echo "$module: no imports found" >&2; exit 1; }

status=0
for name in $forbidden; do
  if printf '%s\n' "$imports" | grep -qx "$name"; then
    echo "$module: imports $name, a function of the 32-bit clock" >&2
    status=1
  fi
done
exit $status
