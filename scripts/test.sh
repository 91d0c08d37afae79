#!/usr/bin/env bash
# Builds and runs every test suite. As root it first installs what the tests
# need (scripts/install-deps.sh, which does nothing when all is present);
# otherwise it installs nothing and needs no sudo: it says which packages it
# would install, and the suites that need them say that they are skipped
# (outside CI; in CI, CI=true, they fail).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ]; then
  bash scripts/install-deps.sh || echo "test.sh: installing the packages failed; going on with what is there"
elif ! bash scripts/install-deps.sh --check; then
  echo "test.sh: not root, so nothing is installed; going on with what is there"
fi
cmake --workflow --preset native
# Further suites (other platforms, sanitizers, fuzzing, packaging), one script each.
for s in scripts/ci.d/[0-9]*.sh; do
  [ -e "$s" ] || continue
  echo "=== ${s#scripts/ci.d/}"
  bash "$s"
done
echo "all test suites passed"
