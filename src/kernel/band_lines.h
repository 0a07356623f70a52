// Band sums whose lines of work go around the caches and into x a line
// later, with no copy from work.
#ifndef TOVRASEK_KERNEL_BAND_LINES_H
#define TOVRASEK_KERNEL_BAND_LINES_H

#include "vectors.h"
#include "tuning.h"
#include "state.h"
#include "band_sums.h"

namespace {

// Lines of rows from `from` on, `lines` of them, with work's lines starting
// at `from`, summed as pull_rows() sums them from +0.0, for terms that read
// no x row more than kLineRows before the row they make, and x rows that
// nothing after the pull reads. Each line's sums go into work whole,
// around the caches, and into x one line later, from the sums kept
// meanwhile, once every row that reads those x rows is done. So x is
// written while its rows are in cache and work is never read back. Rows
// below `from` that are not yet in x go there once the first line is done;
// the last line goes there with the next publish.
template <int C, int T>
void pull_behind(const Call &call, Panel<C> panel, const double *weight, const Terms &terms,
                 index_t stretch, Fronts &f, index_t from, index_t lines) {
  constexpr int kLineGroups = kLineRows / kLanes;
  const LocalTerms<T> local(terms);
  constexpr index_t kSlots = LocalTerms<T>::kSlots;
  const index_t n = call.runs.n, len = terms.len;
  const index_t count = local.count;
  const auto &x_off = local.x_off, &w_off = local.w_off, &entry = local.entry;
  const Spread spread = local.spread;
  lanes held[C][kLineGroups] = {};  // read only from the second line on
  // Cleared once, as BandTerms::off is: the compiler cannot see that every
  // line sets each weight that it reads.
  lanes w[kLineGroups][kSlots] = {};
  for (index_t l = 0; l < lines; ++l) {
    const index_t g = from + l * kLineRows;
#pragma GCC unroll 4
    for (int h = 0; h < kLineGroups; ++h) {
      const double *const wg = weight + (g + h * kLanes - stretch) * len;
#pragma GCC unroll 8
      for (index_t q = 0; q < count; ++q) w[h][q] = entry_of(wg + w_off[q], entry[q], len);
    }
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
      double *const src = panel.x + c * n + g;
      double *const dst = panel.work + c * n + g;
      // Asked for whatever the spread: left to the processor, the columns'
      // streams of x came in late, by as much as half the time again, in a
      // way that moved with where the code happened to lie (measured: five
      // entries a row, 500 and 32 columns, gather 0.75 to 0.80 of the time,
      // scatter 0.57 to 0.75).
      prefetch(src + spread.lead, kPrefetchAhead, false);
      lanes acc[kLineGroups];
      sum_groups(src, dst, x_off, count, w, false, acc);
#pragma GCC unroll 4
      for (int h = 0; h < kLineGroups; ++h) {
        stream_store(dst + h * kLanes, acc[h]);
        if (l > 0) store(src - kLineRows + h * kLanes, held[c][h]);
        held[c][h] = acc[h];
      }
    }
    if (l == 0) copy_rows<C>(panel.work, panel.x, f.published, from, n);
  }
  f.published = from + (lines - 1) * kLineRows;
}

// Row r alone, as pull_rows() sums it.
template <int C>
void pull_row(const Call &call, Panel<C> panel, const double *weight, const Terms &terms,
              index_t stretch, index_t r, index_t fresh) {
  const index_t n = call.runs.n;
  const double *const wr = weight + (r - stretch) * terms.len;
  for (int c = 0; c < C; ++c) {
    const double *const xc = panel.x + c * n;
    double *const wc = panel.work + c * n;
    double acc = r < fresh ? wc[r] : 0.0;
    for (index_t q = 0; q < terms.count; ++q) {
      acc = xc[r + terms.x_off[q]] * wr[terms.w_off[q] + terms.entry[q]] + acc;
    }
    wc[r] = acc;
  }
}

// As pull_rows(), for any number of rows; where `behind` allows (work goes
// around the caches, no row reads an x row more than kLineRows before its
// own, and nothing after reads the x rows that the pull reads), the whole
// lines of work from `fresh` on go by pull_behind(), and the rows on either
// side by pull_rows(), or one by one where they do not fill a vector.
template <int C>
void pull_lines(const Call &call, Panel<C> panel, const double *weight, const Terms &terms,
                index_t stretch, Fronts &f, index_t from, index_t to, index_t fresh,
                bool behind) {
  const index_t n = call.runs.n;
  // Rows from ... to - 1 by vectors, then one by one.
  auto rows = [&](index_t r0, index_t r1) {
    const index_t vectors = r0 + (r1 - r0) / kLanes * kLanes;
    pull_rows(call, panel, weight, terms, stretch, r0, vectors, fresh);
    for (index_t r = vectors; r < r1; ++r) pull_row(call, panel, weight, terms, stretch, r, fresh);
  };
  index_t start = max_of(from, fresh);
  // Every column's rows meet the lines alike when n is a multiple of
  // kLineRows.
  if (!behind || n % kLineRows != 0 || start >= to) return rows(from, to);
  start += line_phase(panel.work + start);
  const index_t lines = start < to ? (to - start) / kLineRows : 0;
  if (lines == 0) return rows(from, to);
  rows(from, start);
  by_term_count<5>(terms.count, [&](auto terms_count) {
    pull_behind<C, decltype(terms_count)::value>(call, panel, weight, terms, stretch, f, start,
                                                  lines);
  });
  rows(start + lines * kLineRows, to);
}

}  // namespace

#endif
