#!/bin/bash
# Real servers for the end-to-end tests and the demo, all on one loopback
# address: Dovecot (POP3), Postfix (SMTP, plain and with AUTH LOGIN),
# poppassd (through socat) and lighttpd running tarvel.cgi over HTTP and
# HTTPS, and on a port of its own a second installation of the program (its
# own settings and work area) that the first hands users over to. Run as
# root on Debian 12.
#
#   servers.sh install                install the Debian packages and axe-core
#   servers.sh start                  start everything in a fresh temporary
#                                     directory and print that directory
#   servers.sh stop DIR               stop exactly what start started there,
#                                     by pid, and remove DIR
#   servers.sh deliver DIR USER FILE  drop the message FILE into USER's Maildir
#   servers.sh mount DIR a|b          mount the cluster's volume again for host
#                                     a or b (after a test took it away)
#
# Every configuration is generated inside the temporary directory; nothing of
# the machine's own configuration changes. The system accounts that poppassd
# changes live in a copy of /etc that is bind-mounted on /etc only inside
# private mount namespaces (Dovecot, poppassd, useradd).
#
# start reads these variables (defaults in brackets):
#   TARVEL_ADDR [127.0.0.1]   loopback address every server listens on
#   TARVEL_CGI  [build/dev/tarvel.cgi]
#   TARVEL_POP3_PORT [110] TARVEL_SMTP_PORT [25] TARVEL_SUBMIT_PORT [587]
#   TARVEL_POPPASS_PORT [106] TARVEL_HTTP_PORT [8080] TARVEL_HTTPS_PORT [8443]
#   TARVEL_HTTP2_PORT [8081]  the second installation
#   TARVEL_WORD_LIST [/usr/share/dict/american-english]  the spell checker's
#                             dictionary is made from it (scripts/make_words.sh)
# and writes DIR/servers.env, shell assignments that tests and the demo read.
#
# With TARVEL_CLUSTER=1, start also starts two web hosts that share one work
# area on a GlusterFS volume (start_cluster below); a volume that cannot
# start leaves the rest of the test bed running and says why in servers.env.
#   TARVEL_GLUSTER_ADDR [127.0.4.1]  glusterd and its brick
#   TARVEL_HOST_A_ADDR [127.0.4.2] TARVEL_HOST_B_ADDR [127.0.4.3]
#                                    the two lighttpd hosts, on TARVEL_HTTP_PORT
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
domain=tarvel.test
# Test users of known passwords. Those of the second list are system accounts
# in the /etc copy, so that poppassd can change their passwords.
file_users="alice:alice-pw bob:bob-pw catchall:catchall-pw"
# Six mailboxes that share a password: one user fetches from all six.
file_users+=" box1:box-pw box2:box-pw box3:box-pw box4:box-pw box5:box-pw box6:box-pw"
sys_users="demo:demo-pw tvpass:tvpass-pw"
sys_filter="demo tvp*"
# Users of the cluster's load test.
file_users+=" load1:load-pw load2:load-pw load3:load-pw load4:load-pw"
file_users+=" load5:load-pw load6:load-pw load7:load-pw load8:load-pw"
catchall=catchall

# axe-core, for the browser tests (tests/e2e/conftest.py reads it there).
axe_dir=/var/lib/tarvel/npm
axe_version=4.14.1

die() { echo "servers.sh: $*" >&2; exit 1; }

do_install() {
  [ "$(id -u)" = 0 ] || die "install needs root"
  local pkgs=(dovecot-core dovecot-pop3d postfix poppassd socat lighttpd
              lighttpd-mod-openssl openssl chromium chromium-driver
              python3-selenium python3-pytest wamerican)
  # The shared work area of several web hosts (start with TARVEL_CLUSTER=1).
  pkgs+=(glusterfs-server glusterfs-client)
  # npm fetches axe-core below; a machine whose Node.js came from elsewhere
  # has its own npm, which Debian's package would conflict with.
  command -v npm >/dev/null || pkgs+=(npm)
  # Preseeded, or Postfix's install asks a question. Only when Postfix is
  # still missing: debconf's database is locked while another test bed of
  # this machine installs or preseeds, and an installed Postfix asks nothing.
  if ! dpkg-query -W -f='${Status}' postfix 2>/dev/null | grep -q "install ok installed"; then
    echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
  fi
  bash "$root/scripts/install-deps.sh" "${pkgs[@]}"
  # The accessibility checker that the browser tests run in each page,
  # kept beside the install record (never in the tree).
  if [ ! -f "$axe_dir/node_modules/axe-core/axe.min.js" ] ||
     ! grep -q "\"version\": \"$axe_version\"" "$axe_dir/node_modules/axe-core/package.json"; then
    npm install --silent --no-audit --no-fund --prefix "$axe_dir" "axe-core@$axe_version"
  fi
}

