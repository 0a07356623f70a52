// The state of a call: the runs and arrays, the panel of columns a path
// works on, and the fronts behind which results are cleared and published.
#ifndef TOVRASEK_KERNEL_STATE_H
#define TOVRASEK_KERNEL_STATE_H

#include "vectors.h"
#include "tuning.h"
#include "patterns.h"

namespace {

struct Call {
  Runs runs;
  index_t m;     // columns of x and work
  double *x;     // column 0 of x; column k starts k * n further on
  double *work;  // column 0 of work
  // After row i, x row p may be overwritten and work row p is final once
  // p <= i - lag. In gather mode row i reads x rows i + lo ... i + hi; in
  // scatter mode source i reads x row i and adds into rows i + lo ... i +
  // hi; so lag = max(-lo, 0). When the reach is not known, it is n, which
  // in gather mode publishes everything at the end; scatter mode starts
  // from a guess instead (see Fronts::lag).
  index_t lag;
  // The band that the reach pass verified, if it was made (else no rows),
  // which the pass takes without looking for it again.
  const VerifiedBand *known;
  // The run of blocks that it verified, likewise.
  const VerifiedBlocks *blocks;
  // Whether work that is written and not read again goes around the caches
  // (kStreamFrom).
  bool stream;
};

// C columns of x and work, from a column k on.
template <int C>
struct Panel {
  static constexpr int kColumns = C;
  double *x;
  double *work;
};

template <int C>
inline Panel<C> panel_of(const Call &call, index_t k) {
  return Panel<C>{call.x + k * call.runs.n, call.work + k * call.runs.n};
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
  // Rows up to `lag` behind the rows done are published. In scatter mode x
  // row p is read only by source p, so x may be published behind a guess:
  // a path that then adds into rows below the published front copies them
  // into x again, or moves the front back to them (republish), and moves
  // the guess back past them, so that rows are copied again at most n
  // times in all.
  index_t lag;
  // Of the rows that a band's stretch left to the next (Handover), those
  // below this hold +0.0 or the sum so far, as rows below `cleared` do, and
  // the others nothing yet.
  index_t given;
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

// Blocks are short stretches, each too short for the processor to learn
// to fetch the weights of the next: asks for the `entries` weights from
// position `from` on, those of a next block like it.
inline void ask_for_weights(const Call &call, index_t from, index_t entries) {
  const double *const next = call.runs.weight + from;
  for (index_t p = 0; p < entries; p += 8) prefetch(next, p, false);
}

template <int C>
inline void clear_to(const Call &call, Panel<C> panel, Fronts &f, index_t p) {
  if (p <= f.cleared) return;
  zero_rows<C>(panel.work, f.cleared, p, call.runs.n);
  f.cleared = p;
}

// Rows up to `p` - 1 are about to be added into: clears them, and rows
// kClearAhead past what was cleared, so that clearing happens a few rows
// at a time rather than row by row.
template <int C>
inline void clear_ahead(const Call &call, Panel<C> panel, Fronts &f, index_t p) {
  if (p <= f.cleared) return;
  clear_to(call, panel, f, min_of(max_of(p, f.cleared + kClearAhead), call.runs.n));
}

template <int C>
inline void publish_to(const Call &call, Panel<C> panel, Fronts &f, index_t p) {
  // A few rows at a time are copied one by one, column by column. Rows
  // written in place may have moved the front past p.
  if (p <= f.published || (p - f.published < kPublishSpan && p < call.runs.n)) return;
  // A row that nothing has reached by now, nothing will: it is final at 0.
  clear_to(call, panel, f, p);
  copy_rows<C>(panel.work, panel.x, f.published, p, call.runs.n);
  f.published = p;
}

// After a scatter path that added into rows from `lowest` on, with rows
// up to `done` reached. A few rows are copied again at once; more move the
// published front back to `lowest`, so that they go into x again with the
// rows after them. Copying every row from `lowest` up to the front each
// time made a reversal quadratic: its front stays put while its sources
// reach further and further below it. Moving the front back by d rows
// moves the lag up by d at least, and the lag never exceeds n, so rows are
// copied again at most n times in all. Rows below the front are read by no
// source still to come: x row p is read by source p only.
template <int C>
inline void republish(const Call &call, Panel<C> panel, Fronts &f, index_t lowest,
                      index_t done) {
  if (lowest >= f.published) return;
  if (f.published - lowest <= kRepublishSpan) {
    copy_rows<C>(panel.work, panel.x, lowest, f.published, call.runs.n);
  } else {
    f.published = lowest;
  }
  f.lag = max_of(f.lag, done - lowest);
}

}  // namespace

#endif
