#!/usr/bin/env bash
# Installs the build tools and test libraries from Debian's packages when missing.
set -euo pipefail
need=()
for p in cmake g++ make libgtest-dev libbenchmark-dev; do
  dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}"
fi
