// rwMatrix: X <- A X (gather) or X <- t(A) X (scatter) for a sparse square A
// given as runs of (row number, weight) entries, one run per row of A.
//
// The bits of the result depend on the order of the roundings, so that order
// is fixed: every output element starts at +0.0 and receives its
// contributions one by one, each product rounded, then each sum rounded.

#include <cstdint>

#include <R_ext/Visibility.h>

// A fused multiply-add rounds once where two roundings are promised, and both
// GCC and clang fuse a*b + c at -O2 and above whenever the target has FMA
// (e.g. -march=native). A user's CXXFLAGS come after ours on the command line,
// so the guard lives in the source: GCC ignores #pragma STDC FP_CONTRACT but
// honours its optimize pragma, even over an explicit -ffp-contract=fast;
// clang honours its own pragma unless -ffp-contract=fast is given.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

using index_t = std::int64_t;

void recombine(const int *run_end, const int *row_index, const double *weight,
               const double *x, index_t n, index_t m, bool scatter,
               double *work) {
  index_t start = 0;
  for (index_t i = 0; i < n; ++i) {
    const index_t end = run_end[i];
    for (index_t j = start; j <= end; ++j) {
      const double w = weight[j];
      const index_t r = row_index[j];
      const index_t dst = scatter ? r : i;
      const index_t src = scatter ? i : r;
      for (index_t k = 0; k < m; ++k) {
        work[dst + k * n] = x[src + k * n] * w + work[dst + k * n];
      }
    }
    // A falling run_end empties this run and makes the next one reuse
    // positions; the next run still starts right after run_end[i].
    start = end + 1;
  }
}

}  // namespace

extern "C" attribute_visible void rwMatrix(const int *runEnd,
                                           const int *rowIndex,
                                           const double *weight, double *x,
                                           const int *nRow, const int *nCol,
                                           const int *transpose,
                                           double *work) {
  // Widen before multiplying: n * m and r + k * n overflow 32 bits for
  // matrices that R holds without trouble.
  const index_t n = *nRow;
  const index_t m = *nCol;
  const index_t len = n * m;

  for (index_t p = 0; p < len; ++p) work[p] = 0.0;
  if (n > 0) {
    // Nothing is written to x before the publish below, so every read of x
    // sees the caller's X, in both modes.
    recombine(runEnd, rowIndex, weight, x, n, m, *transpose != 0, work);
  }
  for (index_t p = 0; p < len; ++p) x[p] = work[p];
}
