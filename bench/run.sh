#!/usr/bin/env bash
# Builds the package twice (R's own flags, and -O3 -march=native as a user
# would set in ~/.R/Makevars), times both builds' kernel beside CHOLMOD,
# librsb, Eigen, the literal loop and the fused floor on one core, then
# the R interface against .C() and Matrix.
#   bench/run.sh [google benchmark flags]
#   bench/run.sh --r-only    (or BENCH_CXX=no): the R benchmark alone
# BENCH_CORE (default 1) is the core everything runs on.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/out/bench
results=$root/bench/results
mkdir -p "$out" "$results"
core=${BENCH_CORE:-1}

# The R benchmark runs each shape in fresh Rscript processes, as is and under
# GLIBC_TUNABLES=glibc.malloc.hugetlb=1, then the large calls under R's and
# glibc's settings; they inherit the core.
r_bench() {
  R_LIBS="$out/lib-default" taskset -c "$core" Rscript bench/recombine_bench.R
  R_LIBS="$out/lib-default" taskset -c "$core" Rscript bench/recombine_bench.R --large-calls
}
if [ "${1:-}" = --r-only ] || [ "${BENCH_CXX:-yes}" = no ]; then
  mkdir -p "$out/lib-default"
  R_MAKEVARS_USER="$root/tools/makevars/default.mk" \
    R CMD INSTALL --preclean --clean --no-docs --library="$out/lib-default" . >"$out/install-default.log" 2>&1 ||
    { cat "$out/install-default.log"; exit 1; }
  r_bench
  exit
fi

for b in default gcc-native; do
  mkdir -p "$out/lib-$b"
  R_MAKEVARS_USER="$root/tools/makevars/$b.mk" \
    R CMD INSTALL --preclean --clean --no-docs --library="$out/lib-$b" . >"$out/install-$b.log" 2>&1 ||
    { cat "$out/install-$b.log"; exit 1; }
done

# The peers get the best flags this machine takes.
g++ -std=c++17 -O3 -march=native -DNDEBUG -Isrc -Itests/native \
  -I/usr/include/eigen3 -I/usr/include/suitesparse \
  bench/kernel_bench.cpp -o "$out/kernel_bench" \
  -lcholmod -lrsb -lbenchmark -ldl -pthread

OMP_NUM_THREADS=1 taskset -c "$core" "$out/kernel_bench" \
  "$out/lib-default/tovrasek/libs/tovrasek.so" \
  "$out/lib-gcc-native/tovrasek/libs/tovrasek.so" \
  --benchmark_repetitions=5 --benchmark_min_time=0.05 \
  --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true "$@" | tee "$results/kernel.txt"

[ "${BENCH_R:-yes}" = no ] || r_bench
