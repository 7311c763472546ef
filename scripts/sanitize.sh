#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer
# (any finding stops the test at once) in build-asan and runs it there. The
# tests include the replay of the fuzz corpus (label fuzz_replay) through the
# same fuzz targets, built here with g++ and the sanitizers.
#
#   scripts/sanitize.sh            everything
#   scripts/sanitize.sh -L fuzz_replay   only the corpus replay (any ctest selection)
#
# Tests labelled "slow" are left out under the sanitizers; ctest lists them
# as not run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

sanitizers="address,undefined"
start=$(date +%s)
cmake -S . -B build-asan -DLAYERED_WERROR=ON -DCMAKE_BUILD_TYPE=Sanitize -DLAYERED_PYTHON=OFF \
  -DCMAKE_CXX_FLAGS_SANITIZE="-O1 -g -fno-omit-frame-pointer -fsanitize=$sanitizers -fno-sanitize-recover=all" \
  -DCMAKE_EXE_LINKER_FLAGS_SANITIZE="-fsanitize=$sanitizers" >/dev/null
cmake --build build-asan -j"$(nproc)"
built=$(date +%s)

# A refused allocation is a bad_alloc (the memory message), not an abort.
export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
ctest --test-dir build-asan --output-on-failure -j"$(nproc)" -LE slow "$@"
echo "sanitize.sh: build $((built - start)) s, tests $(($(date +%s) - built)) s"
