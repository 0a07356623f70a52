#!/usr/bin/env bash
# The package under R for arm64, emulated by qemu-user, against x86-64 R on
# this machine: the same cases of every constructor and of recombine_rows()
# (tools/arm64-compare.R), compared byte for byte. Prints "ok:" and
# "FAILED:" lines, or one "skipped:" line that says why it could not run.
#
#   tools/arm64-r.sh OUT TARBALL [X86_LIBRARY]
#
# Debian's r-base-core and r-cran-matrix for arm64, and the libraries they
# depend on, are fetched with apt-get into a private apt state (nothing is
# installed, and the machine's own apt and dpkg are not touched) and
# unpacked with dpkg -x into a folder that qemu takes as the emulated
# root. The folder is kept in the user's cache, outside the clone, and made
# again only when the packages' versions change.
set -uo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
out=$1 tarball=$2 x86_lib=${3:-}
cache=${TOVRASEK_ARM64_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/tovrasek/arm64-r}
folder=$cache/root
packages=(r-base-core r-cran-matrix)

skip() { echo "skipped: $*"; exit 0; }
fail() { echo "FAILED: $*"; exit 1; }

for tool in aarch64-linux-gnu-g++ qemu-aarch64 apt-get dpkg; do
  command -v "$tool" >/dev/null || fail "$tool is missing: run tools/setup.sh"
done
rm -rf "$out" && mkdir -p "$out" "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial"
touch "$cache/apt/status"

# An apt of arm64 alone, with its own lists, cache and an empty dpkg status,
# so that it resolves every dependency down to libc; it reads the machine's
# sources.
apt_arm64=(apt-get -q
  -o Dir::State="$cache/apt" -o Dir::State::Lists="$cache/apt/lists"
  -o Dir::State::status="$cache/apt/status" -o Dir::Cache="$cache/apt/cache"
  -o APT::Architecture=arm64 -o APT::Architectures::=arm64
  -o Debug::NoLocking=1 -o APT::Sandbox::User="$(id -un)")

# "name=version" of every package in the closure, sorted; empty when apt
# cannot tell.
closure() {
  "${apt_arm64[@]}" install --print-uris -qq --no-install-recommends "${packages[@]}" |
    awk '{ print $2 }' | sed -E 's/^([^_]+)_([^_]+)_.*/\1=\2/; s/%3a/:/g' | sort
}

