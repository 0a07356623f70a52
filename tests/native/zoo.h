// A zoo of run structures: the weightings that the package's constructors
// build (panels of series given by `by` or by `time`, each with its edge
// rows), and the other shapes that users' own runs take and that break a
// pattern-seeking kernel in one way or another: permutations, stars, rows
// named twice in a run, positions shared by several rows, reach across the
// whole matrix. The native test compares the kernel with the literal loop
// on every one, and the benchmark times both on every one, so that a shape
// added here is tested and timed at once.
//
// Each shape is a function of the number of rows n > 0 and a seed; the
// weights do not change the work (the kernel never looks at them), only the
// bits, so any will do, and the seed gives new ones.
#ifndef TOVRASEK_ZOO_H
#define TOVRASEK_ZOO_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

namespace zoo {

struct Runs {
  std::vector<int> run_end, row_index;
  std::vector<double> weight;
};

// R's NA_real_, bit for bit: what an undefined row's single entry weighs
// when a constructor is given edge = "NA".
inline double r_na() {
  const std::uint64_t bits = 0x7FF00000000007A2u;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Runs made row by row: `row(add, i)` calls add(r, w) for each entry of
// row i, in order; the row's run ends after its last entry.
template <typename Row>
Runs each_row(int n, Row row) {
  Runs s;
  auto add = [&s](int r, double w) {
    s.row_index.push_back(r);
    s.weight.push_back(w);
  };
  for (int i = 0; i < n; ++i) {
    row(add, i);
    s.run_end.push_back(static_cast<int>(s.row_index.size()) - 1);
  }
  return s;
}

// Weights in (-1, 1), of no structure.
struct Weights {
  std::mt19937_64 rng;
  std::uniform_real_distribution<double> u{-1, 1};
  explicit Weights(std::uint64_t seed) : rng(seed) {}
  double operator()() { return u(rng); }
};

// ---- Panels, as the time-series constructors lay them out ----------------
//
// A panel of series of `len` rows each, the last one shorter where n is not
// a multiple: `by = id` with rows sorted by id. Every row takes the terms
// x[i + offsets[j]] * coefs[j], j in order, when all of them lie in its own
// series; otherwise it is undefined, and takes one entry on itself weighing
// NA (edge = "NA", the default) or no entry (edge = "zero").
inline Runs band_panel(int n, int len, const std::vector<int> &offsets,
                       const std::vector<double> &coefs, bool na_edge) {
  return each_row(n, [&](auto add, int i) {
    const int first = i / len * len, last = std::min(first + len, n) - 1;
    bool defined = true;
    for (int o : offsets) defined = defined && i + o >= first && i + o <= last;
    if (defined) {
      for (std::size_t j = 0; j < offsets.size(); ++j) add(i + offsets[j], coefs[j]);
    } else if (na_edge) {
      add(i, r_na());
    }
  });
}

// The same with `time`: each series of `len` rows skips a period now and
// then (one row in eight), and a term is the row of the series whose
// period is the row's own plus the offset; a row with any such period
// missing is undefined. For a contiguous window this is what the
// constructors find from the window's two ends.
inline Runs timed_panel(int n, int len, const std::vector<int> &offsets,
                        const std::vector<double> &coefs, bool na_edge,
                        std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<long> period(n);
  for (int i = 0; i < n; ++i) period[i] = i % len == 0 ? 0 : period[i - 1] + 1 + (rng() % 8 == 0);
  return each_row(n, [&](auto add, int i) {
    const int first = i / len * len, last = std::min(first + len, n) - 1;
    std::vector<int> rows;
    for (int o : offsets) {
      // Periods rise within a series: the row with period p is at most
      // |o| rows from this one.
      for (int r = std::max(first, i - std::abs(o)); r <= std::min(last, i + std::abs(o)); ++r) {
        if (period[r] == period[i] + o) rows.push_back(r);
      }
    }
    if (rows.size() == offsets.size()) {
      for (std::size_t j = 0; j < rows.size(); ++j) add(rows[j], coefs[j]);
    } else if (na_edge) {
      add(i, r_na());
    }
  });
}

// ar_runs(exact = TRUE): in each series, head row k (k < p) reads itself
// and the k rows before it with the weights of the order-k predictor's
// standardised error; every later row reads itself and the p rows before
// it with c(1, -ar). The weights are ar_runs()'s for ar = 0.5, c(0.5, -0.3)
// and c(0.5, -0.3, 0.2), to four digits.
inline Runs ar_panel(int n, int len, int p) {
  static const std::vector<std::vector<double>> heads[] = {
      {{0.8660}},
      {{0.8806}, {0.9539, -0.3669}},
      {{0.8867}, {0.9583, -0.3635}, {0.9798, -0.4491, 0.2041}}};
  static const std::vector<double> later[] = {{1, -0.5}, {1, -0.5, 0.3}, {1, -0.5, 0.3, -0.2}};
  return each_row(n, [&](auto add, int i) {
    const int k = i % len;
    const std::vector<double> &w = k < p ? heads[p - 1][k] : later[p - 1];
    for (int j = 0; j < static_cast<int>(w.size()); ++j) add(i - j, w[j]);
  });
}

// ---- Other run structures ------------------------------------------------

// Row i reads the one row to(i), weight 1: a permutation when to is one.
template <typename To>
Runs one_each(int n, To to) {
  return each_row(n, [&](auto add, int i) { add(to(i), 1.0); });
}

// Every row reads the rows i + d, d in offsets, that lie in the matrix.
inline Runs band(int n, const std::vector<int> &offsets, std::uint64_t seed) {
  Weights w(seed);
  return each_row(n, [&](auto add, int i) {
    for (int d : offsets) {
      if (i + d >= 0 && i + d < n) add(i + d, w());
    }
  });
}

// Every row reads the whole of its block, the blocks' sizes given by
// size() in turn.
template <typename Size>
Runs blocks(int n, Size size, std::uint64_t seed) {
  Weights w(seed);
  std::vector<int> first(n);
  for (int b = 0; b < n;) {
    const int e = std::min(b + size(), n);
    std::fill(first.begin() + b, first.begin() + e, b);
    b = e;
  }
  return each_row(n, [&](auto add, int i) {
    for (int r = first[i]; r < n && first[r] == first[i]; ++r) add(r, w());
  });
}

inline std::vector<int> range(int from, int to) {
  std::vector<int> v(to - from + 1);
  std::iota(v.begin(), v.end(), from);
  return v;
}

// ---- The zoo ---------------------------------------------------------------

struct Shape {
  const char *name;
  Runs (*make)(int n, std::uint64_t seed);
};

inline const std::vector<Shape> &shapes() {
  using S = std::uint64_t;
  static const std::vector<Shape> all = {
      // lag_runs(k = 1, by = id), and with edge = "zero".
      {"lag, NA edge every 3", [](int n, S) { return band_panel(n, 3, {-1}, {1}, true); }},
      {"lag, NA edge every 10", [](int n, S) { return band_panel(n, 10, {-1}, {1}, true); }},
      {"lag, NA edge every 20", [](int n, S) { return band_panel(n, 20, {-1}, {1}, true); }},
      {"lag, NA edge every 1000", [](int n, S) { return band_panel(n, 1000, {-1}, {1}, true); }},
      {"lag, empty edge every 3", [](int n, S) { return band_panel(n, 3, {-1}, {1}, false); }},
      {"lag, empty edge every 10", [](int n, S) { return band_panel(n, 10, {-1}, {1}, false); }},
      {"lag, empty edge every 20", [](int n, S) { return band_panel(n, 20, {-1}, {1}, false); }},
      {"lag, empty edge every 1000", [](int n, S) { return band_panel(n, 1000, {-1}, {1}, false); }},
      // lag_runs(k = -1, by = id), and k = 4 (a seasonal lag of quarters).
      {"lead, NA edge every 10", [](int n, S) { return band_panel(n, 10, {1}, {1}, true); }},
      {"lag 4, NA edge every 20", [](int n, S) { return band_panel(n, 20, {-4}, {1}, true); }},
      // Series of ten, lagged and led by turns: two weightings stacked.
      {"lag and lead by turns, every 10", [](int n, S) {
         return each_row(n, [n](auto add, int i) {
           const int first = i / 10 * 10, last = std::min(first + 10, n) - 1;
           const int r = i / 10 % 2 == 0 ? i - 1 : i + 1;
           if (r >= first && r <= last) {
             add(r, 1.0);
           } else {
             add(i, r_na());
           }
         });
       }},
      // diff_runs(by = id): x[t] * 1 + x[t - lag] * -1, then binomials.
      {"diff, NA edge every 10", [](int n, S) { return band_panel(n, 10, {0, -1}, {1, -1}, true); }},
      {"diff, empty edge every 10", [](int n, S) { return band_panel(n, 10, {0, -1}, {1, -1}, false); }},
      {"diff 2, NA edge every 20", [](int n, S) { return band_panel(n, 20, {0, -1, -2}, {1, -2, 1}, true); }},
      {"diff lag 2, NA edge every 20", [](int n, S) { return band_panel(n, 20, {0, -2}, {1, -1}, true); }},
      // filter_runs(by = id): offsets fall, from fwd down to -back.
      {"filter 3 sides 2, NA edge every 20",
       [](int n, S) { return band_panel(n, 20, {1, 0, -1}, {0.25, 0.5, 0.25}, true); }},
      {"filter 5 sides 1, empty edge every 1000",
       [](int n, S) { return band_panel(n, 1000, range(-4, 0), {0.2, 0.2, 0.2, 0.2, 0.2}, false); }},
      {"filter 3 sides 2, NA edge every 3",
       [](int n, S) { return band_panel(n, 3, {1, 0, -1}, {0.25, 0.5, 0.25}, true); }},
      // ar_runs(by = id), exact heads, and exact = FALSE (NA heads).
      {"AR(1) exact every 10", [](int n, S) { return ar_panel(n, 10, 1); }},
      {"AR(2) exact every 20", [](int n, S) { return ar_panel(n, 20, 2); }},
      {"AR(2) exact every 1000", [](int n, S) { return ar_panel(n, 1000, 2); }},
      {"AR(3) exact every 3", [](int n, S) { return ar_panel(n, 3, 3); }},
      {"AR(2) NA heads every 20", [](int n, S) { return band_panel(n, 20, {0, -1, -2}, {1, -0.5, 0.3}, true); }},
      // With `time` and periods missing.
      {"lag by time, NA edge every 10", [](int n, S s) { return timed_panel(n, 10, {-1}, {1}, true, s); }},
      {"lag by time, empty edge every 10", [](int n, S s) { return timed_panel(n, 10, {-1}, {1}, false, s); }},
      {"diff by time, NA edge every 20",
       [](int n, S s) { return timed_panel(n, 20, {0, -1}, {1, -1}, true, s); }},
      {"lag 4 by time, NA edge every 1000", [](int n, S s) { return timed_panel(n, 1000, {-4}, {1}, true, s); }},
      // Permutations.
      {"reversal", [](int n, S) { return one_each(n, [n](int i) { return n - 1 - i; }); }},
      {"random permutation", [](int n, S s) {
         std::vector<int> p(n);
         std::iota(p.begin(), p.end(), 0);
         std::shuffle(p.begin(), p.end(), std::mt19937_64(s));
         return one_each(n, [&p](int i) { return p[i]; });
       }},
      {"swapped halves", [](int n, S) { return one_each(n, [n](int i) { return (i + n / 2) % n; }); }},
      {"zigzag", [](int n, S) { return one_each(n, [n](int i) { return std::min(i ^ 1, n - 1); }); }},
      // Stars: deviation from a reference unit; one total over all rows.
      {"star: every row reads itself, row 0", [](int n, S) {
         return each_row(n, [](auto add, int i) { add(i, 1.0); add(0, -1.0); });
       }},
      {"star: every row reads row 0, itself", [](int n, S) {
         return each_row(n, [](auto add, int i) { add(0, -1.0); add(i, 1.0); });
       }},
      {"star: row 0 reads every row", [](int n, S) {
         return each_row(n, [n](auto add, int i) {
           if (i > 0) { add(i, 1.0); return; }
           for (int r = 0; r < n; ++r) add(r, 1.0 / n);
         });
       }},
      // A row named three times in one run, then the row itself.
      {"row repeated in a run", [](int n, S) {
         return each_row(n, [](auto add, int i) {
           for (int k = 0; k < 3; ++k) add(std::max(i - 1, 0), 0.25);
           add(i, 0.25);
         });
       }},
      // run_end falls back to -1 after every row, so that every other row's
      // run is again positions 0 ... 4 and the rows between are empty.
      {"runs reusing positions 0..4", [](int n, S) {
         Runs s;
         for (int k = 0; k < 5; ++k) {
           s.row_index.push_back(k % n);
           s.weight.push_back(0.5 - 0.1 * k);
         }
         for (int i = 0; i < n; ++i) s.run_end.push_back(i % 2 == 0 ? 4 : -1);
         return s;
       }},
      {"far reach +-n/2", [](int n, S s) { return band(n, {-n / 2, 0, n / 2}, s); }},
      {"blocks of random sizes 1..20", [](int n, S s) {
         std::mt19937_64 rng(s);
         return blocks(n, [&rng] { return 1 + static_cast<int>(rng() % 20); }, s);
       }},
      {"dense band of 201", [](int n, S s) { return band(n, range(-100, 100), s); }},
      // The benchmark's shapes.
      {"ar1", [](int n, S) {
         return each_row(n, [](auto add, int i) {
           if (i > 0) add(i - 1, -0.6);
           add(i, i == 0 ? 0.8 : 1.0);
         });
       }},
      {"lag1", [](int n, S) { return each_row(n, [](auto add, int i) { if (i > 0) add(i - 1, 1.0); }); }},
      {"diff2", [](int n, S) {
         return each_row(n, [](auto add, int i) {
           if (i >= 2) { add(i, 1.0); add(i - 1, -2.0); add(i - 2, 1.0); }
         });
       }},
      {"ma2", [](int n, S s) { return band(n, {-2, -1, 0}, s); }},
      {"band5", [](int n, S s) { return band(n, range(-2, 2), s); }},
      {"random10", [](int n, S s) {
         Weights w(s);
         std::mt19937_64 rng(s + 1);
         return each_row(n, [&](auto add, int) {
           for (int k = 0; k < 10; ++k) add(static_cast<int>(rng() % n), 0.1 * w());
         });
       }},
      {"blocks4", [](int n, S s) { return blocks(n, [] { return 4; }, s); }},
      {"blocks10", [](int n, S s) { return blocks(n, [] { return 10; }, s); }},
      // Rook neighbours on a square grid, row-standardised.
      {"grid", [](int n, S) {
         const int side = std::max(1, static_cast<int>(std::lround(std::sqrt(n))));
         return each_row(n, [n, side](auto add, int i) {
           std::vector<int> nb;
           const int b = i % side;
           if (i - side >= 0) nb.push_back(i - side);
           if (b > 0) nb.push_back(i - 1);
           if (b + 1 < side && i + 1 < n) nb.push_back(i + 1);
           if (i + side < n) nb.push_back(i + side);
           for (int r : nb) add(r, 1.0 / nb.size());
         });
       }},
  };
  return all;
}

}  // namespace zoo

#endif
