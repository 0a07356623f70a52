// Far-reaching and patternless runs, from a row-by-row copy of a panel of
// columns in work.
#ifndef TOVRASEK_KERNEL_BY_ROWS_H
#define TOVRASEK_KERNEL_BY_ROWS_H

#include "vectors.h"
#include "tuning.h"
#include "patterns.h"

namespace {

// Far-reaching runs: W columns at a time, laid out row by row in the same
// columns of work (W * n values), so that an entry reads or writes one row
// of them, a cache line or two, rather than one line per column. In gather
// mode the layout is a copy of x, read while the sums go straight to x; in
// scatter mode it holds the sums, turned back into columns in x at the end.
// Either way work then gets its copy of x. The rows are reached in no order,
// so in scatter mode, once the layout outgrows the cache, the rows that the
// runs kPrefetchRows rows ahead name are asked for before they are needed.

template <int W>
inline void prefetch_rows(const Runs &runs, const double *layout, index_t i, bool write) {
  if (i + kPrefetchRows >= runs.n) return;
  const index_t last = runs.end[i + kPrefetchRows];
  for (index_t j = run_start(runs, i + kPrefetchRows); j <= last; ++j) {
    // A cache line holds 8 doubles.
    for (index_t d = 0; d < W; d += 8) prefetch(layout + index_t{runs.row[j]} * W, d, write);
    // GCC takes a loop that only prefetches for one without effects, and
    // deletes it; this keeps it.
    __asm__ volatile("");
  }
}

// The n rows of W columns n apart, from the columns into the row-by-row
// layout (kToRows) or back: kLanes rows of kLanes columns at a time, turned
// in registers, since one double at a time the copies took a quarter of
// the time of a gather of ten random rows a run. Either side is kLanes
// runs one after another, n apart as columns or W apart as rows, which is
// what entries_of() turns.
template <int W, bool kToRows>
void turn(double *col, double *layout, index_t n) {
  index_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
#pragma GCC unroll 4
    for (int c = 0; c < W; c += kLanes) {
      lanes out[kLanes];
      if (kToRows) {
        entries_of(col + c * n, i, n, out);
      } else {
        entries_of(layout + i * W, c, W, out);
      }
#pragma GCC unroll 4
      for (int k = 0; k < kLanes; ++k) {
        store(kToRows ? layout + (i + k) * W + c : col + i + (c + k) * n, out[k]);
      }
    }
  }
  for (; i < n; ++i) {
    for (int c = 0; c < W; ++c) {
      if (kToRows) {
        layout[i * W + c] = col[i + c * n];
      } else {
        col[i + c * n] = layout[i * W + c];
      }
    }
  }
}

template <int W>
void gather_by_rows(const Runs &runs, double *x_col, double *work_col) {
  constexpr int kVectors = W / kLanes;
  const index_t n = runs.n;
  turn<W, true>(x_col, work_col, n);
  index_t start = 0;
  for (index_t i = 0; i < n; ++i) {
    // Set lane by lane, unrolled: an array set by `= {}` goes through
    // memory at -O2, which does not unroll the loop over it.
    lanes acc[kVectors], v;
#pragma GCC unroll 8
    for (int q = 0; q < kVectors; ++q) acc[q] = lanes{};
    const index_t end = runs.end[i];
    for (index_t j = start; j <= end; ++j) {
      const lanes w = splat(runs.weight[j]);
      const double *const src = work_col + index_t{runs.row[j]} * W;
#pragma GCC unroll 8
      for (int q = 0; q < kVectors; ++q) {
        load(v, src + q * kLanes);
        acc[q] = v * w + acc[q];
      }
    }
    start = end + 1;
#pragma GCC unroll 8
    for (int q = 0; q < kVectors; ++q) {
#pragma GCC unroll 4
      for (int l = 0; l < kLanes; ++l) x_col[i + (q * kLanes + l) * n] = acc[q][l];
    }
  }
  __builtin_memcpy(work_col, x_col, n * W * sizeof(double));
}

template <int W, bool kAsk>
void scatter_by_rows(const Runs &runs, double *x_col, double *work_col) {
  constexpr int kVectors = W / kLanes;
  const index_t n = runs.n;
  __builtin_memset(work_col, 0, n * W * sizeof(double));
  index_t start = 0;
  for (index_t i = 0; i < n; ++i) {
    if (kAsk) prefetch_rows<W>(runs, work_col, i, true);
    lanes src[kVectors], d;
#pragma GCC unroll 8
    for (int q = 0; q < kVectors; ++q) src[q] = strided(x_col + i + q * kLanes * n, n);
    const index_t end = runs.end[i];
    for (index_t j = start; j <= end; ++j) {
      const lanes w = splat(runs.weight[j]);
      double *const dst = work_col + index_t{runs.row[j]} * W;
#pragma GCC unroll 8
      for (int q = 0; q < kVectors; ++q) {
        load(d, dst + q * kLanes);
        d = src[q] * w + d;
        store(dst + q * kLanes, d);
      }
    }
    start = end + 1;
  }
  turn<W, false>(x_col, work_col, n);
  __builtin_memcpy(work_col, x_col, n * W * sizeof(double));
}

// Columns k ... k + columns - 1, columns a multiple of W, W at a time.
template <int W>
void by_rows(const Runs &runs, index_t k, index_t columns, bool scatter,
             double *x, double *work) {
  const index_t n = runs.n;
  // Gather reads the layout, where asking ahead has not paid at any size;
  // scatter writes it, and pays once the layout outgrows the cache.
  const bool ask = n * W * index_t{sizeof(double)} > kRowCopyCache;
  for (const index_t to = k + columns; k < to; k += W) {
    if (scatter && ask) {
      scatter_by_rows<W, true>(runs, x + k * n, work + k * n);
    } else if (scatter) {
      scatter_by_rows<W, false>(runs, x + k * n, work + k * n);
    } else {
      gather_by_rows<W>(runs, x + k * n, work + k * n);
    }
  }
}

}  // namespace

#endif
