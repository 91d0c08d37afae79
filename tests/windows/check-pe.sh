#!/usr/bin/env bash
# Checks the PE tables of tovrel.dll and its import library, as objdump reads them.
#
#   check-pe.sh OBJDUMP NM DLL [IMPLIB]
#
# - the export table names the module tovrel.dll and holds exactly
#   fastsingular (ordinal 1) and ssapca (ordinal 2), by plain name, and each
#   entry is the address of the stdcall function of that name;
# - the DLL imports from KERNEL32.dll and msvcrt.dll only;
# - DllMain is `return TRUE` and nothing else: mov $1,%eax; ret $12;
# - the import library defines the stdcall symbols that a host compiled with
#   tovrel.h refers to: __imp__fastsingular@24 and __imp__ssapca@20.
# With TOVREL_PE_STRIPPED=1 (the released, stripped DLL) the checks that need
# the DLL's symbol table (the functions behind the entries, DllMain) are left out.
set -euo pipefail
objdump=$1 nm=$2 dll=$3 implib=${4:-}
status=0
bad() { echo "FAIL: $*"; status=1; }

headers=$("$objdump" -p "$dll")
exports=$(sed -n '/^The Export Tables/,/^PE File Base Relocations/p' <<<"$headers" | sed '/^PE File Base/d')
imports=$(grep 'DLL Name:' <<<"$headers" | awk '{print $3}' | sort)
printf '%s\n' "$exports" | cat -s
echo "Imports: $(tr '\n' ' ' <<<"$imports")"

field() { awk -v key="$1" 'index($0, key) == 1 { print $NF; exit }' <<<"$exports"; }
section() { sed -n "/^$1/,/^\$/p" <<<"$exports"; }

[ "$(field 'Name ')" = tovrel.dll ] || bad "the export table names the module '$(field 'Name ')'"
[ "$(field 'Ordinal Base')" = 1 ] || bad "ordinal base $(field 'Ordinal Base')"
counts=$(sed -n '/^Number in:/,/^Table Addresses/p' <<<"$exports" | awk '/Table/ && !/^Table/ { printf "%s ", $NF }')
[ "$counts" = "00000002 00000002 " ] || bad "the export table counts are '$counts', expected two addresses and two names"
# "[   i] name": i indexes the address table, so the ordinal is i + 1.
names=$(section '\[Ordinal\/Name Pointer\] Table' | awk -F'[][]' 'NR > 1 && NF >= 3 { gsub(/ /, "", $2); gsub(/^[ \t]+/, "", $3); print $2 + 1, $3 }')
[ "$names" = $'1 fastsingular\n2 ssapca' ] || bad "exported ordinals and names: $(tr '\n' ',' <<<"$names")"
[ "$(tr '\n' ' ' <<<"$imports")" = "KERNEL32.dll msvcrt.dll " ] || bad "the DLL imports from: $(tr '\n' ' ' <<<"$imports")"

check_symbols() {
  local base symbols entry ordinal name rva addr body
  base=$(awk '$1 == "ImageBase" { print $2 }' <<<"$headers")
  symbols=$("$nm" "$dll")
  for entry in "1 _fastsingular@24" "2 _ssapca@20"; do
    read -r ordinal name <<<"$entry"
    rva=$(section 'Export Address Table -- Ordinal Base' | awk -v o="$ordinal" -F'[][]' '$4 + 0 == o { split($5, f, " "); print f[1] }')
    addr=$(awk -v s="$name" '$3 == s { print $1 }' <<<"$symbols")
    if [ -z "$rva" ] || [ -z "$addr" ] || [ $((16#$base + 16#$rva)) -ne $((16#$addr)) ]; then
      bad "ordinal $ordinal (RVA '$rva') is not the address of $name ('$addr')"
    fi
  done
  # The body of DllMain, alignment padding aside.
  body=$("$objdump" -d --no-show-raw-insn "$dll" | awk '
    /^[0-9a-f]+ <.*>:$/ { inside = ($0 ~ /<_DllMain@12>:$/); next }
    inside && /^ *[0-9a-f]+:\t/ { split($0, p, "\t"); if (p[2] !~ /^(nop|xchg +%ax,%ax|lea +0x0\(%esi(,%eiz,1)?\),%esi|nop[wl].*|cs nopw.*|data16.*)$/) print p[2] }' |
    tr -s ' ' | tr '\n' ';')
  [ "$body" = 'mov $0x1,%eax;ret $0xc;' ] || bad "DllMain is not 'return TRUE' alone: $body"
}
[ "${TOVREL_PE_STRIPPED:-0}" = 1 ] || check_symbols

if [ -n "$implib" ]; then
  defined=$("$nm" "$implib" | awk 'NF >= 2 {print $NF}')
  for s in __imp__fastsingular@24 __imp__ssapca@20 _fastsingular@24 _ssapca@20; do
    grep -qxF "$s" <<<"$defined" || bad "the import library does not define $s"
  done
fi
[ $status -ne 0 ] || echo "PE tables as required"
exit $status
