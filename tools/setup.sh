#!/usr/bin/env bash
# Installs what building, testing and benchmarking tovrasek needs on a Debian
# machine, where it is missing. R comes from Debian's packages, without the
# recommended bundle. Run as root or as a user who may sudo.
set -euo pipefail

packages=(
  r-base-dev r-cran-testthat r-cran-matrix r-cran-bench
  g++ clang make binutils
  libgtest-dev libbenchmark-dev libeigen3-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
