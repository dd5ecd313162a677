#!/usr/bin/env bash
# Builds the fuzz targets with clang, the whole library instrumented for the
# fuzzer and under AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# every target on both cores for a bounded time.
#
#   TREV_FUZZ_SECONDS   seconds per target (default: TREV_FUZZ_BUDGET shared
#                       out, see below)
#   TREV_FUZZ_BUDGET    seconds of the whole run (default 90): the targets run
#                       in rounds of TREV_FUZZ_JOBS, each target for the budget
#                       over the rounds, from 10 to 30 s (10 s on 2 CPUs, 15 s
#                       on 3, 30 s from 6 on)
#   TREV_FUZZ_JOBS      targets run at once (default: the number of CPUs)
#   TREV_FUZZ_TARGETS   which targets (default: all of them, 16- and 32-bit)
#   TREV_FUZZ_BUILD     the build folder (default build-fuzz)
#
# Each target starts from its corpus in fuzz/corpus/<target>/ plus what
# earlier runs found in build-fuzz/corpus/<target>/ (new coverage is kept
# there, outside the repository).  An input that crashes, hangs, leaks or
# trips a sanitizer is written to build-fuzz/findings/ and the script fails;
# once the fault is mended, copy the input into fuzz/corpus/<target>/ so that
# ctest replays it from then on.
set -euo pipefail
# The whole script in one block: bash reads it at once, so editing the file
# during a long run does not change the run.
{
cd "$(dirname "$0")/.."
root=$PWD
jobs=${TREV_FUZZ_JOBS:-$(nproc)}
targets=(${TREV_FUZZ_TARGETS:-sequence_fuzz16 sequence_fuzz32 distance_fuzz16 distance_fuzz32
         morvel_fuzz16 morvel_fuzz32 engines_fuzz16 engines_fuzz32
         cluster_line_fuzz16 cluster_line_fuzz32 session_fuzz16 session_fuzz32
         batch_fuzz16 batch_fuzz32 import_fuzz16 import_fuzz32 partitions_fuzz16 partitions_fuzz32})
rounds=$(( (${#targets[@]} + jobs - 1) / jobs ))
seconds=$(( ${TREV_FUZZ_BUDGET:-90} / rounds ))
[ "$seconds" -ge 10 ] || seconds=10
[ "$seconds" -le 30 ] || seconds=30
seconds=${TREV_FUZZ_SECONDS:-$seconds}
echo "fuzzing: ${#targets[@]} targets, $jobs at once, $seconds s each"

build=${TREV_FUZZ_BUILD:-build-fuzz}
# Line tables are all the sanitizers' reports need of the debugging
# information (file and line in each frame), and compile faster than -g.
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DTREV_FUZZ=ON -DBUILD_TESTING=OFF -DTREV_BENCH=OFF -DTREVANTA_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

out=$(cd "$build" && pwd)
mkdir -p "$out/findings" "$out/logs"
# The whole-program targets work in temporary folders that libFuzzer, ending
# without the program's exit handlers, leaves behind: kept here, cleared now.
rm -rf "$out/tmp"
mkdir -p "$out/tmp"
run_one() {
  local target=$1 name=${1%[0-9][0-9]}
  local corpus=$root/fuzz/corpus/${name%_fuzz} work=$out/corpus/${name%_fuzz}
  mkdir -p "$work"
  local max_len=8192
  case $name in session_fuzz | batch_fuzz) max_len=4096 ;; esac
  # What libraries keep until exit (fontconfig's caches, held by the figures'
  # text) is no leak of ours: the suppressions of the sanitizer build's tests.
  TMPDIR=$out/tmp ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS=suppressions="$root/test/lsan.supp" \
    "$out/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=$max_len \
      -print_final_stats=1 -artifact_prefix="$out/findings/$target-" "$work" "$corpus" \
      >"$out/logs/$target.log" 2>&1
}
failed=()
running=0
declare -A pid_of
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
  run_one "$t" &
  pid_of[$t]=$!
  running=$((running + 1))
done
for t in "${targets[@]}"; do
  status=0
  wait "${pid_of[$t]}" || status=$?
  log=$out/logs/$t.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  printf '%-22s %8s runs  %5s edges covered  %s\n' "$t" "${runs:-?}" "${cov:-?}" \
    "$([ $status -eq 0 ] && echo ok || echo "FAILED (see $log)")"
  [ $status -eq 0 ] || failed+=("$t")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}; the inputs are in $out/findings/" >&2
  exit 1
fi
exit 0
}
