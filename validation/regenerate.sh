#!/usr/bin/env bash
# Regenerates the calibration in docs/validation.md: builds trev_validate,
# runs every scenario on all cores, draws the plots with gnuplot and puts the
# new tables between the markers of docs/validation.md.
#
#   bash validation/regenerate.sh            # all cores, 10000 replicates
#   TREV_VALIDATION_THREADS=6 TREV_VALIDATION_REPLICATES=2000 bash validation/regenerate.sh
#   TREV_VALIDATION_BUILD=build-mine bash validation/regenerate.sh   # another build folder
#   TREV_VALIDATION_BOOTSTRAP_DATASETS=500 bash validation/regenerate.sh   # fewer data sets for the bootstrap
#   TREV_VALIDATION_BOOTSTRAP_DATASETS=0 bash validation/regenerate.sh      # no bootstrap run
#
# A second run draws TREV_VALIDATION_BOOTSTRAP (1000) bootstrap replicates of
# each of TREV_VALIDATION_BOOTSTRAP_DATASETS (2000) data sets of every null
# and strained scenario and of the loci scenarios; its tables go between the
# bootstrap markers.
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
bootstrap=${TREV_VALIDATION_BOOTSTRAP:-1000}
datasets=${TREV_VALIDATION_BOOTSTRAP_DATASETS:-2000}
bootout=$build/bootstrap-out
if [ "$datasets" -gt 0 ]; then
  "$build"/bin/trev_validate --threads "$threads" --replicates "$datasets" --bootstrap "$bootstrap" \
    --bootstrap-only --out "$bootout"
fi

mkdir -p docs/validation
# The saturation warning's limit, as the program has it, for its plot.
limit=$(sed -n 's/^inline constexpr double kSaturationIndexLimit = \([0-9.]*\);/\1/p' src/analyses/inference.h)
if [ "$datasets" -gt 0 ]; then
  gnuplot -e "data='$out'; bootdata='$bootout'; out='docs/validation'; limit=$limit" validation/plots.gp
else
  gnuplot -e "data='$out'; out='docs/validation'; limit=$limit" validation/plots.gp
fi

# The tables replace whatever stands between two markers.
doc=docs/validation.md
replace() {  # begin marker, end marker, tables
  grep -qF "$1" "$doc" && grep -qF "$2" "$doc" || { echo "$doc lacks the markers $1" >&2; exit 1; }
  awk -v begin="$1" -v end="$2" -v tables="$3" '
    $0 == begin { print; while ((getline line < tables) > 0) print line; skip = 1; next }
    $0 == end { skip = 0 }
    !skip { print }
  ' "$doc" >"$doc.new"
  mv "$doc.new" "$doc"
}
replace '<!-- generated tables: begin -->' '<!-- generated tables: end -->' "$out/tables.md"
if [ "$datasets" -gt 0 ]; then
  replace '<!-- bootstrap tables: begin -->' '<!-- bootstrap tables: end -->' "$bootout/bootstrap.md"
fi
echo "calibration regenerated in $(( $(date +%s) - start )) s with $threads threads"
