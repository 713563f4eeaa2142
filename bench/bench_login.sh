#!/bin/bash
# Whole login request against the test bed's Dovecot, next to a bare POP3
# login dialogue with the same server (curl's pop3:// client) and the
# program's start-up figure (the login page without a session), all in one
# run through the same web server. Not a test: it prints figures.
#
#   bench/bench_login.sh [N]      N rounds (default 30)
#
# Uses the running test bed named by TARVEL_SERVERS_ENV, or starts one (root).
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-30}
servers=tests/servers/servers.sh
if [ -z "${TARVEL_SERVERS_ENV:-}" ]; then
  export TARVEL_ADDR=${TARVEL_ADDR:-127.0.0.3}
  dir=$(bash "$servers" start)
  trap 'bash "$servers" stop "$dir"' EXIT
  TARVEL_SERVERS_ENV=$dir/servers.env
fi
# shellcheck disable=SC1090
. "$TARVEL_SERVERS_ENV"
user=alice pass=alice-pw

# Milliseconds that N runs of a command take, per run.
per_run() {
  local start end i
  start=$(date +%s%N)
  for ((i = 0; i < n; i++)); do "$@" >/dev/null; done
  end=$(date +%s%N)
  echo $(( (end - start) / n / 1000 ))
}

pop3_bare() { curl -sf -u "$user:$pass" -X NOOP -I "pop3://$TARVEL_ADDR:$TARVEL_POP3_PORT/"; }
startup() { curl -sf "$TARVEL_URL?cmd=flogin"; }
tcode=$(curl -sf "$TARVEL_URL?cmd=flogin" | sed -n 's/.*name="tcode" value="\([0-9-]*\)".*/\1/p')
login() { curl -sf -d "cmd=login&user=$user&pass=$pass&tcode=$tcode" "$TARVEL_URL"; }
# The first login makes the user; the rounds log an existing user in.
login >/dev/null

bare=$(per_run pop3_bare)
start=$(per_run startup)
whole=$(per_run login)
printf 'rounds %d (microseconds per run)\n' "$n"
printf '  bare POP3 login dialogue (curl)   %8d\n' "$bare"
printf '  start-up: login page              %8d\n' "$start"
printf '  whole login request               %8d\n' "$whole"
printf '  target (bare + start-up)          %8d  %s\n' $((bare + start)) \
  "$([ "$whole" -le $((bare + start)) ] && echo met || echo missed)"
