#!/bin/sh
# dist.sh: builds the package for users, dist/snaprec-<version>.zip:
#   snaprec-<version>/snaprec.tlm   the Windows module
#   snaprec-<version>/tlmhost.exe   the host stand-in, for Windows
#   snaprec-<version>/snaplog.exe   the log reader, for 64-bit Windows
#   snaprec-<version>/snaplog32.exe the log reader, for 32-bit Windows
#   snaprec-<version>/SNAPREC.LST   an example address list
#   snaprec-<version>/SNAPREC.tags.csv  names, units and scaling of its
#                                   columns, beside the log the demo makes
#   snaprec-<version>/DEMO.PRG      a ladder program for tlmhost run
#   snaprec-<version>/INSTALL.txt   how to check, install and read the log
# The version is the project's (CMakeLists.txt). The binaries are built here
# with the mingw-i686 preset (the module, tlmhost.exe, snaplog32.exe: 32-bit,
# as the run-time host is) and the mingw-x64 preset (snaplog.exe: 64-bit,
# about a third faster) and stripped; the DLL's export and import tables
# and the programs' imports are checked before and after, and the zip is
# checked by running its programs under Wine from an empty folder
# (tools/check_package.sh). Text files get CRLF line ends, for Windows.
set -eu
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(snaprec VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "dist: no version in CMakeLists.txt" >&2; exit 1; }
name=snaprec-$version

cmake --preset mingw-i686 >/dev/null
cmake --build --preset mingw-i686 -j"${JOBS:-4}" --target snaprec tlmhost snaplog
cmake --preset mingw-x64 >/dev/null
cmake --build --preset mingw-x64 -j"${JOBS:-4}" --target snaplog
bin=build/mingw-i686/bin
bin64=build/mingw-x64/bin
dll=$bin/snaprec.tlm
tools/check_dll.sh "$dll"
tools/check_exe.sh "$bin/tlmhost.exe" "$bin/snaplog.exe"
tools/check_exe.sh --x64 "$bin64/snaplog.exe"

stage=build/dist
rm -rf "$stage"
mkdir -p "$stage/$name" dist
# Without its debug information and local symbols; checked again as packed.
strip=${STRIP:-i686-w64-mingw32-strip}
"$strip" --strip-unneeded -o "$stage/$name/snaprec.tlm" "$dll"
tools/check_dll.sh "$stage/$name/snaprec.tlm"
"$strip" --strip-all -o "$stage/$name/tlmhost.exe" "$bin/tlmhost.exe"
"$strip" --strip-all -o "$stage/$name/snaplog32.exe" "$bin/snaplog.exe"
x86_64-w64-mingw32-strip --strip-all -o "$stage/$name/snaplog.exe" "$bin64/snaplog.exe"
tools/check_exe.sh "$stage/$name/tlmhost.exe" "$stage/$name/snaplog32.exe"
tools/check_exe.sh --x64 "$stage/$name/snaplog.exe"
cp tools/package/SNAPREC.LST tools/package/SNAPREC.tags.csv tools/package/DEMO.PRG \
  tools/package/INSTALL.txt "$stage/$name/"
# Same content, same zip: the files carry the time of the last commit.
stamp=$(git log -1 --format=%cd --date=format:%Y%m%d%H%M.%S 2>/dev/null || date +%Y%m%d%H%M.%S)
find "$stage/$name" -exec touch -t "$stamp" {} +

zip=$PWD/dist/$name.zip
rm -f "$zip"
(
  cd "$stage"
  zip -q -X "$zip" "$name/" "$name/snaprec.tlm" "$name/tlmhost.exe" "$name/snaplog.exe" \
    "$name/snaplog32.exe"
  zip -q -X -l "$zip" "$name/SNAPREC.LST" "$name/SNAPREC.tags.csv" "$name/DEMO.PRG" \
    "$name/INSTALL.txt"
)
zip -sf "$zip"
tools/check_package.sh "$zip"
echo "dist: $zip"
