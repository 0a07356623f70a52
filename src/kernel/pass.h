// The pass over the rows for the columns that the row-by-row copy leaves:
// stretch by stretch, each applied to every panel of columns in turn.
#ifndef TOVRASEK_KERNEL_PASS_H
#define TOVRASEK_KERNEL_PASS_H

#include "state.h"
#include "patterns.h"
#include "gather.h"
#include "scatter.h"
#include "scatter_blocks.h"

namespace {

// The fronts of the panels of each width: panels of one width run the same
// code on the same rows, so their fronts move alike, but the paths for
// narrow panels may clear further ahead than the vector paths do.
struct Pass {
  Fronts wide, four, two, one;
};

// `path(panel, fronts)` for every panel of columns k0 ... m - 1: as many
// of kSweepColumns as there are, then at most one each of 4, 2 and 1.
template <typename Path>
void each_panel(const Call &call, index_t k0, Pass &p, Path path) {
  static_assert(kSweepColumns == 8, "the narrower panels are 4, 2 and 1 columns");
  const Fronts from = p.wide;
  index_t k = k0;
  for (; k + kSweepColumns <= call.m; k += kSweepColumns) {
    p.wide = from;
    path(panel_of<kSweepColumns>(call, k), p.wide);
  }
  if (k + 4 <= call.m) {
    path(panel_of<4>(call, k), p.four);
    k += 4;
  }
  if (k + 2 <= call.m) {
    path(panel_of<2>(call, k), p.two);
    k += 2;
  }
  if (k < call.m) path(panel_of<1>(call, k), p.one);
}

// The paths of one mode, by the pattern of the stretch.
template <bool kScatter, int C>
void rows_path(const Call &call, Panel<C> panel, Fronts &f, index_t i, index_t rows) {
  if constexpr (kScatter) {
    scatter_rows(call, panel, f, i, rows);
  } else {
    gather_rows(call, panel, f, i, rows);
  }
}

template <bool kScatter, int C>
void stretch_path(const Call &call, Panel<C> panel, Fronts &f, index_t i,
                  const Stretch &s, const Handover &take, const Handover &give) {
  if constexpr (kScatter) {
    if (s.kind == Kind::kBand) {
      scatter_band(call, panel, f, i, s.rows, s.band, take, give);
    } else {
      scatter_block(call, panel, f, i, s.rows, s.block);
    }
  } else {
    if (s.kind == Kind::kBand) {
      gather_band(call, panel, f, i, s.rows, s.band);
    } else {
      gather_block(call, panel, f, i, s.rows, s.block);
    }
  }
}

// Scatter bands pay from one column on; gather's vector paths need more.
inline bool vector_paths(bool scatter, index_t columns) {
  return scatter || columns >= kGatherVectorColumns;
}

// Whether the stretch s, at a row with `left` rows from it to the last,
// goes to a path of its own: a block, or a band of kMinBandRows rows or
// more, or to the end, whose few rows cost less row by row than its setting
// up does.
inline bool worth_a_path(const Stretch &s, index_t left) {
  return s.kind == Kind::kBlock || (s.kind == Kind::kBand && (s.rows >= kMinBandRows || s.rows == left));
}

// One step of the walk over the rows, from row i, in a pass of `columns`
// columns: a tile of `tile` rows that start no pattern that the vector paths
// take, to be done row by row, then the stretch that ended the tile, if any
// (`stretch.rows` > 0), which is done next without being looked for again.
// The pass and the plan walk the rows by this, so that the plan tells what
// the pass does.
struct Step {
  index_t tile;
  Stretch stretch;
  index_t skip;  // rows that the next look waits for, where the tile ended without a stretch
};

Step step_at(const Runs &runs, const VerifiedBand &known, bool scatter, index_t columns,
             index_t i, const Step *before) {
  Step step{0, Stretch{Kind::kRows, 0, {}, {}}, 0};
  if (!vector_paths(scatter, columns)) {
    step.tile = min_of(kRowTile, runs.n - i);
    return step;
  }
  const index_t most = band_stretch(columns);
  Stretch s;
  // A look that finds nothing worth a path is paid for by the rows it
  // covers: the next look waits one row, then two, four and so on (but for
  // the first kFreeLooks rows after a stretch, where the rows between two
  // stretches of a grid's band lie), so that rows whose patterns break
  // often cost a few looks a tile, not one a row (measured: a panel lag
  // with an empty edge row every 10 rows, one column in scatter mode, 4
  // times the literal loop when every row was looked at). A pattern found a
  // few rows late is only a little shorter.
  // A tile that ended without a stretch hands its wait on to the next.
  const bool after_stretch = before != nullptr && before->stretch.rows > 0;
  index_t rows = 0, skip = before != nullptr && !after_stretch ? before->skip : 0;
  while (i + rows < runs.n && rows < kRowTile) {
    const index_t r = i + rows;
    if (known_stretch(known, scatter, r, most, s)) {
      step.stretch = s;
      break;
    }
    s = pattern_at(runs, scatter, columns, r, run_start(runs, r), most);
    if (worth_a_path(s, runs.n - r)) {
      step.stretch = s;
      break;
    }
    rows = min_of(rows + s.rows + skip, runs.n - i);
    if (!after_stretch || rows >= kFreeLooks) skip = min_of(max_of<index_t>(2 * skip, 1), kRowTile);
  }
  step.tile = rows;
  step.skip = skip;
  return step;
}

inline bool same_band(const Band &a, const Band &b) {
  if (a.len != b.len) return false;
  for (index_t t = 0; t < a.len; ++t) {
    if (a.off[t] != b.off[t]) return false;
  }
  return true;
}

// The rows that the scatter band stretch s at row i can leave to the next
// stretch, where `after` is the step from row i + s.rows on (see Handover),
// and none where that would change a bit. The rows given are those that
// the next stretch's second cluster pulls; they must take every term of
// the first cluster from this stretch's sources, and no term between those
// and the second cluster's: none from the rows between the stretches. (This
// stretch's other clusters reach no row given, since the next stretch
// starts after this one; nor does the next stretch's first cluster, which
// reaches rows as far past its sources as this one's does.) The x rows
// that they read must still be there when the next stretch reads them:
// below any that this stretch's last cluster writes in place, and not yet
// published (Handover::lag).
Handover handover_of(const Runs &runs, const Stretch &s, index_t i, const Step &after) {
  const Handover none{0, 0, 0, 0};
  const index_t rows = s.rows, len = s.band.len, next_i = i + rows + after.tile;
  if (s.kind != Kind::kBand || after.stretch.kind != Kind::kBand || after.stretch.rows != rows ||
      !same_band(s.band, after.stretch.band) || next_i >= runs.n) {
    return none;
  }
  const Clusters c = clusters_of(s.band, rows);
  if (c.count < 2) return none;
  const Band &b = s.band;
  const index_t top0 = b.off[c.order[0]], bottom0 = b.off[c.order[c.first[1] - 1]];
  const index_t top1 = b.off[c.order[c.first[1]]], bottom1 = b.off[c.order[c.first[2] - 1]];
  const index_t top_last = b.off[c.order[c.first[c.count - 1]]];
  // The second cluster pulls its rows from work, not in place.
  if (top1 <= 0) return none;
  const Span d = pulled_span(next_i, rows, top1, bottom1);
  if (d.to <= d.from || d.from - top0 < i || d.to - 1 - bottom0 >= i + rows ||
      (top_last <= 0 && i + rows + top_last > d.from - top0)) {
    return none;
  }
  for (index_t r = i + rows; r < next_i; ++r) {
    for (index_t j = run_start(runs, r); j <= runs.end[r]; ++j) {
      if (runs.row[j] >= d.from && runs.row[j] < d.to) return none;
    }
  }
  const index_t weights = run_start(runs, i) - run_start(runs, next_i) + (next_i - i) * len;
  return Handover{d.from, d.to, weights, next_i - (d.from - top0)};
}

// Blocks that follow one another, each a stretch of its own, from row i
// on: block q's stretch has rows[q] rows.
struct Blocks {
  index_t count, i;
  index_t rows[kBlocksTogether];
  Block block[kBlocksTogether];
};

template <bool kScatter, int C>
void blocks_path(const Call &call, Panel<C> panel, Fronts &f, const Blocks &b) {
  for (index_t q = 0, i = b.i; q < b.count; i += b.rows[q], ++q) {
    if constexpr (kScatter) {
      scatter_block(call, panel, f, i, b.rows[q], b.block[q]);
    } else {
      gather_block(call, panel, f, i, b.rows[q], b.block[q]);
    }
  }
}

template <bool kScatter, int C>
void uniform_path(const Call &call, Panel<C> panel, Fronts &f, index_t i, const Stretch &s,
                  index_t count, int shift) {
  if constexpr (kScatter) {
    scatter_blocks(call, panel, f, i, s.rows, s.block, count, shift);
  } else {
    gather_blocks(call, panel, f, i, s.rows, s.block, count, shift);
  }
}

// Kept out of recombine(): inlined there, next to the row-copy paths, it
// left too few registers for the paths' inner loops, whose counters went to
// the stack (measured: 10 x 10 blocks in scatter mode 1.2 times as long).
template <bool kScatter>
__attribute__((noinline)) void pass(const Call &call, index_t k0) {
  const index_t n = call.runs.n;
  const index_t columns = call.m - k0;
  const Fronts start{0, 0, kScatter ? 0 : n,
                     kScatter && call.lag == n ? min_of(kGuessedLag, n) : call.lag, 0};
  Pass p{start, start, start, start};
  Step step{0, Stretch{Kind::kRows, 0, {}, {}}, 0};
  bool looked = false;  // step holds the step at i already
  // Rows that the last band stretch left to the next one.
  Handover take{0, 0, 0, 0};
  for (index_t i = 0; i < n;) {
    if (!looked) step = step_at(call.runs, *call.known, kScatter, columns, i, i > 0 ? &step : nullptr);
    looked = false;
    if (step.tile > 0) {
      each_panel(call, k0, p, [&](auto panel, Fronts &f) { rows_path<kScatter>(call, panel, f, i, step.tile); });
      i += step.tile;
    }
    if (step.stretch.kind == Kind::kBlock) {
      // Blocks that each repeat the one before moved by one shift, as the
      // reach pass verified them or as two scans of their runs tell, go to
      // each panel in one loop.
      const Stretch s = step.stretch;
      const index_t most = min_of(kBlocksTogether, (kBandStretch + s.rows - 1) / s.rows);
      int shift = 0;
      index_t count = known_blocks(*call.blocks, i, s, most, shift);
      if (count == 0) {
        count = uniform_blocks(call.runs, i, run_start(call.runs, i), s.rows, s.block, most, shift);
      }
      if (count > 1) {
        each_panel(call, k0, p, [&](auto panel, Fronts &f) { uniform_path<kScatter>(call, panel, f, i, s, count, shift); });
        i += count * s.rows;
        continue;
      }
      // Blocks are short stretches: a run of them goes to each panel in
      // turn, so that each panel's rows are read and written in longer
      // pieces, as a band's are.
      Blocks blocks;
      blocks.count = 0;
      blocks.i = i;
      index_t rows = 0;
      while (true) {
        blocks.rows[blocks.count] = step.stretch.rows;
        blocks.block[blocks.count] = step.stretch.block;
        ++blocks.count;
        rows += step.stretch.rows;
        if (blocks.count == kBlocksTogether || rows >= kBandStretch || i + rows >= n) break;
        const index_t at = i + rows - step.stretch.rows;
        if (next_block(call.runs, at, run_start(call.runs, at), step.stretch.rows,
                       step.stretch.block)) {
          continue;
        }
        step = step_at(call.runs, *call.known, kScatter, columns, i + rows, &step);
        if (step.tile > 0 || step.stretch.kind != Kind::kBlock) {
          looked = true;
          break;
        }
      }
      each_panel(call, k0, p, [&](auto panel, Fronts &f) { blocks_path<kScatter>(call, panel, f, blocks); });
      i += rows;
    } else if (step.stretch.rows > 0) {
      const Stretch s = step.stretch;
      Handover give{0, 0, 0, 0};
      if (kScatter && s.kind == Kind::kBand && i + s.rows < n) {
        step = step_at(call.runs, *call.known, kScatter, columns, i + s.rows, &step);
        looked = true;
        give = handover_of(call.runs, s, i, step);
      }
      each_panel(call, k0, p, [&](auto panel, Fronts &f) { stretch_path<kScatter>(call, panel, f, i, s, take, give); });
      take = give;
      i += s.rows;
    }
  }
  // In gather mode every row is written whole, and the clear is empty.
  each_panel(call, k0, p, [&](auto panel, Fronts &f) {
    clear_to(call, panel, f, n);
    publish_to(call, panel, f, n);
  });
  if (call.stream) stream_fence();
}

}  // namespace

#endif
