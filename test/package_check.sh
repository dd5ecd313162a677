#!/usr/bin/env bash
# The Debian package as Debian's tools see it: lintian finds no error and
# no warning with no override but the one the package ships (the code page
# 437 example logs), the changelog parses and carries the package's
# version, the README of the installed examples names only files the
# package installs, the programs are hardened (PIE, full RELRO with
# immediate binding, fortified calls) and the static library holds its
# symbols without debug information.
#
# Usage: package_check.sh DEB
set -euo pipefail
deb=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() {
  echo "package: $*" >&2
  exit 1
}
dpkg-deb -x "$deb" "$root"
doc="$root/usr/share/doc/trevanta"

overrides="$root/usr/share/lintian/overrides/trevanta"
[ -f "$overrides" ] || fail "no lintian overrides file"
declared=$(grep -Ev '^[[:space:]]*(#|$)' "$overrides")
[ "$declared" = "trevanta: national-encoding [usr/share/doc/trevanta/examples/sessions/*.log]" ] ||
  fail "lintian overrides other than the one for the CP437 example logs: $declared"
status=0
# --fail-on takes a list: "warning" alone would let errors pass.
report=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
if [ "$status" -ne 0 ]; then
  printf '%s\n' "$report" >&2
  fail "lintian --fail-on error,warning: status $status"
fi

# Lintian reports these at info level only, so they are checked here (grep
# reads all its input: a grep -q that stops early would fail the pipe).
for program in trevanta trev486 trevanta-import; do
  binary="$root/usr/bin/$program"
  readelf -h "$binary" | grep -E 'Type: +DYN' >/dev/null || fail "$program is not a position-independent executable"
  readelf -lW "$binary" | grep GNU_RELRO >/dev/null || fail "$program has no RELRO segment"
  readelf -dW "$binary" | grep -E 'FLAGS.*( NOW|BIND_NOW)' >/dev/null || fail "$program does not bind its symbols at start-up"
done
# The importer makes no call that the compiler could check, so only the
# programs are asked for fortified calls.
for program in trevanta trev486; do
  nm -D "$root/usr/bin/$program" | grep -E ' U __[a-z_]+_chk@' >/dev/null || fail "$program calls no fortified function"
done
archive="$root/usr/lib/libtrevanta.a"
! readelf -SW "$archive" | grep '\.debug_' >/dev/null || fail "libtrevanta.a holds debug information"
nm -C "$archive" 2>/dev/null | grep ' T trevanta::version' >/dev/null || fail "libtrevanta.a lost its symbols"

zcat "$doc/changelog.gz" >"$root/changelog"
version=$(dpkg-deb -f "$deb" Version)
logged=$(dpkg-parsechangelog -l "$root/changelog" -S Version)
[ "$logged" = "$version" ] || fail "the changelog's first entry is $logged, the package $version"

python3 - "$doc/examples" <<'CHECK'
import os, re, sys
examples = sys.argv[1]
text = open(os.path.join(examples, "README.md"), encoding="utf-8").read()
stems = {"sessions": sorted(f[:-5] for f in os.listdir(os.path.join(examples, "sessions")) if f.endswith(".keys")),
         "": sorted(f[:-6] for f in os.listdir(examples) if f.endswith(".fasta"))}
usr = os.path.abspath(os.path.join(examples, "../../../.."))
installed = {f for _, _, files in os.walk(usr) for f in files}
missing = []
for span in set(re.findall(r"`([^`]+)`", text)):
    if span.startswith("<") and span.endswith(">"):  # a header
        path = os.path.join(usr, "include", span[1:-1])
        if not os.path.exists(path):
            missing.append(span)
        continue
    if re.search(r"\s|^-|\(", span) or not ("/" in span or re.search(r"\.(txt|fasta|tsv|keys|log|md|cpp|a)$", span)):
        continue  # a command, an option, a name: no file
    if "NAME" in span:
        folder = os.path.dirname(span)
        names = [span.replace("NAME", s) for s in stems.get(folder, [])]
        if not names:
            missing.append(span)
    else:
        names = [span]
    for name in names:
        if "/" in name:
            found = os.path.exists(os.path.join(examples, name))
        else:
            found = name in installed
        if not found:
            missing.append(name)
if missing:
    sys.exit("package: the examples' README names files the package does not install: " + ", ".join(sorted(missing)))
CHECK
echo "package: lintian finds no error or warning, with its one override; hardened; changelog $version;" \
  "the examples' README names installed files"
