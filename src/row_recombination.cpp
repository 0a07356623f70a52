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
#include <cstring>
#include <utility>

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
// Row by row, both fronts move one row per row, so each is a single row's
// copy; the vector paths below move them a group or a tile at a time.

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

// A group of rows whose runs share a pattern can be summed together, lane l
// of a vector holding row i + l, as long as every lane still takes its own
// terms in its own order. The patterns are the ones weighting matrices are
// made of: a band, where each run is the one before moved down a row, and a
// dense block, where consecutive rows all name the same consecutive rows.
// The vectors are the compilers' generic ones, as wide as the target's own
// (four doubles with AVX, two otherwise: wider ones are split through
// memory at every step), so the code is the same on every target. They are
// passed by reference, because passing vectors wider than the target's by
// value changes the calling convention.
#if defined(__AVX__)
constexpr int kLanes = 4;
#else
constexpr int kLanes = 2;
#endif
constexpr int kMaxRun = 16;
typedef double lanes __attribute__((vector_size(kLanes * sizeof(double))));

inline void load(lanes &v, const double *p) { std::memcpy(&v, p, sizeof v); }
inline void store(double *p, const lanes &v) { std::memcpy(p, &v, sizeof v); }

// Lane l of v becomes f(l), built in registers.
template <typename F, std::size_t... L>
inline void make_lanes(lanes &v, F f, std::index_sequence<L...>) {
  v = lanes{f(L)...};
}

template <typename F>
inline void make_lanes(lanes &v, F f) {
  make_lanes(v, f, std::make_index_sequence<kLanes>{});
}

inline void splat(lanes &v, double s) {
  make_lanes(v, [s](std::size_t) { return s; });
}

// The weights of entry t of the group's runs of `len` entries that start
// at w. Built in registers and stored whole: a vector load that has to
// collect several separate stores waits until all of them reach the cache.
inline void weights_of(lanes &v, const double *w, index_t t, index_t len) {
  make_lanes(v, [=](std::size_t l) { return w[t + index_t(l) * len]; });
}

// A scatter tile is as many rows of one band as keep their columns of x
// and work in the first-level cache while every entry passes over them.
// Gather takes each group whole, so its stretches are longer, only to look
// for the pattern less often.
constexpr index_t kScatterTile = 128;
constexpr index_t kGatherTile = 1024;

struct Band {
  index_t len;
  index_t off[kMaxRun];  // row numbers less the row's own
  bool rising;
};

// How many rows from row i on, in whole groups and up to `most`,
// have runs of `len` entries at the same offsets from their row; 0 if row i
// starts no band. With `ordered`, only offsets that strictly rise or fall
// make a band.
index_t band_rows(const Runs &runs, index_t i, index_t start, index_t most,
                  bool ordered, Band &b) {
  const index_t len = runs.end[i] - start + 1;
  if (len < 1 || len > kMaxRun || i + kLanes > runs.n) return 0;
  // Most rows that start no band fail here, before the offsets are read.
  const index_t first = runs.row[start];
  if (runs.end[i + kLanes - 1] != start + kLanes * len - 1 ||
      runs.row[start + len] != first + 1 ||
      runs.row[start + (kLanes - 1) * len] != first + kLanes - 1) {
    return 0;
  }
  for (index_t t = 0; t < len; ++t) b.off[t] = runs.row[start + t] - i;
  b.len = len;
  b.rising = len == 1 || b.off[1] > b.off[0];
  for (index_t t = 1; ordered && t < len; ++t) {
    if (b.rising ? b.off[t] <= b.off[t - 1] : b.off[t] >= b.off[t - 1]) return 0;
  }
  const index_t last = std::min(i + most, runs.n);
  index_t q = i + 1;
  for (; q < last; ++q) {
    const index_t from = start + (q - i) * len;
    if (runs.end[q] != from + len - 1) break;
    index_t t = 0;
    while (t < len && runs.row[from + t] - q == b.off[t]) ++t;
    if (t < len) break;
  }
  return (q - i) / kLanes * kLanes;
}

