// Gather: X <- A X, by the pattern of the stretch.
#ifndef TOVRASEK_KERNEL_GATHER_H
#define TOVRASEK_KERNEL_GATHER_H

#include "state.h"
#include "patterns.h"
#include "band_sums.h"
#include "band_lines.h"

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

// As block_sums(), for a block of G > 1 groups of rows: each entry's x is
// splat once for all G groups rather than once a group, and their sums for
// S columns at a time stay in registers. Each group's weights are turned
// into a vector an entry first, once for all the columns. Every sum of S
// columns is made before any is stored, so they may go into x where kToX:
// each column reads only its own x. In block_sums() one group's sums are
// stored while later groups are still to read the block's x, which kToX
// allows only for a block of one group.
template <int C, int G, bool kToX>
__attribute__((always_inline)) inline void grouped_sums(const Call &call, Panel<C> panel,
                                                        const double *weight, index_t i,
                                                        index_t rows, const Block &b) {
  constexpr int S = C < 4 ? C : 4;
  static_assert(C % S == 0, "panels of 1, 2, 4 or 8 columns");
  // The sums take S * G registers, and x and a product one each. As many
  // weights as fit in the rest are held in registers for all S columns; the
  // others are read again into each product. Left to itself, GCC held all
  // three of a 10 x 10 block's weights in one form of this loop with 16
  // registers, and sent a sum to the stack; with 32 it held none (measured,
  // 100,000 rows of 16 columns: holding none took 1.19 times the time of
  // holding two with 16 registers, and 1.1 times that of holding three with
  // 32).
  constexpr int kHeld = min_of(G, max_of(0, kVectorRegisters - S * G - 2));
  const index_t n = call.runs.n, len = b.len;
  index_t g[G];
  lanes turned[kMaxRun][G];
#pragma GCC unroll 4
  for (int h = 0; h < G; ++h) {
    g[h] = min_of(index_t(h) * kLanes, rows - kLanes);
    const double *const runs = weight + g[h] * len;
    index_t t = 0;
    for (; t + kLanes <= len; t += kLanes) {
      lanes w[kLanes];
      entries_of(runs, t, len, w);
#pragma GCC unroll 4
      for (int s = 0; s < kLanes; ++s) turned[t + s][h] = w[s];
    }
    for (; t < len; ++t) turned[t][h] = entry_of(runs, t, len);
  }
#pragma GCC unroll 1
  for (int c0 = 0; c0 < C; c0 += S) {
    lanes acc[S][G];
#pragma GCC unroll 4
    for (int s = 0; s < S; ++s) {
      const index_t c = c0 + s;
      // A block can be more than a line high: both ends are asked for.
      prefetch(panel.x + c * n + b.first, kPrefetchAhead, false);
      prefetch(panel.x + c * n + b.first + len - 1, kPrefetchAhead, false);
      prefetch(panel.work + c * n + i, kPrefetchAhead, true);
      prefetch(panel.work + c * n + i + rows - 1, kPrefetchAhead, true);
#pragma GCC unroll 4
      for (int h = 0; h < G; ++h) acc[s][h] = lanes{};
    }
    const double *const x = panel.x + c0 * n + b.first;
    for (index_t t = 0; t < len; ++t) {
      lanes held[G];
#pragma GCC unroll 4
      for (int h = 0; h < kHeld; ++h) {
        held[h] = turned[t][h];
        keep_in_register(held[h]);
      }
#pragma GCC unroll 4
      for (int s = 0; s < S; ++s) {
        const lanes v = splat(x[s * n + t]);
        const lanes *const w = read_again(turned[t]);
#pragma GCC unroll 4
        for (int h = 0; h < G; ++h) acc[s][h] = v * (h < kHeld ? held[h] : w[h]) + acc[s][h];
      }
    }
#pragma GCC unroll 4
    for (int s = 0; s < S; ++s) {
#pragma GCC unroll 4
      for (int h = 0; h < G; ++h) {
        store(panel.work + (c0 + s) * n + i + g[h], acc[s][h]);
        if constexpr (kToX) store(panel.x + (c0 + s) * n + i + g[h], acc[s][h]);
      }
    }
  }
}

// The number of groups in which grouped_sums() takes a block of `rows`
// rows, rows >= kLanes: 2 or 3, else 0, where block_sums() takes it.
inline int groups_of(index_t rows) {
  if (rows <= kLanes || rows > 3 * kLanes) return 0;
  return rows <= 2 * kLanes ? 2 : 3;
}

// f(Count<groups_of(rows)>{}): each way of summing a block gets loops of its
// own, which sharing one loop left with too few registers (measured: 4 x 4
// blocks in gather mode 1.3 times as long).
template <typename F>
inline void by_groups(index_t rows, F f) {
  switch (groups_of(rows)) {
    case 2:
      return f(Count<2>{});
    case 3:
      return f(Count<3>{});
    default:
      return f(Count<0>{});
  }
}

template <int C, int G, bool kToX>
__attribute__((always_inline)) inline void sums_of_block(const Call &call, Panel<C> panel,
                                                         const double *weight, index_t i,
                                                         index_t rows, const Block &b) {
  if constexpr (G == 0) {
    block_sums<C, kToX>(call, panel, weight, i, rows, b);
  } else {
    grouped_sums<C, G, kToX>(call, panel, weight, i, rows, b);
  }
}

template <int C>
void gather_block(const Call &call, Panel<C> panel, Fronts &f, index_t i,
                  index_t rows, const Block &b) {
  if (C < kGatherVectorColumns) return gather_rows(call, panel, f, i, rows);
  ask_for_weights(call, f.next + rows * b.len, rows * b.len);
  by_groups(rows, [&](auto groups) {
    sums_of_block<C, decltype(groups)::value, false>(call, panel, call.runs.weight + f.next, i,
                                                     rows, b);
  });
  f.next += rows * b.len;
  publish_to(call, panel, f, i + rows - f.lag);
}

// `count` blocks of `rows` rows from row i on, block k like b moved down k *
// shift rows: one loop, with the fronts moved once at the end.
// Where each block's sums are all made before any is stored (blocks of one
// group of rows, and those of grouped_sums()), and the blocks read x only
// from their own rows on and move down by their height, as in a block
// diagonal of 4 x 4 or 10 x 10 blocks, no later block reads the x rows of
// one before it, and rows past the run read none that lie more than the lag
// behind its end: the first blocks' rows go into x as they are made, with
// no copy, once the rows before the run are there.
template <int C, int G>
void gather_blocks_of(const Call &call, Panel<C> panel, Fronts &f, index_t i,
                      index_t rows, Block b, index_t count, int shift) {
  const index_t size = rows * b.len;
  index_t k = 0;
  auto blocks_to = [&](index_t k1, auto to_x) {
    for (; k < k1; ++k, b.first += shift) {
      ask_for_weights(call, f.next + (k + 1) * size + kWeightsAhead, size);
      sums_of_block<C, G, decltype(to_x)::value>(call, panel, call.runs.weight + f.next + k * size,
                                                 i + k * rows, rows, b);
    }
  };
  const index_t direct = (G > 0 || rows == kLanes) && shift == rows && b.first >= i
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

template <int C>
void gather_blocks(const Call &call, Panel<C> panel, Fronts &f, index_t i,
                   index_t rows, Block b, index_t count, int shift) {
  if (C < kGatherVectorColumns) return gather_rows(call, panel, f, i, count * rows);
  by_groups(rows, [&](auto groups) {
    gather_blocks_of<C, decltype(groups)::value>(call, panel, f, i, rows, b, count, shift);
  });
}

}  // namespace

#endif
