#!/usr/bin/env bash
# Runs the hostile but valid models of tests/robust/models (and, with
# "points_100k" or "all", a generated model of 100 000 points; points_<n>k
# gives n thousand) through the
# built program, each in a scratch folder, and prints per model: exit status,
# NaN and Inf fields in RESPONCE.CSV, wall time and peak memory.
#
#   tests/robust/hostile.sh [-p program] [model ...]     default program: build/layered
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
exe="$root/build/layered"
if [ "${1:-}" = "-p" ]; then
  exe=$(realpath "$2")
  shift 2
fi
models=("$@")
if [ ${#models[@]} -eq 0 ] || [ "${models[0]}" = "all" ]; then
  all=$([ "${models[0]:-}" = "all" ] && echo 1 || echo 0)
  models=()
  for d in "$root"/tests/robust/models/*/; do models+=("$(basename "$d")"); done
  [ "$all" -eq 1 ] && models+=(points_100k)
fi
[ -x "$exe" ] || { echo "hostile.sh: no program at $exe (build it first)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "hostile.sh: needs /usr/bin/time (Debian package time)" >&2; exit 2; }

# n points on a grid 400 wide at five depths, under dual wheels; no reports.
points_model() {
  awk -v n="$1" 'BEGIN {
    print "ONE-HUNDRED-THOUSAND-POINTS"; print "1"; print "REPORT-FILES"; print "XYZ.TXT"; print "EIGEN.TXT"
    print "LAYERS-LOADS-POINTS"; print "3 2 " n; print "LAYERS"; print "PROFILE"
    print "3000.0 0.35 150.0 0.0"; print "300.0 0.40 300.0 0.0"; print "50.0 0.45"
    print "LOADS"; print "DUAL"; print "3 25.0 150.0 0.0 0.0"; print "3 25.0 150.0 340.0 0.0"
    print "POINTS"; print "GRID"
    split("1 0|1 75|2 300|3 450|3 1000", d, "|")
    for (k = 0; k < n; k++) {
      split(d[k % 5 + 1], lz, " ")
      printf "%d %.1f %.1f %.1f\n", lz[1], (int(k / 5) % 400) * 5.0 - 500.0, int(k / 2000) * 10.0, lz[2]
    }
  }'
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-26s %6s %6s %6s %6s %10s %12s\n' model status rows NaN Inf "time (s)" "peak (MB)"
for m in "${models[@]}"; do
  dir="$work/$m"
  mkdir -p "$dir"
  if [[ "$m" =~ ^points_([0-9]+)k$ ]]; then points_model "${BASH_REMATCH[1]}000" >"$dir/input.dat"
  else cp "$root/tests/robust/models/$m/input.dat" "$dir/"
  fi
  set +e
  (cd "$dir" && /usr/bin/time -f '%e %M' -o "$work/$m.time" "$exe" </dev/null >"$work/$m.out" 2>"$work/$m.err")
  status=$?
  set -e
  read -r secs kb <"$work/$m.time" || true
  csv="$dir/RESPONCE.CSV"
  rows=0 nan=0 inf=0
  if [ -f "$csv" ]; then
    rows=$(wc -l <"$csv")
    nan=$({ grep -o 'NaN' "$csv" || true; } | wc -l)
    inf=$({ grep -o 'Inf' "$csv" || true; } | wc -l)
  fi
  printf '%-26s %6s %6s %6s %6s %10s %12s\n' "$m" "$status" "$rows" "$nan" "$inf" "$secs" "$((kb / 1024))"
  if [ -s "$work/$m.err" ]; then sed 's/^/    stderr: /' "$work/$m.err" | head -3; fi
done
