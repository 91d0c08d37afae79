#!/usr/bin/env bash
# Installs what the tests need, then builds and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
export TOVREL_DEPS_OK=1
bash scripts/install-deps.sh || TOVREL_DEPS_OK=0
cmake --workflow --preset native
# Further suites (other platforms, sanitizers, fuzzing, packaging), one script each.
for s in scripts/ci.d/[0-9]*.sh; do
  [ -e "$s" ] || continue
  echo "=== ${s#scripts/ci.d/}"
  bash "$s"
done
echo "all test suites passed"
