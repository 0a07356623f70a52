#!/usr/bin/env bash
# Builds the package twice (R's own flags, and -O3 -march=native as a user
# would set in ~/.R/Makevars), times both builds' kernel beside CHOLMOD,
# librsb, Eigen, the literal loop and the fused floor on one core, then
# the R interface against .C() and Matrix. Between the two, the zoo of run
# structures: ours against the literal loop on every shape of
# tests/native/zoo.h (bench/zoo_bench.h), into bench/results/zoo.txt.
#   bench/run.sh [google benchmark flags]
#   bench/run.sh --r-only    (or BENCH_CXX=no): the R benchmark alone
#   bench/run.sh --zoo [--n=1000000] [--columns=1,4] [--shape=lag] [--reps=5,3]
#                            the zoo alone, R's own flags only; with options,
#                            into out/bench/zoo.txt instead
#   BENCH_ZOO=no             leaves the zoo out of the whole run
# BENCH_CORE (default 1) is the core everything runs on.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/out/bench
results=$root/bench/results
mkdir -p "$out" "$results"
core=${BENCH_CORE:-1}

install_lib() {
  mkdir -p "$out/lib-$1"
  R_MAKEVARS_USER="$root/tools/makevars/$1.mk" \
    R CMD INSTALL --preclean --clean --no-docs --library="$out/lib-$1" . >"$out/install-$1.log" 2>&1 ||
    { cat "$out/install-$1.log"; exit 1; }
}

# The R benchmark runs each shape in fresh Rscript processes, as is and under
# GLIBC_TUNABLES=glibc.malloc.hugetlb=1; they inherit the core.
r_bench() {
  R_LIBS="$out/lib-default" taskset -c "$core" Rscript bench/recombine_bench.R
}
if [ "${1:-}" = --r-only ] || [ "${BENCH_CXX:-yes}" = no ]; then
  install_lib default
  r_bench
  exit
fi

# The peers get the best flags this machine takes.
build_bench() {
  g++ -std=c++17 -O3 -march=native -DNDEBUG -Isrc -Itests/native \
    -I/usr/include/eigen3 -I/usr/include/suitesparse \
    bench/kernel_bench.cpp -o "$out/kernel_bench" \
    -lcholmod -lrsb -lbenchmark -ldl -pthread
}

# Its own timing, interleaved call by call; a non-zero status when ours and
# the loop differ in a bit.
zoo_bench() {
  OMP_NUM_THREADS=1 taskset -c "$core" "$out/kernel_bench" --zoo \
    "$out/lib-default/tovrasek/libs/tovrasek.so" "$@"
}

if [ "${1:-}" = --zoo ]; then
  shift
  install_lib default
  build_bench
  if [ $# -eq 0 ]; then
    zoo_bench | tee "$results/zoo.txt"
  else
    zoo_bench "$@" | tee "$out/zoo.txt"
  fi
  exit
fi

for b in default gcc-native; do install_lib "$b"; done

build_bench

OMP_NUM_THREADS=1 taskset -c "$core" "$out/kernel_bench" \
  "$out/lib-default/tovrasek/libs/tovrasek.so" \
  "$out/lib-gcc-native/tovrasek/libs/tovrasek.so" \
  --benchmark_repetitions=5 --benchmark_min_time=0.05 \
  --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true "$@" | tee "$results/kernel.txt"

[ "${BENCH_ZOO:-yes}" = no ] || zoo_bench | tee "$results/zoo.txt"

[ "${BENCH_R:-yes}" = no ] || r_bench
