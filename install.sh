#!/bin/bash
# First command for a newcomer on a fresh Debian 12 machine (as root):
# installs what the build needs, builds Tarvel and runs it once against
# its embedded defaults.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j"$(nproc)"
if [ -x tests/servers/demo.sh ]; then
  exec bash tests/servers/demo.sh
fi
echo "Built build/dev/tarvel.cgi; a request without settings answers:"
env -i REQUEST_METHOD=GET QUERY_STRING= SCRIPT_NAME=/cgi-bin/tarvel.cgi \
  build/dev/tarvel.cgi || true