# Makes the folder from the packages listed in $1; fails without touching
# the folder that is there.
make_folder() {
  local list=$1 debs=$cache/debs fresh=$cache/root.new
  rm -rf "$debs" "$fresh" && mkdir -p "$debs" "$fresh"
  (cd "$debs" && xargs "${apt_arm64[@]}" download -qq <"$list") >"$out/download.log" 2>&1 || return 1
  local deb
  for deb in "$debs"/*.deb; do dpkg -x "$deb" "$fresh" || return 1; done
  [ -x "$fresh/usr/lib/R/bin/exec/R" ] || return 1
  rm -rf "$folder" && mv "$fresh" "$folder" && cp "$list" "$cache/packages.txt"
  rm -rf "$debs"
}

if ! "${apt_arm64[@]}" update >"$out/apt-update.log" 2>&1 ||
    grep -qE '^(W: Failed|E: )' "$out/apt-update.log"; then
  [ -x "$folder/usr/lib/R/bin/exec/R" ] || skip "Debian's package registry cannot be reached (apt-get update for arm64 failed, see $out/apt-update.log), and there is no arm64 R folder from an earlier run in $cache"
  echo "note: the registry cannot be reached; the arm64 R folder from an earlier run is used as it is"
else
  closure >"$out/packages.txt"
  [ -s "$out/packages.txt" ] || skip "apt cannot resolve ${packages[*]} for arm64 from the machine's sources"
  if ! cmp -s "$out/packages.txt" "$cache/packages.txt" || [ ! -x "$folder/usr/lib/R/bin/exec/R" ]; then
    echo "note: making the arm64 R folder in $folder ($(wc -l <"$out/packages.txt") packages)"
    if ! make_folder "$out/packages.txt"; then
      [ -x "$folder/usr/lib/R/bin/exec/R" ] || skip "the arm64 packages could not be downloaded and unpacked (see $out/download.log)"
      echo "note: the download failed; the arm64 R folder from an earlier run is used as it is"
    fi
  fi
fi
echo "note: $(grep -E '^r-base-core=' "$cache/packages.txt"), $(wc -l <"$cache/packages.txt") packages in $folder"

# The library as R CMD INSTALL builds it on arm64: the folder's Makeconf
# with its flags (R's -O2 and the rest), the package's Makevars, the
# C++17 variables that CXX_STD selects, and the folder's headers and libR.
tar -xzf "$tarball" -C "$out" tovrasek/src || fail "cannot unpack the sources from $tarball"
objects=$(cd "$out/tovrasek/src" && ls *.cpp | sed 's/\.cpp$/.o/' | tr '\n' ' ')
if ! (cd "$out/tovrasek/src" && make -j4 -f Makevars -f "$folder/etc/R/Makeconf" \
      -f "$folder/usr/share/R/share/make/shlib.mk" \
      SHLIB=tovrasek.so OBJECTS="$objects" CXX17=aarch64-linux-gnu-g++ \
      'CXX=$(CXX17) $(CXX17STD)' 'CXXFLAGS=$(CXX17FLAGS)' 'CXXPICFLAGS=$(CXX17PICFLAGS)' \
      'SHLIB_LDFLAGS=$(SHLIB_CXX17LDFLAGS)' 'SHLIB_LD=$(SHLIB_CXX17LD)' \
      R_HOME="$folder/usr/lib/R" R_INCLUDE_DIR="$folder/usr/share/R/include" \
      R_SHARE_DIR="$folder/usr/share/R/share") >"$out/cross-build.log" 2>&1; then
  cat "$out/cross-build.log"
  fail "the library does not cross-build for aarch64 (see $out/cross-build.log)"
fi
grep -E '^aarch64-linux-gnu-g\+\+ .* -c kernel_baseline' "$out/cross-build.log"

# The installed x86-64 package, copied, with the aarch64 library in place
# of its own: the R code, the help and the metadata are the same package's.
if [ -z "$x86_lib" ] || [ ! -d "$x86_lib/tovrasek" ]; then
  x86_lib=$out/lib-x86-64
  mkdir -p "$x86_lib"
  R CMD INSTALL --no-docs --library="$x86_lib" "$tarball" >"$out/install.log" 2>&1 ||
    { cat "$out/install.log"; fail "the package does not install for x86-64"; }
fi
mkdir -p "$out/lib-arm64"
cp -r "$x86_lib/tovrasek" "$out/lib-arm64/"
cp "$out/tovrasek/src/tovrasek.so" "$out/lib-arm64/tovrasek/libs/tovrasek.so"

# Paths as the emulated R sees them: qemu looks each one up in the folder
# first. The environment is cleared so that nothing of the x86-64 R's
# reaches it; R_LIBS_SITE keeps it from the machine's own site library,
# which it would find where the folder has none.
arm64_r() {
  env -i PATH=/usr/bin:/bin HOME="${HOME:-/tmp}" LANG=C.UTF-8 TMPDIR="${TMPDIR:-/tmp}" \
    R_HOME=/usr/lib/R R_SHARE_DIR=/usr/share/R/share R_INCLUDE_DIR=/usr/share/R/include \
    R_DOC_DIR=/usr/share/R/doc \
    LD_LIBRARY_PATH=/usr/lib/R/lib:/usr/lib/aarch64-linux-gnu/blas:/usr/lib/aarch64-linux-gnu/lapack \
    R_LIBS="$out/lib-arm64" R_LIBS_SITE=/usr/lib/R/site-library R_LIBS_USER=/nonexistent \
    qemu-aarch64 -L "$folder" "$folder/usr/lib/R/bin/exec/R" --vanilla --no-echo "$@"
}

echo "note: x86-64 R writes the cases"
LANG=C.UTF-8 R_LIBS="$x86_lib" Rscript tools/arm64-compare.R write "$out/x86-64" ||
  fail "the comparison script fails under x86-64 R"
echo "note: arm64 R writes the cases"
arm64_r -f tools/arm64-compare.R --args write "$out/aarch64" ||
  fail "the comparison script fails under arm64 R"
LANG=C.UTF-8 R_LIBS="$x86_lib" Rscript tools/arm64-compare.R compare "$out/x86-64" "$out/aarch64"
