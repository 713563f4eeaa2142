#!/bin/bash
# Second command: runs the whole test suite (as root on Debian 12):
# unit and request tests in a normal and a sanitizer build, a bounded fuzz
# run, and the end-to-end tests against real servers and a browser.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
status=0
step() { echo; echo "=== $*"; }

bash scripts/install-deps.sh || exit 1

for preset in dev asan; do
  step "build $preset"
  cmake --preset "$preset" >/dev/null || exit 1
  cmake --build --preset "$preset" -j"$jobs" || exit 1
  step "ctest $preset"
  bash scripts/isolated.sh ctest --preset "$preset" -j"$jobs" || status=1
done

if [ -n "$(ls tests/fuzz/*_fuzz.cpp 2>/dev/null)" ]; then
  step "fuzz"
  cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j"$jobs" || exit 1
  # The targets run side by side, each in its own directory of the build
  # tree: libFuzzer drops its logs and crash files in the current
  # directory, and nothing of that belongs in the checkout. The run is a
  # gate that gives the same verdict on every machine: a fresh corpus from
  # the checked-in seeds, a fixed seed and a fixed number of inputs (the
  # time limit only guards against a hang). For a longer search set
  # FUZZ_RUNS=-1 FUZZ_SECONDS=600 and another FUZZ_SEED.
  top=$PWD
  pids=()
  for f in build/fuzz/*_fuzz; do
    name=$(basename "$f")
    work=$top/build/fuzz/work/$name
    rm -rf "$work" && mkdir -p "$work/corpus"
    seeds=()
    [ -d "tests/fuzz/corpus/$name" ] && seeds=("$top/tests/fuzz/corpus/$name")
    # The slow targets (whole folders, whole requests) take fewer inputs.
    case $name in
      folder_fuzz) runs=50000 ;;
      request_fuzz) runs=60000 ;;
      *) runs=200000 ;;
    esac
    (cd "$work" && exec "$top/$f" -seed="${FUZZ_SEED:-1}" -runs="${FUZZ_RUNS:-$runs}" \
         -max_total_time="${FUZZ_SECONDS:-300}" -rss_limit_mb=2048 \
         -artifact_prefix="$work/" corpus "${seeds[@]}") >"build/fuzz/$name.log" 2>&1 &
    pids+=("$!:$name")
  done
  for p in "${pids[@]}"; do
    name=${p#*:}
    if wait "${p%%:*}"; then
      echo "fuzz $name: $(grep -a -E '^Done [0-9]+ runs' "build/fuzz/$name.log" | tail -1)"
    else
      echo "fuzz target $name failed (findings in build/fuzz/work/$name)"
      tail -50 "build/fuzz/$name.log"; status=1
    fi
  done
fi

if [ -x tests/e2e/run.sh ]; then
  step "end-to-end"
  bash tests/e2e/run.sh || status=1
fi

step "done: status $status"
exit $status
