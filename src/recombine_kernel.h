// The kernel of rwMatrix, built once for each instruction set: a unit
// defines TOVRASEK_LANES (doubles per vector), switches its target where it
// needs to, includes this file and wraps recombine() in its entry point.
//
// Everything here has internal linkage and calls no standard library
// function, so that the linker never picks one unit's copy of an inline
// function, compiled for AVX2, to serve a unit that runs without it.
//
// The bits of the result depend on the order of the roundings, and that
// order is fixed: every output element starts at +0.0 and receives its
// contributions one by one, each product rounded, then each sum; in gather
// mode in the order of the row's run, in scatter mode in the order of the
// source row and then of position. Every path below keeps that order for
// every element, whatever it does to the order of the loops; the loops are
// chosen for the caches.

#ifndef TOVRASEK_LANES
#error "define TOVRASEK_LANES before including recombine_kernel.h"
#endif

#include "recombine.h"

namespace {

using tovrasek::index_t;
using tovrasek::Runs;

// ---------------------------------------------------------------------------
// The plan, chosen once per call by recombine() at the end of this file.
//
// * A sample of kSampleRows rows (sample_of) tells how far the runs reach
//   and whether they mostly go on as bands or blocks.
// * Row-by-row copies: where the runs reach kWideSpan rows or more, or
//   fewer than 1 / kPatternShare of the sampled rows go on as a band or a
//   block, blocks of 16, 8 and then 4 columns (kRowWidths) are summed from a
//   copy of them laid out row by row in work (gather_by_rows,
//   scatter_by_rows), so that an entry reads its row of all the block's
//   columns in a vector or two instead of one value per column, from one
//   or two cache lines instead of one per column.
// * Reach: for the other columns, a pass over run_end and row_index finds
//   lo such that no entry of row i names a row below i + lo, and so how far
//   behind the rows being done their results may be published (`lag`). It
//   is made when it costs less than publishing everything at the end
//   (kReachBandWorth).
// * Stretches: those columns are then done in one pass over the rows, which
//   cuts them into stretches of one pattern each (pattern_at) and applies
//   each stretch to all of them, kSweepColumns at a time and then 4, 2 and
//   1 (each_block), while its runs are in cache. Column k of the result
//   reads only column k of x, so a block's values of a row are summed in
//   registers, and the stretch bounds how far each of a block's 3 C streams
//   of x and work runs before the next block takes its turn (measured: 8
//   columns at a time an eighth faster than 4 on the grid and the blocks).
//
// The patterns, looked for in this order:
//
// * Bands (band_rows): each run is the one before moved down a row, as in
//   AR(1) or banded whitening; stretches of up to kBandStretch rows. Gather
//   sums kLanes rows at once, lane l for row g + l, each in its own run's
//   order (gather_band, pull_rows), for blocks of kGatherVectorColumns
//   columns or more. Scatter, whose offsets must strictly rise or fall,
//   takes them from the largest down in clusters of nearby offsets, each
//   summed the same way by the rows it makes, its few edge rows one entry
//   at a time (scatter_band), for blocks of any width.
// * Dense diagonal blocks (block_rows): consecutive rows that name the same
//   consecutive rows. Gather sums kLanes rows at once with x broadcast
//   (gather_block), for blocks of at most kMaxRun entries and of
//   kGatherVectorColumns columns or more; scatter adds each source into
//   vectors of the block's rows (scatter_block), for kScatterVectorColumns
//   columns or more.
// * Row by row (gather_rows, scatter_rows): up to kRowTile rows that start
//   no pattern, and the narrow blocks of columns that a vector path leaves.
// ---------------------------------------------------------------------------

constexpr int kLanes = TOVRASEK_LANES;
typedef double lanes __attribute__((vector_size(kLanes * sizeof(double))));

// The sample, and what it decides. Rows farther apart than kWideSpan make
// the window of rows that the column paths keep at hand (about twice the
// span, times 8 bytes and kSweepColumns columns, for x and work) outgrow a
// second-level cache of 1 MB. Patternless runs are better from the copy
// whatever their reach (measured: the US counties' contiguity, 12 columns,
// a third less time in gather mode and half in scatter mode).
constexpr index_t kSampleRows = 64;
constexpr index_t kWideSpan = 16384;
constexpr index_t kPatternShare = 4;

// Columns in the row-by-row copy, widest first: 16 columns are two cache
// lines a row, which the processor fetches as a pair (measured: 8 a tenth
// slower, 4 a fifth, 32 a third). The rows are reached in no order, so the
// rows that the runs kPrefetchRows rows ahead name are asked for early.
constexpr int kRowWidths[] = {16, 8, 4};
constexpr index_t kPrefetchRows = 8;

// The reach pass pays when it costs less than the pass over x and work that
// a publish at the end makes, 24 bytes an element of x (x and work read, x
// written). Over bands and blocks it streams 4 bytes a row and an entry, so
// the rows and entries may be up to kReachBandWorth times the elements of
// x; over other runs it takes about as long an entry as the publish takes
// an element (measured: 2 ns), so the entries may be as many as those.
constexpr index_t kReachBandWorth = 4;

// Columns done together in a stretch.
constexpr int kSweepColumns = 8;
// A gather group's weights are gathered lane by lane and serve the block's
// columns: with fewer than four, the row path is faster (measured: a third
// slower at one column). Scatter bands pay from one column, scatter blocks,
// which save a load and a store of the row read back per entry, from two.
constexpr int kGatherVectorColumns = 4;
constexpr int kScatterVectorColumns = 2;
// The most entries in a band's run or a gather block's, one vector each.
constexpr index_t kMaxRun = 16;

// A band's stretch is long enough to look for the pattern seldom, and short
// enough that its rows of x and work, for a block of columns, stay in the
// second-level cache while the blocks take their turns. kRowTile rows are
// as many runs as stay in the first-level cache meanwhile. A stretch is
// checked kFirstCheck rows at a time at first, then twice as many each time.
constexpr index_t kBandStretch = 1024;
constexpr index_t kRowTile = 64;
constexpr index_t kFirstCheck = 64;
// A scatter band's cluster of offsets spans at most 1 / kClusterShare of
// its stretch, so that the rows done one entry at a time at either end stay
// few.
constexpr index_t kClusterShare = 4;

// Fewer rows than kShortSpan are copied or cleared row by row: a call of
// memcpy or memset per column costs more. Rows are published at least
// kPublishSpan at a time, and cleared kClearAhead rows ahead of need: a row
// cleared just before its first term makes that term wait for the store.
constexpr index_t kShortSpan = 16;
constexpr index_t kPublishSpan = 64;
constexpr index_t kClearAhead = 64;
// How far ahead in a column the vector paths ask for rows: 8 cache lines.
constexpr index_t kPrefetchAhead = 64;

template <typename T>
inline T min_of(T a, T b) { return b < a ? b : a; }
template <typename T>
inline T max_of(T a, T b) { return a < b ? b : a; }

inline void load(lanes &v, const double *p) { __builtin_memcpy(&v, p, sizeof v); }
inline void store(double *p, const lanes &v) { __builtin_memcpy(p, &v, sizeof v); }

// Lane l of the result is f(l), built in registers: a vector load that has
// to collect several separate stores waits until all of them reach the cache.
template <typename F, std::size_t... L>
inline lanes lanes_of(F f, std::index_sequence<L...>) {
  return lanes{f(index_t(L))...};
}
template <typename F>
inline lanes lanes_of(F f) {
  return lanes_of(f, std::make_index_sequence<kLanes>{});
}

inline lanes splat(double s) {
  return lanes_of([s](index_t) { return s; });
}

// Lane l is runs[l * len + t]: entry t of kLanes runs of len entries each,
// which follow one another from `runs` on. Runs of two entries, as in
// AR(1), are common enough to be gathered whole: two loads of the runs and
// one shuffle, rather than kLanes loads. Only the runs' own entries are
// read, so a last run's second entry is not read past.
template <std::size_t... L>
inline lanes entry_of_pairs(const double *runs, index_t t, std::index_sequence<L...>) {
  lanes a, b;
  load(a, runs);
  load(b, runs + kLanes);
#if defined(__clang__) || __GNUC__ >= 12
  return t == 0 ? __builtin_shufflevector(a, b, (2 * L)...)
                : __builtin_shufflevector(a, b, (2 * L + 1)...);
#else
  typedef long long mask __attribute__((vector_size(sizeof(lanes))));
  return t == 0 ? __builtin_shuffle(a, b, mask{(2 * L)...})
                : __builtin_shuffle(a, b, mask{(2 * L + 1)...});
#endif
}

inline lanes entry_of(const double *runs, index_t t, index_t len) {
  if (len == 2) return entry_of_pairs(runs, t, std::make_index_sequence<kLanes>{});
  return lanes_of([=](index_t l) { return runs[l * len + t]; });
}

// Lane l is v[l * stride].
inline lanes strided(const double *v, index_t stride) {
  return lanes_of([=](index_t l) { return v[l * stride]; });
}

// Asks for the cache line `ahead` doubles past p. A stretch applies its runs
// to each column in turn, so every column's rows are read and written in
// pieces, each too short for the processor to learn to fetch them ahead;
// and rows that far-reaching runs name come in no order at all. The address
// is computed as an integer: it may lie past the end of the array, where a
// prefetch is harmless but pointer arithmetic is not defined.
inline void prefetch(const double *p, index_t ahead, bool write) {
  const void *const at = reinterpret_cast<const void *>(
      reinterpret_cast<std::uintptr_t>(p) + static_cast<std::uintptr_t>(ahead) * sizeof(double));
  if (write) {
    __builtin_prefetch(at, 1);
  } else {
    __builtin_prefetch(at, 0);
  }
}

// ---------------------------------------------------------------------------
// The state of a call.

struct Call {
  Runs runs;
  index_t m;     // columns of x and work
  double *x;     // column 0 of x; column k starts k * n further on
  double *work;  // column 0 of work
  // After row i, x row p may be overwritten and work row p is final once
  // p <= i - lag. In gather mode row i reads x rows i + lo ... i + hi; in
  // scatter mode source i reads x row i and adds into rows i + lo ... i +
  // hi; so lag = max(-lo, 0). It is n when the reach is not known, which
  // publishes everything at the end.
  index_t lag;
};

// C columns of x and work, from a column k on.
template <int C>
struct Columns {
  double *x;
  double *work;
};

template <int C>
inline Columns<C> columns(const Call &call, index_t k) {
  return Columns<C>{call.x + k * call.runs.n, call.work + k * call.runs.n};
}

// How far the pass has come, the same in every column once a stretch is
// done in all of them.
struct Fronts {
  index_t next;       // where the run of the next row starts
  index_t published;  // rows below this hold the result in x
  // Rows of work below this hold +0.0 or the sum so far. Scatter mode moves
  // it ahead of the rows that the entries reach, a few rows at a time, so
  // that each row is cleared once, shortly before its first term and while
  // it is in cache; gather mode writes each row whole and starts it at n.
  index_t cleared;
};

// Rows from ... to - 1 of C columns n apart.
template <int C>
void copy_rows(const double *from_col, double *to_col, index_t from, index_t to,
               index_t n) {
  if (to - from < kShortSpan) {
    for (index_t p = from; p < to; ++p) {
#pragma GCC unroll 8
      for (int c = 0; c < C; ++c) to_col[p + c * n] = from_col[p + c * n];
    }
    return;
  }
  for (int c = 0; c < C; ++c) {
    __builtin_memcpy(to_col + from + c * n, from_col + from + c * n,
                     (to - from) * sizeof(double));
  }
}

// All bits zero is +0.0.
template <int C>
void zero_rows(double *col, index_t from, index_t to, index_t n) {
  if (to - from < kShortSpan) {
    for (index_t p = from; p < to; ++p) {
#pragma GCC unroll 8
      for (int c = 0; c < C; ++c) col[p + c * n] = 0.0;
    }
    return;
  }
  for (int c = 0; c < C; ++c) {
    __builtin_memset(col + from + c * n, 0, (to - from) * sizeof(double));
  }
}

template <int C>
inline void clear_to(const Call &call, Columns<C> cols, Fronts &f, index_t p) {
  if (p <= f.cleared) return;
  zero_rows<C>(cols.work, f.cleared, p, call.runs.n);
  f.cleared = p;
}

template <int C>
inline void publish_to(const Call &call, Columns<C> cols, Fronts &f, index_t p) {
  // A few rows at a time are copied one by one, column by column.
  if (p - f.published < kPublishSpan && p < call.runs.n) return;
  // A row that nothing has reached by now, nothing will: it is final at 0.
  clear_to(call, cols, f, p);
  copy_rows<C>(cols.work, cols.x, f.published, p, call.runs.n);
  f.published = p;
}

// ---------------------------------------------------------------------------
// Stretches, as the reach pass and the pattern search find them.

// Differences are taken unsigned, where they wrap: a run_end of -1 next to
// a large one would overflow a signed subtraction.
typedef unsigned ints __attribute__((vector_size(sizeof(lanes))));
typedef int flags __attribute__((vector_size(sizeof(lanes))));  // -1 or 0 a lane
constexpr int kInts = sizeof(ints) / sizeof(unsigned);

inline bool any_lane(const flags &v) {
  long long parts[sizeof(flags) / sizeof(long long)];
  __builtin_memcpy(parts, &v, sizeof parts);
  long long some = 0;
  for (long long part : parts) some |= part;
  return some != 0;
}

// How many positions p from `from` on, up to `to`, have v[p + stride] -
// v[p] == step, a vector's worth at a time. v[to - 1 + stride] must exist.
index_t count_steps(const int *v, index_t from, index_t to, index_t stride,
                    int step) {
  const unsigned want = static_cast<unsigned>(step);
  // Four vectors at a time, so that the test of whether any lane differs,
  // which takes several instructions, is made once for all of them.
  constexpr index_t kChunk = 4 * kInts;
  index_t p = from;
  for (; p + kChunk <= to; p += kChunk) {
    flags bad = {};
#pragma GCC unroll 4
    for (index_t q = p; q < p + kChunk; q += kInts) {
      ints a, b;
      __builtin_memcpy(&a, v + q, sizeof a);
      __builtin_memcpy(&b, v + q + stride, sizeof b);
      bad |= (b - a) != want;
    }
    if (any_lane(bad)) break;
  }
  for (; p + kInts <= to; p += kInts) {
    ints a, b;
    __builtin_memcpy(&a, v + p, sizeof a);
    __builtin_memcpy(&b, v + p + stride, sizeof b);
    if (any_lane((b - a) != want)) break;
  }
  while (p < to && index_t{v[p + stride]} - v[p] == step) ++p;
  return p - from;
}

// How many rows from row i on, up to `most`, have runs that are row i's,
// of len > 0 entries from `start` on, moved down `shift` rows at a time:
// each run_end is len past the one before, and each entry names the row
// `shift` past the one that the entry len positions earlier names. A band
// moves by one row, a block by none. The callers look at a row or two
// first, so this is mostly called on real stretches; the stretch that is
// checked starts at kFirstCheck rows and doubles, so that a short one costs
// little more than its length.
index_t stretch_extent(const Runs &runs, index_t i, index_t start, index_t len,
                       index_t most, int shift) {
  index_t rows = 1;
  while (rows < most) {
    const index_t q = i + rows;
    const index_t more = count_steps(runs.end, q - 1, q - 1 + min_of(max_of(rows, kFirstCheck), most - rows), 1,
                                     static_cast<int>(len));
    if (more == 0) break;
    // The positions read end at run_end[q + more - 1], which exists.
    const index_t from = start + (rows - 1) * len;
    const index_t ok = count_steps(runs.row, from, from + more * len, len, shift) / len;
    rows += ok;
    if (ok < more) break;
  }
  return rows;
}

// ---------------------------------------------------------------------------
// How far back the runs reach: the least offset of a row number from its
// own row, over every entry, or 0 when there is none.

index_t reach_back(const Runs &runs) {
  index_t lo = 0, start = 0;
  for (index_t i = 0; i < runs.n;) {
    const index_t end = runs.end[i];
    index_t first = runs.n;
    for (index_t j = start; j <= end; ++j) first = min_of<index_t>(first, runs.row[j]);
    // The rows of a band all reach as far back from their row as its first
    // does; the rows of a block, which repeat the first row's run, to the
    // same first row number. One read tells most rows that start neither.
    const index_t len = end - start + 1;
    const int shift = len >= 1 && i + 1 < runs.n && runs.end[i + 1] == end + len
                          ? runs.row[start + len] - runs.row[start]
                          : -1;
    const index_t rows = shift == 0 || shift == 1
                             ? stretch_extent(runs, i, start, len, runs.n - i, shift)
                             : 1;
    if (len >= 1) lo = min_of(lo, first - i - (shift == 0 ? rows - 1 : 0));
    i += rows;
    // A falling run_end empties this run and makes the next one reuse
    // positions; the next run still starts right after run_end[i].
    start = index_t{runs.end[i - 1]} + 1;
  }
  return lo;
}

// ---------------------------------------------------------------------------
// Patterns.

struct Band {
  index_t len;
  index_t off[kMaxRun];  // row numbers less the row's own, in run order
  bool rising;           // the offsets rise (or there is one); else they fall
};

// How many rows from row i on (whose run starts at `start`), in whole groups
// and up to `most`, make a band; 0 if row i starts no band. With `ordered`,
// only offsets that strictly rise or fall make a band.
index_t band_rows(const Runs &runs, index_t i, index_t start, index_t most,
                  bool ordered, Band &b) {
  const index_t len = runs.end[i] - start + 1;
  if (len < 1 || len > kMaxRun || i + kLanes > runs.n) return 0;
  // Most rows that start no band fail one of these, before the offsets are
  // read. The first also keeps the other reads in bounds: every run_end
  // value is a position of row_index, so when it holds, every position up
  // to start + kLanes * len - 1 exists.
  if (runs.end[i + kLanes - 1] != start + kLanes * len - 1) return 0;
  const index_t first = runs.row[start];
  if (runs.row[start + len] != first + 1 ||
      runs.row[start + (kLanes - 1) * len] != first + kLanes - 1) {
    return 0;
  }
  for (index_t t = 0; t < len; ++t) b.off[t] = runs.row[start + t] - i;
  b.len = len;
  b.rising = len == 1 || b.off[1] > b.off[0];
  for (index_t t = 1; ordered && t < len; ++t) {
    if (b.rising ? b.off[t] <= b.off[t - 1] : b.off[t] >= b.off[t - 1]) return 0;
  }
  return stretch_extent(runs, i, start, len, min_of(most, runs.n - i), 1) / kLanes * kLanes;
}

struct Block {
  index_t len;
  index_t first;
};

// How many rows from row i on name the rows first ... first + len - 1 in
// that order, 1 < len <= most_len; 0 if row i starts no such block.
index_t block_rows(const Runs &runs, index_t i, index_t start, index_t most_len,
                   Block &b) {
  const index_t len = runs.end[i] - start + 1;
  if (len < 2 || len > most_len) return 0;
  const index_t first = runs.row[start];
  for (index_t t = 1; t < len; ++t) {
    if (runs.row[start + t] != first + t) return 0;
  }
  b.len = len;
  b.first = first;
  return stretch_extent(runs, i, start, len, runs.n - i, 0);
}

enum class Kind { kRows, kBand, kBlock };

struct Stretch {
  Kind kind;
  index_t rows;
  Band band;
  Block block;
};

// The stretch that starts at row i, whose run starts at `start`. Rows that
// start no pattern the vector paths take come back as kRows: one, or a
// whole block too short for a gather group, which need not be looked at
// again.
Stretch pattern_at(const Runs &runs, bool scatter, index_t i, index_t start) {
  Stretch s;
  s.kind = Kind::kRows;
  s.rows = band_rows(runs, i, start, kBandStretch, scatter, s.band);
  if (s.rows > 0) {
    s.kind = Kind::kBand;
    return s;
  }
  s.rows = block_rows(runs, i, start, scatter ? runs.n : kMaxRun, s.block);
  if (s.rows >= (scatter ? 1 : kLanes)) {
    s.kind = Kind::kBlock;
    return s;
  }
  s.rows = max_of<index_t>(s.rows, 1);
  return s;
}

// ---------------------------------------------------------------------------
// Gather: X <- A X.

template <int C>
void gather_rows(const Call &call, Columns<C> cols, Fronts &f, index_t i,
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
      const double *const src = cols.x + row[j];
#pragma GCC unroll 8
      for (int c = 0; c < C; ++c) acc[c] = src[c * n] * w + acc[c];
    }
    next = last + 1;
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) cols.work[q + c * n] = acc[c];
  }
  f.next = next;
  publish_to(call, cols, f, i + rows - call.lag);
}

