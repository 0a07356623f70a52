// Scatter: X <- t(A) X, by the pattern of the stretch.
#ifndef TOVRASEK_KERNEL_SCATTER_H
#define TOVRASEK_KERNEL_SCATTER_H

#include "state.h"
#include "patterns.h"
#include "band_sums.h"
#include "band_lines.h"

namespace {

template <int C>
void scatter_rows(const Call &call, Panel<C> panel, Fronts &f, index_t i,
                  index_t rows) {
  const index_t n = call.runs.n;
  const int *const end = call.runs.end;
  const int *const row = call.runs.row;
  const double *const weight = call.runs.weight;
  index_t next = f.next, lowest = n;
  for (index_t q = i; q < i + rows; ++q) {
    double src[C];
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) src[c] = panel.x[q + c * n];
    const index_t last = end[q];
    for (index_t j = next; j <= last; ++j) {
      const index_t r = row[j];
      lowest = min_of(lowest, r);
      clear_ahead(call, panel, f, r + 1);
      const double w = weight[j];
      double *const dst = panel.work + r;
#pragma GCC unroll 8
      for (int c = 0; c < C; ++c) dst[c * n] = src[c] * w + dst[c * n];
    }
    next = last + 1;
  }
  f.next = next;
  republish(call, panel, f, lowest, i + rows);
  publish_to(call, panel, f, i + rows - f.lag);
}

// The stretch's sources from ... to - 1 add into the rows in lo_row ...
// hi_row - 1 that the terms q0 ... q1 - 1 name, one by one, sources in
// order.
template <int C>
void push_sources(const Call &call, Panel<C> panel, const double *weight,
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
        panel.work[r + c * n] = panel.x[s + c * n] * ws[t] + panel.work[r + c * n];
      }
    }
  }
}

// A band's entries by falling offset, in clusters of offsets close to one
// another, as scatter_band() takes them for a stretch of `rows` rows:
// cluster k is order[first[k]] ... order[first[k + 1] - 1].
struct Clusters {
  index_t count;
  index_t order[kMaxRun];
  index_t first[kMaxRun + 1];
};

inline Clusters clusters_of(const Band &b, index_t rows) {
  Clusters c{};
  const index_t len = b.len;
  for (index_t q = 0; q < len; ++q) c.order[q] = b.rising ? len - 1 - q : q;
  for (index_t q0 = 0, q1; q0 < len; q0 = q1) {
    const index_t top = b.off[c.order[q0]];
    for (q1 = q0 + 1; q1 < len && (top - b.off[c.order[q1]]) * kClusterShare <= rows; ++q1) {}
    c.first[c.count++] = q0;
  }
  c.first[c.count] = len;
  return c;
}

// The rows of a cluster with offsets top ... bottom that only the sources
// of a stretch of `rows` rows from row i on reach through it, in whole
// vectors from the first: from ... to - 1.
struct Span {
  index_t from, to;
};

inline Span pulled_span(index_t i, index_t rows, index_t top, index_t bottom) {
  const index_t from = i + top;
  return Span{from, from + (rows - (top - bottom)) / kLanes * kLanes};
}

// The first row at or past `front` that is whole groups of rows past
// `from`: from itself where front <= from. A group that straddled `front`
// would mix rows on either side of it.
inline index_t group_front(index_t from, index_t front) {
  return from + (max_of(front - from, index_t{0}) + kLanes - 1) / kLanes * kLanes;
}

// Rows that a band's stretch leaves to the next stretch of the same band:
// the rows from ... to - 1, which the next stretch's second cluster pulls,
// take this stretch's terms through its first cluster only then, before
// that cluster's own, rather than have them written into work now.
// `weights` is where this stretch's runs start, counted from the next
// one's, less the rows between the two stretches' first rows times the
// runs' length: what those terms' weight offsets add to their usual ones.
// The x rows that the next stretch reads for them stay in x while
// publishing stays `lag` rows behind the rows done. None when from == to.
struct Handover {
  index_t from, to;
  index_t weights;
  index_t lag;
};

// Rows from ... to - 1 of `pending`, as pull_rows() sums them, and rows
// in_from ... in_to - 1 of `terms` in place, as pull_in_place() sums them,
// kBesideRows of the latter at a time, the former kept far enough ahead
// that every x row they read is read before the rows in place overwrite
// it. The two sets of rows are apart, and the pending ones write only work.
// Done one after the other, the first set's loads from memory waited with
// nothing to overlap them (measured: the rook grid in scatter mode, 8
// columns, 0.93 of the time at 64 rows, in pieces that end where lines of
// work do; at 64 rows in pieces that do not, 0.95; at 32, 0.94; at 16,
// 1.08; at 128, 0.99; at 256, level).
constexpr index_t kBesideRows = 64;

