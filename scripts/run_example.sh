#!/usr/bin/env bash
# Builds the program and runs it on a shipped example in out/<example>/.
# Usage: scripts/run_example.sh [dual_wheel|single_load]
set -euo pipefail
cd "$(dirname "$0")/.."
example="${1:-dual_wheel}"
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target layered
rm -rf "out/$example" && mkdir -p "out/$example"
cp "examples/$example/input.dat" "out/$example/"
cd "out/$example"
../../build/layered
echo "exit status $?; outputs in out/$example:"
ls -l
