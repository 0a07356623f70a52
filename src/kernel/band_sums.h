// Rows of a band summed by the rows they make, a vector of rows at a time:
// gather bands, and the clusters of a scatter band.
#ifndef TOVRASEK_KERNEL_BAND_SUMS_H
#define TOVRASEK_KERNEL_BAND_SUMS_H

#include "vectors.h"
#include "tuning.h"
#include "state.h"

namespace {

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

// A choice made once for a loop, as a type, so that the loop is compiled
// once for each answer.
template <bool B>
struct Choice {
  static constexpr bool value = B;
};
template <int N>
struct Count {
  static constexpr int value = N;
};

// f(Count<count>{}) where 0 < count <= Most, else f(Count<0>{}), which
// reads the count at run time: the common few numbers of terms get loops
// of their own, with the weights and offsets in registers.
template <int Most, typename F>
inline void by_term_count(index_t count, F f) {
  if constexpr (Most == 0) {
    f(Count<0>{});
  } else if (count == Most) {
    f(Count<Most>{});
  } else {
    by_term_count<Most - 1>(count, f);
  }
}

// The least and the greatest of a sum's x offsets, and whether its groups
// ask for x ahead: x is read as one stream, which the processor fetches
// ahead by itself when each group takes enough terms (see kNearOffsets).
struct Spread {
  index_t low, lead;
  bool ask;
};

inline Spread spread_of(const index_t *x_off, index_t count) {
  Spread s{x_off[0], x_off[0], false};
  for (index_t q = 1; q < count; ++q) {
    s.lead = max_of(s.lead, x_off[q]);
    s.low = min_of(s.low, x_off[q]);
  }
  s.ask = s.lead - s.low >= kNearOffsets || count <= kFewTerms;
  return s;
}

// A band's terms in locals, with their spread: a store to work might alias
// the band for all the compiler knows, and would make it read them again
// after every store. T is the number of terms when it is one of the common
// few, which keeps the offsets in registers; 0 reads it from the band.
template <int T>
struct BandTerms {
  static constexpr index_t kSlots = T > 0 ? T : kMaxRun;
  index_t count;
  // Cleared, though only the first count are read: the compiler cannot see
  // that a band has at least one term, and would warn of the first.
  index_t off[kSlots] = {};
  Spread spread;
  explicit BandTerms(const Band &b) : count(T > 0 ? T : b.len) {
    for (index_t q = 0; q < count; ++q) off[q] = b.off[q];
    spread = spread_of(off, count);
  }
};

// A sum's terms in locals, with their spread, as BandTerms holds a band's:
// a store to work might alias `terms` for all the compiler knows, and would
// make it read them again after every store.
template <int T>
struct LocalTerms {
  static constexpr index_t kSlots = T > 0 ? T : kMaxRun;
  index_t count;
  // Cleared as BandTerms::off is.
  index_t x_off[kSlots] = {}, w_off[kSlots] = {}, entry[kSlots] = {};
  Spread spread;
  explicit LocalTerms(const Terms &t) : count(T > 0 ? T : t.count) {
    for (index_t q = 0; q < count; ++q) {
      x_off[q] = t.x_off[q];
      w_off[q] = t.w_off[q];
      entry[q] = t.entry[q];
    }
    spread = spread_of(x_off, count);
  }
};

// The weights of G groups of a band's rows, whose runs of len entries each
// follow one another from `runs` on, the first group's first: group h's
// term q in w[h][q].
template <int G, index_t kSlots>
__attribute__((always_inline)) inline void band_weights(const double *runs, index_t count,
                                                        index_t len,
                                                        lanes (&w)[G][kSlots]) {
#pragma GCC unroll 4
  for (int h = 0; h < G; ++h) {
    const double *const wg = runs + h * kLanes * len;
#pragma GCC unroll 8
    for (index_t q = 0; q < count; ++q) w[h][q] = entry_of(wg, q, len);
  }
}

// G groups of rows of one column whose first rows are src in x and dst in
// work, kSlots >= count: group h sums its terms in order, from what dst
// holds where from_work or else from +0.0, into acc[h].
template <int G, index_t kSlots>
__attribute__((always_inline)) inline void sum_groups(const double *src, const double *dst,
                                                      const index_t *x_off, index_t count,
                                                      const lanes (&w)[G][kSlots],
                                                      bool from_work, lanes (&acc)[G]) {
  lanes v;
#pragma GCC unroll 4
  for (int h = 0; h < G; ++h) {
    acc[h] = lanes{};
    if (from_work) load(acc[h], dst + h * kLanes);
#pragma GCC unroll 8
    for (index_t q = 0; q < count; ++q) {
      load(v, src + h * kLanes + x_off[q]);
      acc[h] = v * w[h][q] + acc[h];
    }
  }
}

// As sum_groups(), and then, all G being summed before any is stored, since
// one may read x rows that another writes, each sum goes into x and into
// work, work around the caches where kStreamed.
template <int G, bool kStreamed, index_t kSlots>
__attribute__((always_inline)) inline void sum_into_x(double *src, double *dst,
                                                      const index_t *x_off, index_t count,
                                                      const lanes (&w)[G][kSlots],
                                                      bool from_work) {
  lanes acc[G];
  sum_groups(src, dst, x_off, count, w, from_work, acc);
#pragma GCC unroll 4
  for (int h = 0; h < G; ++h) store(src + h * kLanes, acc[h]);
#pragma GCC unroll 4
  for (int h = 0; h < G; ++h) {
    if constexpr (kStreamed) {
      stream_store(dst + h * kLanes, acc[h]);
    } else {
      store(dst + h * kLanes, acc[h]);
    }
  }
}

// Rows from ... to - 1, a multiple of kLanes, of C columns. Rows below
// `fresh` start from what work holds, the others from +0.0. T is the number
// of terms when it is one of the common few, which keeps the weights and
// offsets in registers; 0 reads it from `terms`.
template <int C, int T>
void pull_rows(const Call &call, Panel<C> panel, const double *weight,
               const Terms &terms, index_t stretch, index_t from, index_t to,
               index_t fresh) {
  const LocalTerms<T> local(terms);
  constexpr index_t kSlots = LocalTerms<T>::kSlots;
  const index_t n = call.runs.n, len = terms.len;
  const index_t count = local.count;
  const auto &x_off = local.x_off, &w_off = local.w_off, &entry = local.entry;
  const Spread spread = local.spread;
  // The runs that the groups kGroupsAhead on will read, from the latest
  // source that a term names: a cluster of few terms leaves the processor
  // too little time to fetch them by itself, one line of runs for each
  // vector of rows or more (measured: the rook grid in scatter mode, 8
  // columns, 0.98 of the time).
  index_t w_lead = w_off[0];
  for (index_t q = 1; q < count; ++q) w_lead = max_of(w_lead, w_off[q]);
  constexpr index_t kGroupsAhead = 8;
  // Groups g0 ... g1 - 1, starting from work or from +0.0, asking for rows
  // ahead or not.
  auto groups = [&](index_t g0, index_t g1, auto from_work, auto ask) {
    for (index_t g = g0; g < g1; g += kLanes) {
      lanes w[kSlots];
      const double *const wg = weight + (g - stretch) * len;
#pragma GCC unroll 8
      for (index_t q = 0; q < count; ++q) w[q] = entry_of(wg + w_off[q], entry[q], len);
      if constexpr (decltype(ask)::value) {
        const double *const runs_ahead = wg + w_lead + kGroupsAhead * kLanes * len;
        for (index_t p = 0; p < kLanes * len; p += kLineRows) prefetch(runs_ahead, p, false);
      }
#pragma GCC unroll 4
      for (int c = 0; c < C; ++c) {
        const double *const src = panel.x + c * n + g;
        double *const dst = panel.work + c * n + g;
        if constexpr (decltype(ask)::value) {
          prefetch(src + spread.lead, kPrefetchAhead, false);
          prefetch(dst, kPrefetchAhead, true);
        }
        lanes acc = {}, v;
        if constexpr (decltype(from_work)::value) load(acc, dst);
#pragma GCC unroll 8
        for (index_t q = 0; q < count; ++q) {
          load(v, src + x_off[q]);
          acc = v * w[q] + acc;
        }
        store(dst, acc);
      }
    }
  };
  // fresh - from is a multiple of kLanes where it lies inside.
  const index_t mid = min_of(max_of(fresh, from), to);
  using yes = Choice<true>;
  using no = Choice<false>;
  if (spread.ask) {
    groups(from, mid, yes{}, yes{});
    groups(mid, to, no{}, yes{});
  } else {
    groups(from, mid, yes{}, no{});
    groups(mid, to, no{}, no{});
  }
}

// As pull_rows(), for terms whose x offsets are all >= 0, with each row's
// sum written into x as well as work: row r reads x rows r and after only,
// so once the rows are done first to last, each a vector of rows at a time
// that reads all it needs before it writes, no row of x is overwritten
// before the rows that read it are done. Where call.stream allows and every
// column's rows meet the cache lines alike, work is written around the
// caches a whole line at a time: the rows before the first line and after
// the last go by vectors, or one by one where they do not fill one.
template <int C, int T>
void pull_in_place(const Call &call, Panel<C> panel, const double *weight,
                   const Terms &terms, index_t stretch, index_t from, index_t to,
                   index_t fresh) {
  constexpr index_t kSlots = T > 0 ? T : kMaxRun;
  constexpr int kLineGroups = kLineRows / kLanes;
  const index_t n = call.runs.n, len = terms.len;
  const index_t count = T > 0 ? T : terms.count;
  // x_off cleared as LocalTerms clears it.
  index_t x_off[kSlots] = {}, w_off[kSlots], entry[kSlots], w_at[kSlots];
  for (index_t q = 0; q < count; ++q) {
    x_off[q] = terms.x_off[q];
    w_off[q] = terms.w_off[q];
    entry[q] = terms.entry[q];
    w_at[q] = w_off[q] + entry[q];
  }
  // Several columns are as many streams of x, which the processor left
  // to itself fetched late (measured, asking: AR(1), a second difference
  // and an MA(2)-like band with 12 columns 0.86 to 0.94 of the time); one
  // column's one stream it follows by itself.
  const index_t lead = spread_of(x_off, count).lead;
  // A row alone: its terms in order, from work or from +0.0.
  auto row = [&](index_t r) {
    const double *const wr = weight + (r - stretch) * len;
    for (int c = 0; c < C; ++c) {
      double *const xc = panel.x + c * n, *const wc = panel.work + c * n;
      double acc = r < fresh ? wc[r] : 0.0;
      for (index_t q = 0; q < count; ++q) acc = xc[r + x_off[q]] * wr[w_at[q]] + acc;
      xc[r] = acc;
      wc[r] = acc;
    }
  };
  // G groups from row g on, their weights gathered once for every column;
  // all G are summed before any is stored.
  // Inlined: left a call of its own, a group of one column took twice as
  // long.
  auto groups = [&](index_t g, auto count_of_groups, auto streamed) __attribute__((always_inline)) {
    constexpr int G = decltype(count_of_groups)::value;
    if (g < fresh && fresh < g + G * kLanes) {
      // Rows below fresh start from work, the others from +0.0.
      for (index_t q = g; q < g + G * kLanes; ++q) row(q);
      return;
    }
    lanes w[G][kSlots];
#pragma GCC unroll 4
    for (int h = 0; h < G; ++h) {
      const double *const wg = weight + (g + h * kLanes - stretch) * len;
#pragma GCC unroll 8
      for (index_t q = 0; q < count; ++q) {
        w[h][q] = entry_of(wg + w_off[q], entry[q], len);
      }
    }
    const bool from_work = g < fresh;
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
      if constexpr (C > 1) prefetch(panel.x + c * n + g + lead, kPrefetchAhead, false);
      sum_into_x<G, decltype(streamed)::value>(panel.x + c * n + g, panel.work + c * n + g, x_off,
                                               count, w, from_work);
    }
  };
  using one = Count<1>;
  using line = Count<kLineGroups>;
  index_t r = from;
  if (call.stream && n % kLineRows == 0) {
    for (; r < to && !aligned_to(panel.work + r, sizeof(lanes)); ++r) row(r);
    for (; r + kLanes <= to && !aligned_to(panel.work + r, kLineRows * sizeof(double));
         r += kLanes) {
      groups(r, one{}, Choice<false>{});
    }
    for (; r + kLineRows <= to; r += kLineRows) groups(r, line{}, Choice<true>{});
  }
  for (; r + kLanes <= to; r += kLanes) groups(r, one{}, Choice<false>{});
  for (; r < to; ++r) row(r);
}

template <int C>
void pull_in_place(const Call &call, Panel<C> panel, const double *weight,
                   const Terms &terms, index_t stretch, index_t from, index_t to,
                   index_t fresh) {
  by_term_count<3>(terms.count, [&](auto terms_count) {
    pull_in_place<C, decltype(terms_count)::value>(call, panel, weight, terms, stretch, from, to,
                                                   fresh);
  });
}

template <int C>
void pull_rows(const Call &call, Panel<C> panel, const double *weight,
               const Terms &terms, index_t stretch, index_t from, index_t to,
               index_t fresh) {
  by_term_count<5>(terms.count, [&](auto terms_count) {
    pull_rows<C, decltype(terms_count)::value>(call, panel, weight, terms, stretch, from, to, fresh);
  });
}

}  // namespace

#endif
