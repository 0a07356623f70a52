// Scatter of dense diagonal blocks: each source added into vectors of the
// block's rows.
#ifndef TOVRASEK_KERNEL_SCATTER_BLOCKS_H
#define TOVRASEK_KERNEL_SCATTER_BLOCKS_H

#include "vectors.h"
#include "tuning.h"
#include "state.h"
#include "patterns.h"
#include "scatter.h"

namespace {

// In a block every source adds into every row first ... first + len - 1,
// so lane l holds row first + at + l instead and takes the sources' terms
// in their order, on top of what earlier sources left there. G vectors of
// rows go together, so that each source's value is broadcast once for all
// of them; all are read before any is written, so the last may overlap the
// one before it, whose shared rows come out the same.
// K columns go together too, so that each source's weights are loaded
// once for all of them, and the K * G sums, each a chain of additions that
// wait for one another, overlap (measured: one column at a time left the
// 10 x 10 blocks waiting on those chains, 1.4 times as long).
template <int C, int G, bool kFresh, bool kToX>
void scatter_block_rows(const Call &call, Panel<C> panel, const double *weight,
                        const Block &b, const index_t *at, index_t i,
                        index_t rows) {
  constexpr int K = G <= 2 ? (C < 4 ? C : 4) : (C < 2 ? C : 2);
  const index_t n = call.runs.n, len = b.len;
  for (int c0 = 0; c0 < C; c0 += K) {
    lanes acc[K][G], w[G];
#pragma GCC unroll 4
    for (int k = 0; k < K; ++k) {
      double *const to = panel.work + (c0 + k) * n + b.first;
      prefetch(panel.x + (c0 + k) * n + i, kPrefetchAhead, false);
      prefetch(to + at[0], kPrefetchAhead, true);
#pragma GCC unroll 4
      for (int q = 0; q < G; ++q) {
        if constexpr (kFresh) {
          acc[k][q] = lanes{};
        } else {
          load(acc[k][q], to + at[q]);
        }
      }
    }
    const double *const src = panel.x + c0 * n + i;
    for (index_t r = 0; r < rows; ++r) {
      const double *const ws = weight + r * len;
#pragma GCC unroll 4
      for (int q = 0; q < G; ++q) {
        load(w[q], ws + at[q]);
        keep_in_register(w[q]);
      }
#pragma GCC unroll 4
      for (int k = 0; k < K; ++k) {
        const lanes v = splat(src[k * n + r]);
#pragma GCC unroll 4
        for (int q = 0; q < G; ++q) acc[k][q] = v * w[q] + acc[k][q];
      }
    }
#pragma GCC unroll 4
    for (int k = 0; k < K; ++k) {
      double *const to = panel.work + (c0 + k) * n + b.first;
      double *const to_x = panel.x + (c0 + k) * n + b.first;
#pragma GCC unroll 4
      for (int q = 0; q < G; ++q) {
        store(to + at[q], acc[k][q]);
        if constexpr (kToX) store(to_x + at[q], acc[k][q]);
      }
    }
  }
}

// Vectors of a block's rows that one turn of block_terms() takes together.
constexpr int kBlockGroups = 4;

// Sources i ... i + rows - 1 of a block, whose weights start at `weight`,
// added into its rows (kFresh: which hold nothing yet; kToX: and which go
// into x too, a vector of rows at a time once every source has been read,
// which needs len >= kLanes and a single turn of the loop below).
template <int C, bool kFresh, bool kToX = false>
__attribute__((always_inline)) inline void block_terms(const Call &call, Panel<C> panel,
                                                       const double *weight, index_t i,
                                                       index_t rows, const Block &b) {
  const index_t n = call.runs.n, len = b.len;
  index_t t = 0;
  for (; t + kLanes <= len; t += kBlockGroups * kLanes) {
    const index_t width = min_of<index_t>(kBlockGroups * kLanes, len - t);
    const int groups = static_cast<int>((width + kLanes - 1) / kLanes);
    index_t at[kBlockGroups];
    for (int q = 0; q < groups; ++q) at[q] = t + min_of<index_t>(q * kLanes, width - kLanes);
    switch (groups) {
      case 1: scatter_block_rows<C, 1, kFresh, kToX>(call, panel, weight, b, at, i, rows); break;
      case 2: scatter_block_rows<C, 2, kFresh, kToX>(call, panel, weight, b, at, i, rows); break;
      case 3: scatter_block_rows<C, 3, kFresh, kToX>(call, panel, weight, b, at, i, rows); break;
      default: scatter_block_rows<C, 4, kFresh, kToX>(call, panel, weight, b, at, i, rows); break;
    }
  }
  // Fewer rows than a vector: one by one, sources in order.
  for (; t < len; ++t) {
    for (int c = 0; c < C; ++c) {
      double acc = kFresh ? 0.0 : panel.work[b.first + t + c * n];
      for (index_t r = 0; r < rows; ++r) {
        acc = panel.x[i + r + c * n] * weight[r * len + t] + acc;
      }
      panel.work[b.first + t + c * n] = acc;
    }
  }
}

template <int C>
void scatter_block(const Call &call, Panel<C> panel, Fronts &f, index_t i,
                   index_t rows, const Block &b) {
  if (C < kScatterVectorColumns) return scatter_rows(call, panel, f, i, rows);
  const index_t len = b.len;
  // A block whose rows nothing has reached yet, as in a block diagonal,
  // starts from +0.0 in registers and leaves its rows cleared behind it.
  // Otherwise the rows of the next few blocks are cleared with this one's
  // (measured: 10 x 10 blocks 4 to 5% faster than a block at a time).
  const bool fresh = b.first >= f.cleared;
  if (fresh) {
    clear_to(call, panel, f, b.first);
  } else {
    clear_ahead(call, panel, f, b.first + len);
  }
  ask_for_weights(call, f.next + rows * len, rows * len);
  const double *const weight = call.runs.weight + f.next;
  if (fresh) {
    block_terms<C, true>(call, panel, weight, i, rows, b);
    f.cleared = b.first + len;
  } else {
    block_terms<C, false>(call, panel, weight, i, rows, b);
  }
  f.next += rows * len;
  republish(call, panel, f, b.first, i + rows);
  publish_to(call, panel, f, i + rows - f.lag);
}

// `count` blocks of `rows` rows from row i on, block k like b moved down k *
// shift rows. Where each block's rows lie past the last one's and nothing
// has reached them yet, as in a block diagonal, one loop does them all and
// moves the fronts once at the end: x rows are published after their
// sources have read them, as they would be block by block, and no row
// below the published front is added into, since rows are cleared before
// they are published.
template <int C>
void scatter_blocks(const Call &call, Panel<C> panel, Fronts &f, index_t i,
                    index_t rows, Block b, index_t count, int shift) {
  if (C < kScatterVectorColumns) return scatter_rows(call, panel, f, i, count * rows);
  if (shift < b.len || b.first < f.cleared) {
    for (index_t k = 0; k < count; ++k, b.first += shift) {
      scatter_block(call, panel, f, i + k * rows, rows, b);
    }
    return;
  }
  const index_t size = rows * b.len;
  auto blocks = [&](auto to_x) {
    for (index_t k = 0; k < count; ++k, b.first += shift) {
      clear_to(call, panel, f, b.first);
      ask_for_weights(call, f.next + (k + 1) * size + kWeightsAhead, size);
      block_terms<C, true, decltype(to_x)::value>(call, panel, call.runs.weight + f.next + k * size,
                                                  i + k * rows, rows, b);
      f.cleared = b.first + b.len;
    }
  };
  // Blocks that add only into rows whose sources have been read, with no
  // gaps between them, as in a block diagonal, leave each row final but
  // for later stretches, which republish what they reach: the rows go into
  // x as they are made, once the rows before the run are there.
  if (b.first <= i && shift == b.len && shift <= rows &&
      b.len >= kLanes && b.len <= kBlockGroups * kLanes) {
    clear_to(call, panel, f, b.first);
    copy_rows<C>(panel.work, panel.x, f.published, b.first, call.runs.n);
    blocks(Choice<true>{});
    f.published = b.first;
  } else {
    blocks(Choice<false>{});
  }
  f.next += count * size;
  publish_to(call, panel, f, i + count * rows - f.lag);
}

}  // namespace

#endif
