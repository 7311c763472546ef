#!/usr/bin/env bash
# Builds the documentation site (docs/ -> docs/_build/html) with warnings as
# errors, runs every doctest of its pages (the doctest builder), and checks
# that every name of layered.__all__ has its entry in the API reference and
# that the pages need nothing from outside the site.
# Needs the compiled core in python/layered/ (the CMake build writes it).
set -euo pipefail
cd "$(dirname "$0")/.."
out=docs/_build
# -E: read every page again, so that a change of a docstring is never missed.
/usr/bin/python3 -m sphinx -W --keep-going -E -q -j auto -b html -d "$out/doctrees" docs "$out/html"
/usr/bin/python3 -m sphinx -W --keep-going -E -q -b doctest -d "$out/doctrees" docs "$out/doctest"
tail -n 6 "$out/doctest/output.txt"
/usr/bin/python3 docs/_ext/check_site.py "$out/html"
