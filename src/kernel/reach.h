// The reach pass: how far the runs reach, and the longest band and run of
// blocks met on the way.
#ifndef TOVRASEK_KERNEL_REACH_H
#define TOVRASEK_KERNEL_REACH_H

#include "vectors.h"
#include "tuning.h"
#include "patterns.h"

namespace {

// How far the runs reach: the least and the greatest offset over every
// entry, each 0 when there is none beyond the row itself, and the longest
// band and run of blocks that the pass verified on the way.
struct Reach {
  index_t lo, hi;
  VerifiedBand band;
  VerifiedBlocks blocks;  // the longest run of them
};

Reach reach_of(const Runs &runs) {
  Reach reach{0, 0, {0, 0, 0, {}, false}, {0, 0, 0, 0, {0, 0}}};
  index_t start = 0, look = 0, skip = 0;
  index_t looked = -1;  // the row of the last look, until it is settled
  for (index_t i = 0; i < runs.n;) {
    // A look that covers fewer than kMinBandRows rows is paid for by the
    // rows after it, which are taken without a look: none, then one row,
    // two, four and so on up to kMostSkipped (measured: a panel lag with an
    // edge row every 3 rows, one column in gather mode, 4 times the literal
    // loop when every row was looked at).
    if (looked >= 0) {
      if (i - looked < kMinBandRows) {
        look = i + skip;
        skip = min_of(max_of<index_t>(2 * skip, 1), kMostSkipped);
      } else {
        skip = 0;
      }
      looked = -1;
    }
    if (i < look) {
      // Rows taken without a look, in a loop of their own: with the look's
      // code around it, it took three times as long a row.
      const index_t to = min_of(look, runs.n);
      index_t lo = reach.lo, hi = reach.hi;
      for (; i < to; ++i) {
        const index_t end = runs.end[i];
        for (index_t j = start; j <= end; ++j) {
          const index_t d = runs.row[j] - i;
          lo = min_of(lo, d);
          hi = max_of(hi, d);
        }
        start = end + 1;
      }
      reach.lo = lo;
      reach.hi = hi;
      continue;
    }
    looked = i;
    const index_t end = runs.end[i];
    index_t first = runs.n, last = -1;
    for (index_t j = start; j <= end; ++j) {
      first = min_of<index_t>(first, runs.row[j]);
      last = max_of<index_t>(last, runs.row[j]);
    }
    // The rows of a band all reach as far from their row as its first
    // does; the rows of a block, which repeat the first row's run, name the
    // same rows from rows further on.
    const index_t len = end - start + 1;
    const int shift = continues_as(runs, i, start);
    const index_t rows = shift >= 0 ? stretch_extent(runs, i, start, len, runs.n - i, shift) : 1;
    if (len >= 1) {
      reach.lo = min_of(reach.lo, first - i - (shift == 0 ? rows - 1 : 0));
      reach.hi = max_of(reach.hi, last - i);
    }
    if (shift == 1 && rows >= kLanes && rows > reach.band.rows && len <= kMaxRun) {
      VerifiedBand &b = reach.band;
      b.at = i;
      b.rows = rows;
      b.next = start;
      b.band.len = len;
      for (index_t t = 0; t < len; ++t) b.band.off[t] = runs.row[start + t] - i;
      b.band.rising = len == 1 || b.band.off[1] > b.band.off[0];
      b.ordered = true;
      for (index_t t = 1; t < len; ++t) {
        if (b.band.rising ? b.band.off[t] <= b.band.off[t - 1] : b.band.off[t] >= b.band.off[t - 1]) {
          b.ordered = false;
        }
      }
    }
    i += rows;
    start = run_start(runs, i);
    // Blocks of one shape that follow one another are told cheaply: each
    // names the rows of the one before moved by the same number of rows.
    if (shift != 0 || len < 1) continue;
    Block b{len, first};
    index_t low = first, high = last;
    // Along blocks that each move by the same number of rows, the offsets
    // move by the same amount at each block: the last block bounds them.
    int moved = 0;
    const index_t count = uniform_blocks(runs, i - rows, run_start(runs, i - rows), rows, b,
                                         (runs.n - i) / rows + 1, moved);
    if (count > 1) {
      if (count > reach.blocks.count) reach.blocks = VerifiedBlocks{i - rows, rows, count, moved, b};
      const index_t past = (count - 1) * rows, shifted = (count - 1) * index_t{moved};
      b.first += shifted;
      low += shifted;
      high += shifted;
      reach.lo = min_of(reach.lo, low - (i + past - 1));
      reach.hi = max_of(reach.hi, high - (i + past - rows));
      i += past;
    }
    while (next_block(runs, i - rows, run_start(runs, i - rows), rows, b)) {
      high += b.first - low;
      low = b.first;
      reach.lo = min_of(reach.lo, low - (i + rows - 1));
      reach.hi = max_of(reach.hi, high - i);
      i += rows;
    }
    start = run_start(runs, i);
  }
  return reach;
}

}  // namespace

#endif
