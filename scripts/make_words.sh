#!/bin/bash
# Makes the spell checker's site dictionary, "words.dat" of the page set,
# from a word list of one word a line:
#
#   scripts/make_words.sh [list [words.dat]]
#
# The list defaults to Debian's American English one (package wamerican,
# /usr/share/dict/american-english); any list of one word a line in UTF-8
# will do (wbritish, wngerman, wfrench, ...). Look-ups are lower-cased, so
# the words are lower-cased here (ASCII letters only, as look-ups are);
# they are written one a line, sorted, each once. The file replaces the old
# one in a single rename.
set -euo pipefail
src=${1:-/usr/share/dict/american-english}
dst=${2:-words.dat}
if [ ! -r "$src" ]; then
  echo "make_words: no word list at $src (Debian: apt-get install wamerican)" >&2
  exit 1
fi
tmp=$(mktemp "$dst.XXXXXX")
trap 'rm -f "$tmp"' EXIT
LC_ALL=C tr 'A-Z' 'a-z' <"$src" | LC_ALL=C tr -s ' \t\r' '\n\n\n' | LC_ALL=C sort -u | sed '/^$/d' >"$tmp"
chmod 0644 "$tmp"
mv "$tmp" "$dst"
trap - EXIT
