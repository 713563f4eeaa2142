#!/bin/bash
# Instruction counts of the folder, list and display benchmarks' figures,
# taken with callgrind: unlike the wall-clock figures they repeat from run
# to run on a loaded machine, so they show what a change gained.
#
#   bench/instructions.sh [build-dir]     (default build/dev)
#
# Folder store (bench_folder): instructions of one call of each step.
# List pages (bench_list) and message pages and downloads (bench_display):
# instructions of one whole tarvel.cgi request, process start and exit
# included, beside the hello-world program's.
# Spell checker: instructions of one load of the English list an install
# makes (spell_init, in "tarvel.cgi -spell").
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/dev}
bench=$build/bench
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
out=$(mktemp -d /tmp/tarvel_instructions_XXXXXX)
trap 'rm -rf "$out"' EXIT

# Total instructions collected in a callgrind run (its "Collected" line).
collected() { sed -n 's/^==[0-9]*== Collected : \([0-9]*\)/\1/p' "$1"; }

echo "bench_folder, instructions per call:"
# step (calls in a run of "bench_folder 1")
for s in "step_load 4" "step_sort 4" "step_write 4" "step_rebuild 1" "step_move 1"; do
    set -- $s
    valgrind --tool=callgrind --callgrind-out-file="$out/cg.$1" --toggle-collect="*$1*" \
        "$bench/bench_folder" 1 >/dev/null 2>"$out/log.$1"
    n=$(collected "$out/log.$1")
    printf "  %-14s %12d\n" "$1" $((n / $2))
done

kept_dir=
run_cgi() {  # program query cookie log
    (cd "$kept_dir" && env -i GATEWAY_INTERFACE=CGI/1.1 SCRIPT_NAME=/cgi-bin/tarvel.cgi SERVER_NAME=localhost \
        SERVER_PORT=80 REMOTE_ADDR=127.0.0.1 PATH=/usr/bin:/bin REQUEST_METHOD=GET \
        "QUERY_STRING=$2" "HTTP_COOKIE=$3" \
        valgrind --tool=callgrind --callgrind-out-file="$out/cg.cgi" "$1" </dev/null >/dev/null 2>"$4")
}
# Every request a benchmark kept (BENCH_KEEP), counted once after a first
# run that leaves the work area as the timed runs found it.
count_kept() {  # benchmark
    echo "$1, instructions per request:"
    BENCH_KEEP=1 "$bench/$1" 1 >"$out/$1.txt"
    kept_dir=
    while read -r _ dir query cookie; do
        kept_dir=$dir
        query=${query#QUERY_STRING=}
        cookie=${cookie#HTTP_COOKIE=}
        run_cgi "$build/tarvel.cgi" "$query" "$cookie" "$out/log.cgi"
        printf "  %-52s %12d\n" "${query%%&utoken=*}" "$(collected "$out/log.cgi")"
    done < <(grep '^kept: ' "$out/$1.txt")
    if [ -n "$kept_dir" ]; then
        run_cgi "$bench/bench_hello_cgi" "" "" "$out/log.hello"
        printf "  %-52s %12d\n" "hello-world program" "$(collected "$out/log.hello")"
        rm -rf "$kept_dir"
    fi
}
count_kept bench_list
count_kept bench_display

echo "spell checker, instructions of one load:"
list=/usr/share/dict/american-english
if [ -r "$list" ]; then
    bash "$here/scripts/make_words.sh" "$list" "$out/words.dat"
    (cd "$out" && env -i PATH=/usr/bin:/bin valgrind --tool=callgrind --callgrind-out-file="$out/cg.spell" \
        --toggle-collect='spell_init*' "$build/tarvel.cgi" -spell </dev/null >/dev/null 2>"$out/log.spell")
    printf "  %-14s %12d  (%d words)\n" spell_init "$(collected "$out/log.spell")" "$(wc -l <"$out/words.dat")"
else
    echo "  no word list at $list (apt-get install wamerican)"
fi
