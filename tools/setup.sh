#!/usr/bin/env bash
# Installs what building, testing and benchmarking tovrasek needs on a Debian
# machine, where it is missing. R comes from Debian's packages, without the
# recommended bundle. Run as root or as a user who may sudo.
set -euo pipefail

packages=(
  # R, and the packages that the tests, the vignette and R CMD check use
  r-base-dev r-cran-testthat r-cran-matrix r-cran-bench r-cran-callr
  r-cran-knitr r-cran-rmarkdown pandoc qpdf
  # the builds, the native test and the checks of the built library
  g++ clang make binutils libgtest-dev
  # the kernel's test built for aarch64 and 64-bit Windows, run under
  # emulation (tools/cross-test.sh)
  g++-aarch64-linux-gnu qemu-user g++-mingw-w64-x86-64-posix wine64
  # the benchmark and its peers
  libbenchmark-dev libeigen3-dev libsuitesparse-dev librsb-dev
  # the website (make site): pkgdown, the assets its pages take, and the
  # browser and HTTP server that check them
  r-cran-pkgdown r-cran-bslib r-cran-jquerylib libjs-jquery r-cran-fontawesome
  libjs-mathjax chromium python3
  # R for arm64 under emulation, and the cross compiler for its library
  # (tools/arm64-r.sh)
  g++-aarch64-linux-gnu qemu-user
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# The site's scripts come from npm; node may be installed from elsewhere than
# Debian, whose nodejs and npm serve only where neither is there.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
