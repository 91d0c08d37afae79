#!/bin/sh
# The analysis benchmark in one run: for each of the four sizes, the library's
# truncated method and AUTO's pick (and the dense method where it fits), numpy's
# dense SVD (not at n = 1e6) and scipy's svds on FFT Hankel products, each in a
# process of its own (so that peak RSS is its own), one thread; then the table.
#
#   bench/analysis/run.sh [BUILD_DIR [OUT_DIR]]     (defaults: build/native, a fresh temporary folder)
#
# OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE are unset for numpy so that OpenBLAS
# picks its own kernel (threadpoolctl's report of it is in the table's notes).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/native}
out=${2:-$(mktemp -d)}
mkdir -p "$out"
rm -f "$out/tovrel.csv" "$out/anchors.csv"
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 MKL_NUM_THREADS=1
py() { env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 "$here/anchors.py" "$@"; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for s in 0 1 2 3; do
  # Best of 20 runs (5 at n = 1e6), as svds takes best of several (anchors.py).
  reps=20
  [ "$s" -eq 3 ] && reps=5
  "$build/bench/tovrel_bench_analysis" "$s" "$out" --method truncated --reps "$reps"
  "$build/bench/tovrel_bench_analysis" "$s" "$out" --method auto --reps "$reps"
  if [ "$s" -le 2 ]; then
    "$build/bench/tovrel_bench_analysis" "$s" "$out" --method dense --reps 2
    py run "$out" "$s" dense
  fi
  py run "$out" "$s" svds
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
py report "$out"
echo "results in $out"
