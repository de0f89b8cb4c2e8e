#!/bin/sh
# systemd_units.sh SNAPLOG UNITS: systemd-analyze verify of the units in
# UNITS (tools/systemd), with ExecStart's snaplog made SNAPLOG (verify wants
# the program to exist). Fails on any complaint, a warning too (verify
# warns of a wrong value and ends with 0). Exit 77 (skipped) where
# systemd-analyze is not installed.
set -eu
[ $# -eq 2 ] || { echo "usage: $0 SNAPLOG UNITS" >&2; exit 2; }
snaplog=$1 units=$2
command -v systemd-analyze >/dev/null 2>&1 || {
  echo "systemd_units: systemd-analyze is not installed: skipped"
  exit 77
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count=0
for unit in "$units"/*.service; do
  grep -q '^ExecStart=/usr/local/bin/snaplog ' "$unit" || { echo "systemd_units: $unit: ExecStart is not snaplog" >&2; exit 1; }
  sed "s|/usr/local/bin/snaplog|$snaplog|" "$unit" >"$work/${unit##*/}"
  if ! systemd-analyze verify "$work/${unit##*/}" >"$work/out" 2>&1 || [ -s "$work/out" ]; then
    echo "systemd_units: ${unit##*/}:" >&2
    cat "$work/out" >&2
    exit 1
  fi
  count=$((count + 1))
done
[ "$count" -ge 2 ] || { echo "systemd_units: $count units in $units" >&2; exit 1; }
echo "systemd_units: $count units verified"