// Bands are summed by the rows that they make, kLanes at a time: lane l of
// the group at row g holds row g + l, and each of its terms reads a vector
// of x at an offset from g and a vector of weights, one entry of kLanes
// runs. A band's runs have len entries each and follow one another, from
// the stretch's first row on, so term q's weights for the group at g are
// entry[q] of the runs from (g - stretch) * len + w_off[q] on.
struct Terms {
  index_t count, len;
  index_t x_off[kMaxRun];
  index_t w_off[kMaxRun];
  index_t entry[kMaxRun];
};

// Rows from ... to - 1, a multiple of kLanes, of C columns. Rows below
// `fresh` start from what work holds, the others from +0.0. T is the number
// of terms when it is one of the common few, which keeps the weights and
// offsets in registers; 0 reads it from `terms`.
template <int C, int T>
void pull_rows(const Call &call, Columns<C> cols, const double *weight,
               const Terms &terms, index_t stretch, index_t from, index_t to,
               index_t fresh) {
  const index_t n = call.runs.n, len = terms.len;
  const index_t count = T > 0 ? T : terms.count;
  index_t lead = terms.x_off[0];
  for (index_t q = 1; q < count; ++q) lead = max_of(lead, terms.x_off[q]);
  for (index_t g = from; g < to; g += kLanes) {
    lanes w[T > 0 ? T : kMaxRun];
    const double *const wg = weight + (g - stretch) * len;
#pragma GCC unroll 8
    for (index_t q = 0; q < count; ++q) w[q] = entry_of(wg + terms.w_off[q], terms.entry[q], len);
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
      const double *const src = cols.x + c * n + g;
      double *const dst = cols.work + c * n + g;
      prefetch(src + lead, kPrefetchAhead, false);
      prefetch(dst, kPrefetchAhead, true);
      lanes acc = {}, v;
      if (g < fresh) load(acc, dst);
#pragma GCC unroll 8
      for (index_t q = 0; q < count; ++q) {
        load(v, src + terms.x_off[q]);
        acc = v * w[q] + acc;
      }
      store(dst, acc);
    }
  }
}

