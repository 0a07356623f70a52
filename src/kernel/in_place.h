// Gather of a triangular A straight into x: no row of x is overwritten
// before every row that reads it is done, so the sums need not wait in work
// to be published.
#ifndef TOVRASEK_KERNEL_IN_PLACE_H
#define TOVRASEK_KERNEL_IN_PLACE_H

#include "vectors.h"
#include "tuning.h"
#include "state.h"
#include "patterns.h"
#include "band_sums.h"
#include "pass.h"

namespace {

// When every entry names its own row or one before it (lower), row i reads
// x rows i and below only, so the rows are done from the last down: row i's
// sum may go into x row i at once, since every row that reads that row of x
// is row i or one after it, all done by then. When every entry names its own
// row or one after it (upper), the rows are done from the first up. Each
// row is still summed by itself in the order of its run, so the bits are
// those of any other order of the rows; work gets the same sum, so that x
// and work end equal without a copy.

// Rows i ... i + rows - 1 from their runs, one by one.
template <int C, bool kDown>
void sweep_rows(const Call &call, Panel<C> panel, index_t i, index_t rows) {
  const index_t n = call.runs.n;
  const int *const end = call.runs.end;
  const int *const row = call.runs.row;
  const double *const weight = call.runs.weight;
  for (index_t s = 0; s < rows; ++s) {
    const index_t q = kDown ? i + rows - 1 - s : i + s;
    double acc[C];
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) acc[c] = 0.0;
    const index_t last = end[q];
    for (index_t j = run_start(call.runs, q); j <= last; ++j) {
      const double w = weight[j];
      const double *const src = panel.x + row[j];
#pragma GCC unroll 8
      for (int c = 0; c < C; ++c) acc[c] = src[c * n] * w + acc[c];
    }
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) {
      panel.x[q + c * n] = acc[c];
      panel.work[q + c * n] = acc[c];
    }
  }
}

