// The kernel built for AVX2, on x86-64 targets that do not have it already.
// rwMatrix calls it only where the CPU and the operating system support it.
#include "exact_arithmetic.h"
#include "kernels.h"

#if TOVRASEK_DISPATCH_AVX2

// Every function from here to the end is compiled for AVX2, and only these:
// the kernel includes no header that is not already included above. AVX2
// does not bring FMA, and the guard above keeps products and sums apart
// where the user's flags do.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#define TOVRASEK_LANES 4
#include "kernel/kernel.h"

void tovrasek::recombine_avx2(const Runs &runs, index_t m, bool scatter,
                              double *x, double *work) {
  recombine(runs, m, scatter, x, work);
}

tovrasek::Plan tovrasek::plan_avx2(const Runs &runs, index_t m, bool scatter) {
  return described(runs, m, scatter);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
