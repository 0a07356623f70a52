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

// Rows i ... i + rows - 1 of a band, rows a multiple of kLanes: row g's
// entry t reads x row g + off[t], in run order. Where work is written
// around the caches and no row reads an x row more than a line behind its
// own, whole lines go into x a line behind (pull_lines).
template <int C>
void gather_band(const Call &call, Panel<C> panel, Fronts &f, index_t i,
                 index_t rows, const Band &b) {
  if (C < kGatherVectorColumns) return gather_rows(call, panel, f, i, rows);
  Terms terms;
  terms.count = terms.len = b.len;
  for (index_t t = 0; t < b.len; ++t) {
    terms.x_off[t] = b.off[t];
    terms.w_off[t] = 0;
    terms.entry[t] = t;
  }
  const double *const weight = call.runs.weight + f.next;
  pull_lines(call, panel, weight, terms, i, f, i, i + rows, i,
             call.stream && f.lag <= kLineRows);
  f.next += rows * b.len;
  publish_to(call, panel, f, i + rows - f.lag);
}

// Rows i ... i + rows - 1 of a block, rows >= kLanes, whose weights start
// at `weight`: lane l of the group at row g sums row g + l's run, whose
// entry t reads x row first + t. The last group overlaps the one before it
// rather than leave rows to a scalar tail: the rows it does again come out
// the same.
template <int C, bool kToX = false>
__attribute__((always_inline)) inline void block_sums(const Call &call, Panel<C> panel,
                                                      const double *weight, index_t i,
                                                      index_t rows, const Block &b) {
  const index_t n = call.runs.n, len = b.len;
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
    for (int c = 0; c < C; ++c) {
      store(panel.work + c * n + i + g, acc[c]);
      if constexpr (kToX) store(panel.x + c * n + i + g, acc[c]);
    }
  }
}

template <int C>
void gather_block(const Call &call, Panel<C> panel, Fronts &f, index_t i,
                  index_t rows, const Block &b) {
  if (C < kGatherVectorColumns) return gather_rows(call, panel, f, i, rows);
  ask_for_weights(call, f.next + rows * b.len, rows * b.len);
  block_sums(call, panel, call.runs.weight + f.next, i, rows, b);
  f.next += rows * b.len;
  publish_to(call, panel, f, i + rows - f.lag);
}

// `count` blocks of `rows` rows from row i on, block k like b moved down k *
// shift rows: one loop, with the fronts moved once at the end.
// Where the blocks are one group of rows high, read x only from their own
// rows on and move down by their height, as in a block diagonal of 4 x 4
// blocks, no later block reads the x rows of one before it, and rows past
// the run read none that lie more than the lag behind its end: the first
// blocks' rows go into x as they are made, with no copy, once the rows
// before the run are there.
template <int C>
void gather_blocks(const Call &call, Panel<C> panel, Fronts &f, index_t i,
                   index_t rows, Block b, index_t count, int shift) {
  if (C < kGatherVectorColumns) return gather_rows(call, panel, f, i, count * rows);
  const index_t size = rows * b.len;
  index_t k = 0;
  auto blocks_to = [&](index_t k1, auto to_x) {
    for (; k < k1; ++k, b.first += shift) {
      ask_for_weights(call, f.next + (k + 1) * size + kWeightsAhead, size);
      block_sums<C, decltype(to_x)::value>(call, panel, call.runs.weight + f.next + k * size,
                                           i + k * rows, rows, b);
    }
  };
  const index_t direct = rows == kLanes && shift == rows && b.first >= i
                             ? count - (f.lag + rows - 1) / rows
                             : 0;
  if (direct > 0) {
    copy_rows<C>(panel.work, panel.x, f.published, i, call.runs.n);
    blocks_to(direct, Choice<true>{});
    f.published = i + direct * rows;
  }
  blocks_to(count, Choice<false>{});
  f.next += count * size;
  publish_to(call, panel, f, i + count * rows - f.lag);
}

}  // namespace

#endif
