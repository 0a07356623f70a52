// Stretches of rows that share a pattern, as the reach pass and the
// pattern search find them.
#ifndef TOVRASEK_KERNEL_PATTERNS_H
#define TOVRASEK_KERNEL_PATTERNS_H

#include "vectors.h"
#include "tuning.h"

namespace {

// Where row i's run starts: right after the end of the run before, whether
// that run was empty or its end fell.
inline index_t run_start(const Runs &runs, index_t i) {
  return i == 0 ? 0 : index_t{runs.end[i - 1]} + 1;
}

// Whether row i + 1's run goes on from row i's, which starts at `start`, as
// a band's or a block's would: as long as it, right after it, and with a
// first row number one past row i's (a band, 1) or the same (a block, 0);
// -1 otherwise. One read of run_end tells most rows that start neither.
// When it holds, position end[i + 1] exists, and so does every position
// that is read here.
inline int continues_as(const Runs &runs, index_t i, index_t start) {
  const index_t end = runs.end[i], len = end - start + 1;
  if (len < 1 || i + 1 >= runs.n || runs.end[i + 1] != end + len) return -1;
  const index_t shift = index_t{runs.row[start + len]} - runs.row[start];
  return shift == 0 || shift == 1 ? static_cast<int>(shift) : -1;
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
    // The loop does little but load, and the processor's own fetching
    // ahead falls behind it (see kRunsAhead). The address is an integer, as
    // in prefetch(), since it may lie past v's end.
    const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(v + p) + kRunsAhead * sizeof(int);
    for (std::uintptr_t line = 0; line < kChunk * sizeof(int); line += kLineRows * sizeof(double)) {
      __builtin_prefetch(reinterpret_cast<const void *>(ahead + line), 0);
    }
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
// Bands and blocks, and the stretches of them that the reach pass (reach.h)
// verifies, which a pass that trusts it need not look for again.

struct Band {
  index_t len;
  index_t off[kMaxRun];  // row numbers less the row's own, in run order
  bool rising;           // the offsets rise (or there is one); else they fall
};

// Rows at ... at + rows - 1 make a band: row at's run starts at position
// `next`, and row i's entry t names row i + band.off[t]. rows == 0 when the
// pass met no band of kLanes rows or more with at most kMaxRun entries.
struct VerifiedBand {
  index_t at, rows, next;
  Band band;
  bool ordered;  // the offsets strictly rise or fall, as scatter bands need
};

struct Block {
  index_t len;
  index_t first;
};

// Whether the `rows` rows after a block's stretch of `rows` rows from row i
// on, whose runs start at `start`, make a block of the same shape: each
// run_end rows * len past the one `rows` rows before, and each entry the
// same number of rows past the one rows * len positions before. If so, b
// becomes that block. Consecutive blocks of one shape are the common case,
// and this reads rows + rows * len values in vectors, where the search
// would read a few dozen run ends and every row number again.
// Whether v[p + stride] - v[p] == step for every p from `from` on, `count`
// of them: a vector at a time, the last one overlapping the one before
// rather than leave a tail. v[from + count - 1 + stride] must exist.
inline bool all_steps(const int *v, index_t from, index_t count, index_t stride, int step) {
  const unsigned want = static_cast<unsigned>(step);
  if (count < kInts) {
    for (index_t p = from; p < from + count; ++p) {
      if (static_cast<unsigned>(v[p + stride]) - static_cast<unsigned>(v[p]) != want) return false;
    }
    return true;
  }
  flags bad = {};
  for (index_t q = 0; q < count; q += kInts) {
    const index_t p = from + min_of(q, count - kInts);
    ints a, b;
    __builtin_memcpy(&a, v + p, sizeof a);
    __builtin_memcpy(&b, v + p + stride, sizeof b);
    bad |= (b - a) != want;
  }
  return !any_lane(bad);
}

bool next_block(const Runs &runs, index_t i, index_t start, index_t rows, Block &b) {
  const index_t size = rows * b.len;
  if (i + 2 * rows > runs.n) return false;
  if (!all_steps(runs.end, i, rows, rows, static_cast<int>(size))) return false;
  // The runs so far end at start + size - 1, so the next ones end at
  // start + 2 * size - 1, a position that exists.
  const int shift = runs.row[start + size] - runs.row[start];
  if (!all_steps(runs.row, start, size, size, shift)) return false;
  b.first += shift;
  return true;
}

// How many blocks from the block of `rows` rows at row i on (runs from
// `start`), up to `most`, each repeat the one before moved by one number of
// rows, `shift`: the chain that next_block() would follow, when every step
// of it is the same, told by scans of the run ends and row numbers, a
// vector at a time, rather than a call per block. 1 when there is no such
// second block, and then shift means nothing. The blocks are checked one at
// first, then twice as many each time, run ends and row numbers together:
// a chain that breaks costs about what it covers, where scanning every run
// end to `most` first made a star's or a panel lag's blocks quadratic.
index_t uniform_blocks(const Runs &runs, index_t i, index_t start, index_t rows,
                       const Block &b, index_t most, int &shift) {
  const index_t size = rows * b.len;
  most = min_of(most, (runs.n - i) / rows);
  index_t count = 1;
  for (index_t chunk = 1; count < most; chunk *= 2) {
    const index_t more = min_of(chunk, most - count);
    const index_t at = i + (count - 1) * rows;
    // Run ends up to end[i + (count + more) * rows - 1] are read, which
    // exist.
    const index_t ends = count_steps(runs.end, at, at + more * rows, rows, static_cast<int>(size)) / rows;
    if (ends == 0) break;
    // The runs of those blocks end at start + (count + ends) * size - 1,
    // which exists.
    if (count == 1) shift = runs.row[start + size] - runs.row[start];
    const index_t from = start + (count - 1) * size;
    const index_t ok = count_steps(runs.row, from, from + ends * size, size, shift) / size;
    count += ok;
    if (ok < more) break;
  }
  return count;
}

// Blocks from row `at` on, `count` of them of `rows` rows each, block q
// like `block` moved down q * shift rows, as the reach pass verified them;
// count is 0 when it met no such run of two blocks or more.
struct VerifiedBlocks {
  index_t at, rows, count;
  int shift;
  Block block;
};

// ---------------------------------------------------------------------------
// Patterns.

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

// The most rows of a band's stretch in a pass of `columns` columns (see
// kBandStretch).
inline index_t band_stretch(index_t columns) {
  const index_t share = min_of<index_t>(max_of<index_t>(columns, 1), kSweepColumns);
  return kBandStretch * (kSweepColumns / share);
}

// The stretch of the verified band `known` that starts at row i, if row i
// lies far enough inside it: rows a multiple of kLanes, up to `most`, as
// band_rows() would find them, without reading the runs again.
bool known_stretch(const VerifiedBand &known, bool scatter, index_t i, index_t most,
                   Stretch &s) {
  if (i < known.at || i + kLanes > known.at + known.rows || (scatter && !known.ordered)) {
    return false;
  }
  const index_t rows = min_of(known.at + known.rows - i, most) / kLanes * kLanes;
  s.kind = Kind::kBand;
  s.rows = rows;
  s.band = known.band;
  return true;
}

// How many blocks of the verified run `known` there are from row i on, up
// to `most`, where the block stretch s at row i is one of them (and then
// shift is the run's); else 0.
index_t known_blocks(const VerifiedBlocks &known, index_t i, const Stretch &s, index_t most,
                     int &shift) {
  if (known.count < 2 || i < known.at || s.rows != known.rows) return 0;
  const index_t q = (i - known.at) / known.rows;
  if (q * known.rows != i - known.at || q >= known.count || s.block.len != known.block.len ||
      s.block.first != known.block.first + q * known.shift) {
    return 0;
  }
  shift = known.shift;
  return min_of(most, known.count - q);
}

// The stretch that starts at row i, whose run starts at `start`, a band of
// at most `most` rows. Rows that start no pattern the vector paths take
// come back as kRows: one, or a whole block too short for a gather group,
// which need not be looked at again.
Stretch pattern_at(const Runs &runs, bool scatter, index_t columns, index_t i, index_t start,
                   index_t most) {
  Stretch s;
  s.kind = Kind::kRows;
  s.rows = band_rows(runs, i, start, most, scatter, s.band);
  if (s.rows > 0) {
    s.kind = Kind::kBand;
    return s;
  }
  // One column gains nothing from a scatter block (kScatterVectorColumns).
  if (scatter && columns < kScatterVectorColumns) {
    s.rows = 1;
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

}  // namespace

#endif