struct Block {
  index_t len;
  index_t first;
};

// How many rows from row i on name the rows first ... first + len - 1 in
// that order, len > 1; 0 if row i starts no block.
index_t block_rows(const Runs &runs, index_t i, index_t start, Block &b) {
  const index_t len = runs.end[i] - start + 1;
  if (len < 2) return 0;
  const int first = runs.row[start];
  for (index_t t = 1; t < len; ++t) {
    if (runs.row[start + t] != first + t) return 0;
  }
  b.len = len;
  b.first = first;
  index_t q = i + 1;
  for (; q < runs.n; ++q) {
    const index_t from = start + (q - i) * len;
    if (runs.end[q] != from + len - 1) break;
    index_t t = 0;
    while (t < len && runs.row[from + t] == first + t) ++t;
    if (t < len) break;
  }
  return q - i;
}

// Rows from ... to - 1 of the sweep's columns, cleared or copied from work
// to x: the fronts after a tile, which moves many rows at once. A few rows
// go one by one, since a call of memset or memcpy per column costs more.
constexpr index_t kShortSpan = 16;

template <int C>
void clear_rows(double *wk, index_t from, index_t to, index_t n) {
  if (to - from < kShortSpan) {
    for (index_t p = from; p < to; ++p) clear_row<C>(wk, p, n);
    return;
  }
  for (int c = 0; c < C; ++c) std::fill(wk + from + c * n, wk + to + c * n, 0.0);
}

template <int C>
void publish_rows(const double *wk, double *xk, index_t from, index_t to,
                  index_t n) {
  if (to - from < kShortSpan) {
    for (index_t p = from; p < to; ++p) copy_row<C>(wk, xk, p, n);
    return;
  }
  for (int c = 0; c < C; ++c) {
    std::memcpy(xk + from + c * n, wk + from + c * n, (to - from) * sizeof(double));
  }
}

// Gather: lane l of the group at row i + g sums row i + g + l's run, whose
// entry t reads x at that row plus off[t] (a band) or at row first + t (a
// block). Each group publishes rows that are at least `lag` and at least a
// group behind it, while they are at hand: a load of rows that straddle
// the group just stored would wait for that store to reach the cache.
template <int C, bool kBlock>
void gather_tile(const Runs &runs, index_t len, const index_t *off,
                 index_t first, index_t i, index_t start, index_t rows,
                 index_t lag, double *xk, double *wk) {
  const index_t n = runs.n;
  const index_t delay = lag == 0 ? 0 : std::max<index_t>(lag, kLanes);
  for (index_t g = 0; g < rows; g += kLanes) {
    const index_t row = i + g, behind = row - delay;
    const double *const wq = runs.weight + start + g * len;
    lanes w[kMaxRun];
    for (index_t t = 0; t < len; ++t) weights_of(w[t], wq, t, len);
    for (int c = 0; c < C; ++c) {
      const double *const from = xk + c * n;
      lanes acc = {}, v;
      for (index_t t = 0; t < len; ++t) {
        if (kBlock) {
          splat(v, from[first + t]);
        } else {
          load(v, from + row + off[t]);
        }
        acc = v * w[t] + acc;
      }
      store(wk + row + c * n, acc);
      if (lag == 0) {
        store(xk + row + c * n, acc);
      } else if (behind >= 0) {
        load(v, wk + behind + c * n);
        store(xk + behind + c * n, v);
      }
    }
    if (behind < 0) publish_rows<C>(wk, xk, 0, behind + kLanes, n);
  }
  publish_rows<C>(wk, xk, std::max<index_t>(i + rows - delay, 0), i + rows - lag, n);
}

// One row by itself; returns where the next row's run starts.
template <int C>
index_t gather_row(const Runs &runs, index_t i, index_t start, index_t lag,
                   double *xk, double *wk) {
  const index_t n = runs.n;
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
#pragma GCC unroll 8
  for (int c = 0; c < C; ++c) wk[i + c * n] = acc[c];
  if (i >= lag) copy_row<C>(wk, xk, i - lag, n);
  return end + 1;
}

