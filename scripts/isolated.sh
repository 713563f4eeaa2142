#!/bin/bash
# Runs a command in a network namespace that holds only the loopback
# interface, so that no test can send a packet off the machine (a DNS
# query included); runs it as it is where such a namespace cannot be made.
if unshare --net true 2>/dev/null; then
  exec unshare --net /bin/bash -c 'ip link set lo up && exec "$@"' _ "$@"
fi
exec "$@"
