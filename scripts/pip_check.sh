#!/usr/bin/env bash
# Installs the package as a user would, offline: a copy of the source tree
# (the files git knows, as in a clean clone), a venv of Debian's Python that
# sees Debian's packages, `pip install --no-build-isolation .`; then imports
# it from outside the tree and runs one analysis.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  xargs -0 cp --parents -t "$work/src"
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
(cd "$work/src" && CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-8} \
  "$work/venv/bin/pip" install --no-build-isolation --no-index -q .)
cd "$work"
"$work/venv/bin/python" - <<'PY'
import layered as ly

s = ly.Structure([ly.Layer(3000, 0.35, 150), ly.Layer(300, 0.4, 300), ly.Layer(50, 0.45)])
m = ly.Model(s, ly.dual(P=25, p=0.7, spacing=340), ly.grid([0, 170], 0, [150, 450], s))
r = ly.analyse(m)
assert ly.__file__.startswith("%s/venv/" % __import__("os").getcwd()), ly.__file__
assert len(r) == 4 and r["uz"].gt(0).all(), r
# Every subpackage and the calculator's page are installed too.
import importlib.resources
import layered.web
assert (importlib.resources.files("layered.web") / "static" / "index.html").is_file()
assert (importlib.resources.files("layered") / "data" / "survey.pddx").is_file()  # read_pddx's example
print(f"pip_check.sh: layered installed from {ly.__file__}; uz at the bottom of the asphalt "
      f"{r['uz'][0]:.6f} mm")
PY
# The command line as documented: the console script and the module, from outside the tree.
"$work/venv/bin/layered-py" --help | grep -q "^usage: layered-py"
"$work/venv/bin/python" -m layered --help | grep -q "^usage: .* -m layered"
"$work/venv/bin/layered-py" --version
