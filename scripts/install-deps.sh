#!/bin/bash
# Installs the Debian packages needed to build Tarvel and run its unit and
# request tests, or the packages named as arguments (tests/servers/servers.sh
# names the servers of the end-to-end tests). Only missing packages are
# installed. Run as root on Debian 12.
set -euo pipefail
pkgs=("$@")
((${#pkgs[@]})) || pkgs=(build-essential cmake libgtest-dev libgmock-dev libbenchmark-dev
      clang libclang-rt-14-dev curl lighttpd python3 python3-pytest iproute2
      libxml2-utils libgumbo-dev libpython3.11-testsuite dovecot-core dovecot-pop3d)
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
  apt-get -o DPkg::Lock::Timeout=600 update -q
  apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
fi