template <int C>
void gather_columns(const Runs &runs, Reach reach, double *x, index_t k0,
                    double *work) {
  const index_t n = runs.n;
  const index_t lag = std::min(std::max<index_t>(-reach.lo, 0), n);
  double *const xk = x + k0 * n;
  double *const wk = work + k0 * n;
  Band band;
  Block block;
  index_t start = 0;
  for (index_t i = 0; i < n;) {
    // Before row i: rows up to i - lag - 1 are published.
    index_t rows = 0;
    // With fewer columns the weights gathered for a group serve too few
    // columns to pay for gathering them (measured: a third slower at one).
    if (C >= 4) {
      rows = band_rows(runs, i, start, kGatherTile, false, band);
      if (rows > 0) {
        gather_tile<C, false>(runs, band.len, band.off, 0, i, start, rows, lag, xk, wk);
        start += rows * band.len;
      } else if ((rows = block_rows(runs, i, start, block)) >= kLanes &&
                 block.len <= kMaxRun) {
        // The rows past the last whole group are known to be the block's
        // too, so they go one by one here rather than be looked at again.
        const index_t whole = rows / kLanes * kLanes;
        gather_tile<C, true>(runs, block.len, nullptr, block.first, i, start, whole, lag, xk, wk);
        start += whole * block.len;
        for (index_t p = i + whole; p < i + rows; ++p) start = gather_row<C>(runs, p, start, lag, xk, wk);
      } else {
        rows = 0;
      }
    }
    if (rows > 0) {
      i += rows;
      continue;
    }
    start = gather_row<C>(runs, i, start, lag, xk, wk);
    ++i;
  }
  for (index_t p = n - lag; p < n; ++p) copy_row<C>(wk, xk, p, n);
}

// Scatter: lane l of a group adds row i + l of x into the rows its run
// names, which are different rows, and a row that several sources
// reach must take their terms in the order of the sources. Within a band
// whose offsets strictly rise or fall, taking the entries in the order of
// falling offset does that: a later source reaches a given row through a
// smaller offset. Each entry is applied across the whole tile before the
// next, so that the vectors an entry reads back were stored long before,
// not a few instructions ago: a load that straddles two pending stores
// has to wait for both. With `fresh`, the first entry reaches rows that no
// source has reached yet, and adds to +0.0 in registers rather than to
// rows cleared beforehand.
template <int C>
void scatter_band(const Runs &runs, const Band &b, bool fresh, index_t i,
                  index_t start, index_t rows, const double *xk, double *wk) {
  const index_t n = runs.n, len = b.len;
  for (index_t step = 0; step < len; ++step) {
    const index_t t = b.rising ? len - 1 - step : step;
    const index_t d = b.off[t];
    const bool first = fresh && step == 0;
    for (index_t g = 0; g < rows; g += kLanes) {
      const index_t row = i + g;
      lanes w;
      weights_of(w, runs.weight + start + g * len, t, len);
      for (int c = 0; c < C; ++c) {
        lanes src, acc = {};
        load(src, xk + row + c * n);
        if (!first) load(acc, wk + row + d + c * n);
        acc = src * w + acc;
        store(wk + row + d + c * n, acc);
      }
    }
  }
}

