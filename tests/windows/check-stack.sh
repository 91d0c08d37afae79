#!/usr/bin/env bash
# Fails when a function of the AVX2 kernels could spill a vector register to a
# stack that is not 32-byte aligned.
#
#   check-stack.sh OBJDUMP OBJ...
#
# 32-bit Windows promises a 4-byte aligned stack to a function, and a YMM
# register spilled with an aligned move needs 32 bytes: a fault when the host
# calls from an odd stack (GCC bug 54412 on Windows). The AVX2 sources are
# compiled with -mstackrealign, so a function that keeps vectors on its stack
# aligns its own frame: `and $0xffffffe0,%esp` in its code. Every function
# that names a vector register in an operand addressed from %esp or %ebp (its
# own frame) must hold that instruction. Every object must hold at least one
# function that uses YMM registers, so that a wrong object list cannot pass.
# An OBJ argument may itself be a ';'-separated list.
set -euo pipefail
objdump=$1
shift
source "$(dirname "$0")/objects.sh"

status=0
for o in "${objects[@]}"; do
  report=$("$objdump" -d --no-show-raw-insn "$o" | awk '
    /^[0-9a-f]+ <.*>:$/ { fn = $2; sub(/:$/, "", fn); names[fn] = 1; next }
    /%ymm/ { ymm[fn] = 1 }
    /%[xy]mm/ && /\(%e(sp|bp)[,)]/ { onstack[fn]++ }
    /and +\$0xffffffe0,%esp/ { realigned[fn] = 1 }
    END {
      for (f in names) {
        if (!(f in ymm)) continue
        nymm++
        state = (f in realigned) ? "realigns to 32" : "no realignment"
        printf "%s %s: %s, %d vector operands on its frame\n", ((f in onstack) && !(f in realigned)) ? "FAIL" : "ok  ", f, state, onstack[f]
      }
      if (!nymm) print "FAIL no function uses YMM registers"
    }')
  echo "$(basename "$o"):"
  printf '%s\n' "$report" | sed 's/^/  /'
  if grep -q '^FAIL' <<<"$report"; then status=1; fi
done
exit $status
