#!/usr/bin/env bash
# valgrind memcheck over a representative subset of the robustness suites and
# over the fuzz target's starting corpus, in a build without sanitizers: no
# invalid access, no leak, no decision on an unset value. It uses the native
# build when the test command has made one, else builds its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
suite=valgrind
. scripts/ci.d/needs.sh
needs valgrind valgrind --version

dir=build/native
if [ ! -x "$dir/tests/robust/tovrel_robust" ] || [ ! -x "$dir/tests/robust/tovrel_robust_faults" ]; then
  dir=build/h4-valgrind
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVREL_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" -j8 --target tovrel_robust tovrel_robust_faults tovrel_fuzz
fi

memcheck=(valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect
  --track-origins=yes)

# Every allocation failure: each failing call must release what it had.
"${memcheck[@]}" "$dir/tests/robust/tovrel_robust_faults" --gtest_brief=1
# Integer edges at a short series and at a negative n, null pointers and
# hostile values (in-place calls run in the allocation-failure suite above;
# the threads are ThreadSanitizer's: valgrind runs them one at a time, slowly).
"${memcheck[@]}" "$dir/tests/robust/tovrel_robust" --gtest_brief=1 \
  --gtest_filter='*IntegerEdges*_n19:*IntegerEdges*_nminus1:NullPointers.*:*HostileValues*'
if [ -x "$dir/tests/fuzz/tovrel_fuzz" ]; then
  "${memcheck[@]}" "$dir/tests/fuzz/tovrel_fuzz" tests/fuzz/corpus
fi
echo "valgrind: no errors"
