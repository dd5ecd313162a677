#!/usr/bin/env bash
# Renders every manual page of a folder as man(1) shows it, from another
# folder than the pages' own, so that a page that only works once installed
# (an .so request into man1/, a link that leads nowhere) is found in the
# source tree too.  A page must print its NAME section with its own name and
# make man and troff say nothing on standard error.
#
# Usage: man_pages.sh MAN_DIR   (pages NAME.1, or NAME.1.gz as installed)
# Exit status 77 (skipped) when man is not installed.
set -uo pipefail
dir=$(cd "$1" && pwd)
command -v man >/dev/null || { echo "man is not installed"; exit 77; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
pages=0
shopt -s nullglob
for page in "$dir"/*.1 "$dir"/*.1.gz; do
  pages=$((pages + 1))
  name=$(basename "${page%.gz}" .1)
  out=$(cd "$scratch" && MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page" 2>"$scratch/err")
  err=$(cat "$scratch/err")
  # The NAME section's first line lists the page's names, this one among them.
  names=$(printf '%s\n' "$out" | sed -n '/^NAME$/{n;p;q}')
  if [ -n "$err" ]; then
    echo "$name.1: man says: $err"
    failures=$((failures + 1))
  elif ! printf '%s\n' "$names" | grep -Eq "(^|[ ,])$name([ ,]|$)"; then
    echo "$name.1: no NAME section naming $name in what man shows:"
    printf '%s\n' "$out" | head -n 5 | sed 's/^/  /'
    failures=$((failures + 1))
  fi
done
[ $pages -gt 0 ] || { echo "no manual pages in $dir"; exit 1; }
[ $failures -eq 0 ] || exit 1
echo "$pages manual pages render"
