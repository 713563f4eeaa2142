#!/bin/bash
# Installs the Debian packages needed to build Tarvel and run its unit and
# request tests, or the packages named as arguments (tests/servers/servers.sh
# names the servers of the end-to-end tests). Only missing packages are
# installed. Run as root on Debian 12.
#
# What it installs serves the build and the test bed, which starts its own
# servers on loopback: no package it installs may start at boot. Every
# package new to the machine (dependencies too) is listed in $record, and
# whatever it would start at boot is switched off: its systemd units, its
# SysV links and the inetd.conf lines it added (poppassd's runs as root on
# every interface). Packages that were there before are left as they are.
set -euo pipefail
record=/var/lib/tarvel/installed-packages
pkgs=("$@")
((${#pkgs[@]})) || pkgs=(build-essential cmake libgtest-dev libgmock-dev libbenchmark-dev
      clang libclang-rt-14-dev curl lighttpd python3 python3-pytest iproute2
      libxml2-utils libgumbo-dev libcrypt-dev libpython3.11-testsuite dovecot-core dovecot-pop3d time
      wamerican)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  # No package may start its own daemon during the install.
  own_policy=
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod +x /usr/sbin/policy-rc.d
    own_policy=1
    trap 'rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  installed() { dpkg-query -W -f='${Status} ${Package}\n' | sed -n 's/^install ok installed //p' | sort; }
  inetd_lines() { grep -v -E '^[[:space:]]*(#|$)' /etc/inetd.conf 2>/dev/null | sort || true; }
  before=$(installed)
  inetd_before=$(inetd_lines)
  apt-get -o DPkg::Lock::Timeout=600 update -q
  apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
  mapfile -t new < <(comm -13 <(echo "$before") <(installed))
  mkdir -p "$(dirname "$record")"
  printf '%s\n' "${new[@]}" >>"$record"
  for p in "${new[@]}"; do
    while read -r f; do
      case $f in
        */lib/systemd/system/*@.*) ;;  # templates run only as named instances
        */lib/systemd/system/*) systemctl disable --quiet "$(basename "$f")" 2>/dev/null || true ;;
        /etc/init.d/*) update-rc.d "$(basename "$f")" disable >/dev/null 2>&1 || true ;;
      esac
    done < <(dpkg -L "$p" | grep -E '^/(usr/)?lib/systemd/system/[^/]+\.(service|socket|timer|path)$|^/etc/init\.d/[^/]+$')
  done
  comm -13 <(echo "$inetd_before") <(inetd_lines) | while read -r service _; do
    update-inetd --disable "$service"
  done
fi
