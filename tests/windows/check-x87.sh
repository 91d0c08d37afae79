#!/usr/bin/env bash
# Fails when the library's own code holds an x87 arithmetic instruction.
#
#   check-x87.sh OBJDUMP NM DLL 'FUNCTION;...' OBJ...
#
# The library's own code is what its object files hold (the statically linked
# C++ runtime inside the DLL may use x87, and does not compute our results).
# The runtime helpers those objects call directly (libgcc arithmetic helpers,
# if any) are checked as well, inside the DLL, by their symbol ranges. Moving
# a double through st(0) (fld/fst/fstp, the i386 return convention), integer
# conversions and comparisons are exact and allowed. The FUNCTIONs must
# appear in the objects, so that an empty or wrong object list cannot pass.
# An OBJ argument may itself be a ';'-separated list.
set -euo pipefail
objdump=$1 nm=$2 dll=$3
IFS=';' read -r -a required <<<"$4"
shift 4
source "$(dirname "$0")/objects.sh"

# Mnemonics that round (AT&T spelling, with an optional operand-size suffix).
x87='^f(add|addp|iadd|sub|subp|subr|subrp|isub|isubr|mul|mulp|imul|div|divp|divr|divrp|idiv|idivr|sqrt|prem|prem1|rndint|scale|sin|cos|sincos|ptan|patan|2xm1|yl2x|yl2xp1|xtract)[slqt]?$'

# Prints "function<TAB>instruction" for every x87 arithmetic instruction of
# the functions on stdin; with a list of names in $1, only of those functions.
scan() {
  awk -v re="$x87" -v only="${1:-}" '
    BEGIN { if (only != "") { n = split(only, names, " "); for (i = 1; i <= n; ++i) want[names[i]] = 1 } }
    /^[0-9a-f]+ <.*>:$/ { fn = $0; sub(/^[0-9a-f]+ </, "", fn); sub(/>:$/, "", fn); print "FUNCTION\t" fn; next }
    /^ *[0-9a-f]+:\t/ {
      if (only != "" && !(fn in want)) next
      split($0, part, "\t"); insn = part[2]; split(insn, word, " ")
      if (word[1] ~ re) print fn "\t" insn
    }'
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for o in "${objects[@]}"; do
  "$objdump" -d --no-show-raw-insn "$o" | scan >>"$tmp/own"
done
grep '^FUNCTION' "$tmp/own" | cut -f2 | sort -u >"$tmp/functions"

# Runtime helpers: symbols the objects use and the DLL defines.
helpers=$(for o in "${objects[@]}"; do "$nm" -u "$o"; done | awk '{print $2}' | sort -u |
  comm -23 - "$tmp/functions" | tr '\n' ' ')
if [ -n "$dll" ] && [ -n "${helpers// /}" ]; then
  "$objdump" -d --no-show-raw-insn "$dll" | scan "$helpers" | grep -v '^FUNCTION' >"$tmp/helpers" || true
  checked=$("$objdump" -d --no-show-raw-insn "$dll" | awk -v only="$helpers" '
    BEGIN { n = split(only, names, " "); for (i = 1; i <= n; ++i) want[names[i]] = 1 }
    /^[0-9a-f]+ <.*>:$/ { fn = $0; sub(/^[0-9a-f]+ </, "", fn); sub(/>:$/, "", fn); if (fn in want) print fn }' | sort -u | tr '\n' ' ')
else
  : >"$tmp/helpers"
  checked=""
fi

status=0
for f in "${required[@]}"; do
  grep -qxF "$f" "$tmp/functions" || { echo "function $f not found in the objects"; status=1; }
done
if grep -v '^FUNCTION' "$tmp/own" | cat - "$tmp/helpers" | grep -q .; then
  echo "x87 arithmetic in the library's code:"
  grep -v '^FUNCTION' "$tmp/own" | cat - "$tmp/helpers" | sed 's/^/  /'
  status=1
fi
echo "checked $(wc -l <"$tmp/functions") functions in ${#objects[@]} objects; runtime helpers checked in the DLL: ${checked:-none}"
exit $status
