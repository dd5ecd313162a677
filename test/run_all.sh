#!/usr/bin/env bash
# Installs what is missing, builds both programs and runs the whole test
# suite three times, warnings as errors: an optimised build, a build under
# AddressSanitizer and UndefinedBehaviorSanitizer, and a clang Release build;
# then the fuzz targets and valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake make g++ libncurses-dev libgtest-dev libbenchmark-dev tmux)
# The batch results: SHA-256 of the data file (nettle); JSON read back in the tests.
packages+=(pkg-config nettle-dev nlohmann-json3-dev)
packages+=(python3-jsonschema)  # every JSON line of the tests validated against docs/results.schema.json
packages+=(libncl-dev)  # trevanta-import reads foreign alignments through it
packages+=(libre2-dev)  # and matches --group-regex with it, in linear time
packages+=(dpkg-dev file)  # the Debian package: its dependencies computed from the binaries
packages+=(lintian)  # and the package checked as Debian checks its own
packages+=(libopenblas-dev)  # the fast distance engine's products
packages+=(man-db)  # the manual pages rendered as man shows them
# The Python module (built by pip with Debian's pybind11), its tests, and R through reticulate.
packages+=(python3-dev python3-venv python3-pybind11 python3-setuptools python3-wheel python3-numpy python3-pytest)
packages+=(r-base-core r-cran-reticulate)
# The distance matrices read back by ape and phangorn, and by pandas; the
# trees' Newick strings read back by ape.
packages+=(r-cran-ape r-cran-phangorn python3-pandas)
packages+=(r-cran-jsonlite)
# The figures drawn with cairo in DejaVu Sans; the HTML report loaded in headless Chromium.
packages+=(libcairo2-dev fonts-dejavu-core chromium)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
fi

jobs=$(nproc)
# Each step says when it starts, in seconds since the script did.
step() { echo "run_all: $1 at ${SECONDS} s"; }
step "the optimised build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTREVANTA_WERROR=ON -DTREVANTA_PYTHON=OFF -DTREV_TEST_DEBUG_INFO=OFF
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
# Each ctest run starts its longest tests first: a later build without
# times of its own takes those the optimised build's run has just measured
# (ctest's cost data; a build run before keeps its own).
seed_costs() {
  mkdir -p "$1/Testing/Temporary"
  [ -f "$1/Testing/Temporary/CTestCostData.txt" ] ||
    cp build/Testing/Temporary/CTestCostData.txt "$1/Testing/Temporary/"
}

# The package and the library run beside the sanitizer build's compilation,
# for they wait on one-threaded tools for much of their time (cpack, lintian,
# the example's and the module's builds, pytest); what they print is shown
# when they end, and the sanitizer build's tests start only then.
pkglib_log=$(mktemp)
(
# --- Package ------------------------------------------------------------------
step "the package"
# The Debian package of the optimised build, unpacked into a scratch root: the
# installed program replays an installed example session and must write the
# installed log byte for byte; the installed importer converts an installed
# example alignment.  test/package_check.sh then checks it as Debian checks
# its own (lintian, the changelog, the hardening, the examples' README).
(cd build && cpack -G DEB >/dev/null)
deb=$(ls build/trevanta_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in
  *libncl*) ;;
  *) echo "package: no dependency on the NEXUS Class Library: $depends" >&2; exit 1 ;;
esac
pkgroot=$(mktemp -d)
dpkg -x "$deb" "$pkgroot"
doc="$pkgroot/usr/share/doc/trevanta"
for page in trevanta trev486 trevanta-import; do
  [ -f "$pkgroot/usr/share/man/man1/$page.1.gz" ] || { echo "package: no manual page $page(1)" >&2; exit 1; }
done
bash test/man_pages.sh "$pkgroot/usr/share/man/man1" || { echo "package: a manual page does not render" >&2; exit 1; }
[ -f "$doc/guide.md" ] || { echo "package: no guide" >&2; exit 1; }
mkdir "$pkgroot/run"
cp "$doc/examples/hominoid5_mtdna.txt" "$pkgroot/run/"
status=0
(cd "$pkgroot/run" && "$pkgroot/usr/bin/trevanta" <"$doc/examples/sessions/hominoid_four_cluster.keys" >/dev/null) || status=$?
if [ "$status" -ne 1 ] || ! cmp -s "$pkgroot/run/results.log" "$doc/examples/sessions/hominoid_four_cluster.log"; then
  echo "package: the installed trevanta did not reproduce the installed example log (status $status)" >&2
  exit 1
fi
"$pkgroot/usr/bin/trevanta-import" "$doc/examples/hominoid5_mtdna.fasta" \
  --groups "$doc/examples/hominoid5_mtdna.groups.tsv" -o "$pkgroot/run/imported.txt" >/dev/null
"$pkgroot/usr/bin/trev486" --version >/dev/null
rm -rf "$pkgroot"
echo "package: $(basename "$deb") installs and runs"
bash test/package_check.sh "$deb"

# --- The library and the Python module -----------------------------------------
step "the library and the Python module"
# The library installed into a scratch prefix and the example program
# (examples/cpp) built on it with find_package, as a user builds one, and on
# the Debian package's copy: its table of a bundled file must be the one the
# batch writes to its log, with the numbers of the batch's JSON results.
libroot=$(mktemp -d)
cmake --install build --prefix "$libroot/prefix" >/dev/null
dpkg -x "$deb" "$libroot/deb"
for prefix in "$libroot/prefix" "$libroot/deb/usr"; do
  rm -rf "$libroot/example"
  cmake -S examples/cpp -B "$libroot/example" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
  cmake --build "$libroot/example" -j "$jobs" >/dev/null
  "$libroot/example/trevanta_between" examples/hominoid5_mtdna.txt >"$libroot/table.txt"
