// Rows of a band summed by the rows they make, a vector of rows at a time:
// gather bands, and the clusters of a scatter band.
#ifndef TOVRASEK_KERNEL_BAND_SUMS_H
#define TOVRASEK_KERNEL_BAND_SUMS_H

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

// Rows from ... to - 1, a multiple of kLanes, of C columns. Rows below
// `fresh` start from what work holds, the others from +0.0. T is the number
// of terms when it is one of the common few, which keeps the weights and
// offsets in registers; 0 reads it from `terms`.
template <int C, int T>
void pull_rows(const Call &call, Panel<C> panel, const double *weight,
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
      const double *const src = panel.x + c * n + g;
      double *const dst = panel.work + c * n + g;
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
void pull_rows(const Call &call, Panel<C> panel, const double *weight,
               const Terms &terms, index_t stretch, index_t from, index_t to,
               index_t fresh) {
  switch (terms.count) {
    case 2: return pull_rows<C, 2>(call, panel, weight, terms, stretch, from, to, fresh);
    case 3: return pull_rows<C, 3>(call, panel, weight, terms, stretch, from, to, fresh);
    case 4: return pull_rows<C, 4>(call, panel, weight, terms, stretch, from, to, fresh);
    case 5: return pull_rows<C, 5>(call, panel, weight, terms, stretch, from, to, fresh);
    default: return pull_rows<C, 0>(call, panel, weight, terms, stretch, from, to, fresh);
  }
}

}  // namespace

#endif
