#!/bin/sh
# dist.sh: builds the package for users, dist/snaprec-<version>.zip:
#   snaprec-<version>/snaprec.tlm   the Windows module (build/mingw-i686)
#   snaprec-<version>/SNAPREC.LST   an example address list
#   snaprec-<version>/INSTALL.txt   how to install it and read the log
# The version is the project's (CMakeLists.txt). The DLL is built here with
# the mingw-i686 preset, stripped, and its export and import tables are
# checked before it is packed. Text files get CRLF line ends, for Windows.
set -eu
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(snaprec VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "dist: no version in CMakeLists.txt" >&2; exit 1; }
name=snaprec-$version

cmake --preset mingw-i686 >/dev/null
cmake --build --preset mingw-i686 --target snaprec
dll=build/mingw-i686/bin/snaprec.tlm
tools/check_dll.sh "$dll"

stage=build/dist
rm -rf "$stage"
mkdir -p "$stage/$name" dist
# Without its debug information and local symbols; checked again as packed.
${STRIP:-i686-w64-mingw32-strip} --strip-unneeded -o "$stage/$name/snaprec.tlm" "$dll"
tools/check_dll.sh "$stage/$name/snaprec.tlm"
cp tools/package/SNAPREC.LST tools/package/INSTALL.txt "$stage/$name/"
# Same content, same zip: the files carry the time of the last commit.
stamp=$(git log -1 --format=%cd --date=format:%Y%m%d%H%M.%S 2>/dev/null || date +%Y%m%d%H%M.%S)
find "$stage/$name" -exec touch -t "$stamp" {} +

zip=$PWD/dist/$name.zip
rm -f "$zip"
(
  cd "$stage"
  zip -q -X "$zip" "$name/" "$name/snaprec.tlm"
  zip -q -X -l "$zip" "$name/SNAPREC.LST" "$name/INSTALL.txt"
)
zip -sf "$zip"
echo "dist: $zip"
