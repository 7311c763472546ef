#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each target for a given time, all of
# them side by side.
#
#   fuzz/run.sh [seconds per target, default 600] [target ...]   targets: reader input edit
#   fuzz/run.sh --merge [target ...]   fold the new inputs into fuzz/corpus/<target>, minimised
#
# New inputs collect in build-fuzz/corpus/<target>; crashes, leaks, timeouts and
# out-of-memory inputs in build-fuzz/artifacts/<target>/ (the script then exits
# with 1). Logs: build-fuzz/logs/<target>.log. A saved input is replayed with
# its report by   build-fuzz/<target>_fuzz <file>.
#
# Memory: an array request above 32 MB is refused (as on a small machine), so
# huge declared counts end in the memory message instead of filling the RAM.
set -euo pipefail
cd "$(dirname "$0")/.."

merge=0
if [ "${1:-}" = "--merge" ]; then
  merge=1
  shift
fi
seconds=600
if [ $merge -eq 0 ] && [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(reader input edit)

# cmake and the rest of the build tools, then clang with libFuzzer's runtime,
# from Debian's packages when missing.
scripts/setup.sh
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
links_fuzzer() {
  command -v clang++ >/dev/null 2>&1 || return 1
  local dir
  dir=$(mktemp -d)
  printf '#include <cstdint>\n#include <cstddef>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' \
    > "$dir/t.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$dir/t.cpp" -o "$dir/t" >/dev/null 2>&1
  local ok=$?
  rm -rf "$dir"
  return $ok
}
if ! links_fuzzer; then
  $sudo_cmd apt-get update -q
  $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get install -y -q clang
  if ! links_fuzzer; then
    ver=$(clang++ --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)
    $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "libclang-rt-${ver}-dev" ||
      $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get install -y -q libclang-rt-dev
  fi
  links_fuzzer || { echo "fuzz/run.sh: clang cannot link libFuzzer" >&2; exit 2; }
fi

CXX=clang++ cmake -S fuzz -B build-fuzz >/dev/null
cmake --build build-fuzz -j"$(nproc)" >/dev/null

export ASAN_OPTIONS="allocator_may_return_null=1:max_allocation_size_mb=32:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}"
max_len_of() {
  case $1 in
    edit) echo 64 ;;
    reader) echo 4096 ;;
    *) echo 8192 ;;
  esac
}

mkdir -p build-fuzz/logs
if [ $merge -eq 1 ]; then
  for t in "${targets[@]}"; do
    [ -d "build-fuzz/corpus/$t" ] || continue
    build-fuzz/"${t}"_fuzz -merge=1 -close_fd_mask=3 -max_len="$(max_len_of "$t")" \
      "fuzz/corpus/$t" "build-fuzz/corpus/$t" >"build-fuzz/logs/$t.merge.log" 2>&1
    echo "$t: $(ls "fuzz/corpus/$t" | wc -l) files in fuzz/corpus/$t"
  done
  exit 0
fi

pids=()
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t" "build-fuzz/artifacts/$t"
  build-fuzz/"${t}"_fuzz "build-fuzz/corpus/$t" "fuzz/corpus/$t" \
    -max_total_time="$seconds" -max_len="$(max_len_of "$t")" -timeout=20 -rss_limit_mb=3072 \
    -malloc_limit_mb=3072 -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/artifacts/$t/" >"build-fuzz/logs/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done

for t in "${targets[@]}"; do
  log="build-fuzz/logs/$t.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  line=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$line")
  found=$(ls "build-fuzz/artifacts/$t" | wc -l)
  echo "$t: ${seconds} s, ${runs:-?} executions, cov ${cov:-?}, ft ${ft:-?}, $found findings (build-fuzz/artifacts/$t)"
  [ "$found" -eq 0 ] || status=1
done
exit $status
