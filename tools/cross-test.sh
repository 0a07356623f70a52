#!/usr/bin/env bash
# Builds the kernel and its C++ test for another platform than this one and
# runs the test there by emulation: the same comparisons with the literal
# loop as tools/native-test.sh, on an ARM processor (qemu) and on 64-bit
# Windows (wine), where most R users are. A compiler's choices differ by
# target: GCC fuses a*b + c by default wherever the target has FMA, which
# every aarch64 processor has, so the guard in exact_arithmetic.h is what
# keeps these builds exact. The kernel's objects are also checked for fused
# multiply-add instructions.
#
#   tools/cross-test.sh OUT_DIR TARGET
#
# TARGET is one of
#   aarch64          aarch64-linux-gnu, R's flags
#   aarch64-sve      aarch64-linux-gnu, -O3 -march=armv8.2-a+sve
#   windows          x86_64-w64-mingw32, the flags R uses on Windows
#   windows-haswell  x86_64-w64-mingw32, -O3 -march=haswell
#
# Prints the test's output, then "ok:" or "FAILED:" lines for the checks of
# the objects. Where a tool is missing, prints "skipped: REASON" and exits
# with status 77.
set -uo pipefail
out=$(realpath -m "$1")
cd "$(dirname "$0")/.."
target=$2

case $target in
  aarch64 | aarch64-sve)
    triple=aarch64-linux-gnu
    cxx=aarch64-linux-gnu-g++
    # SVE at 128 bits, as in Neoverse N2 and V2 cores; qemu's default of 512
    # is twice as slow to emulate.
    runner=(qemu-aarch64 -cpu max,sve-default-vector-length=16)
    jobs=6
    # Every fused multiply-add of the base and Advanced SIMD sets, and SVE's.
    fused='\b(fn?m(add|sub)|fml[as]|fnml[as]|fn?mad|fn?msb)\b'
    ;;
  windows | windows-haswell)
    triple=x86_64-w64-mingw32
    cxx=x86_64-w64-mingw32-g++-posix
    runner=(wine64)
    jobs=3
    fused='\bvfn?m(add|sub)'
    ;;
  *)
    echo "unknown target: $target" >&2
    exit 2
    ;;
esac
case $target in
  aarch64) flags=(-O2) ;;
  aarch64-sve) flags=(-O3 -march=armv8.2-a+sve) ;;
  windows) flags=(-O2 -mfpmath=sse -msse2 -mstackrealign) ;;
  windows-haswell) flags=(-O3 -march=haswell) ;;
esac

# Debian puts wine64 off the PATH.
export PATH=$PATH:/usr/lib/wine
missing=()
for tool in "$cxx" "$triple-objdump" "${runner[0]}"; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
gtest_src=/usr/src/googletest/googletest
[ -f "$gtest_src/src/gtest-all.cc" ] || missing+=("$gtest_src (libgtest-dev)")
if [ ${#missing[@]} -gt 0 ]; then
  echo "skipped: ${missing[*]} not found (tools/setup.sh installs them)"
  exit 77
fi

mkdir -p "$out"
source tools/checks.sh

# GoogleTest comes as sources; its library for the target is built once per
# compiler version, and kept out of out/, which each test run clears.
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tovrasek/gtest-$triple-$("$cxx" -dumpfullversion)
mkdir -p "$cache"
(
  flock 9
  if [ ! -f "$cache/libgtest.a" ]; then
    for unit in gtest-all gtest_main; do
      "$cxx" -std=c++17 -O1 -I"$gtest_src/include" -I"$gtest_src" \
        -c "$gtest_src/src/$unit.cc" -o "$cache/$unit.o" || exit 1
    done
    "$triple-ar" rcs "$cache/libgtest.a.tmp" "$cache/gtest-all.o" "$cache/gtest_main.o" &&
      mv "$cache/libgtest.a.tmp" "$cache/libgtest.a"
  fi
) 9>"$cache.lock" || {
  echo "FAILED: GoogleTest built for $triple"
  exit 1
}

# The library's units but its registration with R, and every native test;
# each unit compiled apart, side by side, since the kernel's take long.
units=()
for f in src/*.cpp tests/native/*_test.cpp; do
  [ "$f" = src/registration.cpp ] || units+=("$f")
done
r_include=$(R CMD config --cppflags)
pids=()
for f in "${units[@]}"; do
  o=$out/$(basename "$f" .cpp).o
  # R_ext/Visibility.h is the only R header the units take, and it asks
  # R's configuration only whether the visibility attribute exists, as it
  # does for both targets.
  "$cxx" -std=c++17 "${flags[@]}" $r_include -Isrc -Itests/native \
    -I"$gtest_src/include" -c "$f" -o "$o" &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
if [ "$status" -ne 0 ]; then
  echo "FAILED: the kernel and its test compiled for $target"
  exit 1
fi

kernel_objects=()
for f in src/*.cpp; do
  [ "$f" = src/registration.cpp ] || kernel_objects+=("$out/$(basename "$f" .cpp).o")
done
found=$(for o in "${kernel_objects[@]}"; do
  "$triple-objdump" -d --no-show-raw-insn "$o" | grep -E "$fused" | sed "s|^|$(basename "$o"): |"
done | head -n 20)
check "no fused multiply-adds in the kernel's objects ($target: ${flags[*]})" "$found"

test_objects=()
for f in "${units[@]}"; do test_objects+=("$out/$(basename "$f" .cpp).o"); done
exe=$out/kernel_test
[ "$triple" = x86_64-w64-mingw32 ] && exe=$exe.exe
# Static, so that the emulator needs no libraries of the target's.
if ! "$cxx" -static "${flags[@]}" "${test_objects[@]}" "$cache/libgtest.a" -pthread -o "$exe"; then
  echo "FAILED: the native test linked for $target"
  exit 1
fi

if [ "$triple" = x86_64-w64-mingw32 ]; then
  # Not under out/: a wine prefix links its drive Z: to /, which a copy of
  # the tree (R CMD build's, say) would follow.
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/tovrasek-wine.XXXXXX")
  export WINEPREFIX WINEDEBUG=-all
  trap 'wineserver -k 2>/dev/null; rm -rf "$WINEPREFIX"' EXIT
fi
# Emulation is several times slower than this machine, so the tests run one
# to a process, side by side; each prints "ok: TEST" or "FAILED: TEST".
# (wine ends its lines with a carriage return)
tests=$("${runner[@]}" "$exe" --gtest_list_tests | tr -d '\r' |
  awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }')
if [ -z "$tests" ]; then
  echo "FAILED: the native test listed its tests under ${runner[0]}"
  exit 1
fi
mkdir -p "$out/logs"
export out exe
# Each test's name comes first ($0), the emulator and its flags after.
xargs -P "$jobs" -I{} bash -c '
  name=$0 log=$out/logs/${0//\//_}.log
  if "$@" "$exe" --gtest_filter="$name" >"$log" 2>&1; then
    echo "ok: $name"
  else
    echo "FAILED: $name"
  fi
 ' {} "${runner[@]}" <<<"$tests" | tee "$out/results.log"
# The failed tests' output, after the side-by-side runs, whose lines it
# would otherwise cut into.
sed -n 's/^FAILED: //p' "$out/results.log" | while read -r name; do
  echo "---- $name"
  cat "$out/logs/${name//\//_}.log"
done
! grep -q '^FAILED:' "$out/results.log" && [ "$failed" -eq 0 ]