# Runs a command with the /etc copy of DIR bind-mounted on /etc, in a private
# mount namespace; exec keeps the pid of the command.
in_etc() {
  local dir=$1; shift
  exec unshare --mount --propagation private \
    /bin/sh -c 'mount --bind "$0" /etc && exec "$@"' "$dir/etc" "$@"
}

# Waits until ADDR:PORT accepts a connection (at most about 10 s).
wait_port() {
  local i
  for ((i = 0; i < 100; i++)); do
    if (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Waits until FILE exists and is not empty (at most about 10 s): a
# daemon may open its port before it writes its pid file.
wait_file() {
  local i
  for ((i = 0; i < 100; i++)); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# Fails when something already listens on ADDR:PORT: a server left running
# there would answer in place of the new one.
need_free_port() {
  if (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; then
    die "$1:$2 is in use (a test bed still running? servers.sh stop /tmp/tv.*)"
  fi
}

# Waits until process PID has gone (at most about 10 s), then kills it.
wait_gone() {
  local i
  for ((i = 0; i < 100; i++)); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
}

gen_dovecot() {
  local d=$1 u
  mkdir -p "$d/dovecot/state" "$d/dovecot/run"
  : >"$d/dovecot/users"
  for u in $file_users; do
    echo "${u%%:*}:{PLAIN}${u#*:}::::::" >>"$d/dovecot/users"
  done
  chmod 640 "$d/dovecot/users"
  chgrp dovecot "$d/dovecot/users"
  cat >"$d/dovecot/dovecot.conf" <<EOF
base_dir = $d/dovecot/run
state_dir = $d/dovecot/state
log_path = $d/log/dovecot.log
protocols = pop3
listen = $ADDR
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_failure_delay = 0
mail_location = maildir:$d/mail/%n
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%n $d/dovecot/users
}
passdb {
  driver = shadow
  username_filter = $sys_filter
}
userdb {
  driver = static
  args = uid=65534 gid=65534 home=$d/mail/%n
}
service pop3-login {
  inet_listener pop3 {
    address = $ADDR
    port = $POP3_PORT
  }
}
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
service auth {
  unix_listener $d/dovecot/auth-postfix {
    mode = 0660
    user = postfix
    group = postfix
  }
}
EOF
}

gen_postfix() {
  local d=$1 u name pf=$1/postfix
  mkdir -p "$pf" "$d/pfq" "$d/pfdata"
  chown postfix "$d/pfdata"
  : >"$pf/vmailbox"
  for u in $file_users $sys_users; do
    name=${u%%:*}
    echo "$name@$domain $name/" >>"$pf/vmailbox"
  done
  echo "$domain OK" >"$pf/vdomains"
  # Mail for any other domain is caught into one test mailbox.
  cat >"$pf/catchall" <<EOF
if !/@${domain//./\\.}\$/
/./ $catchall@$domain
endif
EOF
  cat >"$pf/main.cf" <<EOF
compatibility_level = 3.6
queue_directory = $d/pfq
data_directory = $d/pfdata
maillog_file_prefixes = $d/log
maillog_file = $d/log/postfix.log
# Every inet service of master.cf names its own loopback address; "all"
# spares the check that the address is one of an interface.
inet_interfaces = all
inet_protocols = ipv4
myhostname = mail.$domain
mydomain = $domain
myorigin = $domain
mydestination =
local_recipient_maps =
alias_maps =
alias_database =
mynetworks = 127.0.0.0/8
relay_domains =
virtual_mailbox_domains = texthash:$pf/vdomains
virtual_mailbox_maps = texthash:$pf/vmailbox
virtual_alias_domains =
virtual_alias_maps = regexp:$pf/catchall
virtual_mailbox_base = $d/mail
virtual_uid_maps = static:65534
virtual_gid_maps = static:65534
default_transport = error:mail leaves no test bed
relay_transport = error:mail leaves no test bed
smtp_dns_support_level = disabled
smtpd_peername_lookup = no
smtpd_relay_restrictions = permit_mynetworks, permit_sasl_authenticated, reject_unauth_destination
smtpd_sasl_type = dovecot
smtpd_sasl_path = $d/dovecot/auth-postfix
smtpd_sasl_security_options = noanonymous
# The send benchmark mails a 20 MB attachment (27 MB in base64).
message_size_limit = 104857600
virtual_mailbox_limit = 0
biff = no
EOF
  # The standard service table with every service unchrooted and the smtp
  # listener replaced by the plain port and the port that requires AUTH.
  awk -v plain="$ADDR:$SMTP_PORT" -v auth="$ADDR:$SUBMIT_PORT" '
    /^smtp[ \t]+inet/ {
      print plain "  inet  n  -  n  -  -  smtpd"
      print auth "  inet  n  -  n  -  -  smtpd"
      print "  -o smtpd_sasl_auth_enable=yes"
      print "  -o mynetworks="
      print "  -o smtpd_client_restrictions=permit_sasl_authenticated,reject"
      print "  -o smtpd_relay_restrictions=permit_sasl_authenticated,reject"
      next
    }
    { print }' /usr/share/postfix/master.cf.dist >"$pf/master.cf"
  postconf -c "$pf" -F '*/*/chroot = n'
}

gen_lighttpd() {
  local d=$1 cgi
  cgi=${TARVEL_CGI:-$root/build/dev/tarvel.cgi}
  [ -x "$cgi" ] || die "no program at $cgi (build it with cmake --preset dev)"
  # lighttpd opens its logs after it has become www-data.
  mkdir -p "$d/www/cgi-bin" "$d/work" "$d/weblog" "$d/tls"
  cp "$cgi" "$d/www/cgi-bin/tarvel.cgi"
  mkdir -p "$d/templates"
  if [ -d "$root/templates" ]; then cp -R "$root/templates/." "$d/templates/"; fi
  # The spell checker's dictionary, as an install makes it.
  bash "$root/scripts/make_words.sh" "${TARVEL_WORD_LIST:-/usr/share/dict/american-english}" \
    "$d/templates/words.dat"
  chown www-data:www-data "$d/work" "$d/weblog"
  cat >"$d/www/cgi-bin/tarvel.ini" <<EOF
# Settings of the test bed
templates $d/templates
workarea $d/work
log_file $d/weblog/tarvel.log
pophost $ADDR
port $POP3_PORT
smtphost $ADDR
smtp_port $SMTP_PORT
domain $domain
use_page_size true
hide_key $(tr -dc a-z </dev/urandom | head -c 29)
EOF
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -days 7 -subj "/CN=$ADDR" -keyout "$d/tls/key.pem" -out "$d/tls/cert.pem" \
    2>/dev/null
  cat "$d/tls/cert.pem" "$d/tls/key.pem" >"$d/tls/server.pem"
  chmod 600 "$d/tls/key.pem" "$d/tls/server.pem"
  cat >"$d/lighttpd.conf" <<EOF
server.modules = ("mod_access", "mod_redirect", "mod_cgi", "mod_openssl")
server.document-root = "$d/www"
server.bind = "$ADDR"
server.port = $HTTP_PORT
server.username = "www-data"
server.groupname = "www-data"
server.errorlog = "$d/weblog/lighttpd.log"
server.breakagelog = "$d/weblog/cgi-stderr.log"
server.max-request-size = 20480
url.redirect = ("^/$" => "/cgi-bin/tarvel.cgi")
# The settings file sits beside the program, the first place it looks:
# it, any data or log file and the request dump (written where the program
# runs) are never served. The work area and the templates live outside the
# document root; the work area's rule is there for a layout that keeps it
# inside. A file name after the program's own address is no file: it names
# the part of a message that the program sends (an attachment "notes.dat").
\$HTTP["url"] !~ "^/cgi-bin/tarvel\\.cgi/" {
  url.access-deny = (".ini", ".dat", ".log", "dump.env", "dump.in", "~")
}
\$HTTP["url"] =~ "^/work(/|\$)" { url.access-deny = ("") }
cgi.assign = (".cgi" => "")
\$SERVER["socket"] == "$ADDR:$HTTPS_PORT" {
  ssl.engine = "enable"
  ssl.pemfile = "$d/tls/server.pem"
}
EOF
}

# The second installation: the program under www2/ with its own settings,
# work area and log, served by the same lighttpd on HTTP2_PORT. Each
# installation's `auto_login 1` entry hands a user to the other one, its pass
# file written into the other's work area (which the receiver reads pass
# files from). Both installations ask the test bed's poppassd.
gen_lighttpd_partner() {
  local d=$1
  mkdir -p "$d/www2/cgi-bin" "$d/work2"
  cp "$d/www/cgi-bin/tarvel.cgi" "$d/www2/cgi-bin/tarvel.cgi"
  chown www-data:www-data "$d/work2"
  chmod 700 "$d/work" "$d/work2"
  # The first installation's settings with a work area, log and key of its own.
  sed -e "s|^workarea .*|workarea $d/work2|" -e "s|^log_file .*|log_file $d/weblog/tarvel2.log|" \
      -e "s|^hide_key .*|hide_key $(tr -dc a-z </dev/urandom | head -c 29)|" \
      -e "s|^# Settings of the test bed\$|# Settings of the test bed's second installation|" \
      "$d/www/cgi-bin/tarvel.ini" >"$d/www2/cgi-bin/tarvel.ini"
  cat >>"$d/www2/cgi-bin/tarvel.ini" <<EOF
poppass_port $POPPASS_PORT
auto_login 1 http://$ADDR:$HTTP_PORT/cgi-bin/tarvel.cgi $d/work
EOF
  cat >>"$d/www/cgi-bin/tarvel.ini" <<EOF
poppass_port $POPPASS_PORT
auto_login 1 http://$ADDR:$HTTP2_PORT/cgi-bin/tarvel.cgi $d/work2
EOF
  cat >>"$d/lighttpd.conf" <<EOF
\$SERVER["socket"] == "$ADDR:$HTTP2_PORT" {
  server.document-root = "$d/www2"
}
EOF
}

# Drops the message in file $3 into the Maildir of user $2 in directory $1:
# written into tmp/, given to the mail uid and renamed into new/. Dovecot
# numbers new mail in the order of the time in its name (seconds, then the
# M part as a number), so each name carries a time later than the one
# before it, kept in $1/mail/.drops: a clock set back between two drops
# cannot reorder them. TARVEL_DROP_CLOCK (nanoseconds since the epoch)
# stands in for the clock, for the test of that.
do_deliver() {
  local d=$1 user=$2 file=$3 md name now last lock
  [[ $user =~ ^[a-z][a-z0-9]*$ ]] || die "bad user name $user"
  md=$d/mail/$user
  [ -d "$md/new" ] || die "no mailbox for $user"
  exec {lock}>>"$d/mail/.drops.lock"
  flock "$lock"
  # One reading of the clock: two could straddle a second and misorder names.
  now=${TARVEL_DROP_CLOCK:-$(date +%s%N)}
  [[ $now =~ ^[0-9]+$ ]] || die "bad clock $now"
  last=$(cat "$d/mail/.drops" 2>/dev/null || echo 0)
  [[ $last =~ ^[0-9]+$ ]] || last=0
  # Base 10: a leading zero must not read as octal.
  now=$((10#$now)) last=$((10#$last))
  ((now > last)) || now=$((last + 1))
  echo "$now" >"$d/mail/.drops"
  name=$((now / 1000000000)).M$(printf %09d $((now % 1000000000)))P$$.$domain
  cp "$file" "$md/tmp/$name"
  chown 65534:65534 "$md/tmp/$name"
  mv "$md/tmp/$name" "$md/new/$name"
  exec {lock}>&-
}

# On a failed start: show the logs, stop what was started, remove the directory.
start_failed() {
  echo "servers.sh: start failed; last log lines:" >&2
  tail -n 20 "$start_dir"/log/* "$start_dir"/weblog/* >&2 2>/dev/null || true
  do_stop "$start_dir" || true
}

do_start() {
  [ "$(id -u)" = 0 ] || die "start needs root"
  ADDR=${TARVEL_ADDR:-127.0.0.1}
  [[ $ADDR =~ ^127\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "TARVEL_ADDR must be a loopback address"
  POP3_PORT=${TARVEL_POP3_PORT:-110}
  SMTP_PORT=${TARVEL_SMTP_PORT:-25}
  SUBMIT_PORT=${TARVEL_SUBMIT_PORT:-587}
  POPPASS_PORT=${TARVEL_POPPASS_PORT:-106}
  HTTP_PORT=${TARVEL_HTTP_PORT:-8080}
  HTTPS_PORT=${TARVEL_HTTPS_PORT:-8443}
  HTTP2_PORT=${TARVEL_HTTP2_PORT:-8081}

  local d u name port pid
  for port in "$POP3_PORT" "$SMTP_PORT" "$SUBMIT_PORT" "$POPPASS_PORT" \
              "$HTTP_PORT" "$HTTPS_PORT" "$HTTP2_PORT"; do
    [[ $port =~ ^[0-9]{1,5}$ ]] || die "bad port '$port'"
    need_free_port "$ADDR" "$port"
  done
  # Short and 755: unix socket paths stay under 108 bytes, and the server
  # users enter the directory.
  d=$(mktemp -d /tmp/tv.XXXXXX)
  chmod 755 "$d"
  : >"$d/pids"
  start_dir=$d
  trap start_failed EXIT
  mkdir -p "$d/log" "$d/mail"
  for u in $file_users $sys_users; do
    name=${u%%:*}
    mkdir -p "$d/mail/$name/cur" "$d/mail/$name/new" "$d/mail/$name/tmp"
  done
  chown -R 65534:65534 "$d/mail"

  cp -a /etc "$d/etc"
  for u in $sys_users; do
    (in_etc "$d" useradd -l -M -d /nonexistent -s /usr/sbin/nologin "${u%%:*}")
    (in_etc "$d" /bin/sh -c 'echo "$0" | chpasswd' "$u")
  done

  gen_dovecot "$d"
  gen_postfix "$d"
  gen_lighttpd "$d"
  gen_lighttpd_partner "$d"

  # Dovecot first: Postfix asks its auth service.
  (in_etc "$d" /usr/sbin/dovecot -c "$d/dovecot/dovecot.conf") \
    </dev/null >>"$d/log/dovecot-start.log" 2>&1
  wait_file "$d/dovecot/run/master.pid" || die "dovecot wrote no pid file"
  echo "dovecot $(cat "$d/dovecot/run/master.pid")" >>"$d/pids"
  wait_port "$ADDR" "$POP3_PORT" || die "dovecot did not start"

  in_etc "$d" /usr/bin/socat "TCP-LISTEN:$POPPASS_PORT,bind=$ADDR,reuseaddr,fork" \
    EXEC:/usr/sbin/poppassd </dev/null >>"$d/log/socat.log" 2>&1 &
  echo "socat $!" >>"$d/pids"
  wait_port "$ADDR" "$POPPASS_PORT" || die "poppassd did not start"

  postfix -c "$d/postfix" start >>"$d/log/postfix-start.log" 2>&1 \
    || die "postfix did not start"
  wait_port "$ADDR" "$SMTP_PORT" || die "postfix did not start"
  wait_port "$ADDR" "$SUBMIT_PORT" || die "postfix did not start"
  wait_file "$d/pfq/pid/master.pid" || die "postfix wrote no pid file"
  echo "postfix $(tr -d ' ' <"$d/pfq/pid/master.pid")" >>"$d/pids"

  lighttpd -D -f "$d/lighttpd.conf" </dev/null >>"$d/log/lighttpd.out" 2>&1 &
  echo "lighttpd $!" >>"$d/pids"
  wait_port "$ADDR" "$HTTP_PORT" || die "lighttpd did not start"
  wait_port "$ADDR" "$HTTPS_PORT" || die "lighttpd did not start"
  wait_port "$ADDR" "$HTTP2_PORT" || die "lighttpd did not start"
  while read -r name pid; do
    kill -0 "$pid" 2>/dev/null || die "$name ($pid) is not running"
  done <"$d/pids"
  trap - EXIT

  cat >"$d/servers.env" <<EOF
TARVEL_DIR=$d
TARVEL_ADDR=$ADDR
TARVEL_POP3_PORT=$POP3_PORT
TARVEL_SMTP_PORT=$SMTP_PORT
TARVEL_SUBMIT_PORT=$SUBMIT_PORT
TARVEL_POPPASS_PORT=$POPPASS_PORT
TARVEL_HTTP_PORT=$HTTP_PORT
TARVEL_HTTPS_PORT=$HTTPS_PORT
TARVEL_URL=http://$ADDR:$HTTP_PORT/cgi-bin/tarvel.cgi
TARVEL_HTTPS_URL=https://$ADDR:$HTTPS_PORT/cgi-bin/tarvel.cgi
TARVEL_DOMAIN=$domain
TARVEL_USERS="$file_users"
TARVEL_SYS_USERS="$sys_users"
TARVEL_CATCHALL=$catchall
TARVEL_INI=$d/www/cgi-bin/tarvel.ini
TARVEL_WORKAREA=$d/work
TARVEL_LOG=$d/weblog/tarvel.log
TARVEL_CGI_STDERR=$d/weblog/cgi-stderr.log
TARVEL_HTTP2_PORT=$HTTP2_PORT
TARVEL_URL2=http://$ADDR:$HTTP2_PORT/cgi-bin/tarvel.cgi
TARVEL_INI2=$d/www2/cgi-bin/tarvel.ini
TARVEL_WORKAREA2=$d/work2
TARVEL_LOG2=$d/weblog/tarvel2.log
EOF
  if [ "${TARVEL_CLUSTER:-0}" = 1 ]; then start_cluster_part "$d"; fi
  echo "$d"
}

# Stops the servers that start recorded in DIR/pids, by pid, and removes
# DIR. All are told at once and then waited for, which halves the time.
do_stop() {
  local d=${1:-} name pid pids=()
  [[ $d =~ ^/tmp/tv\.[A-Za-z0-9]+$ ]] || die "not a test-bed directory: '$d'"
  [ -f "$d/pids" ] || die "no test bed in $d"
  stop_cluster "$d"
  while read -r name pid; do
    [[ $pid =~ ^[0-9]+$ ]] || continue
    kill -TERM "$pid" 2>/dev/null && pids+=("$pid")
  done < <(tac "$d/pids")
  for pid in "${pids[@]}"; do wait_gone "$pid"; done
  rm -rf "$d"
}

# --- Several web hosts over one shared work area (TARVEL_CLUSTER=1) ---
#
# A one-brick GlusterFS volume "tarvel": glusterd bound to GL_ADDR alone,
# its working directory, run directory, logs and brick in DIR/cluster; the
# volume mounted twice through FUSE (mnt/a, mnt/b); two lighttpd hosts on
# HOST_A and HOST_B, each running the program with its work area on its own
# mount, the NFS lock scheme and one settings file whose per-host sections
# (chosen by the TARVEL_HOST variable each host sets) name the work area, the
# log and the lock identity. Everything it starts is listed in
# DIR/cluster/pids; stop_cluster stops it.

# Mount options of each host: no attribute or name cache in the kernel, so
# that a file one host replaced by a rename is seen at once on the other.
gluster_mount_opts=(--attribute-timeout=0 --entry-timeout=0 --negative-timeout=0)
# Volume options: the client-side caches of file data and attributes are
# per mount and know nothing of the other host's writes.
gluster_volume_opts=(performance.quick-read off performance.io-cache off
                     performance.stat-prefetch off performance.read-ahead off
                     performance.open-behind off)

# Runs a command of glusterd in a private mount namespace where the run
# directory of DIR is bind-mounted on /run/gluster: the brick's control
# socket, whose place is built in, stays in the test bed too.
in_gluster_run() {
  local dir=$1; shift
  mkdir -p /run/gluster
  unshare --mount --propagation private \
    /bin/sh -c 'mount --bind "$0" /run/gluster && exec "$@"' "$dir/cluster/gluster/run" "$@"
}

gl_cli() {
  local c=$1/cluster/gluster; shift
  gluster --glusterd-sock="$c/run/glusterd.socket" --mode=script --log-file="$c/log/cli.log" "$@"
}

# True while process PID runs (a zombie counts as gone).
pid_alive() {
  local st
  st=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [[ $st != Z* ]]
}

# Mounts the volume for host NAME (a or b) and records the client's pid.
cluster_mount() {
  local d=$1 name=$2 c=$1/cluster m i
  m=$c/mnt/$name
  mkdir -p "$m"
  mountpoint -q "$m" && die "$m is already mounted"
  rm -f "$c/gluster/mnt-$name.pid"
  glusterfs --volfile-server="$(cat "$c/gluster/addr")" --volfile-id=tarvel \
    "${gluster_mount_opts[@]}" -l "$c/gluster/log/mnt-$name.log" \
    -p "$c/gluster/mnt-$name.pid" "$m" || die "mount of $m failed"
  for ((i = 0; i < 100; i++)); do
    mountpoint -q "$m" && [ -s "$c/gluster/mnt-$name.pid" ] && break
    sleep 0.1
  done
  mountpoint -q "$m" || die "$m did not mount"
  echo "mount-$name $(cat "$c/gluster/mnt-$name.pid")" >>"$c/pids"
  grep -qx "$m" "$c/mounts" 2>/dev/null || echo "$m" >>"$c/mounts"
}

gen_cluster_web() {
  local d=$1 c=$1/cluster h addr
  mkdir -p "$c/www/cgi-bin" "$c/host-a" "$c/host-b"
  cp "$d/www/cgi-bin/tarvel.cgi" "$c/www/cgi-bin/tarvel.cgi"
  chown www-data:www-data "$c/host-a" "$c/host-b"
  # One settings file: the test bed's, less what each host has of its own.
  {
    echo "# Settings of the two hosts of the shared work area"
    grep -v -E '^(workarea|log_file) ' "$d/www/cgi-bin/tarvel.ini"
    echo "nfs true"
    echo "lock_old 10"
    # Every check for new mail fetches: the load test delivers as it goes.
    echo "fetch_min 0"
    echo "no_cookie_domain true"
    echo "vhost_match TARVEL_HOST"
    for h in a b; do
      echo "vhost $h"
      echo "workarea $c/mnt/$h/work"
      echo "log_file $c/host-$h/tarvel.log"
      echo "lock_id host$h"
      echo "vend"
    done
  } >"$c/www/cgi-bin/tarvel.ini"
  for h in a b; do
    [ "$h" = a ] && addr=$HOST_A || addr=$HOST_B
    cat >"$c/host-$h/lighttpd.conf" <<EOF
server.modules = ("mod_access", "mod_setenv", "mod_cgi")
server.document-root = "$c/www"
server.bind = "$addr"
server.port = $HTTP_PORT
server.username = "www-data"
server.groupname = "www-data"
server.errorlog = "$c/host-$h/lighttpd.log"
server.breakagelog = "$c/host-$h/cgi-stderr.log"
server.max-request-size = 20480
setenv.add-environment = ("TARVEL_HOST" => "$h")
\$HTTP["url"] !~ "^/cgi-bin/tarvel\\.cgi/" {
  url.access-deny = (".ini", ".dat", ".log", "dump.env", "dump.in", "~")
}
cgi.assign = (".cgi" => "")
EOF
  done
}

start_cluster() {
  local d=$1 c=$1/cluster g=$1/cluster/gluster i pidf h addr
  [ -c /dev/fuse ] || die "no /dev/fuse"
  grep -qw fuse /proc/filesystems || modprobe fuse 2>/dev/null || die "no fuse file system"
  command -v glusterd >/dev/null || die "glusterd is not installed (servers.sh install)"
  need_free_port "$GL_ADDR" 24007
  for addr in "$HOST_A" "$HOST_B"; do need_free_port "$addr" "$HTTP_PORT"; done
  mkdir -p "$g/state" "$g/run" "$g/log" "$g/brick" "$c/mnt"
  echo "$GL_ADDR" >"$g/addr"
  cat >"$g/glusterd.vol" <<EOF
volume management
    type mgmt/glusterd
    option working-directory $g/state
    option run-directory $g/run
    option glusterd-sockfile $g/run/glusterd.socket
    option logging-directory $g/log
    option transport-type socket
    option transport.address-family inet
    option transport.socket.bind-address $GL_ADDR
    option transport.socket.listen-port 24007
    option ping-timeout 0
    option event-threads 1
end-volume
EOF
  in_gluster_run "$d" glusterd -f "$g/glusterd.vol" -p "$g/glusterd.pid" -l "$g/log/glusterd.log" \
    </dev/null >>"$g/log/glusterd.out" 2>&1 || die "glusterd did not start"
  wait_file "$g/glusterd.pid" || die "glusterd wrote no pid file"
  echo "glusterd $(cat "$g/glusterd.pid")" >>"$c/pids"
  for ((i = 0; i < 100; i++)); do
    gl_cli "$d" volume list >/dev/null 2>&1 && break
    sleep 0.1
  done
  # A brick on a loopback address and on the root file system: both need force.
  gl_cli "$d" volume create tarvel "$GL_ADDR:$g/brick" force >>"$g/log/start.log" \
    || die "volume create failed"
  for ((i = 0; i < ${#gluster_volume_opts[@]}; i += 2)); do
    gl_cli "$d" volume set tarvel "${gluster_volume_opts[i]}" "${gluster_volume_opts[i + 1]}" \
      >>"$g/log/start.log" || die "volume set ${gluster_volume_opts[i]} failed"
  done
  gl_cli "$d" volume start tarvel >>"$g/log/start.log" || die "volume start failed"
  pidf=$(ls "$g"/run/vols/tarvel/*.pid 2>/dev/null | head -1)
  [ -n "$pidf" ] && wait_file "$pidf" || die "the brick wrote no pid file"
  echo "brick $(cat "$pidf")" >>"$c/pids"
  cluster_mount "$d" a
  cluster_mount "$d" b
  mkdir "$c/mnt/a/work"
  chown www-data:www-data "$c/mnt/a/work"
  chmod 700 "$c/mnt/a/work"
  [ -d "$c/mnt/b/work" ] || die "the two mounts do not share the volume"

  gen_cluster_web "$d"
  for h in a b; do
    [ "$h" = a ] && addr=$HOST_A || addr=$HOST_B
    lighttpd -D -f "$c/host-$h/lighttpd.conf" </dev/null >>"$c/host-$h/lighttpd.out" 2>&1 &
    echo "host-$h $!" >>"$c/pids"
    wait_port "$addr" "$HTTP_PORT" || die "host $h did not start"
  done
}

# Stops what start_cluster started in DIR: the hosts first, then the mounts
# (lazily when a file in them is still busy), then the volume's processes.
stop_cluster() {
  local d=$1 c=$1/cluster name pid m pids=() i
  [ -f "$c/pids" ] || return 0
  while read -r name pid; do
    [[ $pid =~ ^[0-9]+$ && $name == host-* ]] || continue
    kill -TERM "$pid" 2>/dev/null && pids+=("$pid")
  done <"$c/pids"
  for pid in "${pids[@]}"; do wait_gone "$pid"; done
  if [ -f "$c/mounts" ]; then
    while read -r m; do
      mountpoint -q "$m" || continue
      umount "$m" 2>/dev/null || umount -l "$m" || true
    done <"$c/mounts"
  fi
  pids=()
  while read -r name pid; do
    [[ $pid =~ ^[0-9]+$ && $name != host-* ]] || continue
    kill -TERM "$pid" 2>/dev/null && pids+=("$pid")
  done < <(tac "$c/pids")
  for pid in "${pids[@]}"; do
    for ((i = 0; i < 100; i++)); do
      pid_alive "$pid" || break
      sleep 0.1
    done
    if pid_alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  done
  rm -f "$c/pids"
}

# Starts the cluster part in DIR and appends its variables to servers.env;
# when it cannot start, stops what it started and says why instead.
start_cluster_part() {
  local d=$1 c=$1/cluster reason addr
  GL_ADDR=${TARVEL_GLUSTER_ADDR:-127.0.4.1}
  HOST_A=${TARVEL_HOST_A_ADDR:-127.0.4.2}
  HOST_B=${TARVEL_HOST_B_ADDR:-127.0.4.3}
  for addr in "$GL_ADDR" "$HOST_A" "$HOST_B"; do
    [[ $addr =~ ^127\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "cluster addresses must be loopback addresses"
  done
  mkdir -p "$c"
  if (start_cluster "$d") >"$c/start.out" 2>"$c/start.err"; then
    cat >>"$d/servers.env" <<EOF
TARVEL_CLUSTER=1
TARVEL_GLUSTER_ADDR=$GL_ADDR
TARVEL_HOST_A_URL=http://$HOST_A:$HTTP_PORT/cgi-bin/tarvel.cgi
TARVEL_HOST_B_URL=http://$HOST_B:$HTTP_PORT/cgi-bin/tarvel.cgi
TARVEL_CLUSTER_INI=$c/www/cgi-bin/tarvel.ini
TARVEL_CLUSTER_WORK_A=$c/mnt/a/work
TARVEL_CLUSTER_WORK_B=$c/mnt/b/work
TARVEL_CLUSTER_BRICK=$c/gluster/brick
TARVEL_HOST_A_LOG=$c/host-a/tarvel.log
TARVEL_HOST_B_LOG=$c/host-b/tarvel.log
EOF
  else
    reason=$(grep -a 'servers.sh:' "$c/start.err" | tail -1)
    reason=${reason#servers.sh: }
    echo "servers.sh: the shared work area did not start: ${reason:-see $c/start.err}" >&2
    stop_cluster "$d"
    cat >>"$d/servers.env" <<EOF
TARVEL_CLUSTER=0
TARVEL_CLUSTER_REASON="${reason//\"/}"
EOF
  fi
}

case ${1:-} in
  install) do_install ;;
  start) do_start ;;
  stop) do_stop "${2:-}" ;;
  deliver) [ $# = 4 ] || die "usage: deliver DIR USER FILE"; do_deliver "$2" "$3" "$4" ;;
  mount) [[ $# = 3 && $3 =~ ^[ab]$ && -f ${2:-}/cluster/gluster/addr ]] || die "usage: mount DIR a|b"
         cluster_mount "$2" "$3" ;;
  *) echo "usage: $0 install | start | stop DIR | deliver DIR USER FILE | mount DIR a|b" >&2; exit 2 ;;
esac
