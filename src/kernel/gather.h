// Gather: X <- A X, by the pattern of the stretch.
#ifndef TOVRASEK_KERNEL_GATHER_H
#define TOVRASEK_KERNEL_GATHER_H

#include "state.h"
#include "patterns.h"
#include "band_sums.h"

namespace {

template <int C>
void gather_rows(const Call &call, Panel<C> panel, Fronts &f, index_t i,
                 index_t rows) {
  const index_t n = call.runs.n;
  const int *const end = call.runs.end;
  const int *const row = call.runs.row;
  const double *const weight = call.runs.weight;
  index_t next = f.next;
  for (index_t q = i; q < i + rows; ++q) {
    double acc[C];
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) acc[c] = 0.0;
    const index_t last = end[q];
    for (index_t j = next; j <= last; ++j) {
      const double w = weight[j];
      const double *const src = panel.x + row[j];
#pragma GCC unroll 8
      for (int c = 0; c < C; ++c) acc[c] = src[c * n] * w + acc[c];
    }
    next = last + 1;
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) panel.work[q + c * n] = acc[c];
  }
  f.next = next;
  publish_to(call, panel, f, i + rows - f.lag);
}

// Lines of rows from `from` on, `lines` of them, of a band whose runs start
// at `weight`, where no row reads an x row more than kLineRows before its
// own (f.lag <= kLineRows) and work's lines start at `from`: each line's
// sums go into work whole, around the caches, and into x one line later,
// from the sums kept meanwhile, once every row that reads those x rows is
// done. So x is written while its rows are in cache and work is never read
// back. Rows below `from` that are not yet in x go there once the first
// line is done.
template <int C, int T>
void pull_behind(const Call &call, Panel<C> panel, const double *weight, const Band &b,
                 Fronts &f, index_t from, index_t lines) {
  constexpr int kLineGroups = kLineRows / kLanes;
  const BandTerms<T> terms(b);
  constexpr index_t kSlots = BandTerms<T>::kSlots;
  const index_t n = call.runs.n, len = b.len;
  lanes held[C][kLineGroups];
  for (index_t l = 0; l < lines; ++l) {
    const index_t g = from + l * kLineRows;
    lanes w[kLineGroups][kSlots];
    band_weights(weight + (g - from) * len, terms.count, len, w);
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
      double *const src = panel.x + c * n + g;
      double *const dst = panel.work + c * n + g;
      if (terms.spread.ask) prefetch(src + terms.spread.lead, kPrefetchAhead, false);
      lanes acc[kLineGroups];
      sum_groups(src, dst, terms.off, terms.count, w, false, acc);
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

// Rows i ... i + rows - 1 of a band, rows a multiple of kLanes: row g's
// entry t reads x row g + off[t], in run order. Where work is written
// around the caches, the rows read no x row far behind them and whole lines
// of work fit in, the lines go by pull_behind() and the rows on either side
// by pull_rows().
template <int C>
void gather_band(const Call &call, Panel<C> panel, Fronts &f, index_t i,
                 index_t rows, const Band &b) {
  if (C < kGatherVectorColumns) return gather_rows(call, panel, f, i, rows);
  const index_t n = call.runs.n;
  Terms terms;
  terms.count = terms.len = b.len;
  for (index_t t = 0; t < b.len; ++t) {
    terms.x_off[t] = b.off[t];
    terms.w_off[t] = 0;
    terms.entry[t] = t;
  }
  const double *const weight = call.runs.weight + f.next;
  index_t head = rows, lines = 0;
  if (call.stream && f.lag <= kLineRows && n % kLineRows == 0 &&
      aligned_to(panel.work + i, sizeof(lanes))) {
    head = 0;
    while (head < rows && !aligned_to(panel.work + i + head, kLineRows * sizeof(double))) {
      head += kLanes;
    }
    lines = (rows - head) / kLineRows;
    if (lines == 0) head = rows;
  }
  pull_rows(call, panel, weight, terms, i, i, i + head, i);
  if (lines > 0) {
    by_term_count<5>(b.len, [&](auto terms_count) {
      pull_behind<C, decltype(terms_count)::value>(call, panel, weight + head * b.len, b, f,
                                                    i + head, lines);
    });
    const index_t tail = i + head + lines * kLineRows;
    pull_rows(call, panel, weight, terms, i, tail, i + rows, i);
  }
  f.next += rows * b.len;
  publish_to(call, panel, f, i + rows - f.lag);
}

// Rows i ... i + rows - 1 of a block, rows >= kLanes: lane l of the group at
// row g sums row g + l's run, whose entry t reads x row first + t. The last
// group overlaps the one before it rather than leave rows to a scalar tail:
// the rows it does again come out the same.
template <int C>
void gather_block(const Call &call, Panel<C> panel, Fronts &f, index_t i,
                  index_t rows, const Block &b) {
  if (C < kGatherVectorColumns) return gather_rows(call, panel, f, i, rows);
  const index_t n = call.runs.n, len = b.len;
  const double *const weight = call.runs.weight + f.next;
  ask_for_next_block(call, f, rows * len);
  for (index_t at = 0; at < rows; at += kLanes) {
    const index_t g = min_of(at, rows - kLanes);
    // Each entry's weights meet every column's x in turn, with the C sums
    // in registers: one gather of weights and one loop for all columns.
    lanes acc[C];
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) {
      acc[c] = lanes{};
      prefetch(panel.x + c * n + b.first, kPrefetchAhead, false);
      prefetch(panel.work + c * n + i + g, kPrefetchAhead, true);
    }
    const double *const runs = weight + g * len;
    index_t t = 0;
    for (; t + kLanes <= len; t += kLanes) {
      lanes w[kLanes];
      entries_of(runs, t, len, w);
#pragma GCC unroll 4
      for (int s = 0; s < kLanes; ++s) {
#pragma GCC unroll 8
        for (int c = 0; c < C; ++c) acc[c] = splat(panel.x[c * n + b.first + t + s]) * w[s] + acc[c];
      }
    }
    for (; t < len; ++t) {
      const lanes w = entry_of(runs, t, len);
#pragma GCC unroll 8
      for (int c = 0; c < C; ++c) acc[c] = splat(panel.x[c * n + b.first + t]) * w + acc[c];
    }
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) store(panel.work + c * n + i + g, acc[c]);
  }
  f.next += rows * len;
  publish_to(call, panel, f, i + rows - f.lag);
}

}  // namespace

#endif
