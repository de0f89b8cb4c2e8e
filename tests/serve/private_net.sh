#!/bin/bash
# private_net.sh PROGRAM ARGS...: runs a test program in a network namespace
# of its own, with only loopback up, so that the servers it binds to 0.0.0.0
# (to behave as on the plant network: the token instead of the Host check)
# are reachable from nothing outside the test. As root a network namespace
# alone; otherwise inside a user namespace as well. Where neither can be made
# (a container that forbids it), the program runs as it is, and says so.
set -u
if [ "$(id -u)" -eq 0 ]; then
  private=(unshare --net)
else
  private=(unshare --user --map-root-user --net)
fi
if command -v ip >/dev/null && "${private[@]}" ip link set lo up 2>/dev/null; then
  exec "${private[@]}" bash -c 'ip link set lo up && exec "$@"' private_net "$@"
fi
echo "private_net: no network namespace here; running on this machine's own" >&2
exec "$@"