// Rows i ... i + rows - 1 of a band, rows a multiple of kLanes, whose run
// for row i starts at `weight`: lane l of the group at row g holds row g + l
// and takes its terms in run order. A group reads all it needs from x before
// it writes its own rows, and in the order of the groups no later group
// reads them. T is the number of terms when it is one of the common few,
// which keeps the weights and offsets in registers; 0 reads it from b.
// `wide`: the sweep takes more columns than a panel.
template <int C, int T, bool kDown>
void sweep_band(const Call &call, Panel<C> panel, const double *weight, const Band &b,
                index_t i, index_t rows, bool stream, bool wide) {
  constexpr int kLineGroups = kLineRows / kLanes;
  const BandTerms<T> terms(b);
  constexpr index_t kSlots = BandTerms<T>::kSlots;
  const index_t n = call.runs.n, len = b.len;
  const auto &off = terms.off;
  const Spread spread = terms.spread;
  // The rule of spread_of() was measured on rows done first to last. From
  // the last down, the processor's own fetching keeps up with rows of
  // kFewTerms terms or fewer where the sweep takes no more columns than a
  // panel (measured, 1,000,000 rows: asking made AR(1) and a lag with one to
  // seven columns up to 16% slower, and with twelve 2 to 11% faster); rows
  // of more terms gain by asking (an MA(2)-like band, three to seven
  // columns, 2 to 7%).
  const bool ask = kDown ? terms.count > kFewTerms || wide : spread.ask;
  const index_t ahead = kDown ? -kPrefetchAhead : kPrefetchAhead;
  const index_t x_ahead = (kDown ? spread.low : spread.lead) + ahead;
  // G groups from row g on, their weights gathered once for every column.
  // A whole line (G = kLineGroups) fills one cache line of work in every
  // column: its groups are all summed before any of them is stored, since
  // one reads x rows that another writes, and work's line is then written
  // whole, bypassing the cache. Work's row is asked for ahead only where
  // it goes through the cache.
  auto groups = [&](index_t g, auto count_of_groups, auto streaming, auto asking) {
    constexpr int G = decltype(count_of_groups)::value;
    constexpr bool kStreamed = decltype(streaming)::value;
    // The lambda is a call of its own, which reads what it captures from
    // memory: T spells the count out where it is known.
    const index_t terms_count = T > 0 ? T : terms.count;
    lanes w[G][kSlots];
    band_weights(weight + (g - i) * len, terms_count, len, w);
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
      double *const src = panel.x + c * n + g;
      double *const dst = panel.work + c * n + g;
      if constexpr (decltype(asking)::value) {
        prefetch(src, x_ahead, false);
        if constexpr (!kStreamed) prefetch(dst, ahead, true);
      }
      sum_into_x<G, kStreamed>(src, dst, off, terms_count, w, false);
    }
  };
  using one = Count<1>;
  using line = Count<kLineGroups>;
  using plain = Choice<false>;
  using streamed = Choice<true>;
  // Every column's rows start at the same place in a line when n is a
  // multiple of kLineRows; the groups meet the lines if the first does.
  const bool lines = stream && n % kLineRows == 0 && aligned_to(panel.work + i, sizeof(lanes));
  // Whether to ask is settled once, outside the loops: tested in them, it
  // made 12-column gathers of AR(1) and of a second difference 7 to 11%
  // slower, although the test always came out the same.
  auto all_groups = [&](auto asking) {
    index_t s = 0;
    if (lines) {
      // Groups alone up to the first whole line, then lines.
      for (; s < rows; s += kLanes) {
        const index_t g = kDown ? i + rows - s : i + s;
        if (aligned_to(panel.work + g, kLineRows * sizeof(double))) break;
        groups(kDown ? g - kLanes : g, one{}, plain{}, asking);
      }
      for (; s + kLineRows <= rows; s += kLineRows) {
        groups(kDown ? i + rows - kLineRows - s : i + s, line{}, streamed{}, asking);
      }
    }
    for (; s < rows; s += kLanes) {
      groups(kDown ? i + rows - kLanes - s : i + s, one{}, plain{}, asking);
    }
  };
  // Rows of more than kFewTerms terms done from the last down always ask,
  // and need no second copy of the loops.
  if constexpr (kDown && (T == 0 || T > kFewTerms)) {
    all_groups(Choice<true>{});
  } else if (ask) {
    all_groups(Choice<true>{});
  } else {
    all_groups(Choice<false>{});
  }
}

template <int C, bool kDown>
void sweep_band(const Call &call, Panel<C> panel, const double *weight, const Band &b,
                index_t i, index_t rows, bool stream, bool wide) {
  by_term_count<5>(b.len, [&](auto terms_count) {
    sweep_band<C, decltype(terms_count)::value, kDown>(call, panel, weight, b, i, rows, stream,
                                                      wide);
  });
}

// A piece of a chunk of rows: a band (rows a multiple of kLanes) or rows
// done one by one.
struct Piece {
  index_t i, rows;
  bool band;
};

// The pieces of rows c0 ... c1 - 1, first to last; at most kSweepChunk of
// them, one a row at worst. Rows inside the band that the reach pass
// verified are taken as a band without a look; elsewhere, bands are looked
// for where the vector paths pay.
index_t pieces_of(const Runs &runs, const VerifiedBand &known, bool vectors, index_t c0,
                  index_t c1, Piece *pieces) {
  index_t count = 0;
  auto add = [&](index_t i, index_t rows, bool band) {
    if (!band && count > 0 && !pieces[count - 1].band) {
      pieces[count - 1].rows += rows;
    } else {
      pieces[count++] = Piece{i, rows, band};
    }
  };
  if (known.rows > 0 && c0 >= known.at && c1 <= known.at + known.rows) {
    const index_t rows = (c1 - c0) / kLanes * kLanes;
    if (rows > 0) add(c0, rows, true);
    if (c0 + rows < c1) add(c0 + rows, c1 - c0 - rows, false);
    return count;
  }
  if (!vectors) {
    add(c0, c1 - c0, false);
    return count;
  }
  // A look that finds no band is paid for by the rows after it, taken
  // without a look: one row, then two, four and so on, as in step_at().
  index_t skip = 0;
  for (index_t i = c0; i < c1;) {
    Band b;
    const index_t rows = i + kLanes <= c1 ? band_rows(runs, i, run_start(runs, i), c1 - i, false, b) : 0;
    if (rows >= kMinBandRows || (rows > 0 && i + rows == c1)) {
      add(i, rows, true);
      i += rows;
      skip = 0;
    } else {
      const index_t plain = min_of(max_of<index_t>(rows, 1) + skip, c1 - i);
      add(i, plain, false);
      i += plain;
      skip = max_of<index_t>(2 * skip, 1);
    }
  }
  return count;
}

