#!/usr/bin/env bash
# Builds everything with warnings as errors and runs the whole test suite:
# the C++ tests (ctest), the Python package's tests (pytest, over the core
# the build writes into python/layered/), and an offline pip install of the
# package into a fresh venv (scripts/pip_check.sh), and the documentation site
# (scripts/docs.sh: warnings as errors, every doctest of its pages run).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=${JOBS:-$(nproc)}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DLAYERED_WERROR=ON -DLAYERED_PYTHON=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
status=0
/usr/bin/python3 -m pytest -q python/tests || status=$?
# Exit status 5: no tests collected, which is no failure.
if [ "$status" -ne 0 ] && [ "$status" -ne 5 ]; then exit "$status"; fi
CMAKE_BUILD_PARALLEL_LEVEL=$jobs scripts/pip_check.sh
scripts/docs.sh
