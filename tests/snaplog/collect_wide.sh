#!/bin/sh
# collect_wide.sh LINUX_BIN SNAPLOG WORK [WIDTH]: `tlmhost run` logs WIDTH
# addresses (default 5000: words in files N10 up, floats in F100 up, 1,000
# elements a file, every value its own) with the real module; then the log
# is collected with `collect --once` into SQLite, into a PostgreSQL 15
# server of the test's own, and from `snaplog serve` of it over the feed
# into SQLite, and `csv --db` of each database must equal `csv` of the log,
# tag_values must hold every value, and `serve --db` must give the trend
# page's data of the log. Exits 77 (skipped) without tlmhost;
# the PostgreSQL part is skipped without PostgreSQL 15.
set -eu
[ $# -ge 3 ] || { echo "usage: $0 LINUX_BIN SNAPLOG WORK [WIDTH]" >&2; exit 2; }
bin=$1 snaplog=$2 work=$3 width=${4:-5000}
pgbin=/usr/lib/postgresql/15/bin
name=collect_wide
if [ ! -x "$bin/tlmhost" ] || [ ! -f "$bin/snaprec.tlm" ]; then
  echo "$name: no tlmhost and snaprec.tlm in $bin (build linux-i686 first); skipped"
  exit 77
fi
fail() {
  echo "$name: $*" >&2
  for f in run.out collect.err serve.err; do
    [ -f $f ] && { echo "--- $f (end)"; tail -c 2000 $f; echo; }
  done
  exit 1
}
rm -rf "$work"
mkdir -p "$work"
cd "$work"
cp "$bin/snaprec.tlm" .

# Column i: a float every fifth (F100 up), else a word (N10 up); each
# generator of its own, so that a value in another column's place shows.
awk -v n="$width" 'BEGIN {
  words = 0; floats = 0
  for (i = 0; i < n; ++i) {
    if (i % 5 == 4) {
      a = sprintf("F%d:%d", 100 + int(floats / 1000), floats % 1000); ++floats
      printf "set %s counter start=%d.25 step=0.5\n", a, i >"wide.prg"
    } else {
      a = sprintf("N%d:%d", 10 + int(words / 1000), words % 1000); ++words
      printf "set %s counter start=%d step=%d\n", a, i % 20000, 1 + i % 7 >"wide.prg"
    }
    printf "%s\n", a >"SNAPREC.LST"
  }
  files = ""
  for (f = 0; f * 1000 < words; ++f) files = files sprintf("%sN%d:1000", files == "" ? "" : ",", 10 + f)
  for (f = 0; f * 1000 < floats; ++f) files = files sprintf(",F%d:1000", 100 + f)
  print files >"table.files"
}'
cat >>wide.prg <<'EOF'
rung SNAPREC  always  ErrCode: N7:100  FileSiz: N7:101
EOF
"$bin/tlmhost" run --module snaprec.tlm --program wide.prg --table "$(cat table.files)" \
  --scans 40 >run.out 2>&1 || fail "tlmhost run failed"
grep -q "errors seen: none" run.out || fail "the run saw errors"
"$snaplog" csv --epoch SNAPREC.BIN >log.csv || fail "csv of the log failed"
[ "$(head -1 log.csv | tr ',' '\n' | wc -l)" -eq $((width + 1)) ] ||
  fail "the log does not hold $width columns"
records=$(($(wc -l <log.csv) - 1))
[ "$records" -eq 40 ] || fail "the log holds $records records, not 40"

# same DB WHAT: csv --db of DB equals the log's, and tag_values holds every
# value of it.
same() {
  "$snaplog" csv --epoch --db "$1" >db.csv 2>>collect.err || fail "$2: csv --db failed"
  cmp -s log.csv db.csv || fail "$2: csv --db differs from csv of the log"
}

"$snaplog" collect --once SNAPREC.BIN --db wide.db >collect.out 2>>collect.err ||
  fail "collect into SQLite failed"
same wide.db SQLite
[ "$(sqlite3 wide.db "SELECT count(*) FROM tag_values")" -eq $((width * records)) ] ||
  fail "SQLite: tag_values does not hold every value"

# Over the feed: serve of the log, collected into another database; and
# serve --db of the first, whose data must be the log's.
"$snaplog" serve --port 0 SNAPREC.BIN >serve.out 2>serve.err &
serve_pid=$!
"$snaplog" serve --port 0 --db wide.db >serve_db.out 2>>serve.err &
serve_db_pid=$!
pg="" owner=""
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null
  [ -n "$serve_db_pid" ] && kill "$serve_db_pid" 2>/dev/null
  if [ -n "$pg" ]; then
    $owner $pgbin/pg_ctl -D "$pg/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$pg"
  fi
}
trap cleanup EXIT
# serve_port OUT: the port serve names in its first line (waits for it).
serve_port() {
  for _ in $(seq 100); do
    grep -q "(Ctrl-C stops)" "$1" && break
    sleep 0.1
  done
  sed -n 's|.*://127\.0\.0\.1:\([0-9]*\)/ (Ctrl-C stops).*|\1|p' "$1" | head -1
}
port=$(serve_port serve.out)
[ -n "$port" ] || fail "serve did not start"
db_port=$(serve_port serve_db.out)
[ -n "$db_port" ] || fail "serve --db did not start"
python3 - "$port" "$db_port" <<'EOF' || fail "serve --db gives other data than serve of the log"
import json, sys, urllib.request
log, db = (json.load(urllib.request.urlopen(f"http://127.0.0.1:{p}/api/data")) for p in sys.argv[1:])
sys.exit(0 if (log["columns"], log["series"]) == (db["columns"], db["series"]) else 1)
EOF
kill "$serve_db_pid"
wait "$serve_db_pid" 2>/dev/null || true
serve_db_pid=""
"$snaplog" collect --once "http://127.0.0.1:$port" --db feed.db >>collect.out 2>>collect.err ||
  fail "collect over the feed failed"
kill "$serve_pid"
wait "$serve_pid" 2>/dev/null || true
serve_pid=""
same feed.db "over the feed"

if [ ! -x $pgbin/initdb ]; then
  echo "$name: $width columns, $records records in SQLite and over the feed; no PostgreSQL 15, its part skipped"
  exit 0
fi
pg=$(mktemp -d "${TMPDIR:-/tmp}/snaprec-pg-XXXXXX")
chmod 755 "$pg"
if [ "$(id -u)" -eq 0 ]; then
  chown nobody "$pg"
  owner="runuser -u nobody --"
fi
$owner $pgbin/initdb --no-sync -A trust -U postgres -D "$pg/data" >/dev/null
started=0
for _ in 1 2 3 4 5; do
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  $owner $pgbin/pg_ctl -D "$pg/data" -l "$pg/server.log" -w \
    -o "-p $port -k $pg -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null &&
    { started=1; break; }
  grep -q "could not bind" "$pg/server.log" || break
done
[ $started -eq 1 ] || fail "the server did not start: $(cat "$pg/server.log")"
target="host=$pg port=$port user=postgres dbname=postgres"
"$snaplog" collect --once SNAPREC.BIN --db "$target" >>collect.out 2>>collect.err ||
  fail "collect into PostgreSQL failed"
same "$target" PostgreSQL
[ "$(psql -X -A -t -d "$target" -c "SELECT count(*) FROM tag_values")" -eq $((width * records)) ] ||
  fail "PostgreSQL: tag_values does not hold every value"
echo "$name: $width columns, $records records, alike in SQLite, over the feed and in PostgreSQL"
