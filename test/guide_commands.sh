#!/usr/bin/env bash
# Runs the commands of docs/guide.md, so that the guide cannot go stale.
#
# Every ```console block of the guide is a piece of a shell session: a line
# "$ command" (continued on the next line after a trailing backslash) is run,
# and the lines after it, up to the next command or the end of the block, are
# what it must print (standard output and standard error together), exactly.
# All blocks run in order in one scratch folder that holds a copy of
# examples/, with the built programs first on the PATH.
#
# Usage: guide_commands.sh SOURCE_DIR BIN_DIR [--show]
#   --show prints what each command printed instead of comparing.
set -uo pipefail
src=$1
bin=$2
show=${3:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$src"/examples/. "$work"/
export PATH="$bin:$PATH"
export LC_ALL=C.UTF-8

failures=0
commands=0
in_block=0
cmd=""
expected=""
cmd_line=0
line_no=0
have_expected=0

run_pending() {
    [ -n "$cmd" ] || return 0
    commands=$((commands + 1))
    local actual
    actual=$(cd "$work" && bash -c "$cmd" 2>&1)
    if [ -n "$show" ]; then
        printf '$ %s\n%s\n' "$cmd" "$actual"
    elif [ "$actual" != "$expected" ]; then
        failures=$((failures + 1))
        echo "docs/guide.md:$cmd_line: the output of this command differs from the guide:"
        echo "  \$ $cmd"
        diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | sed 's/^/  /'
    fi
    cmd=""
    expected=""
    have_expected=0
}

continuing=0
while IFS= read -r line || [ -n "$line" ]; do
    line_no=$((line_no + 1))
    if [ $in_block -eq 0 ]; then
        [ "$line" = '```console' ] && in_block=1
        continue
    fi
    if [ "$line" = '```' ]; then
        run_pending
        in_block=0
        continue
    fi
    if [ $continuing -eq 1 ]; then
        cmd+=$'\n'"$line"
        [[ "$line" == *\\ ]] || continuing=0
        continue
    fi
    if [[ "$line" == '$ '* ]]; then
        run_pending
        cmd=${line#\$ }
        cmd_line=$line_no
        [[ "$line" == *\\ ]] && continuing=1
        continue
    fi
    [ -n "$cmd" ] || { echo "docs/guide.md:$line_no: output before any command"; failures=$((failures + 1)); }
    if [ $have_expected -eq 0 ]; then
        expected=$line
        have_expected=1
    else
        expected+=$'\n'"$line"
    fi
done <"$src/docs/guide.md"

if [ $commands -eq 0 ]; then
    echo "docs/guide.md: no console commands found"
    exit 1
fi
# Every JSON line the guide's commands wrote, against the results' schema
# (left out without python3 and its jsonschema module).
if [ -z "$show" ] && python3 -c 'import jsonschema' 2>/dev/null; then
    python3 "$src/test/results_schema_check.py" "$src" --folders "$work" >/dev/null || {
        python3 "$src/test/results_schema_check.py" "$src" --folders "$work"
        failures=$((failures + 1))
    }
fi
[ $failures -eq 0 ] || exit 1