template <int C>
void pull_rows(const Call &call, Columns<C> cols, const double *weight,
               const Terms &terms, index_t stretch, index_t from, index_t to,
               index_t fresh) {
  switch (terms.count) {
    case 2: return pull_rows<C, 2>(call, cols, weight, terms, stretch, from, to, fresh);
    case 3: return pull_rows<C, 3>(call, cols, weight, terms, stretch, from, to, fresh);
    case 4: return pull_rows<C, 4>(call, cols, weight, terms, stretch, from, to, fresh);
    case 5: return pull_rows<C, 5>(call, cols, weight, terms, stretch, from, to, fresh);
    default: return pull_rows<C, 0>(call, cols, weight, terms, stretch, from, to, fresh);
  }
}

// Rows i ... i + rows - 1 of a band, rows a multiple of kLanes: row g's
// entry t reads x row g + off[t], in run order.
template <int C>
void gather_band(const Call &call, Columns<C> cols, Fronts &f, index_t i,
                 index_t rows, const Band &b) {
  if (C < kGatherVectorColumns) return gather_rows(call, cols, f, i, rows);
  Terms terms;
  terms.count = terms.len = b.len;
  for (index_t t = 0; t < b.len; ++t) {
    terms.x_off[t] = b.off[t];
    terms.w_off[t] = 0;
    terms.entry[t] = t;
  }
  pull_rows(call, cols, call.runs.weight + f.next, terms, i, i, i + rows, i);
  f.next += rows * b.len;
  publish_to(call, cols, f, i + rows - call.lag);
}

