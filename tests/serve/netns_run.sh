#!/bin/bash
# netns_run.sh SNAPLOG WORK: snaplog serve on a real address other
# than loopback, across two network namespaces that this script makes and
# joins with a veth pair (10.231.N.1 and .2, N from the process id): bound
# to the first namespace's address, serve refuses to start without a token
# file, speaks HTTPS only with a certificate it made for that address,
# answers 401 without the token and 200 with it from the other namespace
# (curl trusting that certificate), and collect there, trusting it too,
# stores every record. Needs root and iproute2; exits 77 (skipped) without
# them.
set -u
[ $# -eq 2 ] || { echo "usage: $0 SNAPLOG WORK" >&2; exit 2; }
snaplog=$1 work=$2
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
  echo "netns_run: skipped (needs root and ip)"; exit 77
fi
n=$(( $$ % 200 + 20 ))
a=snaprec-serve-a-$$ b=snaprec-serve-b-$$
server=10.231.$n.1 client=10.231.$n.2
serve_pid=
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null
  ip netns del "$a" 2>/dev/null
  ip netns del "$b" 2>/dev/null
}
trap cleanup EXIT
fail() { echo "netns_run: $*" >&2; [ -f "$work/serve.err" ] && cat "$work/serve.err" >&2; exit 1; }

ip netns add "$a" && ip netns add "$b" || { echo "netns_run: skipped (no namespaces here)"; exit 77; }
ip link add "veth-a-$$" type veth peer name "veth-b-$$" || fail "no veth pair"
ip link set "veth-a-$$" netns "$a" && ip link set "veth-b-$$" netns "$b" || fail "veth not moved"
ip -n "$a" addr add "$server/24" dev "veth-a-$$" && ip -n "$b" addr add "$client/24" dev "veth-b-$$" || fail "no addresses"
ip -n "$a" link set "veth-a-$$" up && ip -n "$b" link set "veth-b-$$" up || fail "links down"
ip -n "$a" link set lo up && ip -n "$b" link set lo up

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
# A log of 300 records of two word columns.
python3 - <<'PY' || fail "no log"
import struct
header = b"VLMRLOG " + struct.pack("<HHiIi", 2, 0, 2, 1766556000, 4) + b"\0" * 80 + b"DATE/TIME   \0\0\0\0"
assert len(header) == 120
block = b"N7:0".ljust(13, b"\0") + b"N7:1".ljust(13, b"\0")
records = b"".join(struct.pack("<III", 1766556000 + k, k, 2 * k) for k in range(300))
open("SNAPREC.BIN", "wb").write(header + block + records)
PY

ip netns exec "$a" "$snaplog" serve SNAPREC.BIN --bind "$server" --port 8080 >serve.out 2>serve.err &&
  fail "serve started on $server without a token file"
grep -q -- "--token-file" serve.err || fail "serve did not ask for --token-file"

ip netns exec "$a" "$snaplog" serve SNAPREC.BIN --bind "$server" --port 8080 --token-file serve.token \
  >serve.out 2>serve.err &
serve_pid=$!
for _ in $(seq 100); do grep -q "Ctrl-C stops" serve.out && break; sleep 0.1; done
grep -q "reachable from the network" serve.err || fail "no warning for $server"
grep -q "snaplog-serve.crt (made now)" serve.err || fail "no certificate made beside the token"
token=$(cat serve.token)

# One request from the other namespace: the status code.
status() { ip netns exec "$b" curl -s -o /dev/null -w '%{http_code}' --max-time 5 --cacert snaplog-serve.crt "$@"; }
[ "$(status "https://$server:8080/api/status")" = 401 ] || fail "no 401 without the token"
[ "$(status -H "Authorization: Bearer x$token" "https://$server:8080/api/data")" = 401 ] ||
  fail "no 401 for a wrong token"
[ "$(status -H "Authorization: Bearer $token" "https://$server:8080/api/status")" = 200 ] ||
  fail "no 200 with the token (the certificate is not for $server?)"
[ "$(ip netns exec "$b" curl -s -o /dev/null -w '%{http_code}' --max-time 5 "http://$server:8080/api/status")" = 400 ] ||
  fail "plain HTTP was not answered 400"
# The collector trusts the certificate copied to it, for the address it dials.
ip netns exec "$b" "$snaplog" collect --once -q "https://$server:8080" --tls-ca snaplog-serve.crt \
  --token-file serve.token --db pulled.db 2>collect.err || fail "collect: $(cat collect.err)"
python3 -c 'import sqlite3,sys; c=sqlite3.connect("pulled.db"); sys.exit(0 if c.execute("SELECT count(DISTINCT record), max(record), sum(c1) FROM rows_1").fetchone() == (300, 299, sum(2*k for k in range(300))) else 1)' ||
  fail "the records collected are not the log's"
echo "netns_run: serve on $server over HTTPS, token checked, 300 records collected from the other namespace"