// In a block every source adds into every row first ... first + len - 1,
// so lane l holds row first + t + l instead, and takes the sources' terms
// in their order, on top of what earlier sources left there. G vectors of
// rows at `at` go together, so that each source's value is broadcast once
// for all of them; they are all read before any is written, so the last
// may overlap the one before it, whose shared rows come out the same.
template <int C, int G>
void scatter_block_rows(const Runs &runs, const Block &b, const index_t *at,
                        index_t i, index_t start, index_t rows,
                        const double *xk, double *wk) {
  const index_t n = runs.n, len = b.len;
  for (int c = 0; c < C; ++c) {
    double *const to = wk + b.first + c * n;
    lanes acc[G], w, v;
#pragma GCC unroll 4
    for (int q = 0; q < G; ++q) load(acc[q], to + at[q]);
    for (index_t s = 0; s < rows; ++s) {
      splat(v, xk[i + s + c * n]);
      const double *const ws = runs.weight + start + s * len;
#pragma GCC unroll 4
      for (int q = 0; q < G; ++q) {
        load(w, ws + at[q]);
        acc[q] = v * w + acc[q];
      }
    }
#pragma GCC unroll 4
    for (int q = 0; q < G; ++q) store(to + at[q], acc[q]);
  }
}

template <int C>
void scatter_block(const Runs &runs, const Block &b, index_t i, index_t start,
                   index_t rows, const double *xk, double *wk) {
  constexpr int kGroups = 4;
  const index_t n = runs.n, len = b.len;
  index_t t = 0;
  for (; t + kLanes <= len; t += kGroups * kLanes) {
    const index_t width = std::min<index_t>(kGroups * kLanes, len - t);
    const int groups = static_cast<int>((width + kLanes - 1) / kLanes);
    index_t at[kGroups];
    for (int q = 0; q < groups; ++q) at[q] = t + std::min<index_t>(q * kLanes, width - kLanes);
    switch (groups) {
      case 1: scatter_block_rows<C, 1>(runs, b, at, i, start, rows, xk, wk); break;
      case 2: scatter_block_rows<C, 2>(runs, b, at, i, start, rows, xk, wk); break;
      case 3: scatter_block_rows<C, 3>(runs, b, at, i, start, rows, xk, wk); break;
      default: scatter_block_rows<C, 4>(runs, b, at, i, start, rows, xk, wk); break;
    }
  }
  for (; t < len; ++t) {
    for (int c = 0; c < C; ++c) {
      double acc = wk[b.first + t + c * n];
      for (index_t s = 0; s < rows; ++s) {
        acc = xk[i + s + c * n] * runs.weight[start + s * len + t] + acc;
      }
      wk[b.first + t + c * n] = acc;
    }
  }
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
  Band band;
  Block block;
  index_t start = 0;
  for (index_t i = 0; i < n;) {
    // Before row i: rows up to i + lead - 1 are cleared and rows up to
    // i - lag - 1 published.
    index_t rows = 0;
    // Unlike gather, this pays from two columns on: the vectors save a load
    // and a store of the row read back for every entry.
    if (C >= 2) {
      const bool in_band = (rows = band_rows(runs, i, start, kScatterTile, true, band)) > 0;
      if (!in_band) rows = block_rows(runs, i, start, block);
      if (rows > 0) {
        // A band whose highest offset is the lead reaches every row past
        // the cleared ones first of all, and writes them whole.
        const bool fresh = in_band && band.off[band.rising ? band.len - 1 : 0] == lead;
        if (!fresh) clear_rows<C>(wk, std::min(i + lead, n), std::min(i + rows + lead, n), n);
        if (in_band) {
          scatter_band<C>(runs, band, fresh, i, start, rows, xk, wk);
          start += rows * band.len;
        } else {
          scatter_block<C>(runs, block, i, start, rows, xk, wk);
          start += rows * block.len;
        }
        publish_rows<C>(wk, xk, std::max<index_t>(i - lag, 0), i + rows - lag, n);
        i += rows;
        continue;
      }
    }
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
    ++i;
  }
  for (index_t p = n - lag; p < n; ++p) copy_row<C>(wk, xk, p, n);
}

