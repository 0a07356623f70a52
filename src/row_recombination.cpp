// rwMatrix: X <- A X (gather) or X <- t(A) X (scatter) for a sparse square A
// given as runs of (row number, weight) entries, one run per row of A. The
// kernel is in kernel/, read from kernel/plan.h; kernel_baseline.cpp and
// kernel_avx2.cpp build it, and cpu_choice.cpp says which build a call
// takes.
#include "exact_arithmetic.h"
#include "kernels.h"

#include <R_ext/Visibility.h>

#include "row_recombination.h"

extern "C" attribute_visible void rwMatrix(const int *runEnd,
                                           const int *rowIndex,
                                           const double *weight, double *x,
                                           const int *nRow, const int *nCol,
                                           const int *transpose,
                                           double *work) {
  const tovrasek::index_t n = *nRow, m = *nCol;
  // Both sizes negative lies outside the contract; such a call, like one
  // with a size of 0 or exactly one size negative, writes nothing.
  if (n <= 0 || m <= 0) return;
  const tovrasek::Runs runs{runEnd, rowIndex, weight, n};
  const bool scatter = *transpose != 0;
#if TOVRASEK_DISPATCH_AVX2
  if (tovrasek::use_avx2(n * m + runEnd[n - 1] + 1)) {
    tovrasek::recombine_avx2(runs, m, scatter, x, work);
    return;
  }
#endif
  tovrasek::recombine_baseline(runs, m, scatter, x, work);
}