template <int C>
void pull_beside(const Call &call, Panel<C> panel, const double *weight, const Terms &pending,
                 index_t from, index_t to, index_t fresh, const Terms &terms, index_t in_from,
                 index_t in_to, index_t in_fresh, index_t stretch) {
  index_t low = pending.x_off[0];
  for (index_t q = 1; q < pending.count; ++q) low = min_of(low, pending.x_off[q]);
  index_t done = from;
  // Pieces that end where work's cache lines do, so that each but the first
  // goes by whole lines.
  index_t next = in_from + line_phase(panel.work + in_from);
  if (next == in_from) next += kBesideRows;
  for (index_t r = in_from; r < in_to; next += kBesideRows) {
    next = min_of(in_to, next);
    // The pending rows that read x rows below `next`, in whole groups.
    const index_t reads = next - low;
    const index_t ahead = min_of(to, group_front(from, reads));
    if (ahead > done) pull_rows(call, panel, weight, pending, stretch, done, ahead, fresh);
    done = max_of(done, ahead);
    pull_in_place(call, panel, weight, terms, stretch, r, next, in_fresh);
    r = next;
  }
  if (done < to) pull_rows(call, panel, weight, pending, stretch, done, to, fresh);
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
//
// `give` names rows of the first cluster that the next stretch takes up,
// and `take` those that this stretch's second cluster takes up from the
// stretch before (see Handover): rows of the grid's next row take the term
// from the row above when its own row's terms come, in one pass over work
// rather than two.
template <int C>
void scatter_band(const Call &call, Panel<C> panel, Fronts &f, index_t i,
                  index_t rows, const Band &b, const Handover &take,
                  const Handover &give) {
  const index_t len = b.len;
  const double *const weight = call.runs.weight + f.next;
  const Clusters clusters = clusters_of(b, rows);
  const index_t *const order = clusters.order;
  const index_t reached = i + rows + b.off[order[0]];  // every row reached is below
  index_t lowest = i + b.off[order[len - 1]];  // of the rows added into since x had them
  const index_t taken_fresh = f.given;  // before the first cluster gives rows of its own
  // One column of two or more terms goes in place only where work goes
  // around the caches. Measured against the usual way, pinned: on one
  // machine, one column of AR(1) took 1.05 to 1.11 times as long in
  // place, where a one-column lag took 0.91 and 12 columns 0.73 to 0.81;
  // on another, 1,000,000 rows of one column of AR(1) took 0.70 of the
  // time and of a second difference 0.95, where at 100,000 rows, work in
  // the caches, AR(1) was level and the second difference 1.11.
  auto goes_in_place = [&](index_t q1, index_t top) {
    return q1 == len && top <= 0 && (C > 1 || len == 1 || call.stream);
  };
  // The second cluster's pull, where it goes beside the third's in place
  // (pull_beside): in a stretch that takes rows from the one before, with
  // three clusters, the second's rows and the third's apart. The third
  // cluster then goes in place by the same test, and takes the pending
  // rows with it: none are left after the loop.
  Terms pending;
  pending.count = 0;
  Span pending_span{0, 0};
  index_t pending_fresh = 0;
  const bool beside = take.from < take.to && clusters.count == 3 &&
                      goes_in_place(len, b.off[order[clusters.first[2]]]) &&
                      rows + b.off[order[clusters.first[2]]] <= b.off[order[clusters.first[2] - 1]];
  for (index_t k = 0; k < clusters.count; ++k) {
    const index_t q0 = clusters.first[k], q1 = clusters.first[k + 1];
    const index_t top = b.off[order[q0]];
    const index_t bottom = b.off[order[q1 - 1]];
    if (k == 0 && give.from < give.to) {
      // Rows below the ones given and above them take their terms one by
      // one. Of the ones given, those that earlier sources may have reached
      // are below the cleared front, and the group that straddles it is
      // cleared, so that the next stretch starts them from work; the others
      // hold nothing, and nothing reads them, until the next stretch writes
      // them whole.
      clear_to(call, panel, f, give.from);
      push_sources(call, panel, weight, b, order, q0, q1, i, i, min_of(i + rows, give.from - bottom),
                   0, give.from);
      f.given = min_of(group_front(give.from, f.cleared), give.to);
      clear_to(call, panel, f, f.given);
      f.cleared = max_of(f.cleared, give.to);
      f.lag = max_of(f.lag, give.lag);
      clear_to(call, panel, f, i + rows + top);
      push_sources(call, panel, weight, b, order, q0, q1, i, max_of(i, give.to - top), i + rows,
                   give.to, call.runs.n);
      continue;
    }
    const bool in_place = goes_in_place(q1, top);
    // A band of one cluster whose sources reach at most a line after them
    // reads x rows at most a line behind the row it pulls, and only the
    // stretch's own pull and its last sources read them: the rows go into x
    // a line behind (pull_lines).
    const bool behind = !in_place && q0 == 0 && q1 == len && call.stream && top <= kLineRows;
    // Rows that only the stretch's sources reach through these offsets.
    const Span span = pulled_span(i, rows, top, bottom);
    const index_t inner = span.from, pulled = span.to;
    clear_to(call, panel, f, inner);
    push_sources(call, panel, weight, b, order, q0, q1, i, i, i + (top - bottom), 0, inner);
    // Rows that nothing has reached start from +0.0 in registers; a group
    // that straddles the cleared front would start from rows that hold
    // nothing yet. Of the rows taken up from the stretch before, those
    // below the given front start from work, the others from +0.0.
    const bool taking = k == 1 && take.from < take.to;
    const index_t fresh = taking ? taken_fresh : group_front(inner, f.cleared);
    clear_to(call, panel, f, min_of(fresh, pulled));
    Terms terms;
    terms.count = 0;
    terms.len = len;
    auto add_terms = [&](index_t from, index_t to, index_t weights) {
      for (index_t q = from; q < to; ++q, ++terms.count) {
        const index_t t = order[q];
        terms.x_off[terms.count] = -b.off[t];
        terms.w_off[terms.count] = weights - b.off[t] * len;
        terms.entry[terms.count] = t;
      }
    };
    // The first cluster's terms come from earlier sources than this one's.
    if (taking) add_terms(clusters.first[0], clusters.first[1], take.weights);
    add_terms(q0, q1, 0);
    // The last cluster, where its entries all name their own row or rows
    // before it, leaves each row it pulls final but for sources after the
    // stretch (the earlier clusters' terms come from earlier sources), and
    // reads x only at its own row and after: the rows go into x as they
    // are pulled, once the rows before them are there, and a later source
    // that reaches them copies them again (republish). So the last of the
    // grid's clusters, a row of the grid behind, writes no copy either
    // (measured: the rook grid in scatter mode, 8 columns, 0.96 to 0.99 of
    // the time).
    if (in_place) {
      republish(call, panel, f, i + bottom, i + rows);
      if (pending_span.from < pending_span.to) {
        pull_beside(call, panel, weight, pending, pending_span.from, pending_span.to,
                    pending_fresh, terms, inner, pulled, fresh, i);
        pending_span.to = pending_span.from;
      } else {
        pull_in_place(call, panel, weight, terms, i, inner, pulled, fresh);
      }
      // The rows below those in place go into x after the pulls: pending
      // rows may read them. The pull in place reads only rows at or after
      // its own.
      if (f.published < inner) copy_rows<C>(panel.work, panel.x, f.published, inner, call.runs.n);
      f.published = max_of(f.published, pulled);
      lowest = pulled;
    } else if (behind) {
      republish(call, panel, f, i + bottom, i + rows);
      pull_lines(call, panel, weight, terms, i, f, inner, pulled, fresh, true);
      lowest = pulled;
    } else if (taking && beside) {
      pending = terms;
      pending_span = span;
      pending_fresh = fresh;
    } else {
      pull_rows(call, panel, weight, terms, i, inner, pulled, fresh);
    }
    f.cleared = max_of(f.cleared, pulled);
    clear_to(call, panel, f, i + rows + top);
    push_sources(call, panel, weight, b, order, q0, q1, i, pulled - top, i + rows, pulled,
                 call.runs.n);
  }
  f.cleared = max_of(f.cleared, reached);
  f.next += rows * len;
  // Rows pulled in place or a line behind were republished before they
  // were pulled, and nothing after reached below them. Rows above them may
  // have been in x before the stretch (published behind the guessed lag,
  // when the last cluster reaches further back) and have been added into
  // since: they go there again.
  republish(call, panel, f, lowest, i + rows);
  publish_to(call, panel, f, i + rows - f.lag);
}

}  // namespace

#endif
