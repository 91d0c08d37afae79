#!/usr/bin/env bash
# The two bundled series, decomposed: builds the library and the tool (preset
# native) when needed, prints the leading components of the yearly sunspot
# numbers and of the weekly Mauna Loa CO2 record, and draws docs/sunspots.png
# and docs/co2.png. Run `bash scripts/install-deps.sh` once first.
#
#   TOVREL_BUILD_DIR   the build to use (default: build/native, configured with
#                      the native preset when it does not exist yet)
#   TOVREL_DEMO_DIR    where the CSV results and the pictures go (default:
#                      the CSV under the build, the pictures in docs/)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TOVREL_BUILD_DIR:-build/native}
if [ ! -f "$build/CMakeCache.txt" ]; then
  if [ -n "${TOVREL_BUILD_DIR:-}" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  else
    cmake --preset native >/dev/null
  fi
fi
cmake --build "$build" --target tovrel_cli --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 4)}" >/dev/null
tool=$build/tools/tovrel
lib=$(ls "$build"/src/libtovrel.so.* 2>/dev/null | head -n 1)
csvdir=${TOVREL_DEMO_DIR:-$build/demo}
pictures=${TOVREL_DEMO_DIR:-docs}
mkdir -p "$csvdir" "$pictures"

# The first rows of a result, rounded for reading (the CSV holds every digit).
show() {
  awk -F, -v rows="$2" 'NR == 1 { for (i = 1; i <= NF; i++) printf "%13s", $i; print ""; next }
    NR <= rows + 1 { printf "%13s", $1; for (i = 2; i <= NF; i++) printf($i == "" ? "%13s" : "%13.3f", $i); print "" }' "$1"
}

# The period of a column in rows (rows without a value count too): twice
# the rows per change of sign.
period() {
  awk -F, -v col="$2" 'NR > 1 && $col != "" { s = ($col > 0); if (seen++ && s != last) changes++; last = s }
    END { printf "%.1f", changes ? 2 * (NR - 1) / changes : 0 }' "$1"
}

echo "== Yearly sunspot numbers 1700-2008 (data/sunspots.csv), window 24"
echo "\$ $tool components --window 24 --components 0-4 data/sunspots.csv"
"$tool" components --window 24 --components 0-4 -o "$csvdir/sunspots.csv" data/sunspots.csv
show "$csvdir/sunspots.csv" 8
echo "   ... $(($(wc -l < "$csvdir/sunspots.csv") - 1)) rows in $csvdir/sunspots.csv"
echo "Component 0 is the slowly changing level; components 1 and 2 are a pair of"
echo "oscillations a quarter period apart with a period of $(period "$csvdir/sunspots.csv" 4) and $(period "$csvdir/sunspots.csv" 5) years:"
echo "the solar cycle."
echo

echo "== Weekly CO2 at Mauna Loa 1958-2001 (data/co2.csv), window 104, missing weeks left out"
echo "\$ $tool components --window 104 --components 0-4 --skip-missing data/co2.csv"
"$tool" components --window 104 --components 0-4 --skip-missing -o "$csvdir/co2.csv" data/co2.csv
show "$csvdir/co2.csv" 10
echo "   ... $(($(wc -l < "$csvdir/co2.csv") - 1)) rows in $csvdir/co2.csv"
echo "Component 0 is the rising trend; components 1 and 2 are the yearly cycle (period"
echo "$(period "$csvdir/co2.csv" 4) and $(period "$csvdir/co2.csv" 5) weeks), components 3 and 4 its half-year harmonic ($(period "$csvdir/co2.csv" 6) weeks)."
echo

echo "== The trend as a chart would draw it, week by week: component 0 of the last 520 weeks"
echo "\$ $tool rolling --length 520 --window 104 --component 0 --skip-missing data/co2.csv"
"$tool" rolling --length 520 --window 104 --component 0 --skip-missing -o "$csvdir/co2-rolling.csv" data/co2.csv
tail -n 3 "$csvdir/co2-rolling.csv"
echo

echo "== Pictures"
export TOVREL_LIBRARY=$(readlink -f "$lib") PYTHONPATH=$PWD/python${PYTHONPATH:+:$PYTHONPATH} MPLBACKEND=Agg
/usr/bin/python3 -m tovrel plot data/sunspots.csv --window 24 --components 5 -o "$pictures/sunspots.png" \
  --title "Yearly sunspot numbers 1700-2008: window 24"
/usr/bin/python3 -m tovrel plot data/co2.csv --window 104 --components 5 --skip-missing -o "$pictures/co2.png" \
  --title "Weekly CO2 at Mauna Loa 1958-2001 (ppm): window 104"
