#!/usr/bin/env bash
# The demo behind `./run demo`, once the build is done: the shipped example
# (examples/SNAPREC.LST and examples/demo.prg) run by the scan simulator for
# a few thousand scans in a fresh folder, then the log it made shown by
# snaplog, ending with its trend page (with the example's tags). DEMO_SCANS
# and DEMO_PERIOD override the number of scans (3000) and the scan period in
# milliseconds (1: a few seconds in all, so that the live status moves and
# the records span several seconds).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/linux-i686/bin
snaplog=$root/build/native/bin/snaplog
scans=${DEMO_SCANS:-3000}
period=${DEMO_PERIOD:-1}

for f in "$bin/snaprec.tlm" "$bin/tlmhost" "$snaplog"; do
  if [ ! -f "$f" ]; then
    echo "demo: $f is missing: build first (./run build)" >&2
    exit 1
  fi
done

# As in a host's module directory: the module with its address list beside
# it; the log is made in the current directory, the same folder.
dir=$(mktemp -d "${TMPDIR:-/tmp}/snaprec-demo.XXXXXX")
cp "$bin/snaprec.tlm" "$root/examples/SNAPREC.LST" "$root/examples/demo.prg" "$dir/"
log=$dir/SNAPREC.BIN
# The example tag file beside the log, where snaplog finds it by itself:
# names, units and scaling for the dozen columns.
cp "$root/examples/SNAPREC.tags.csv" "$dir/"

echo "== running demo.prg for $scans scans in $dir"
(cd "$dir" && "$bin/tlmhost" run --module snaprec.tlm --program demo.prg --scans "$scans" \
  --period "$period")

echo
echo "== snaplog info $log"
"$snaplog" info "$log"

echo
echo "== snaplog csv $log: the first rows with the tags of SNAPREC.tags.csv (all of them in"
echo "   $dir/SNAPREC.csv; --raw gives the stored values, --excel a file for Excel)"
"$snaplog" csv "$log" -o "$dir/SNAPREC.csv"
head -n 11 "$dir/SNAPREC.csv"

echo
echo "== snaplog plot $log: the trend page"
"$snaplog" plot "$log" --tags "$root/examples/SNAPREC.tags.csv" -o "$dir/SNAPREC.html"
echo "Open it in a browser: file://$dir/SNAPREC.html"
echo "(or watch a log live: $snaplog serve $log)"