// Rows i ... i + rows - 1 of a block, rows >= kLanes: lane l of the group at
// row g sums row g + l's run, whose entry t reads x row first + t. The last
// group overlaps the one before it rather than leave rows to a scalar tail:
// the rows it does again come out the same.
template <int C>
void gather_block(const Call &call, Columns<C> cols, Fronts &f, index_t i,
                  index_t rows, const Block &b) {
  if (C < kGatherVectorColumns) return gather_rows(call, cols, f, i, rows);
  const index_t n = call.runs.n, len = b.len;
  const double *const weight = call.runs.weight + f.next;
  for (index_t at = 0; at < rows; at += kLanes) {
    const index_t g = min_of(at, rows - kLanes);
    // Each entry's weights meet every column's x in turn, with the C sums
    // in registers: one gather of weights and one loop for all columns.
    lanes acc[C];
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) {
      acc[c] = lanes{};
      prefetch(cols.x + c * n + b.first, kPrefetchAhead, false);
      prefetch(cols.work + c * n + i + g, kPrefetchAhead, true);
    }
    for (index_t t = 0; t < len; ++t) {
      const lanes w = entry_of(weight + g * len, t, len);
#pragma GCC unroll 8
      for (int c = 0; c < C; ++c) acc[c] = splat(cols.x[c * n + b.first + t]) * w + acc[c];
    }
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) store(cols.work + c * n + i + g, acc[c]);
  }
  f.next += rows * len;
  publish_to(call, cols, f, i + rows - call.lag);
}