// The chunks of rows in the order in which they are done: the band that
// the reach pass verified in chunks of kSweepBandChunk rows, the rows on
// either side of it in chunks of kSweepChunk. The band's chunks after the
// first start at rows that are `align` past a multiple of kLineRows, where
// work's cache lines start, so that their groups of rows meet the lines.
template <bool kDown, typename Chunk>
void each_chunk(index_t n, const VerifiedBand &known, index_t align, Chunk chunk) {
  const index_t a = known.rows > 0 ? known.at : n, b = known.rows > 0 ? known.at + known.rows : n;
  const index_t base = min_of(a + ((align - a) % kLineRows + kLineRows) % kLineRows, b);
  if constexpr (kDown) {
    for (index_t c1 = n; c1 > b; c1 = max_of(c1 - kSweepChunk, b)) chunk(max_of(c1 - kSweepChunk, b), c1);
    for (index_t c1 = b; c1 > a;) {
      const index_t c0 = c1 > base ? base + (c1 - base - 1) / kSweepBandChunk * kSweepBandChunk : a;
      chunk(c0, c1);
      c1 = c0;
    }
    for (index_t c1 = a; c1 > 0; c1 = max_of(c1 - kSweepChunk, index_t{0})) {
      chunk(max_of(c1 - kSweepChunk, index_t{0}), c1);
    }
  } else {
    for (index_t c0 = 0; c0 < a; c0 += kSweepChunk) chunk(c0, min_of(c0 + kSweepChunk, a));
    if (a < base) chunk(a, base);
    for (index_t c0 = base; c0 < b; c0 += kSweepBandChunk) {
      chunk(c0, min_of(c0 + kSweepBandChunk, b));
    }
    for (index_t c0 = b; c0 < n; c0 += kSweepChunk) chunk(c0, min_of(c0 + kSweepChunk, n));
  }
}

// Columns k0 ... m - 1, chunk by chunk, each chunk to every panel in turn
// while its runs are in cache. Kept out of recombine() for the same reason
// as pass().
template <bool kDown>
__attribute__((noinline)) void sweep(const Call &call, index_t k0, const VerifiedBand &known) {
  const index_t n = call.runs.n;
  const bool vectors = call.m - k0 >= kGatherVectorColumns;
  // Work is written and never read again: where it outgrows the caches,
  // whole lines of it bypass them, which spares reading each line in first.
  const bool stream = call.stream;
  const bool wide = call.m - k0 > kSweepColumns;
  const index_t align = line_phase(call.work);
  Pass p{};
  each_chunk<kDown>(n, known, align, [&](index_t c0, index_t c1) {
    Piece pieces[kSweepChunk];
    const index_t count = pieces_of(call.runs, known, vectors, c0, c1, pieces);
    each_panel(call, k0, p, [&](auto panel, Fronts &) {
      for (index_t s = 0; s < count; ++s) {
        const Piece &piece = pieces[kDown ? count - 1 - s : s];
        if (!piece.band) {
          sweep_rows<decltype(panel)::kColumns, kDown>(call, panel, piece.i, piece.rows);
          continue;
        }
        const index_t next = run_start(call.runs, piece.i);
        Band b;
        b.len = call.runs.end[piece.i] - next + 1;
        for (index_t t = 0; t < b.len; ++t) b.off[t] = call.runs.row[next + t] - piece.i;
        sweep_band<decltype(panel)::kColumns, kDown>(call, panel, call.runs.weight + next, b,
                                                     piece.i, piece.rows, stream, wide);
      }
    });
  });
  if (stream) stream_fence();
}

}  // namespace

#endif
