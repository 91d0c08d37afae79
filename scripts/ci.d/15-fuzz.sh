#!/usr/bin/env bash
# Fuzzes both exports for a bounded time (clang 14, libFuzzer with
# AddressSanitizer and UndefinedBehaviorSanitizer), starting from the
# committed corpus in tests/fuzz/corpus, and prints the number of executions.
#   TOVREL_FUZZ_SECONDS  total fuzzing time (default 60)
#   TOVREL_FUZZ_JOBS     parallel fuzzing processes (default: half the cores, 1 to 4)
# A longer run: TOVREL_FUZZ_SECONDS=3600 bash scripts/ci.d/15-fuzz.sh
# New inputs collect in build/fuzz/fuzz-work, failing ones in build/fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/../.."
suite=fuzz
. scripts/ci.d/needs.sh
needs "clang with libFuzzer (clang, libclang-rt-14-dev)" links clang++ -fsanitize=fuzzer,address,undefined

seconds=${TOVREL_FUZZ_SECONDS:-60}
half=$(( $(nproc) / 2 ))
jobs=${TOVREL_FUZZ_JOBS:-$(( half < 1 ? 1 : half > 4 ? 4 : half ))}

mkdir -p build
cmake --preset fuzz >build/fuzz-configure.log 2>&1 || { cat build/fuzz-configure.log; exit 1; }
cmake --build --preset fuzz

# The literal reference allocates a fresh 200-row matrix for every count;
# AddressSanitizer's default 256 MB quarantine of freed blocks makes that
# three times slower. 16 MB still holds everything one call frees.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"

# fuzz NAME BINARY SECONDS CORPUS: fuzzes from CORPUS (new inputs collect in
# build/fuzz/NAME-work), prints the executions, stops the script on a failure.
fuzz() {
  local name=$1 binary=$2 time=$3 corpus=$4 work=build/fuzz/$1-work log=build/fuzz/$1.log status=0
  mkdir -p "$work"
  "$binary" -fork="$jobs" -max_total_time="$time" -artifact_prefix="$artifacts/" \
    -print_final_stats=1 "$work" "$corpus" >"$log" 2>&1 || status=$?
  local executions
  executions=$(grep -oE '^#[0-9]+' "$log" | tail -n 1 | tr -d '#')
  echo "$name: ${executions:-0} executions in ${time} s over ${jobs} processes; corpus $(ls "$work" | wc -l) inputs"
  if [ "$status" -ne 0 ]; then
    tail -n 80 "$log"
    echo "$name: failed (status $status); the failing input is in $artifacts/" >&2
    exit "$status"
  fi
}

fuzz fuzz build/fuzz/tests/fuzz/tovrel_fuzz "$seconds" tests/fuzz/corpus
# The decomposition's C API (tests/analysis/fuzz_analysis.cpp), for
# TOVREL_FUZZ_ANALYSIS_SECONDS (default 60).
OPENBLAS_NUM_THREADS=1 fuzz fuzz-analysis build/fuzz/tests/analysis/tovrel_fuzz_analysis \
  "${TOVREL_FUZZ_ANALYSIS_SECONDS:-60}" tests/analysis/fuzz_corpus