// ---------------------------------------------------------------------------
// Scatter: X <- t(A) X.

template <int C>
void scatter_rows(const Call &call, Columns<C> cols, Fronts &f, index_t i,
                  index_t rows) {
  const index_t n = call.runs.n;
  const int *const end = call.runs.end;
  const int *const row = call.runs.row;
  const double *const weight = call.runs.weight;
  index_t next = f.next;
  for (index_t q = i; q < i + rows; ++q) {
    double src[C];
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) src[c] = cols.x[q + c * n];
    const index_t last = end[q];
    for (index_t j = next; j <= last; ++j) {
      const index_t r = row[j];
      if (r >= f.cleared) clear_to(call, cols, f, min_of(max_of(r + 1, f.cleared + kClearAhead), n));
      const double w = weight[j];
      double *const dst = cols.work + r;
#pragma GCC unroll 8
      for (int c = 0; c < C; ++c) dst[c * n] = src[c] * w + dst[c * n];
    }
    next = last + 1;
  }
  f.next = next;
  publish_to(call, cols, f, i + rows - call.lag);
}

// The stretch's sources from ... to - 1 add into the rows in lo_row ...
// hi_row - 1 that the terms q0 ... q1 - 1 name, one by one, sources in
// order.
template <int C>
void push_sources(const Call &call, Columns<C> cols, const double *weight,
                  const Band &b, const index_t *order, index_t q0, index_t q1,
                  index_t stretch, index_t from, index_t to, index_t lo_row,
                  index_t hi_row) {
  const index_t n = call.runs.n;
  for (index_t s = from; s < to; ++s) {
    const double *const ws = weight + (s - stretch) * b.len;
    for (index_t q = q0; q < q1; ++q) {
      const index_t t = order[q], r = s + b.off[t];
      if (r < lo_row || r >= hi_row) continue;
#pragma GCC unroll 8
      for (int c = 0; c < C; ++c) {
        cols.work[r + c * n] = cols.x[s + c * n] * ws[t] + cols.work[r + c * n];
      }
    }
  }
}

