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
# shellcheck source=bench/testbed.sh
. bench/testbed.sh
# shellcheck disable=SC1090
. "$TARVEL_SERVERS_ENV"
user=alice pass=alice-pw

# Microseconds that one run of a command takes, over N runs; a setup
# command (untimed) may run before each.
per_run() {
  local setup=$1 start end i total=0
  shift
  for ((i = 0; i < n; i++)); do
    $setup
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    total=$((total + end - start))
  done
  echo $((total / n / 1000))
}
nothing() { :; }
# Without a stored password the login asks the server.
forget_password() {
  sed -i 's/^\(pophost 0 [^\t]*\t[^\t]*\t\)[^\t]*/\1/' "$TARVEL_WORKAREA"/*/"$user"@*/user.dat
}
# Without a settings file the login is a user's first one.
forget_user() { rm -rf "$TARVEL_WORKAREA"/*/"$user"@*; }

pop3_bare() { curl -sf -u "$user:$pass" -X NOOP -I "pop3://$TARVEL_ADDR:$TARVEL_POP3_PORT/"; }
startup() { curl -sf "$TARVEL_URL?cmd=flogin"; }
tcode=$(curl -sf "$TARVEL_URL?cmd=flogin" | sed -n 's/.*name="tcode" value="\([0-9-]*\)".*/\1/p')
login() { curl -sf -d "cmd=login&user=$user&pass=$pass&tcode=$tcode" "$TARVEL_URL"; }
# The first login makes the user; the rounds log an existing user in.
login >/dev/null

bare=$(per_run nothing pop3_bare)
start=$(per_run nothing startup)
whole=$(per_run forget_password login)
again=$(per_run nothing login)
first=$(per_run forget_user login)
printf 'rounds %d (microseconds per run)\n' "$n"
printf '  bare POP3 login dialogue (curl)        %8d\n' "$bare"
printf '  start-up: login page                   %8d\n' "$start"
printf '  whole login request, server asked      %8d\n' "$whole"
printf '  whole login request, stored password   %8d\n' "$again"
printf '  first login of a new user              %8d\n' "$first"
printf '  target (bare + start-up)               %8d  %s\n' $((bare + start)) \
  "$([ "$whole" -le $((bare + start)) ] && echo met || echo missed)"
