// The plan of a call, and recombine(), which carries it out. Read this
// first: it says which path a given A takes and where each path lives.
#ifndef TOVRASEK_KERNEL_PLAN_H
#define TOVRASEK_KERNEL_PLAN_H

#include "tuning.h"
#include "patterns.h"
#include "reach.h"
#include "pass.h"
#include "in_place.h"
#include "by_rows.h"

namespace {

// ---------------------------------------------------------------------------
// Words used throughout the kernel:
//
//   run        row i's entries of row_index and weight, positions
//              run_start(i) ... end[i]; empty when end[i] < run_start(i).
//   offset     an entry's row number less its own row: how far the entry
//              reaches.
//   reach      the least and the greatest offset over all entries
//              (reach_of): the least says how far behind the rows being
//              done x may be overwritten; the two together whether A is
//              lower-triangular (no offset above 0) or upper (none below).
//   lag        max(-reach, 0): rows i - lag and below are final once row i
//              is done; n when the reach is not known.
//   front      a row number below which something holds in every column of
//              a panel: `next` (the run of the next row starts there),
//              `cleared` (work holds +0.0 or the sum so far), `published`
//              (x holds the result).
//   publish    copy final rows of work into x.
//   panel      the columns that a path does together: kSweepColumns, then
//              4, 2 and 1 (Panel<C>); or the 16, 8 or 4 columns of a
//              row-by-row copy.
//   band       consecutive rows whose runs are the first row's moved down a
//              row each: the same offsets in the same order (Band).
//   block      consecutive rows whose runs all name the same consecutive
//              rows in order: a dense diagonal block of A (Block).
//   stretch    rows that share one pattern, a band, a block or none, done
//              together in every panel (Stretch).
//   tile       up to kRowTile rows that start no pattern, done row by row.
//   look       a check of whether a row starts a pattern (continues_as,
//              pattern_at, band_rows). A look that covers too few rows is
//              paid for by the rows after it, taken without one: one row,
//              then two, four and so on (the reach pass, step_at,
//              pieces_of), so that the analysis of a call costs O(n +
//              entries) in total whatever the structure.
//   group      kLanes consecutive rows summed together, one a lane.
//   term       one entry of a band's run as a vector path uses it: an
//              offset into x and a vector of weights (Terms).
//   cluster    a scatter band's entries whose offsets lie close together,
//              summed in one sweep by the rows they make.
//   handover   rows that a scatter band's stretch leaves to the next stretch
//              of the same band, which sums this one's terms for them with
//              its own (Handover).
//   in place   results written straight into x (and work), in an order of
//              the rows in which no row of x is overwritten while a row
//              still to be done reads it: a triangular A's in gather mode,
//              a band's that reaches only back in scatter mode.
//
// The plan, chosen once per call by plan_of() and carried out by
// recombine() at the end of this file:
//
// * A sample of kSampleRows rows (sample_of) tells how far the runs reach
//   and whether they mostly go on as bands or blocks.
// * Row-by-row copies (by_rows.h): where the runs reach kWideSpan rows or
//   more, or fewer than 1 / kPatternShare of the sampled rows go on as a
//   band or a block, panels of 16, 8 and then 4 columns (kRowWidths; 8
//   first where that keeps the copy in cache, kRowCopyFits) are
//   summed from a copy of them laid out row by row in work
//   (gather_by_rows, scatter_by_rows), so that an entry reads its row of all
//   the panel's columns in a vector or two instead of one value per column,
//   from one or two cache lines instead of one per column.
// * Reach: for the other columns, a pass over run_end and row_index
//   (reach_of, reach.h) finds the least and the greatest offset, and the
//   longest band it verified on the way. It is made in gather mode when
//   publishing right behind the rows costs less than publishing everything
//   at the end (kReachBandWorth), never for that alone with one column; and
//   where the sample keeps to one side of the diagonal, to learn whether A
//   is triangular. The pass then takes that band without looking for it
//   again. Scatter mode makes none: it publishes behind a guess and copies
//   again the rows that a later source reaches (kGuessedLag).
// * In place (in_place.h): gather of a triangular A, for one column as for
//   many, writes each row's sum into x and work at once, from the last row
//   down for a lower triangle and from the first up for an upper one, in
//   chunks that go to every panel in turn; the verified band is summed a
//   vector of rows at a time without being looked for again, the rest row
//   by row or by the bands of kMinBandRows rows or more that a chunk holds. Nothing is published, and
//   work, which nothing reads again, is written around the caches a whole
//   line at a time where it outgrows them (kStreamFrom).
// * Stretches (pass.h): those columns are then done in one pass over the
//   rows, which cuts them into stretches of one pattern each (step_at,
//   pattern_at) and applies each stretch to every panel in turn
//   (each_panel), while its runs are in cache. Column k of the result reads
//   only column k of x, so a panel's values of a row are summed in
//   registers, and the stretch bounds how far each of a panel's 3 C streams
//   of x and work runs before the next panel takes its turn (measured: 8
//   columns at a time an eighth faster than 4 on the grid and the blocks).
//
// The patterns, looked for in this order (patterns.h):
//
// * Bands (band_rows): AR(1), banded whitening, the grid; stretches of up to
//   kBandStretch rows, more where the pass has fewer than kSweepColumns
//   columns (band_stretch). Gather sums kLanes rows at once, lane l for row
//   g + l, each in its own run's order (gather_band, band_sums.h), for
//   panels of kGatherVectorColumns columns or more; where no row reads x
//   more than a cache line of rows behind it and work outgrows the caches,
//   whole lines of work go around them and each line into x a line later
//   (pull_lines, band_lines.h), with no copy from work. Scatter, whose
//   offsets must strictly rise or fall, takes them from the largest down in
//   clusters, each summed the same way by the rows it makes, its few edge
//   rows one entry at a time (scatter_band), for panels of any width. A
//   band's last cluster whose offsets are all <= 0, in a panel of several
//   columns or of one entry per row, writes the rows it pulls into x at
//   once, first to last (pull_in_place), and work around the caches where
//   it outgrows them; one cluster whose sources reach at most a line
//   ahead goes into x a line behind, as gather does; a later source that
//   reaches those rows copies them again. Where the next stretch is the
//   same band further on, as the grid's next row is, the rows that its
//   second cluster will pull take this stretch's first cluster's terms
//   then, first, instead of having them written into work now
//   (handover_of, pass.h): one pass over those rows of work, not two; that
//   pull then goes beside the last cluster's in place, a few rows of each
//   at a time (pull_beside).
// * Blocks (block_rows). Gather sums kLanes rows at once with x broadcast
//   (gather_block), for blocks of at most kMaxRun entries and panels of
//   kGatherVectorColumns columns or more; scatter adds each source into
//   vectors of the block's rows (scatter_block, scatter_blocks.h), for panels of
//   kScatterVectorColumns columns or more; a block that nothing has
//   reached yet starts from +0.0 without clearing its rows. Blocks that
//   follow one another go to each panel in turn, up to kBlocksTogether of
//   them; blocks that each repeat the one before moved by the same number
//   of rows are told by two scans of the run ends and row numbers
//   (uniform_blocks) and done in one loop (gather_blocks, scatter_blocks),
//   where a block diagonal's rows go straight into x as well; after any
//   other block, the next one of the same shape is told by a check of its
//   run ends and row numbers against this one's (next_block). The reach
//   pass tells them the same way, rather than by the search.
// * Tiles, row by row (gather_rows, scatter_rows): rows that start no
//   pattern, bands of fewer than kMinBandRows rows, the rows taken without
//   a look after looks that found nothing, and the narrow panels that a
//   vector path leaves. A pass of one column in scatter mode looks for no
//   blocks (kScatterVectorColumns).
// ---------------------------------------------------------------------------

using tovrasek::Plan;

// What kSampleRows rows spread evenly tell of the runs, at no cost worth
// counting: the least and greatest of their offsets, enough to tell runs
// that reach anywhere from a band and runs that may keep to one side of the
// diagonal, and how many of them go on as a band or a block in the next
// row, which makes the reach pass cheap.
struct Sample {
  index_t lo, hi;
  index_t banded;  // of kSampleRows, scaled from the rows sampled
};

Sample sample_of(const Runs &runs) {
  index_t lo = 0, hi = 0, banded = 0, sampled = 0;
  const index_t step = max_of<index_t>(runs.n / kSampleRows, 1);
  for (index_t i = step / 2; i < runs.n; i += step) {
    const index_t start = run_start(runs, i), end = runs.end[i];
    for (index_t j = start; j <= end; ++j) {
      const index_t d = runs.row[j] - i;
      lo = min_of(lo, d);
      hi = max_of(hi, d);
    }
    if (continues_as(runs, i, start) >= 0) ++banded;
    ++sampled;
  }
  return Sample{lo, hi, banded * kSampleRows / sampled};
}

// The decisions, which recombine() carries out, with what the reach pass
// found where it was made. n > 0 and m > 0.
struct Decision {
  Plan plan;
  Reach reach;
};

Decision decide(const Runs &runs, index_t m, bool scatter) {
  Decision d{};
  Plan &plan = d.plan;
  const index_t n = runs.n;
  const Sample sample = sample_of(runs);
  // Runs that reach far, or that mostly start no band or block, are read
  // from a row-by-row copy; the column paths serve the rest.
  const bool far = 2 * n > kWideSpan && sample.hi - sample.lo >= kWideSpan;
  const bool patternless = kPatternShare * sample.banded < kSampleRows;
  index_t k = 0;
  if (m >= kRowWidths[2] && (far || patternless)) {
    const index_t row_bytes = n * index_t{sizeof(double)};
    const bool narrow_first = row_bytes * kRowWidths[0] > kRowCopyFits &&
                              row_bytes * kRowWidths[1] <= kRowCopyCache;
    for (int w = narrow_first ? 1 : 0; w < 3; ++w) {
      plan.by_rows[w] = (m - k) / kRowWidths[w] * kRowWidths[w];
      k += plan.by_rows[w];
    }
  }
  plan.columns = m - k;
  if (plan.columns == 0) return d;
  // The last run end counts the entries when run_end rises, the common
  // case; it is only a guess otherwise.
  const index_t entries = index_t{runs.end[n - 1]} + 1;
  const bool behind = !scatter && plan.columns > 1 &&
                      (2 * sample.banded >= kSampleRows
                           ? (n + entries) / kReachBandWorth < n * plan.columns
                           : entries < n * plan.columns);
  // In gather mode, runs whose sample keeps to one side of the diagonal
  // may be triangular, and then the pass writes into x directly, for one
  // column as for many: the reach pass costs about what it saves the pass,
  // which takes the band that it verified without looking for it again.
  // Scatter mode makes no reach pass (kGuessedLag): with it, a lower
  // triangle's band rows written into x as they are pulled took 3 to 4%
  // longer with one column of AR(1) or a lag, and level to 12% longer with
  // 12 columns of AR(1), a second difference or an MA(2)-like band, than
  // publishing behind the guess.
  const bool one_sided = !scatter && (sample.hi <= 0 || sample.lo >= 0);
  if (!behind && !one_sided) return d;
  d.reach = reach_of(runs);
  plan.lower = d.reach.hi <= 0;
  plan.upper = d.reach.lo >= 0;
  plan.in_place = plan.lower || plan.upper;
  plan.reach_known = behind || plan.in_place;
  return d;
}

// The decisions alone, for tests that include the kernel.
[[maybe_unused]] Plan plan_of(const Runs &runs, index_t m, bool scatter) {
  return decide(runs, m, scatter).plan;
}

// The plan with the rows of each kind of stretch that the pass will meet,
// walked as the pass walks them. For tests: a call does not pay for it.
Plan described(const Runs &runs, index_t m, bool scatter) {
  const Decision d = decide(runs, m, scatter);
  Plan plan = d.plan;
  if (plan.columns == 0) return plan;
  if (!scatter && plan.in_place) {
    const bool vectors = plan.columns >= kGatherVectorColumns;
    each_chunk<false>(runs.n, d.reach.band, 0, [&](index_t c0, index_t c1) {
      Piece pieces[kSweepChunk];
      const index_t count = pieces_of(runs, d.reach.band, vectors, c0, c1, pieces);
      for (index_t s = 0; s < count; ++s) {
        (pieces[s].band ? plan.band_rows : plan.tile_rows) += pieces[s].rows;
      }
    });
    return plan;
  }
  Step step = step_at(runs, d.reach.band, scatter, plan.columns, 0, nullptr);
  for (index_t i = 0; i < runs.n;) {
    plan.tile_rows += step.tile;
    if (step.stretch.kind == Kind::kBand) plan.band_rows += step.stretch.rows;
    if (step.stretch.kind == Kind::kBlock) plan.block_rows += step.stretch.rows;
    const index_t at = i + step.tile;
    i = at + step.stretch.rows;
    if (i >= runs.n) break;
    const Step after = step_at(runs, d.reach.band, scatter, plan.columns, i, &step);
    if (scatter && step.stretch.kind == Kind::kBand) {
      const Handover given = handover_of(runs, step.stretch, at, after);
      plan.handed_rows += given.to - given.from;
    }
    step = after;
  }
  return plan;
}

// n > 0 and m > 0.
void recombine(const Runs &runs, index_t m, bool scatter, double *x,
               double *work) {
  const Decision d = decide(runs, m, scatter);
  const Plan &plan = d.plan;
  by_rows<kRowWidths[0]>(runs, 0, plan.by_rows[0], scatter, x, work);
  by_rows<kRowWidths[1]>(runs, plan.by_rows[0], plan.by_rows[1], scatter, x, work);
  by_rows<kRowWidths[2]>(runs, plan.by_rows[0] + plan.by_rows[1], plan.by_rows[2], scatter, x,
                         work);
  if (plan.columns == 0) return;
  const index_t lag = plan.reach_known ? min_of(-d.reach.lo, runs.n) : runs.n;
  const bool stream = plan.columns * runs.n * index_t{sizeof(double)} >= kStreamFrom;
  const Call call{runs, m, x, work, lag, &d.reach.band, &d.reach.blocks, stream};
  const index_t k0 = m - plan.columns;
  if (!scatter && plan.in_place) {
    if (plan.upper) {
      sweep<false>(call, k0, d.reach.band);
    } else {
      sweep<true>(call, k0, d.reach.band);
    }
  } else if (scatter) {
    pass<true>(call, k0);
  } else {
    pass<false>(call, k0);
  }
}

}  // namespace

#endif