// Sources i ... i + rows - 1 of a band whose offsets strictly rise or fall,
// rows a multiple of kLanes. A row that several sources reach takes their
// terms in the order of the sources, and a later source reaches a given row
// through a smaller offset. So the band's entries go from the largest offset
// down, in clusters of offsets close to one another, and each cluster's
// terms are summed by the rows they make, as in gather mode: row r takes x
// row r - off[t] for the cluster's offsets from the largest down, on top of
// what earlier sources and clusters left in work. Only the rows that the
// stretch's sources alone reach through the cluster can be done so; the few
// at either end, which sources outside the stretch also reach, take the
// cluster's terms one by one, in order of the sources. A cluster spans at
// most a kClusterShare of the stretch, so that those few stay few: a band
// of a few neighbouring offsets is one cluster, and the grid's offsets of
// one row of the grid are clusters of their own.
template <int C>
void scatter_band(const Call &call, Columns<C> cols, Fronts &f, index_t i,
                  index_t rows, const Band &b) {
  const index_t len = b.len;
  const double *const weight = call.runs.weight + f.next;
  index_t order[kMaxRun] = {};  // entries by falling offset
  for (index_t q = 0; q < len; ++q) order[q] = b.rising ? len - 1 - q : q;
  const index_t reached = i + rows + b.off[order[0]];  // every row reached is below
  for (index_t q0 = 0, q1; q0 < len; q0 = q1) {
    const index_t top = b.off[order[q0]];
    for (q1 = q0 + 1; q1 < len && (top - b.off[order[q1]]) * kClusterShare <= rows; ++q1) {}
    const index_t bottom = b.off[order[q1 - 1]];
    // Rows that only the stretch's sources reach through these offsets.
    const index_t inner = i + top;
    const index_t pulled = inner + (rows - (top - bottom)) / kLanes * kLanes;
    clear_to(call, cols, f, inner);
    push_sources(call, cols, weight, b, order, q0, q1, i, i, i + (top - bottom), 0, inner);
    // Rows that nothing has reached start from +0.0 in registers; a group
    // that straddles the cleared front would start from rows that hold
    // nothing yet.
    const index_t fresh = inner + (f.cleared - inner + kLanes - 1) / kLanes * kLanes;
    clear_to(call, cols, f, min_of(fresh, pulled));
    Terms terms;
    terms.count = q1 - q0;
    terms.len = len;
    for (index_t q = q0; q < q1; ++q) {
      const index_t t = order[q];
      terms.x_off[q - q0] = -b.off[t];
      terms.w_off[q - q0] = -b.off[t] * len;
      terms.entry[q - q0] = t;
    }
    pull_rows(call, cols, weight, terms, i, inner, pulled, fresh);
    f.cleared = max_of(f.cleared, pulled);
    clear_to(call, cols, f, i + rows + top);
    push_sources(call, cols, weight, b, order, q0, q1, i, pulled - top, i + rows, pulled,
                 call.runs.n);
  }
  f.cleared = max_of(f.cleared, reached);
  f.next += rows * len;
  publish_to(call, cols, f, i + rows - call.lag);
}

