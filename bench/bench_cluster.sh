#!/bin/bash
# Pages over a work area shared by two web hosts on a GlusterFS volume,
# beside the same pages on the local disk and the hello-world CGI program:
# the session page and a 1000-message list page, 1 and 32 parallel
# clients, requests per second and median page time (bench/bench_cluster.py).
# Not a test: it prints figures.
#
#   bench/bench_cluster.sh        BENCH_ONE / BENCH_MANY requests at 1 / 32
#                                 clients (default 300 / 3200)
#
# Uses the running test bed named by TARVEL_SERVERS_ENV (started with
# TARVEL_CLUSTER=1), or starts one with its cluster part (root).
set -euo pipefail
cd "$(dirname "$0")/.."
export TARVEL_CLUSTER=1
# shellcheck source=bench/testbed.sh
. bench/testbed.sh
# shellcheck disable=SC1090
. "$TARVEL_SERVERS_ENV"
hello=build/dev/bench/bench_hello_cgi
[ -x "$hello" ] || cmake --build --preset dev --target bench_hello_cgi >/dev/null
# The floor: the hello-world program beside tarvel.cgi on every host.
install -m 755 "$hello" "$TARVEL_DIR/www/cgi-bin/hello.cgi"
install -m 755 "$hello" "$TARVEL_DIR/cluster/www/cgi-bin/hello.cgi"
/usr/bin/python3 bench/bench_cluster.py
