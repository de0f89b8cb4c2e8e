#!/bin/sh
# fetch_debian_source.sh PACKAGE VERSION DEST SHA256...
#
# Fetches the Debian source package PACKAGE at exactly VERSION with apt-get
# (from the deb-src forms of the machine's own apt sources, in a private apt
# state under DEST, so the system's apt set-up is left as it is), checks each
# file of it against the SHA-256 sums given (every .tar.* of the package must
# be among them), and unpacks it with Debian's patches applied into
# DEST/PACKAGE-VERSION. Does nothing when that folder is complete already.
# Exit 1 with a message when a fetch fails or a sum differs.
set -eu
[ $# -ge 4 ] || { echo "usage: $0 PACKAGE VERSION DEST SHA256..." >&2; exit 2; }
package=$1 version=$2 dest=$3
shift 3
tree=$dest/$package-$version
[ -f "$tree/.complete" ] && exit 0

work=$dest/apt-$package
rm -rf "$work" "$tree"
mkdir -p "$work/lists/partial" "$work/parts" "$work/files"

# The machine's sources, as source-package sources.
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$work/parts/$(basename "$f")"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$work/parts/machine.list"
done
apt="apt-get -q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts=$work/parts
     -o Dir::State::Lists=$work/lists -o Dir::Cache::archives=$work/files"
# shellcheck disable=SC2086
$apt update >"$work/update.log" 2>&1 || { cat "$work/update.log" >&2; exit 1; }
# shellcheck disable=SC2086
(cd "$work/files" && $apt source --download-only "$package=$version") >"$work/source.log" 2>&1 ||
  { cat "$work/source.log" >&2; echo "fetch_debian_source: no $package $version" >&2; exit 1; }

for file in "$work"/files/*.tar.*; do
  sum=$(sha256sum "$file" | cut -d' ' -f1)
  ok=no
  for pinned in "$@"; do
    [ "$sum" = "$pinned" ] && ok=yes
  done
  if [ $ok = no ]; then
    echo "fetch_debian_source: $(basename "$file"): SHA-256 $sum is not pinned" >&2
    exit 1
  fi
done

dsc=$(ls "$work"/files/*.dsc)
# apt checked the .dsc against the signed index; dpkg-source checks the
# files against the .dsc and applies the patches.
dpkg-source -x "$dsc" "$tree" >"$work/unpack.log" 2>&1 ||
  { cat "$work/unpack.log" >&2; exit 1; }
rm -f "$dest"/*.orig.tar.*
touch "$tree/.complete"
rm -rf "$work"