// In a block every source adds into every row first ... first + len - 1,
// so lane l holds row first + at + l instead and takes the sources' terms
// in their order, on top of what earlier sources left there. G vectors of
// rows go together, so that each source's value is broadcast once for all
// of them; all are read before any is written, so the last may overlap the
// one before it, whose shared rows come out the same.
template <int C, int G>
void scatter_block_rows(const Call &call, Columns<C> cols, const Fronts &f,
                        const Block &b, const index_t *at, index_t i,
                        index_t rows) {
  const index_t n = call.runs.n, len = b.len;
  const double *const weight = call.runs.weight + f.next;
  for (int c = 0; c < C; ++c) {
    double *const to = cols.work + c * n + b.first;
    const double *const src = cols.x + c * n + i;
    prefetch(src, kPrefetchAhead, false);
    prefetch(to + at[0], kPrefetchAhead, true);
    lanes acc[G], w;
#pragma GCC unroll 4
    for (int q = 0; q < G; ++q) load(acc[q], to + at[q]);
    for (index_t r = 0; r < rows; ++r) {
      const lanes v = splat(src[r]);
      const double *const ws = weight + r * len;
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
void scatter_block(const Call &call, Columns<C> cols, Fronts &f, index_t i,
                   index_t rows, const Block &b) {
  if (C < kScatterVectorColumns) return scatter_rows(call, cols, f, i, rows);
  constexpr int kGroups = 4;
  const index_t n = call.runs.n, len = b.len;
  clear_to(call, cols, f, b.first + len);
  index_t t = 0;
  for (; t + kLanes <= len; t += kGroups * kLanes) {
    const index_t width = min_of<index_t>(kGroups * kLanes, len - t);
    const int groups = static_cast<int>((width + kLanes - 1) / kLanes);
    index_t at[kGroups];
    for (int q = 0; q < groups; ++q) at[q] = t + min_of<index_t>(q * kLanes, width - kLanes);
    switch (groups) {
      case 1: scatter_block_rows<C, 1>(call, cols, f, b, at, i, rows); break;
      case 2: scatter_block_rows<C, 2>(call, cols, f, b, at, i, rows); break;
      case 3: scatter_block_rows<C, 3>(call, cols, f, b, at, i, rows); break;
      default: scatter_block_rows<C, 4>(call, cols, f, b, at, i, rows); break;
    }
  }
  // Fewer rows than a vector: one by one, sources in order.
  const double *const weight = call.runs.weight + f.next;
  for (; t < len; ++t) {
    for (int c = 0; c < C; ++c) {
      double acc = cols.work[b.first + t + c * n];
      for (index_t r = 0; r < rows; ++r) {
        acc = cols.x[i + r + c * n] * weight[r * len + t] + acc;
      }
      cols.work[b.first + t + c * n] = acc;
    }
  }
  f.next += rows * len;
  publish_to(call, cols, f, i + rows - call.lag);
}

// ---------------------------------------------------------------------------
// The pass over the rows, for columns k0 ... m - 1.

// The fronts of the blocks of each width: blocks of one width run the same
// code on the same rows, so their fronts move alike, but the paths for
// narrow blocks may clear further ahead than the vector paths do.
struct Pass {
  Fronts wide, four, two, one;
  // Where the next row's run starts, in the blocks that there are.
  index_t next() const {
    return max_of(max_of(wide.next, four.next), max_of(two.next, one.next));
  }
};

// `path(columns, fronts)` for every block of columns k0 ... m - 1: as many
// of kSweepColumns as there are, then at most one each of 4, 2 and 1.
template <typename Path>
void each_block(const Call &call, index_t k0, Pass &p, Path path) {
  static_assert(kSweepColumns == 8, "the narrower blocks are 4, 2 and 1 columns");
  const Fronts from = p.wide;
  index_t k = k0;
  for (; k + kSweepColumns <= call.m; k += kSweepColumns) {
    p.wide = from;
    path(columns<kSweepColumns>(call, k), p.wide);
  }
  if (k + 4 <= call.m) {
    path(columns<4>(call, k), p.four);
    k += 4;
  }
  if (k + 2 <= call.m) {
    path(columns<2>(call, k), p.two);
    k += 2;
  }
  if (k < call.m) path(columns<1>(call, k), p.one);
}

// The paths of one mode, by the pattern of the stretch.
template <bool kScatter, int C>
void rows_path(const Call &call, Columns<C> cols, Fronts &f, index_t i, index_t rows) {
  if constexpr (kScatter) {
    scatter_rows(call, cols, f, i, rows);
  } else {
    gather_rows(call, cols, f, i, rows);
  }
}

template <bool kScatter, int C>
void stretch_path(const Call &call, Columns<C> cols, Fronts &f, index_t i,
                  const Stretch &s) {
  if constexpr (kScatter) {
    if (s.kind == Kind::kBand) {
      scatter_band(call, cols, f, i, s.rows, s.band);
    } else {
      scatter_block(call, cols, f, i, s.rows, s.block);
    }
  } else {
    if (s.kind == Kind::kBand) {
      gather_band(call, cols, f, i, s.rows, s.band);
    } else {
      gather_block(call, cols, f, i, s.rows, s.block);
    }
  }
}

template <bool kScatter>
void pass(const Call &call, index_t k0) {
  const index_t n = call.runs.n;
  // Scatter bands pay from one column on; gather's vector paths need more.
  const bool vectors = kScatter || call.m - k0 >= kGatherVectorColumns;
  const Fronts start{0, 0, kScatter ? 0 : n};
  Pass p{start, start, start, start};
  for (index_t i = 0; i < n;) {
    Stretch s{Kind::kRows, 1, {}, {}};
    if (vectors) s = pattern_at(call.runs, kScatter, i, p.next());
    if (s.kind == Kind::kRows) {
      // Rows that start no pattern, up to a tile of them; the pattern that
      // ends the tile is done next, without being looked for again.
      index_t rows = s.rows;
      s.rows = 0;
      while (i + rows < n && rows < kRowTile) {
        if (!vectors) {
          rows = min_of(kRowTile, n - i);
          break;
        }
        s = pattern_at(call.runs, kScatter, i + rows, index_t{call.runs.end[i + rows - 1]} + 1);
        if (s.kind != Kind::kRows) break;
        rows += s.rows;
        s.rows = 0;
      }
      each_block(call, k0, p, [&](auto cols, Fronts &f) { rows_path<kScatter>(call, cols, f, i, rows); });
      i += rows;
    }
    if (s.kind != Kind::kRows) {
      each_block(call, k0, p, [&](auto cols, Fronts &f) { stretch_path<kScatter>(call, cols, f, i, s); });
    }
    i += s.rows;
  }
  // In gather mode every row is written whole, and the clear is empty.
  each_block(call, k0, p, [&](auto cols, Fronts &f) {
    clear_to(call, cols, f, n);
    publish_to(call, cols, f, n);
  });
}

// ---------------------------------------------------------------------------
// Far-reaching runs: W columns at a time, laid out row by row in the same
// columns of work (W * n values), so that an entry reads or writes one row
// of them, a cache line or two, rather than one line per column. In gather
// mode the layout is a copy of x, read while the sums go straight to x; in
// scatter mode it holds the sums, turned back into columns in x at the end.
// Either way work then gets its copy of x. The rows are reached in no order,
// so the rows that the runs kPrefetchRows rows ahead name are asked for
// before they are needed.

template <int W>
inline void prefetch_rows(const Runs &runs, const double *layout, index_t i, bool write) {
  if (i + kPrefetchRows >= runs.n) return;
  const index_t last = runs.end[i + kPrefetchRows];
  for (index_t j = index_t{runs.end[i + kPrefetchRows - 1]} + 1; j <= last; ++j) {
    // A cache line holds 8 doubles.
    for (index_t d = 0; d < W; d += 8) prefetch(layout + index_t{runs.row[j]} * W, d, write);
  }
}

template <int W>
void gather_by_rows(const Runs &runs, double *x_col, double *work_col) {
  constexpr int kVectors = W / kLanes;
  const index_t n = runs.n;
  for (index_t i = 0; i < n; ++i) {
    for (int c = 0; c < W; ++c) work_col[i * W + c] = x_col[i + c * n];
  }
  index_t start = 0;
  for (index_t i = 0; i < n; ++i) {
    prefetch_rows<W>(runs, work_col, i, false);
    lanes acc[kVectors] = {}, v;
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
      for (int l = 0; l < kLanes; ++l) x_col[i + (q * kLanes + l) * n] = acc[q][l];
    }
  }
  __builtin_memcpy(work_col, x_col, n * W * sizeof(double));
}

template <int W>
void scatter_by_rows(const Runs &runs, double *x_col, double *work_col) {
  constexpr int kVectors = W / kLanes;
  const index_t n = runs.n;
  __builtin_memset(work_col, 0, n * W * sizeof(double));
  index_t start = 0;
  for (index_t i = 0; i < n; ++i) {
    prefetch_rows<W>(runs, work_col, i, true);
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
  for (index_t i = 0; i < n; ++i) {
    for (int c = 0; c < W; ++c) x_col[i + c * n] = work_col[i * W + c];
  }
  __builtin_memcpy(work_col, x_col, n * W * sizeof(double));
}

template <int W>
index_t by_rows(const Runs &runs, index_t m, bool scatter, double *x,
                double *work, index_t k) {
  const index_t n = runs.n;
  for (; k + W <= m; k += W) {
    if (scatter) {
      scatter_by_rows<W>(runs, x + k * n, work + k * n);
    } else {
      gather_by_rows<W>(runs, x + k * n, work + k * n);
    }
  }
  return k;
}

// What kSampleRows rows spread evenly tell of the runs, at no cost worth
// counting: the spread of their row numbers less their row's own, enough to
// tell runs that reach anywhere from a band, and how many of them go on as a
// band or a block in the next row, which makes the reach pass cheap.
struct Sample {
  index_t span;
  index_t banded;  // of kSampleRows
};

Sample sample_of(const Runs &runs) {
  index_t lo = 0, hi = 0, banded = 0;
  const index_t step = max_of<index_t>(runs.n / kSampleRows, 1);
  for (index_t i = step / 2; i < runs.n; i += step) {
    const index_t start = i == 0 ? 0 : index_t{runs.end[i - 1]} + 1, end = runs.end[i];
    for (index_t j = start; j <= end; ++j) {
      const index_t d = runs.row[j] - i;
      lo = min_of(lo, d);
      hi = max_of(hi, d);
    }
    const index_t len = end - start + 1;
    if (len >= 1 && i + 1 < runs.n && runs.end[i + 1] == end + len &&
        (runs.row[start + len] == runs.row[start] + 1 ||
         runs.row[start + len] == runs.row[start])) {
      ++banded;
    }
  }
  return Sample{hi - lo, banded * kSampleRows / min_of(runs.n, kSampleRows)};
}

// ---------------------------------------------------------------------------
// The plan (see the head of this file). n > 0 and m > 0.

void recombine(const Runs &runs, index_t m, bool scatter, double *x,
               double *work) {
  const index_t n = runs.n;
  const Sample sample = sample_of(runs);
  index_t k = 0;
  // Runs that reach far, or that mostly start no band or block, are read
  // from a row-by-row copy; the column paths serve the rest.
  const bool far = 2 * n > kWideSpan && sample.span >= kWideSpan;
  const bool patternless = kPatternShare * sample.banded < kSampleRows;
  if (m >= kRowWidths[2] && (far || patternless)) {
    k = by_rows<kRowWidths[0]>(runs, m, scatter, x, work, k);
    k = by_rows<kRowWidths[1]>(runs, m, scatter, x, work, k);
    k = by_rows<kRowWidths[2]>(runs, m, scatter, x, work, k);
    if (k == m) return;
  }
  // The last run end counts the entries when run_end rises, the common
  // case; it is only a guess otherwise.
  const index_t entries = index_t{runs.end[n - 1]} + 1;
  const bool known = 2 * sample.banded >= kSampleRows
                         ? (n + entries) / kReachBandWorth < n * (m - k)
                         : entries < n * (m - k);
  const index_t lag = known ? min_of(-reach_back(runs), n) : n;
  const Call call{runs, m, x, work, lag};
  if (scatter) {
    pass<true>(call, k);
  } else {
    pass<false>(call, k);
  }
}

}  // namespace
