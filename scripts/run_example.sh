#!/usr/bin/env bash
# Builds the programs and runs one on a shipped example in out/<example>/.
# Usage: scripts/run_example.sh [dual_wheel|single_load|thin_top] [precise]
#   precise: run layered-precise instead of layered (outputs in out/<example>-precise/).
set -euo pipefail
cd "$(dirname "$0")/.."
example="${1:-dual_wheel}"
program=layered
folder="out/$example"
if [ "${2:-}" = precise ]; then
  program=layered-precise
  folder="out/$example-precise"
fi
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target layered layered-precise
rm -rf "$folder" && mkdir -p "$folder"
cp "examples/$example/input.dat" "$folder/"
cd "$folder"
"../../build/$program"
echo "$program: exit status $?; outputs in $folder:"
ls -l
