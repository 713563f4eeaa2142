#!/bin/bash
# End-to-end tests: installs and starts the real servers once, runs pytest
# against them and stops them again. Exits non-zero when a test fails or the
# servers cannot be started. Run as root on Debian 12.
#
# The servers listen on TARVEL_ADDR (default 127.0.0.2), so that a demo
# running on 127.0.0.1 does not stand in the way. The two web hosts over a
# shared GlusterFS work area start too (TARVEL_CLUSTER=0 leaves them out);
# where their volume cannot start, their tests are skipped with the reason. Screenshots of failed
# browser tests and, after a failure, the servers' logs are left in build/e2e/.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
root=$PWD
servers=$root/tests/servers/servers.sh
artifacts=$root/build/e2e

bash "$servers" install || exit 1
if [ ! -x build/dev/tarvel.cgi ]; then
  { cmake --preset dev >/dev/null && cmake --build --preset dev -j"$(nproc)"; } || exit 1
fi

# The servers and the browser run in a network namespace of their own that
# holds only the loopback interface (scripts/isolated.sh).
if [ -z "${TARVEL_NETNS:-}" ]; then
  TARVEL_NETNS=1 exec bash scripts/isolated.sh /bin/bash "$0" "$@"
fi

export TARVEL_ADDR=${TARVEL_ADDR:-127.0.0.2}
export TARVEL_CLUSTER=${TARVEL_CLUSTER:-1}
dir=$(bash "$servers" start) || exit 1
trap 'bash "$servers" stop "$dir"' EXIT
trap 'exit 130' INT TERM
rm -rf "$artifacts"
mkdir -p "$artifacts"

# Debian's pytest: the python3 on PATH may be another one without it.
TARVEL_SERVERS_ENV=$dir/servers.env TARVEL_E2E_ARTIFACTS=$artifacts \
  /usr/bin/python3 -m pytest -p no:cacheprovider -q -rfE tests/e2e "$@"
rc=$?

# Exit status 5 is "no tests collected": a failure while tests exist.
if [ "$rc" = 5 ] && [ -z "$(ls tests/e2e/test_*.py 2>/dev/null)" ]; then
  rc=0
fi
if [ "$rc" != 0 ]; then
  mkdir -p "$artifacts/logs"
  cp -R "$dir/log/." "$dir/weblog/." "$artifacts/logs/" 2>/dev/null
  for part in host-a host-b gluster/log; do
    [ -d "$dir/cluster/$part" ] && cp -R "$dir/cluster/$part" "$artifacts/logs/cluster-${part%%/*}" 2>/dev/null
  done
  echo "end-to-end: failed (status $rc); server logs in $artifacts/logs"
fi
exit "$rc"
