#!/usr/bin/env bash
# Builds the kernel's C++ test with the given compiler flags and runs it.
#   tools/native-test.sh OUTPUT_DIR [FLAGS...]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$1; shift
mkdir -p "$out"
${CXX:-g++} -std=c++17 "$@" $(R CMD config --cppflags) -Isrc -Itests/native \
  tests/native/kernel_test.cpp tests/native/cpu_choice_test.cpp \
  tests/native/plan_thresholds_test.cpp tests/native/zoo_test.cpp \
  src/row_recombination.cpp src/cpu_choice.cpp \
  src/kernel_baseline.cpp src/kernel_avx2.cpp \
  -lgtest -lgtest_main -pthread -o "$out/kernel_test"
"$out/kernel_test"
