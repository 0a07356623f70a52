// rwMatrix: X <- A X (gather) or X <- t(A) X (scatter) for a sparse square A
// given as runs of (row number, weight) entries, one run per row of A. The
// kernel is in recombine_kernel.h; this unit builds it for the baseline
// instruction set and picks, per call, which build runs.
#include "row_recombination.h"

#include <R_ext/Visibility.h>

#include "recombine.h"

#if TOVRASEK_DISPATCH_AVX2
#include <cpuid.h>
#if __has_include(<sys/platform/x86.h>)
#if defined(__clang__)
// glibc's header spells bool the C way, which clang's C++ does not take.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define TOVRASEK_HAVE_GLIBC_CPU_FEATURES 1
#endif
#endif

#if defined(__AVX2__)
#define TOVRASEK_LANES 4
#else
#define TOVRASEK_LANES 2
#endif
#include "recombine_kernel.h"

namespace tovrasek {

void recombine_baseline(const Runs &runs, index_t m, bool scatter, double *x,
                        double *work) {
  recombine(runs, m, scatter, x, work);
}

#if TOVRASEK_DISPATCH_AVX2
bool avx2_by_cpuid() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const unsigned osxsave = 1u << 27, avx = 1u << 28;
  if ((c & (osxsave | avx)) != (osxsave | avx)) return false;
  // The operating system must save the vector registers' upper halves.
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6u) != 6u) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & (1u << 5)) != 0;
}

int avx2_by_glibc() {
#if defined(TOVRASEK_HAVE_GLIBC_CPU_FEATURES)
  return CPU_FEATURE_ACTIVE(AVX2) ? 1 : 0;
#else
  return -1;
#endif
}
#endif

}  // namespace tovrasek

namespace {

#if TOVRASEK_DISPATCH_AVX2
// glibc keeps what it learnt of the CPU at start-up and answers in a few
// nanoseconds. Asking the CPU itself costs microseconds on a virtual
// machine, and the library may keep no answer between calls, so without
// glibc's answer small calls stay on the baseline: from this many elements
// of x plus entries, a call takes a millisecond or so.
constexpr tovrasek::index_t kWorthAsking = tovrasek::index_t{1} << 20;

bool use_avx2(tovrasek::index_t size) {
  const int glibc = tovrasek::avx2_by_glibc();
  if (glibc >= 0) return glibc == 1;
  return size >= kWorthAsking && tovrasek::avx2_by_cpuid();
}
#endif

}  // namespace

extern "C" attribute_visible void rwMatrix(const int *runEnd,
                                           const int *rowIndex,
                                           const double *weight, double *x,
                                           const int *nRow, const int *nCol,
                                           const int *transpose,
                                           double *work) {
  const tovrasek::index_t n = *nRow, m = *nCol, len = n * m;
  if (n > 0 && m > 0) {
    const tovrasek::Runs runs{runEnd, rowIndex, weight, n};
    const bool scatter = *transpose != 0;
#if TOVRASEK_DISPATCH_AVX2
    if (use_avx2(len + runEnd[n - 1] + 1)) {
      tovrasek::recombine_avx2(runs, m, scatter, x, work);
      return;
    }
#endif
    tovrasek::recombine_baseline(runs, m, scatter, x, work);
  } else if (len > 0) {
    // Both sizes negative lies outside the contract; as the three steps
    // read literally, the result is len zeros in work and in x.
    for (tovrasek::index_t p = 0; p < len; ++p) work[p] = 0.0;
    for (tovrasek::index_t p = 0; p < len; ++p) x[p] = work[p];
  }
}