done
build/bin/trev486 --data examples/hominoid5_mtdna.txt --log "$libroot/w.log" --method k2p --clusters '1;2;3;4;5' \
  --between --results "$libroot/w.jsonl"
if ! iconv -f CP437 -t UTF-8 "$libroot/w.log" | tail -n "$(wc -l <"$libroot/table.txt")" | cmp -s - "$libroot/table.txt"; then
  echo "library: the example's table is not the batch's:" >&2
  cat "$libroot/table.txt" >&2
  exit 1
fi
/usr/bin/python3 - "$libroot/w.jsonl" "$libroot/table.txt" <<'CHECK'
import json, sys
table = json.loads(open(sys.argv[1]).readline())["table"]
shown = [line.split(". ", 1)[1].split() for line in open(sys.argv[2]) if line[:2].strip().isdigit() and ". " in line]
printed = [cell for row in shown for cell in row]
expected = ["%6.4f±%6.4f" % (e["distance"], e["se"]) for e in table]
sys.exit(0 if printed == expected else "library: the example's numbers are not the batch's JSON results")
CHECK
rm -rf "$libroot"
echo "library: installed, found by find_package, and its example gives the batch's table"

# The Python module built by pip from the checkout (warnings as errors), in a
# fresh virtual environment that sees Debian's packages; its tests compare it
# with the trev486 of the optimised build, and run the guide's Python and R.
# pip builds the extension in the optimised build, on the layers that build
# has compiled (the package and the installed library are made by then; the
# build's own configuration above leaves the module out, so that it never
# depends on this environment's Python).
venv=build/python-venv
rm -rf "$venv" build-python
/usr/bin/python3 -m venv --system-site-packages "$venv"
TREVANTA_CMAKE_ARGS="-DTREVANTA_WERROR=ON" TREVANTA_BUILD_JOBS="$jobs" TREVANTA_CMAKE_BUILD_DIR="$PWD/build" \
  "$venv/bin/pip" install --no-build-isolation --quiet .
TREV486="$PWD/build/bin/trev486" TREVANTA_REQUIRE_R=1 PYTHONDONTWRITEBYTECODE=1 \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider python/tests
step "the package and the library: done"
) >"$pkglib_log" 2>&1 &
pkglib=$!
trap 'kill "$pkglib" 2>/dev/null || true' EXIT

step "the sanitizer build"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTREV_SANITIZE=ON -DTREV_BENCH=OFF -DTREVANTA_WERROR=ON \
  -DTREV_TEST_DEBUG_INFO=OFF
cmake --build build-sanitize -j "$jobs"
pkglib_status=0
wait "$pkglib" || pkglib_status=$?
trap - EXIT
cat "$pkglib_log"
rm -f "$pkglib_log"
if [ "$pkglib_status" -ne 0 ]; then
  echo "run_all: the package, or the library and the Python module, failed (status $pkglib_status)" >&2
  exit 1
fi
seed_costs build-sanitize
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions="$PWD/test/lsan.supp" ctest --test-dir build-sanitize --output-on-failure -j "$jobs" \
  --label-exclude statistical

# --- clang Release ---------------------------------------------------------
step "the clang Release build"
# A second compiler at full optimisation, warnings as errors, so that a
# Release or clang build cannot rot.
if ! command -v clang++ >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q clang
fi
CXX=clang++ cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=Release -DTREV_BENCH=OFF -DTREVANTA_WERROR=ON
cmake --build build-clang -j "$jobs"
seed_costs build-clang
ctest --test-dir build-clang --output-on-failure -j "$jobs"

# --- Fuzzing and memcheck -------------------------------------------------
step "fuzzing and valgrind"
# Every fuzz target, both cores, for a budget of about 90 s shared out over
# the CPUs (fuzz/run.sh; TREV_FUZZ_SECONDS=600 for a long run); then every
# reference session under valgrind in both programs of the optimised build,
# as many at once as there are CPUs: any memory error or definite leak fails
# the run.
fuzz_packages=(clang libclang-rt-dev valgrind)
fuzz_missing=()
for p in "${fuzz_packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || fuzz_missing+=("$p")
done
if [ ${#fuzz_missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${fuzz_missing[@]}"
fi
bash fuzz/run.sh

memcheck_dir=$(mktemp -d)
# One session in one program, in a folder of its own: its status in status.
memcheck() {
  local keys=$1 program=$2 dir=$3 args=()
  [ -f "${keys%.keys}.args" ] && read -ra args <"${keys%.keys}.args"
  mkdir -p "$dir"
  cp -r test/sessions/data "$dir"/
  local status=0
  (cd "$dir" && valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
     "$program" "${args[@]}" <"$keys" >transcript 2>valgrind.txt) || status=$?
  echo "$status" >"$dir/status"
}
running=0
for keys in "$PWD"/test/sessions/*.keys; do
  for program in trevanta trev486; do
    if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
    memcheck "$keys" "$PWD/build/bin/$program" "$memcheck_dir/$(basename "$keys" .keys).$program" &
    running=$((running + 1))
  done
done
wait
for keys in "$PWD"/test/sessions/*.keys; do
  for program in trevanta trev486; do
    dir=$memcheck_dir/$(basename "$keys" .keys).$program
    status=$(cat "$dir/status" 2>/dev/null || echo none)
    # Every reference session ends with Q (exit status 1).
    if [ "$status" != 1 ]; then
      echo "valgrind: $program on $(basename "$keys" .keys) ended with status $status:" >&2
      cat "$dir/valgrind.txt" >&2 || true
      exit 1
    fi
  done
done
rm -rf "$memcheck_dir"
echo "valgrind: every reference session clean in both programs"
step "done"
