#!/bin/bash
# The local demo: the test-bed servers on 127.0.0.1 with tarvel.cgi behind
# lighttpd, and a demo user whose mailbox holds a few sample messages.
#
#   demo.sh          (re)start the demo and print its address and login
#   demo.sh stop     stop it
#
# The directory of the running demo is recorded in build/demo/servers.dir
# (TARVEL_DEMO_RECORD names another file). The program is TARVEL_CGI, by
# default the release build that ./install.sh makes, else the dev build.
# Stopping ends every server of the demo: nothing is left listening.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
servers=$root/tests/servers/servers.sh
record=${TARVEL_DEMO_RECORD:-$root/build/demo/servers.dir}
if [ -z "${TARVEL_CGI:-}" ]; then
  TARVEL_CGI=$root/build/release/tarvel.cgi
  [ -x "$TARVEL_CGI" ] || TARVEL_CGI=$root/build/dev/tarvel.cgi
fi
export TARVEL_CGI

stop_demo() {
  if [ -f "$record" ]; then
    local d
    d=$(cat "$record")
    if [ -d "$d" ]; then bash "$servers" stop "$d"; fi
    rm -f "$record"
  fi
}

if [ "${1:-}" = stop ]; then
  stop_demo
  echo "Demo stopped."
  exit 0
fi
[ $# = 0 ] || { echo "usage: $0 [stop]" >&2; exit 2; }

bash "$servers" install
stop_demo
export TARVEL_ADDR=${TARVEL_ADDR:-127.0.0.1}
dir=$(bash "$servers" start)
mkdir -p "$(dirname "$record")"
echo "$dir" >"$record"
samples=(tests/servers/samples/*.eml)
for f in "${samples[@]}"; do
  bash "$servers" deliver "$dir" demo "$f"
done

# shellcheck source=/dev/null
. "$dir/servers.env"
demo_pass=$(echo "$TARVEL_SYS_USERS" | tr ' ' '\n' | sed -n 's/^demo://p')
cat <<EOF

Tarvel is running:
  $TARVEL_URL
  $TARVEL_HTTPS_URL (self-signed certificate)
  $TARVEL_URL2 (a second installation, partner of the auto-login hand-off)
Demo login: user "demo", password "$demo_pass" (POP3 server $TARVEL_ADDR:$TARVEL_POP3_PORT;
  the mailbox holds ${#samples[@]} sample messages: plain, HTML, with attachments)
Other test users: $TARVEL_USERS
SMTP: $TARVEL_ADDR:$TARVEL_SMTP_PORT (no AUTH), $TARVEL_ADDR:$TARVEL_SUBMIT_PORT (AUTH LOGIN);
  poppassd $TARVEL_ADDR:$TARVEL_POPPASS_PORT. Logs in $dir/log and $dir/weblog.
Stop the demo with: tests/servers/demo.sh stop
EOF
