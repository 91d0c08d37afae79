#!/usr/bin/env bash
# The 32-bit Windows build: cross-compiles tovrel.dll with MinGW-w64, checks
# its PE tables and code, runs the Windows host programs under wine and makes
# the release zip (cmake --workflow --preset windows).
# Without the tools (they come from scripts/deps/windows.txt) this says so and
# passes, except in CI (CI=true), where it fails.
set -euo pipefail
cd "$(dirname "$0")/../.."

missing=()
for tool in i686-w64-mingw32-gcc-win32 i686-w64-mingw32-g++-win32 i686-w64-mingw32-objdump wine; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
# The wine launcher exists without its 32-bit loader (the wine32:i386 package).
[ -x /usr/lib/wine/wine ] || missing+=("wine32:i386")
if [ ${#missing[@]} -gt 0 ]; then
  echo "windows: missing ${missing[*]} (install with scripts/install-deps.sh, which needs root or sudo)."
  if [ "${CI:-}" = true ]; then
    echo "windows: CI needs the Windows build; failing." >&2
    exit 1
  fi
  echo "windows: the Windows build and its tests are skipped."
  exit 0
fi

# Headless: no display, no debug output, nothing read from the terminal.
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all
start=$(date +%s)
status=0
cmake --workflow --preset windows </dev/null || status=$?
# The wine server of the test prefix would linger a few seconds; stop it now.
WINEPREFIX="$PWD/build/windows/wineprefix" wineserver -k 2>/dev/null || true
echo "windows: workflow finished with status $status in $(( $(date +%s) - start )) s"
exit $status
