#!/usr/bin/env bash
# Installs the build tools, test libraries and the Python package's
# dependencies from Debian's packages when missing: pint for units, Sphinx
# with numpydoc, MyST and the furo theme for the documentation site, FastAPI
# and uvicorn for the local calculator (httpx for its tests), Chromium with its
# driver and Selenium
# for the browser tests.
set -euo pipefail
need=()
for p in cmake g++ make libgtest-dev libbenchmark-dev \
  pybind11-dev python3-dev python3-numpy python3-pandas python3-matplotlib python3-scipy \
  python3-dask python3-distributed python3-tqdm python3-pytest python3-venv python3-pip \
  python3-setuptools python3-wheel \
  python3-pint python3-sphinx python3-numpydoc python3-myst-parser furo \
  python3-fastapi python3-uvicorn python3-httpx \
  python3-selenium chromium chromium-driver; do
  dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}"
fi
