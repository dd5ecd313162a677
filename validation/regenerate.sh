#!/usr/bin/env bash
# Regenerates the calibration in docs/validation.md: builds trev_validate,
# runs every scenario on all cores, draws the plots with gnuplot and puts the
# new tables between the markers of docs/validation.md.
#
#   bash validation/regenerate.sh            # all cores, 10000 replicates
#   TREV_VALIDATION_THREADS=6 TREV_VALIDATION_REPLICATES=2000 bash validation/regenerate.sh
#   TREV_VALIDATION_BUILD=build-mine bash validation/regenerate.sh   # another build folder
#
# The numbers depend only on the seed and the replicate count, not on the
# number of threads.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)

if ! command -v gnuplot >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q gnuplot-nox
fi

threads=${TREV_VALIDATION_THREADS:-$(nproc)}
replicates=${TREV_VALIDATION_REPLICATES:-10000}
build=${TREV_VALIDATION_BUILD:-build-validation}
out=$build/out
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DTREV_BENCH=OFF >/dev/null
cmake --build "$build" -j "$threads" --target trev_validate >/dev/null
"$build"/bin/trev_validate --threads "$threads" --replicates "$replicates" --out "$out"

mkdir -p docs/validation
gnuplot -e "data='$out'; out='docs/validation'" validation/plots.gp

# The tables replace whatever stands between the two markers.
doc=docs/validation.md
begin='<!-- generated tables: begin -->'
end='<!-- generated tables: end -->'
grep -qF "$begin" "$doc" && grep -qF "$end" "$doc" || { echo "$doc lacks the table markers" >&2; exit 1; }
awk -v begin="$begin" -v end="$end" -v tables="$out/tables.md" '
  $0 == begin { print; while ((getline line < tables) > 0) print line; skip = 1; next }
  $0 == end { skip = 0 }
  !skip { print }
' "$doc" >"$doc.new"
mv "$doc.new" "$doc"
echo "calibration regenerated in $(( $(date +%s) - start )) s with $threads threads"
