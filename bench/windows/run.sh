#!/usr/bin/env bash
# The Windows benchmark: builds the Windows preset (build/windows) and runs
# tovrel_dll_compare under wine on tovrel.dll, the generic test DLL and the
# literal reference DLL. Arguments go to the program: --quick, --only a,b,
# and further LABEL=DLL builds to time beside them (a Windows path, or a
# path on this machine).
set -euo pipefail
cd "$(dirname "$0")/../.."
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX="$PWD/build/windows/wineprefix"
[ -f build/windows/CMakeCache.txt ] || cmake --preset windows >/dev/null
cmake --build build/windows --target tovrel_dll_compare -j4 >/dev/null
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
w() { echo "Z:$(realpath "$1" | tr / '\\')"; }
status=0
args=()
for a in "$@"; do
  case $a in
    *=/*) args+=("${a%%=*}=$(w "${a#*=}")") ;;
    *) args+=("$a") ;;
  esac
done
wine build/windows/bench/windows/tovrel_dll_compare.exe "$(w build/windows/bench/windows/tovrel_reference.dll)" \
  "sse2=$(w build/windows/src/tovrel_kernels_generic.dll)" "dll=$(w build/windows/src/tovrel.dll)" "${args[@]}" \
  </dev/null || status=$?
wineserver -k 2>/dev/null || true
exit $status
