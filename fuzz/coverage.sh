#!/usr/bin/env bash
# What the fuzz corpora reach: builds the replay programs with clang's source
# coverage (build-fuzz-cov), replays every corpus, the one in the repository
# and what fuzz/run.sh has found in build-fuzz/corpus/, and prints llvm-cov's
# line and branch figures per source file of the library.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${TREV_FUZZ_JOBS:-$(nproc)}
cov=$root/build-fuzz-cov
flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S . -B "$cov" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTREV_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
targets=(sequence distance morvel engines cluster_line session batch partitions)
replays=()
for t in "${targets[@]}"; do replays+=("${t}_fuzz_replay16" "${t}_fuzz_replay32"); done
cmake --build "$cov" -j "$jobs" --target "${replays[@]}" >/dev/null
rm -rf "$cov/profiles"
mkdir -p "$cov/profiles"
for bits in 16 32; do
  objects=()
  for t in "${targets[@]}"; do
    r=${t}_fuzz_replay$bits
    dirs=("$root/fuzz/corpus/$t")
    [ -d "$root/build-fuzz/corpus/$t" ] && dirs+=("$root/build-fuzz/corpus/$t")
    LLVM_PROFILE_FILE="$cov/profiles/$r.profraw" "$cov/fuzz/$r" "${dirs[@]}" >/dev/null 2>&1
    objects+=(-object "$cov/fuzz/$r")
  done
  llvm-profdata merge -sparse -o "$cov/fuzz$bits.profdata" "$cov"/profiles/*_replay$bits.profraw
  echo "== ${bits}-bit core"
  llvm-cov report "${objects[@]:1}" -instr-profile="$cov/fuzz$bits.profdata" "$root/src"
done
