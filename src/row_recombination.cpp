// rwMatrix: X <- A X (gather) or X <- t(A) X (scatter) for a sparse square A
// given as runs of (row number, weight) entries, one run per row of A.
//
// The bits of the result depend on the order of the roundings, so that order
// is fixed: every output element starts at +0.0 and receives its
// contributions one by one, each product rounded, then each sum rounded; in
// gather mode in the order of the row's run, in scatter mode in the order of
// the source row and then of position. Nothing else is fixed, and the loop
// nest below is chosen for the caches, not for the order of the text.

#include <algorithm>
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

// Sizes and offsets are 64-bit: n * m and r + k * n overflow 32 bits for
// matrices that R holds without trouble.
using index_t = std::int64_t;

struct Runs {
  const int *end;    // run_end, n values
  const int *row;    // row_index
  const double *weight;
  index_t n;
};

// How far the row numbers of the runs lie from their own row: every entry of
// row i names a row in i + lo ... i + hi. A band keeps both small, and then
// rows can be cleared just before and published just after they are used,
// while they are still in cache; otherwise lo = -n and hi = n make every row
// cleared first and published last.
struct Reach {
  index_t lo;
  index_t hi;
};

Reach reach_of(const Runs &runs) {
  index_t lo = runs.n, hi = -runs.n, start = 0;
  for (index_t i = 0; i < runs.n; ++i) {
    const index_t end = runs.end[i];
    for (index_t j = start; j <= end; ++j) {
      const index_t d = runs.row[j] - i;
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
    // A falling run_end empties this run and makes the next one reuse
    // positions; the next run still starts right after run_end[i].
    start = end + 1;
  }
  if (lo > hi) return Reach{0, 0};  // no entries at all
  return Reach{lo, hi};
}

// Columns are independent in both modes: column k of the result reads only
// column k of X. So the routine sweeps the runs once per block of C columns,
// with the block's C values of a row in registers. Within a sweep, row p of
// x may be overwritten once no later row reads it, which is after row
// p + lag with lag = max(-lo, 0); in scatter mode the same row of work is
// final then, and row p of work must be cleared before row p - hi runs.
// Both fronts move one row per row, so each is a single row's copy.

template <int C>
inline void copy_row(const double *from, double *to, index_t p, index_t n) {
#pragma GCC unroll 8
  for (int c = 0; c < C; ++c) to[p + c * n] = from[p + c * n];
}

template <int C>
inline void clear_row(double *to, index_t p, index_t n) {
#pragma GCC unroll 8
  for (int c = 0; c < C; ++c) to[p + c * n] = 0.0;
}

template <int C>
void gather_columns(const Runs &runs, Reach reach, double *x, index_t k0,
                    double *work) {
  const index_t n = runs.n;
  const index_t lag = std::min(std::max<index_t>(-reach.lo, 0), n);
  double *const xk = x + k0 * n;
  double *const wk = work + k0 * n;
  index_t start = 0;
  for (index_t i = 0; i < n; ++i) {
    double acc[C];
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) acc[c] = 0.0;
    const index_t end = runs.end[i];
    for (index_t j = start; j <= end; ++j) {
      const double w = runs.weight[j];
      const double *const src = xk + runs.row[j];
#pragma GCC unroll 8
      for (int c = 0; c < C; ++c) acc[c] = src[c * n] * w + acc[c];
    }
    start = end + 1;
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) wk[i + c * n] = acc[c];
    if (i >= lag) copy_row<C>(wk, xk, i - lag, n);
  }
  for (index_t p = n - lag; p < n; ++p) copy_row<C>(wk, xk, p, n);
}

template <int C>
void scatter_columns(const Runs &runs, Reach reach, double *x, index_t k0,
                     double *work) {
  const index_t n = runs.n;
  const index_t lag = std::min(std::max<index_t>(-reach.lo, 0), n);
  const index_t lead = std::min(std::max<index_t>(reach.hi, 0), n - 1);
  double *const xk = x + k0 * n;
  double *const wk = work + k0 * n;
  for (index_t p = 0; p < lead; ++p) clear_row<C>(wk, p, n);
  index_t start = 0;
  for (index_t i = 0; i < n; ++i) {
    // Every row that row i's entries may reach starts at +0.0.
    if (i + lead < n) clear_row<C>(wk, i + lead, n);
    double src[C];
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) src[c] = xk[i + c * n];
    const index_t end = runs.end[i];
    for (index_t j = start; j <= end; ++j) {
      const double w = runs.weight[j];
      double *const dst = wk + runs.row[j];
#pragma GCC unroll 8
      for (int c = 0; c < C; ++c) dst[c * n] = src[c] * w + dst[c * n];
    }
    start = end + 1;
    if (i >= lag) copy_row<C>(wk, xk, i - lag, n);
  }
  for (index_t p = n - lag; p < n; ++p) copy_row<C>(wk, xk, p, n);
}

template <int C>
void sweep(const Runs &runs, Reach reach, bool scatter, double *x, index_t k0,
           double *work) {
  if (scatter) {
    scatter_columns<C>(runs, reach, x, k0, work);
  } else {
    gather_columns<C>(runs, reach, x, k0, work);
  }
}

// Eight columns a sweep keep the accumulators and the sources of a row in
// registers; the last few columns go in blocks of four, two and one.
void recombine(const Runs &runs, index_t m, bool scatter, double *x,
               double *work) {
  // Looking for a band costs a pass over the runs (12 bytes an entry); it
  // pays only when that is less than the pass over x and work (16 bytes an
  // element) that fusing saves. The last run end counts the entries when
  // run_end rises, which is the common case; it is only a guess otherwise.
  const index_t n = runs.n;
  const index_t entries = index_t{runs.end[n - 1]} + 1;
  const Reach reach =
      12 * entries < 16 * n * m ? reach_of(runs) : Reach{-n, n};
  index_t k = 0;
  for (; k + 8 <= m; k += 8) sweep<8>(runs, reach, scatter, x, k, work);
  if (k + 4 <= m) sweep<4>(runs, reach, scatter, x, k, work), k += 4;
  if (k + 2 <= m) sweep<2>(runs, reach, scatter, x, k, work), k += 2;
  if (k < m) sweep<1>(runs, reach, scatter, x, k, work);
}

}  // namespace

extern "C" attribute_visible void rwMatrix(const int *runEnd,
                                           const int *rowIndex,
                                           const double *weight, double *x,
                                           const int *nRow, const int *nCol,
                                           const int *transpose,
                                           double *work) {
  const index_t n = *nRow;
  const index_t m = *nCol;
  const index_t len = n * m;
  if (n > 0 && m > 0) {
    recombine(Runs{runEnd, rowIndex, weight, n}, m, *transpose != 0, x, work);
  } else if (len > 0) {
    // Both sizes negative lies outside the contract; as the three steps
    // read literally, the result is len zeros in work and in x.
    std::fill(work, work + len, 0.0);
    std::fill(x, x + len, 0.0);
  }
}
