#!/bin/bash
# First command for a newcomer on a fresh Debian 12 machine (as root):
#   1. installs the Debian packages the build and the demo need
#      (scripts/install-deps.sh; none of them is left to start at boot or
#      from inetd);
#   2. builds build/release/tarvel.cgi with the release preset, and nothing
#      else (no tests, no benchmarks);
#   3. starts the demo (tests/servers/demo.sh): Dovecot, Postfix, poppassd
#      and lighttpd on 127.0.0.1 only, in a temporary directory, running
#      that program; it prints the address and the demo login. Stop it with
#      tests/servers/demo.sh stop.
# The whole test suite is the second command: tests/run_all.sh.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target tarvel.cgi
TARVEL_CGI=$PWD/build/release/tarvel.cgi exec bash tests/servers/demo.sh
