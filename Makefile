# The two ways in: `make demo` and `make test`. Both install what is missing.
LIB := $(CURDIR)/lib

.PHONY: demo test bench setup

setup:
	bash tools/setup.sh

demo: setup
	mkdir -p $(LIB)
	R CMD INSTALL --no-docs --library=$(LIB) .
	R_LIBS=$(LIB) Rscript tools/demo.R

test: setup
	bash tools/test.sh

# Benchmarks (not part of the test run): the kernel against its peers in C++,
# then the R interface against .C() and Matrix. Results go to bench/results/.
BENCH_FLAGS := -std=c++17 -O3 -march=native -DNDEBUG

bench: setup
	mkdir -p bench/results $(LIB)
	g++ $(BENCH_FLAGS) $$(R CMD config --cppflags) -Itests/native -I/usr/include/eigen3 \
	  bench/kernel_bench.cpp src/row_recombination.cpp -lbenchmark -pthread -o bench/results/kernel_bench
	bench/results/kernel_bench --benchmark_repetitions=5 --benchmark_min_time=0.1 \
	  --benchmark_report_aggregates_only=true | tee bench/results/kernel.txt
	R CMD INSTALL --no-docs --library=$(LIB) .
	R_LIBS=$(LIB) Rscript bench/recombine_bench.R