// Where runs reach rows anywhere, every entry of a sweep reads or writes C
// rows far apart, one cache line per column. Laid out row by row instead,
// a row's values for four columns are next to each other, and an entry
// takes them in one or two vectors. No more columns than that, because the
// rows are read in no order, so what counts is how much of the layout
// stays in cache, not how much a line holds (measured: 8 and 16 columns, a
// tenth and half as much again slower on 100,000 rows). The sweep's share
// of work (4n values) holds the layout: in gather mode a copy of x, read
// while the sums go straight to x; in scatter mode the sums, turned back
// into columns in x at the end. Either way work then gets its copy of x, so
// both end as they must.
constexpr int kRowWidth = 4;
constexpr int kRowLanes = kRowWidth / kLanes;

void gather_by_rows(const Runs &runs, double *xk, double *wk) {
  const index_t n = runs.n;
  for (index_t i = 0; i < n; ++i) {
    for (int c = 0; c < kRowWidth; ++c) wk[i * kRowWidth + c] = xk[i + c * n];
  }
  index_t start = 0;
  for (index_t i = 0; i < n; ++i) {
    lanes acc[kRowLanes] = {}, s, w;
    const index_t end = runs.end[i];
    for (index_t j = start; j <= end; ++j) {
      splat(w, runs.weight[j]);
      const double *const src = wk + index_t{runs.row[j]} * kRowWidth;
#pragma GCC unroll 4
      for (int v = 0; v < kRowLanes; ++v) {
        load(s, src + v * kLanes);
        acc[v] = s * w + acc[v];
      }
    }
    start = end + 1;
#pragma GCC unroll 4
    for (int v = 0; v < kRowLanes; ++v) {
      for (int l = 0; l < kLanes; ++l) xk[i + (v * kLanes + l) * n] = acc[v][l];
    }
  }
  std::memcpy(wk, xk, n * kRowWidth * sizeof(double));
}

void scatter_by_rows(const Runs &runs, double *xk, double *wk) {
  const index_t n = runs.n;
  std::fill(wk, wk + n * kRowWidth, 0.0);
  index_t start = 0;
  for (index_t i = 0; i < n; ++i) {
    lanes src[kRowLanes], w, d;
#pragma GCC unroll 4
    for (int v = 0; v < kRowLanes; ++v) {
      const double *const from = xk + i + v * kLanes * n;
      make_lanes(src[v], [=](std::size_t l) { return from[index_t(l) * n]; });
    }
    const index_t end = runs.end[i];
    for (index_t j = start; j <= end; ++j) {
      splat(w, runs.weight[j]);
      double *const dst = wk + index_t{runs.row[j]} * kRowWidth;
#pragma GCC unroll 4
      for (int v = 0; v < kRowLanes; ++v) {
        load(d, dst + v * kLanes);
        d = src[v] * w + d;
        store(dst + v * kLanes, d);
      }
    }
    start = end + 1;
  }
  for (index_t i = 0; i < n; ++i) {
    for (int c = 0; c < kRowWidth; ++c) xk[i + c * n] = wk[i * kRowWidth + c];
  }
  std::memcpy(wk, xk, n * kRowWidth * sizeof(double));
}

// Rows farther apart than this leave a sweep's window of x and work (the
// rows a run may reach, times C columns) bigger than the second-level cache.
constexpr index_t kWideSpan = 2048;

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
  // Finding how far the runs reach costs a pass over them (12 bytes an
  // entry); it pays only when that is less than the pass over x and work
  // (16 bytes an element) that moving the fronts with the sweep saves.
  // Runs that reach far then go by rows. The last run end counts the
  // entries when run_end rises, which is the common case; it is only a
  // guess otherwise.
  const index_t n = runs.n;
  const index_t entries = index_t{runs.end[n - 1]} + 1;
  const Reach reach =
      12 * entries < 16 * n * m ? reach_of(runs) : Reach{-n, n};
  index_t k = 0;
  if (reach.hi - reach.lo >= kWideSpan) {
    for (; k + kRowWidth <= m; k += kRowWidth) {
      if (scatter) {
        scatter_by_rows(runs, x + k * n, work + k * n);
      } else {
        gather_by_rows(runs, x + k * n, work + k * n);
      }
    }
  }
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
