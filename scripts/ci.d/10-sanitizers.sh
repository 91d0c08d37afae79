#!/usr/bin/env bash
# Every native test suite twice more: under AddressSanitizer with
# LeakSanitizer and UndefinedBehaviorSanitizer (build/asan), and under
# ThreadSanitizer (build/tsan). Both use gcc; see cmake/presets/sanitizers.json.
set -euo pipefail
cd "$(dirname "$0")/../.."
suite=sanitizers
. scripts/ci.d/needs.sh
needs "gcc's AddressSanitizer runtime" links g++ -fsanitize=address,undefined
needs "gcc's ThreadSanitizer runtime" links g++ -fsanitize=thread

cmake --workflow --preset asan

# ThreadSanitizer maps its shadow memory at fixed places. On kernels that
# randomise mmap with more than 28 bits it stops with "unexpected memory
# mapping"; running without address-space randomisation (setarch -R, for
# this command and its children only) avoids that without touching the
# machine's settings.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  norandom=(setarch "$(uname -m)" -R)
fi
"${norandom[@]}" cmake --workflow --preset tsan
