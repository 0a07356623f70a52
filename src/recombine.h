// What the kernel's units share: the runs as the routine receives them, and
// one entry point per instruction set that the kernel is built for.
#ifndef TOVRASEK_RECOMBINE_H
#define TOVRASEK_RECOMBINE_H

#include <cstddef>
#include <cstdint>
#include <utility>

// On x86-64 the kernel is built twice, for the SSE2 that every such CPU has
// and for AVX2, and each call takes the one that the CPU and the operating
// system support. A build whose flags already give AVX2 has only one.
#if (defined(__x86_64__) || defined(_M_X64)) && !defined(__AVX2__)
#define TOVRASEK_DISPATCH_AVX2 1
#else
#define TOVRASEK_DISPATCH_AVX2 0
#endif

namespace tovrasek {

// Sizes and offsets are 64-bit: n * m and r + k * n overflow 32 bits for
// matrices that R holds without trouble.
using index_t = std::int64_t;

struct Runs {
  const int *end;        // run_end: row i's run ends at position end[i]
  const int *row;        // row_index
  const double *weight;  // weight, position by position
  index_t n;             // rows of A and of x, n > 0
};

// X <- A X (scatter false) or t(A) X for m > 0 columns of x, with work as
// the only scratch space; x and work end equal.
void recombine_baseline(const Runs &runs, index_t m, bool scatter, double *x,
                        double *work);

#if TOVRASEK_DISPATCH_AVX2
void recombine_avx2(const Runs &runs, index_t m, bool scatter, double *x,
                    double *work);

// Whether AVX2 instructions can run here, asked of the processor itself
// (CPUID and XGETBV): several microseconds on a virtual machine.
bool avx2_by_cpuid();

// The same, as glibc learnt it at start-up: 1 or 0, or -1 where this glibc
// does not tell.
int avx2_by_glibc();
#endif

}  // namespace tovrasek

#endif
