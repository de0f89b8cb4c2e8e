#!/usr/bin/env bash
# Fetches the pinned npm packages (tools/npm/pins.txt) into build/npm:
# uPlot, which the snaplog build embeds in the trend page, and puppeteer-core,
# which drives chromium in the browser tests and the benchmarks. npm installs
# exactly what tools/npm/package-lock.json lists and checks each package
# against its integrity there; then each pinned package's file is checked
# against its SHA-256 in pins.txt. Nothing of it is committed.
#
#   tools/fetch_npm.sh          fetch when missing or out of date, then check
#
# Prints the folder of the installed node_modules on its last line. Fails
# (exit 1) when npm is missing, a fetch fails or a checksum differs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
src=$root/tools/npm
dest=${SNAPREC_NPM_DIR:-$root/build/npm}

command -v npm >/dev/null || { echo "fetch_npm: npm is missing (Debian: npm)" >&2; exit 1; }
mkdir -p "$dest"
exec 9>"$dest/.lock"
flock 9 # two configures at once fetch once

stamp=$(cat "$src/package.json" "$src/package-lock.json" "$src/pins.txt" | sha256sum | cut -d' ' -f1)
if [ "$(cat "$dest/.stamp" 2>/dev/null)" != "$stamp" ]; then
  cp "$src/package.json" "$src/package-lock.json" "$dest/"
  (cd "$dest" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >&2)
  mkdir -p "$dest/tarballs"
  while read -r name version sum; do
    case "$name" in ''|'#'*) continue ;; esac
    installed=$(node -p "require('$dest/node_modules/$name/package.json').version")
    if [ "$installed" != "$version" ]; then
      echo "fetch_npm: $name is $installed, pinned $version" >&2
      exit 1
    fi
    # From npm's cache, which the install just filled.
    file=$(cd "$dest/tarballs" && npm pack "$name@$version" --silent --loglevel=error)
    actual=$(sha256sum "$dest/tarballs/$file" | cut -d' ' -f1)
    if [ "$actual" != "$sum" ]; then
      echo "fetch_npm: $name@$version: SHA-256 $actual, pinned $sum" >&2
      exit 1
    fi
  done <"$src/pins.txt"
  echo "$stamp" >"$dest/.stamp"
fi
echo "$dest/node_modules"
