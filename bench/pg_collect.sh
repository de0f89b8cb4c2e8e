#!/usr/bin/env bash
# snaplog collect into PostgreSQL, for bench/run.sh: a PostgreSQL 15 server of
# its own (as nobody when run as root), then
#   - collect --once of LOG, its database's size (less that of an empty
#     database) and the same without rollups (SNAPLOG_BENCH_WITHOUT_ROLLUPS),
#     next to psql's \copy of LOG's CSV (from snaplog
#     csv) into a table of the same columns, wall time and peak memory;
#   - following 10 logs at 1,000 records a second each
#     (bench/collect_latency.py) for FOLLOW_SECONDS (default 30).
# Writes "name value" lines to OUT. The server lives in a directory of its
# own (the user nobody must reach it), removed at the end.
#
#   bench/pg_collect.sh SNAPLOG LOG WORKDIR OUT
set -euo pipefail
snaplog=$1 log=$2 work=$3 out=$4
here=$(cd "$(dirname "$0")" && pwd)
bin=/usr/lib/postgresql/15/bin
[[ -x $bin/initdb ]] || { echo "pg_collect.sh: no PostgreSQL 15 (apt-get install postgresql)" >&2; exit 2; }

pg=$(mktemp -d "${TMPDIR:-/tmp}/snaprec-pg-XXXXXX")
chmod 755 "$pg"
as_owner=()
if [[ $(id -u) -eq 0 ]]; then
    chown nobody "$pg"
    as_owner=(runuser -u nobody --)
fi
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"${as_owner[@]}" "$bin/initdb" --no-sync -A trust -U postgres -D "$pg/data" >/dev/null
"${as_owner[@]}" "$bin/pg_ctl" -D "$pg/data" -l "$pg/server.log" -w \
    -o "-p $port -k $pg -c listen_addresses=127.0.0.1 -c max_wal_size=4GB" start >/dev/null
trap '"${as_owner[@]}" "$bin/pg_ctl" -D "$pg/data" -m fast -w stop >/dev/null; rm -rf "$pg"' EXIT
target="host=$pg port=$port user=postgres dbname=postgres"

timed() {
    local name=$1
    shift
    /usr/bin/time -f "%e %M" -o "$work/pg-time.txt" "$@" >&2
    read -r seconds kib <"$work/pg-time.txt"
    echo "${name}_s $seconds" >>"$out"
    echo "${name}_rss_kib $kib" >>"$out"
}

echo "== snaplog collect --once into PostgreSQL next to psql \\copy of the CSV" >&2
psql -X -q -d "$target" -c "CREATE DATABASE collect_once" -c "CREATE DATABASE copy_csv" \
    -c "CREATE DATABASE collect_bare"
timed pg_once "$snaplog" collect "$log" --once --quiet --db "${target/dbname=postgres/dbname=collect_once}"
echo "pg_once_db_bytes $(psql -X -A -t -d "$target" -c "SELECT pg_database_size('collect_once') - pg_database_size('collect_bare')")" >>"$out"
# The same without the rollups, for what keeping them costs.
timed pg_bare env SNAPLOG_BENCH_WITHOUT_ROLLUPS=1 "$snaplog" collect "$log" --once --quiet \
    --db "${target/dbname=postgres/dbname=collect_bare}"
"$snaplog" csv "$log" -o "$work/pg.csv"
columns=$(head -1 "$work/pg.csv" | tr ',' '\n' | tail -n +2 | awk '{printf ", c%d double precision", NR - 1}')
copy_target=${target/dbname=postgres/dbname=copy_csv}
psql -X -q -d "$copy_target" -c "CREATE TABLE log_csv (time text$columns)"
timed psql_copy psql -X -q -d "$copy_target" -c "\\copy log_csv FROM '$work/pg.csv' CSV HEADER"
rm -f "$work/pg.csv"
echo "pg_once_rows $(psql -X -A -t -d "${target/dbname=postgres/dbname=collect_once}" -c 'SELECT sum(next_record) FROM logs')" >>"$out"

echo "== following 10 logs at 1,000 records a second into PostgreSQL" >&2
psql -X -q -d "$target" -c "CREATE DATABASE follow"
"${PYTHON:-/usr/bin/python3}" "$here/collect_latency.py" "$snaplog" "$work/pg-follow" 10 1000 \
    "${FOLLOW_SECONDS:-30}" "${target/dbname=postgres/dbname=follow}" >>"$out"
