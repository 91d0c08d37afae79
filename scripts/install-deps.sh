#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, as listed in
# scripts/deps/*.txt (one package a line; '#' starts a comment). Packages with
# an :i386 suffix make the i386 architecture available first.
#   install-deps.sh            every list
#   install-deps.sh native     only scripts/deps/native.txt (and so on)
#   install-deps.sh --check    install nothing: say what is missing, exit 1 if anything is
set -uo pipefail
cd "$(dirname "$0")/.."

check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
lists=(scripts/deps/*.txt)
[ $# -gt 0 ] && lists=("${@/#/scripts/deps/}") && lists=("${lists[@]/%/.txt}")
mapfile -t wanted < <(cat "${lists[@]}" 2>/dev/null | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#wanted[@]} packages present"
  exit 0
fi

if [ "$check" -eq 1 ]; then
  echo "install-deps: missing ${missing[*]}"
  echo "install-deps: as root, bash scripts/install-deps.sh installs them (apt-get)"
  exit 1
fi

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  sudo=(sudo -n)
else
  echo "install-deps: cannot install ${missing[*]}: not root and no password-less sudo." >&2
  echo "install-deps: the tests that need them will say so and be skipped." >&2
  exit 1
fi

if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  dpkg --print-foreign-architectures | grep -qx i386 || "${sudo[@]}" dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq || { echo "install-deps: apt-get update failed" >&2; exit 1; }
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" || { echo "install-deps: apt-get install failed" >&2; exit 1; }
echo "install-deps: installed ${missing[*]}"
