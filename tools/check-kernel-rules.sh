#!/usr/bin/env bash
# Checks the rules that keep each build of the kernel to its own unit: the
# kernel's headers include no standard header but the three in kernels.h,
# which give it types only; and the units that build it, compiled with the
# given compiler and flags, warn of nothing under -Wall -Wextra and define
# no weak symbol (an inline function that the linker could take from the
# AVX2 unit to serve the baseline's calls).
# A DW.ref.* symbol is no code of ours but the address of the C++ runtime's
# unwinding routine, the same in every unit, which some builds (those with
# sanitizers) emit where a function needs cleanups on unwinding.
#
#   tools/check-kernel-rules.sh COMPILER [FLAGS...]
#
# Prints one line per check and exits non-zero if any fails.
set -uo pipefail
cd "$(dirname "$0")/.."
cxx=$1; shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
source tools/checks.sh

check "the kernel's headers include only each other and kernels.h" \
  "$(grep -nE '^[[:space:]]*#[[:space:]]*include' src/kernel/*.h |
     grep -vE '#[[:space:]]*include "([a-z_]+\.h|\.\./kernels\.h)"')"

check "kernels.h includes no standard header but <cstddef>, <cstdint> and <utility>" \
  "$(grep -nE '^[[:space:]]*#[[:space:]]*include' src/kernels.h |
     grep -vE '#[[:space:]]*include <(cstddef|cstdint|utility)>')"

# CRAN's checks build with -Wall, which R's own flags leave off, and report
# what it warns of: the kernel is held to none here, where a warning names
# the build that gives it.
for unit in kernel_baseline kernel_avx2; do
  if ! "$cxx" -std=c++17 "$@" -Wall -Wextra $(R CMD config --cppflags) -c "src/$unit.cpp" \
      -o "$tmp/$unit.o" 2>"$tmp/$unit.log"; then
    check "$unit.cpp compiles" "$(cat "$tmp/$unit.log")"
    continue
  fi
  check "$unit.cpp compiles with no warning under -Wall -Wextra" "$(cat "$tmp/$unit.log")"
  check "$unit.o defines no weak symbol" \
    "$(nm -C --defined-only "$tmp/$unit.o" | awk '$2 ~ /^[VWu]$/ && $3 !~ /^DW\.ref\./')"
done

exit $((failed > 0))
