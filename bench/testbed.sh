# Sourced by the benchmarks that run against the test bed, from the top of
# the checkout: uses the running test bed named by TARVEL_SERVERS_ENV, or
# starts one on TARVEL_ADDR (default 127.0.0.3) and stops it at exit (root).
# Sets `servers` (the test bed's script) and `dir` (the test bed it started,
# empty when one was running).
servers=tests/servers/servers.sh
dir=
if [ -z "${TARVEL_SERVERS_ENV:-}" ]; then
  export TARVEL_ADDR=${TARVEL_ADDR:-127.0.0.3}
  dir=$(bash "$servers" start)
  trap 'bash "$servers" stop "$dir"' EXIT
  TARVEL_SERVERS_ENV=$dir/servers.env
fi
export TARVEL_SERVERS_ENV
