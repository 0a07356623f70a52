// The kernel against the literal loop, bit for bit, on every instruction set
// it is built for that this machine runs, with every array on the heap at
// exactly the size the routine may touch, so that a sanitizer build catches a
// single element read or written out of bounds. (R's .C() pads its copies
// with guard bytes, which hides reads past the end from a sanitizer.)
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "literal_loop.h"
#include "kernels.h"
#include "kernel_paths.h"
#include "row_recombination.h"

namespace {

struct Case {
  std::string pattern;
  std::vector<int> run_end, row_index;
  std::vector<double> weight, x;
  int n = 0, m = 0, transpose = 0;
  // x and work start this many doubles into their arrays, so that their
  // columns meet the cache lines elsewhere.
  int shift = 0;
};

// Runs with empty, falling and repeated entries; row numbers within
// [lo, hi] of their row when banded, anywhere otherwise.
Case random_case(std::mt19937_64 &rng, int n, int m, bool banded, int lo,
                 int hi) {
  Case c;
  std::ostringstream name;
  if (banded) {
    name << "random runs within " << lo << " ... " << hi << " of their row";
  } else {
    name << "random runs anywhere";
  }
  c.pattern = name.str();
  c.n = n;
  c.m = m;
  std::uniform_int_distribution<int> len(0, 4), fall(1, 3), coin(0, 9);
  int prev = -1;
  for (int i = 0; i < n; ++i) {
    prev = coin(rng) == 0 ? std::max(prev - fall(rng), -1) : prev + len(rng);
    c.run_end.push_back(prev);
  }
  int start = 0;
  std::vector<int> owner;
  for (int i = 0; i < n; ++i) {
    for (; start <= c.run_end[i]; ++start) owner.push_back(i);
  }
  std::uniform_int_distribution<int> any(0, n - 1), off(lo, hi);
  std::normal_distribution<double> normal;
  for (int i : owner) {
    int r = banded ? std::min(std::max(i + off(rng), 0), n - 1) : any(rng);
    c.row_index.push_back(r);
    c.weight.push_back(coin(rng) == 0 ? 0.0 : normal(rng));
  }
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), -0.0};
  for (std::int64_t p = 0; p < std::int64_t{n} * m; ++p) {
    c.x.push_back(coin(rng) == 0 ? specials[coin(rng) % 3] : normal(rng));
  }
  return c;
}

// Rows that take the rows at `offsets` from themselves (a band, without the
// rows outside the matrix), or with block > 0 the whole block that holds
// them; a share `noise` of rows takes a short random run instead, of rows
// anywhere, or with reach > 0 of rows at most `reach` from its own.
Case patterned_case(std::mt19937_64 &rng, int n, int m,
                    const std::vector<int> &offsets, int block, double noise,
                    int reach = 0) {
  Case c;
  std::ostringstream name;
  if (block > 0) {
    name << "blocks of " << block;
  } else {
    name << "band at offsets";
    for (int d : offsets) name << " " << d;
  }
  name << ", noise " << noise;
  if (reach > 0) name << " within " << reach << " rows";
  c.pattern = name.str();
  c.n = n;
  c.m = m;
  std::uniform_real_distribution<double> u(0, 1);
  std::uniform_int_distribution<int> any(0, n - 1), len(0, 4), near(-reach, reach);
  std::normal_distribution<double> normal;
  for (int i = 0; i < n; ++i) {
    std::vector<int> rows;
    if (u(rng) < noise) {
      for (int k = len(rng); k > 0; --k) {
        rows.push_back(reach > 0 ? std::min(std::max(i + near(rng), 0), n - 1) : any(rng));
      }
    } else if (block > 0) {
      for (int r = i / block * block; r < std::min(i / block * block + block, n); ++r) rows.push_back(r);
    } else {
      for (int d : offsets) {
        if (i + d >= 0 && i + d < n) rows.push_back(i + d);
      }
    }
    for (int r : rows) {
      c.row_index.push_back(r);
      c.weight.push_back(normal(rng));
    }
    c.run_end.push_back(static_cast<int>(c.row_index.size()) - 1);
  }
  for (std::int64_t p = 0; p < std::int64_t{n} * m; ++p) c.x.push_back(normal(rng));
  return c;
}

// Rows below `at` take the rows at offsets `before` from themselves, the
// others the rows at `after`, where they lie in the matrix.
Case changing_band_case(std::mt19937_64 &rng, int n, int m, const std::vector<int> &before,
                        const std::vector<int> &after, int at) {
  Case c;
  std::ostringstream name;
  name << "band at offsets";
  for (int d : before) name << " " << d;
  name << ", from row " << at << " at offsets";
  for (int d : after) name << " " << d;
  c.pattern = name.str();
  c.n = n;
  c.m = m;
  std::normal_distribution<double> normal;
  for (int i = 0; i < n; ++i) {
    for (int d : i < at ? before : after) {
      if (i + d < 0 || i + d >= n) continue;
      c.row_index.push_back(i + d);
      c.weight.push_back(normal(rng));
    }
    c.run_end.push_back(static_cast<int>(c.row_index.size()) - 1);
  }
  for (std::int64_t p = 0; p < std::int64_t{n} * m; ++p) c.x.push_back(normal(rng));
  return c;
}

// Exactly sized heap copies: std::vector's storage ends where the data does.
// x and work begin c.shift doubles in, after values that must stay.
struct Buffers {
  std::vector<int> run_end, row_index, n, m, transpose;
  std::vector<double> weight, x, work;
  explicit Buffers(const Case &c)
      : run_end(c.run_end), row_index(c.row_index), n{c.n}, m{c.m},
        transpose{c.transpose}, weight(c.weight), x(c.shift, 6789.25),
        work(c.x.size() + c.shift, -12345.5) {
    x.insert(x.end(), c.x.begin(), c.x.end());
  }
};

Buffers run(const Case &c, Routine routine) {
  Buffers b(c);
  routine(b.run_end.data(), b.row_index.data(), b.weight.data(), b.x.data() + c.shift,
          b.n.data(), b.m.data(), b.transpose.data(), b.work.data() + c.shift);
  return b;
}

// Bit for bit, except that any NaN matches any NaN: when two NaNs with
// different payloads meet in an addition, the processor keeps one of them,
// and which one depends on the operand order that the compiler chose.
// Returns the first element that differs, or -1.
std::int64_t first_difference(const std::vector<double> &a, const std::vector<double> &b) {
  if (a.size() != b.size()) return 0;
  for (std::size_t p = 0; p < a.size(); ++p) {
    if (std::isnan(a[p]) && std::isnan(b[p])) continue;
    if (std::memcmp(&a[p], &b[p], sizeof(double)) != 0) return static_cast<std::int64_t>(p);
  }
  return -1;
}

void expect_matches_literal(Case c) {
  for (int t : {0, 1, -3}) {
    c.transpose = t;
    const Buffers want = run(c, literal_rw);
    for (const Path &path : paths()) {
      const Buffers got = run(c, path.routine);
      for (const auto &[name, got_v, want_v] :
           {std::tuple{"x", &got.x, &want.x}, std::tuple{"work", &got.work, &want.work}}) {
        // Counted from the first element of the matrix: the values before
        // it have negative positions.
        const std::int64_t raw = first_difference(*got_v, *want_v);
        const std::int64_t p = raw - c.shift;
        EXPECT_EQ(raw, -1) << path.name << ": " << name << " differs at [" << p
                         << "] (row " << (c.n > 0 ? p % c.n : 0) << ", column "
                         << (c.n > 0 ? p / c.n : 0) << ") with n = " << c.n
                         << ", m = " << c.m << ", " << (t == 0 ? "gather" : "scatter")
                         << " (transpose = " << t << "), " << c.pattern;
      }
    }
  }
}

TEST(Kernel, EveryBuildThatCanRunHereIsTested) {
  std::size_t builds = 1;
#if TOVRASEK_DISPATCH_AVX2
  // The AVX2 build is tested exactly where the processor has AVX2, also
  // where glibc is told to hide it; it must be wherever a call takes it
  // (cpu_choice_test.cpp checks the choice itself).
  if (tovrasek::avx2_by_cpuid()) builds = 2;
  if (tovrasek::use_avx2(tovrasek::index_t{1} << 40)) EXPECT_EQ(builds, 2u);
#endif
  EXPECT_EQ(paths().size(), 1 + builds);
}

TEST(Kernel, MatchesLiteralLoopAcrossBlocksAndBands) {
  std::mt19937_64 rng(2026);
  const int columns[] = {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 33};
  const int rows[] = {1, 2, 7, 64, 301};
  const int bands[][2] = {{0, 0}, {-1, 0}, {0, 1}, {-2, 2}, {-5, -1},
                          {1, 6}, {-40, 3}, {-300, 300}};
  for (int m : columns) {
    for (int n : rows) {
      for (const auto &band : bands) {
        expect_matches_literal(random_case(rng, n, m, true, band[0], band[1]));
      }
      expect_matches_literal(random_case(rng, n, m, false, 0, 0));
    }
  }
}

TEST(Kernel, MatchesLiteralLoopOnBandsAndBlocks) {
  // Bands long and short next to their offsets (summed by the rows they make,
  // or entry by entry), blocks that fill a vector or not, and noise that cuts
  // stretches and reaches into them from outside.
  std::mt19937_64 rng(1218);
  const std::vector<std::vector<int>> bands = {
      {-1, 0}, {-2, -1, 0, 1, 2}, {3, 2, 1, 0}, {0, 0, 1}, {-9, -4, 0, 4, 9},
      {-700, -1, 1, 700}};
  const int rows[] = {4, 7, 129, 261, 2500};
  const int columns[] = {2, 4, 5, 9, 13};
  for (int m : columns) {
    for (int n : rows) {
      for (double noise : {0.0, 0.002, 0.05}) {
        for (const auto &band : bands) {
          expect_matches_literal(patterned_case(rng, n, m, band, 0, noise));
        }
        for (int block : {2, 5, 10, 17}) {
          expect_matches_literal(patterned_case(rng, n, m, {}, block, noise));
        }
      }
    }
  }
}

TEST(Kernel, MatchesLiteralLoopOnBandsLongerThanAStretch) {
  // A band is done a stretch at a time, and a stretch is longer the fewer
  // the columns: bands that span several, for one column and for a panel's
  // worth and more, where the rows at each stretch's ends take terms from
  // the sources of the stretches on either side.
  std::mt19937_64 rng(4096);
  const std::vector<std::vector<int>> bands = {
      {-1, 0}, {3, 2, 1, 0}, {-2, -1, 0, 1, 2}, {-700, -1, 1, 700}};
  for (int m : {1, 2, 8, 9}) {
    for (double noise : {0.0, 0.0002}) {
      for (const auto &band : bands) {
        expect_matches_literal(patterned_case(rng, 70000, m, band, 0, noise));
      }
    }
  }
}

// A panel of series of `length` rows each: every row takes the rows at
// `offsets` from itself, in that order, where they lie in its series, and
// otherwise one entry on itself, NaN (side 0) or none (side 1); a share
// `noise` of rows takes up to four random rows instead, all on the side of
// the diagonal that the offsets keep to (upper when `upper`), so that the
// whole stays a triangle but the bands break.
Case triangular_case(std::mt19937_64 &rng, int n, int m, const std::vector<int> &offsets,
                     int length, double noise, bool upper, int side) {
  Case c;
  std::ostringstream name;
  name << (upper ? "upper" : "lower") << " triangle, offsets";
  for (int d : offsets) name << " " << d;
  name << ", series of " << length << ", noise " << noise;
  c.pattern = name.str();
  c.n = n;
  c.m = m;
  std::uniform_real_distribution<double> u(0, 1);
  std::uniform_int_distribution<int> len(0, 4);
  std::normal_distribution<double> normal;
  for (int i = 0; i < n; ++i) {
    const int first = i / length * length, last = std::min(first + length, n) - 1;
    if (u(rng) < noise) {
      std::uniform_int_distribution<int> any(upper ? i : 0, upper ? n - 1 : i);
      for (int k = len(rng); k > 0; --k) {
        c.row_index.push_back(any(rng));
        c.weight.push_back(normal(rng));
      }
    } else {
      bool inside = true;
      for (int d : offsets) inside = inside && i + d >= first && i + d <= last;
      if (inside) {
        for (int d : offsets) {
          c.row_index.push_back(i + d);
          c.weight.push_back(normal(rng));
        }
      } else if (side == 0) {
        c.row_index.push_back(i);
        c.weight.push_back(std::numeric_limits<double>::quiet_NaN());
      }
    }
    c.run_end.push_back(static_cast<int>(c.row_index.size()) - 1);
  }
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), -0.0};
  for (std::int64_t p = 0; p < std::int64_t{n} * m; ++p) {
    c.x.push_back(u(rng) < 0.01 ? specials[p % 3] : normal(rng));
  }
  return c;
}

TEST(Kernel, MatchesLiteralLoopOnTriangles) {
  // Lower triangles are done in place from the last row down, upper ones
  // from the first up, the band that the reach pass verified in chunks of
  // their own and the rest in shorter ones: sizes on either side of those,
  // series that cut the band, noise that breaks it but keeps the triangle.
  std::mt19937_64 rng(2612);
  const std::vector<std::vector<int>> lower = {
      {-1}, {0, -1}, {-1, 0}, {0, -1, -2}, {-2, -1, 0}, {0, 0, -1}, {0, -1, -2, -3, -4},
      {-12, 0}, {-7, -5, -3, -1, 0, -2, -4, -6}, {0}};
  for (int m : {1, 2, 3, 4, 5, 8, 12, 13}) {
    for (int n : {1, 5, 255, 1031, 2600}) {
      for (const auto &offsets : lower) {
        std::vector<int> mirrored;
        for (int d : offsets) mirrored.push_back(-d);
        for (auto [length, noise] : {std::pair{n, 0.0}, {97, 0.0}, {n, 0.01}, {300, 0.2}}) {
          const int side = static_cast<int>(rng() % 2);
          expect_matches_literal(triangular_case(rng, n, m, offsets, length, noise, false, side));
          expect_matches_literal(triangular_case(rng, n, m, mirrored, length, noise, true, side));
        }
      }
    }
  }
}

TEST(Kernel, MatchesLiteralLoopOnTrianglesLargeEnoughToStream) {
  // Past a few megabytes of work, a triangle's band writes work a whole
  // cache line at a time around the caches, from the first row where a
  // line starts: x and work moved by a few doubles put those rows
  // elsewhere, and with n not a multiple of a line's doubles the columns'
  // lines fall apart and plain stores serve. Series that cut the band, and
  // noise, leave rows to the other paths in between.
  std::mt19937_64 rng(8080);
  struct Triangle {
    int n, m;
    std::vector<int> offsets;
    int length;
    double noise;
  };
  const Triangle triangles[] = {
      {800000, 1, {0, -1}, 800000, 0.0},  {800000, 1, {1}, 300000, 0.0001},
      {800003, 1, {0, -1}, 800003, 0.0},  {65536, 12, {-2, -1, 0}, 30000, 0.0001},
      {65536, 12, {0, 1, 2}, 65536, 0.0}, {87384, 9, {0, -1}, 87384, 0.0},
      {87384, 9, {1}, 40000, 0.0001}};
  for (const Triangle &t : triangles) {
    const bool upper = t.offsets.back() > 0;
    for (int shift : {0, static_cast<int>(rng() % 7) + 1}) {
      Case c = triangular_case(rng, t.n, t.m, t.offsets, t.length, t.noise, upper,
                               static_cast<int>(rng() % 2));
      c.shift = shift;
      expect_matches_literal(c);
    }
  }
}

// Bands large enough that work goes around the caches, each with x and work
// where they are and moved by a few doubles, which puts the cache lines
// elsewhere; noise of rows anywhere, or within `reach` rows where it is > 0.
struct LargeBand {
  int n, m;
  std::vector<int> offsets;
  double noise;
  int reach = 0;
};

void expect_large_bands_match(std::mt19937_64 &rng, const std::vector<LargeBand> &bands) {
  for (const LargeBand &l : bands) {
    for (int shift : {0, static_cast<int>(rng() % 7) + 1}) {
      Case c = patterned_case(rng, l.n, l.m, l.offsets, 0, l.noise, l.reach);
      c.shift = shift;
      expect_matches_literal(c);
    }
  }
}

TEST(Kernel, MatchesLiteralLoopOnBandsThatScatterIntoXAsTheyGo) {
  // A scatter band whose entries all reach back, close enough to make one
  // cluster, writes each row it pulls into x at once, over sources already
  // read: rows that an earlier stretch reached ahead, or that a later
  // source reaches back into, must come out as the literal loop leaves
  // them. Noise reaches anywhere, from either side. Bands that also reach
  // ahead go the usual way beside them, and so do the clusters that a
  // band's entries fall apart in, but the last, which goes in place where
  // it reaches only back: from further back than the guessed lag, past
  // rows already in x, which must go there again. Past a few megabytes of
  // work, x and work moved by a few doubles put the whole-line stores
  // elsewhere; one column of several terms goes in place only there.
  std::mt19937_64 rng(3141);
  const std::vector<std::vector<int>> back = {
      {-1}, {0, -1}, {-1, 0}, {0, -1, -2}, {-3, -2}, {-6, -5, -4, -3, -2, -1, 0}};
  const std::vector<std::vector<int>> others = {{-1, 0, 1}, {1, 0, -1}, {0, -1, -400, -401}};
  for (int m : {1, 3, 4, 8, 12}) {
    for (int n : {9, 257, 4099}) {
      for (double noise : {0.0, 0.001, 0.03}) {
        for (const auto &band : back) expect_matches_literal(patterned_case(rng, n, m, band, 0, noise));
        for (const auto &band : others) expect_matches_literal(patterned_case(rng, n, m, band, 0, noise));
      }
    }
  }
  expect_large_bands_match(rng, {{65536, 12, {0, -1}, 0.0},
                                 {65536, 12, {-2, -1, 0}, 0.0005},
                                 {65539, 12, {0, -1}, 0.0},
                                 {800000, 1, {-1}, 0.0001},
                                 {800000, 1, {0, -1}, 0.0},
                                 {800003, 1, {0, -1, -2}, 0.0005},
                                 {800000, 1, {-3, -2}, 0.0001}});
}

TEST(Kernel, MatchesLiteralLoopOnBandsThatGoIntoXALineBehind) {
  // Past a few megabytes of work, a band that reads x at most a line of
  // rows behind the row it makes (in scatter mode: whose sources reach at
  // most a line ahead, in one cluster) writes work a whole line at a time
  // around the caches, and each line into x once the next is done: the rows
  // before the stretch's first line and after its last go the usual way,
  // one by one where they do not fill a vector, noise within the band's
  // reach breaks the stretches without lengthening the reach, and a reach
  // of nine rows or n not a multiple of a line's doubles leave the band to
  // the usual way. Noise that reaches further ahead than the band leaves
  // rows that a scatter stretch must start from what work holds. x and work
  // moved by a few doubles put the lines elsewhere.
  std::mt19937_64 rng(2718);
  expect_large_bands_match(rng, {{65536, 12, {-2, -1, 0, 1, 2}, 0.0},
                                 {65536, 12, {-2, -1, 0, 1, 2}, 0.002, 2},
                                 {65536, 9, {-8, 0, 3}, 0.001, 8},
                                 {65536, 12, {-9, 1}, 0.001, 9},
                                 {65536, 12, {-1, 0, 8}, 0.001, 8},
                                 {65536, 12, {-2, 9}, 0.0},
                                 {65536, 12, {-1, 0, 1}, 0.002, 8},
                                 {65539, 12, {-1, 1}, 0.0},
                                 {163840, 5, {-1, 0, 1}, 0.001, 1},
                                 {800000, 1, {-2, -1, 0, 1, 2}, 0.0005, 4}});
  // Where the band changes, the new band's first sources in scatter mode
  // reach back past rows already in x, which must go there again.
  for (int shift : {0, 3}) {
    Case c = changing_band_case(rng, 65536, 12, {-1, 0, 1}, {1, -100}, 30001);
    c.shift = shift;
    expect_matches_literal(c);
  }
}

// Neighbours on a grid: cells so many rows and columns of the grid away.
struct Neighbours {
  const char *name;
  std::vector<std::pair<int, int>> at;  // in the order that a cell's run names them
};

const Neighbours kRook{"rook", {{-1, 0}, {0, -1}, {0, 1}, {1, 0}}};
const Neighbours kQueen{"queen",
                        {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}}};
const Neighbours kSidewaysAndBelow{"sideways and below", {{0, -1}, {0, 1}, {1, 0}}};
const Neighbours kLeftAndBelow{"itself, left and below", {{0, -1}, {0, 0}, {1, 0}}};

// A grid of `height` rows of `side` cells, numbered row by row, each cell
// taking its neighbours that lie in the grid, with weights that sum to
// about one as a row-standardised spatial weighting's do; a share `noise`
// of cells takes up to four random cells within `reach` of its own
// instead.
Case grid_case(std::mt19937_64 &rng, int side, int height, int m, const Neighbours &nb,
               double noise, int reach) {
  Case c;
  std::ostringstream name;
  name << nb.name << " grid of " << height << " x " << side << ", noise " << noise << " within "
       << reach << " cells";
  c.pattern = name.str();
  c.n = side * height;
  c.m = m;
  std::uniform_real_distribution<double> u(0, 1);
  std::uniform_int_distribution<int> len(0, 4), near(-reach, reach);
  std::normal_distribution<double> normal;
  for (int i = 0; i < c.n; ++i) {
    const int a = i / side, b = i % side;
    std::vector<int> rows;
    if (u(rng) < noise) {
      for (int k = len(rng); k > 0; --k) rows.push_back(std::min(std::max(i + near(rng), 0), c.n - 1));
    } else {
      for (auto [da, db] : nb.at) {
        if (a + da >= 0 && a + da < height && b + db >= 0 && b + db < side) {
          rows.push_back(i + da * side + db);
        }
      }
    }
    for (int r : rows) {
      c.row_index.push_back(r);
      c.weight.push_back(1.0 / static_cast<double>(rows.size()) + 0.01 * normal(rng));
    }
    c.run_end.push_back(static_cast<int>(c.row_index.size()) - 1);
  }
  for (std::int64_t p = 0; p < std::int64_t{c.n} * m; ++p) c.x.push_back(normal(rng));
  return c;
}

TEST(Kernel, MatchesLiteralLoopOnGrids) {
  // A row of the grid is a band's stretch, between the cells at its ends,
  // and in scatter mode each row of the grid's cells takes its term from
  // the row above only when its own row's terms come, where the two rows'
  // stretches match and nothing between them reaches the cells it pulls:
  // grids narrow enough that one stretch's offsets fall into more clusters,
  // and wider than a stretch, where they do not match; neighbours that
  // reach only ahead, whose x rows the next row of the grid must still
  // read, and neighbours whose second cluster would go in place; noise
  // between the stretches that reaches into the next row's cells, or that
  // breaks them.
  std::mt19937_64 rng(1000);
  const Neighbours *const neighbours[] = {&kRook, &kQueen, &kSidewaysAndBelow, &kLeftAndBelow};
  struct Grid {
    int side, height, m;
  };
  const Grid grids[] = {{9, 40, 8},    {13, 31, 3},  {30, 30, 1},  {30, 30, 9}, {130, 40, 2},
                        {130, 40, 8},  {131, 35, 12}, {1001, 12, 1}, {1001, 12, 8},
                        {4500, 3, 8},  {5000, 7, 1}};
  for (const Grid &g : grids) {
    for (const Neighbours *nb : neighbours) {
      for (auto [noise, reach] : {std::pair{0.0, 0}, {0.002, 3}, {0.01, 2 * g.side}}) {
        expect_matches_literal(grid_case(rng, g.side, g.height, g.m, *nb, noise, reach));
      }
    }
  }
}

TEST(Kernel, MatchesLiteralLoopWhereRunsReachAnywhere) {
  std::mt19937_64 rng(77);
  for (int m : {1, 4, 5, 7, 8, 9}) {
    for (int n : {2100, 20000}) expect_matches_literal(random_case(rng, n, m, false, 0, 0));
  }
}

TEST(Kernel, MatchesLiteralLoopFromRowCopiesOfEveryWidth) {
  // The copy's widths and whether it asks for rows ahead depend on its size:
  // 16 columns where they fit, 8 first where only 8 do, 16 asking ahead in
  // scatter mode where neither fits; and 4 for what is left.
  std::mt19937_64 rng(314);
  for (auto [n, m] : {std::pair{20000, 20}, {60000, 12}, {200000, 20}}) {
    expect_matches_literal(random_case(rng, n, m, false, 0, 0));
  }
}

TEST(Kernel, MatchesLiteralLoopOnOneColumn) {
  // One column publishes at the end, without the reach: bands and blocks of
  // every kind, scatter bands in clusters of one offset or several.
  std::mt19937_64 rng(1);
  const std::vector<std::vector<int>> bands = {
      {-1, 0}, {-2, -1, 0}, {-2, -1, 0, 1, 2}, {-700, -1, 1, 700}, {0, 0, 1}};
  for (int n : {1, 4, 7, 129, 2500}) {
    for (double noise : {0.0, 0.05}) {
      for (const auto &band : bands) expect_matches_literal(patterned_case(rng, n, 1, band, 0, noise));
      for (int block : {2, 10}) expect_matches_literal(patterned_case(rng, n, 1, {}, block, noise));
    }
  }
}

TEST(Kernel, MatchesLiteralLoopOnBlocksOfEveryWidth) {
  // Gather takes a block's weights a vector of entries at a time and the
  // rest one by one; scatter takes two or four columns at a time by the
  // vectors of rows that a block makes. Widths on either side of those.
  std::mt19937_64 rng(16);
  for (int m : {2, 4, 8, 12, 16}) {
    for (int block : {3, 4, 5, 7, 8, 9, 12, 15, 16}) {
      for (int n : {block, 3 * block + 1, 130}) {
        expect_matches_literal(patterned_case(rng, n, m, {}, block, 0.0));
      }
    }
  }
}

TEST(Kernel, MatchesLiteralLoopOnBlocksThatMoveByAnyShift) {
  // Groups of `rows` rows, each row naming `len` consecutive rows from
  // group * shift on (wrapped into the matrix), so that each group is a
  // block like the one before moved by `shift` rows, not by its own size;
  // now and then one entry is out of place or a group is a row short, which
  // the check of the next block must catch.
  std::mt19937_64 rng(44);
  std::normal_distribution<double> normal;
  std::uniform_int_distribution<int> coin(0, 99);
  for (int m : {2, 4, 8, 16}) {
    for (auto [rows, len, shift] : {std::tuple{4, 4, 4}, {3, 5, 7}, {4, 4, -4}, {5, 2, 0}, {8, 3, 1}}) {
      Case c;
      c.pattern = "blocks of " + std::to_string(rows) + " x " + std::to_string(len) +
                  " moved by " + std::to_string(shift);
      c.n = 600;
      c.m = m;
      for (int i = 0; i < c.n;) {
        const int group = i / rows, size = coin(rng) < 3 ? rows - 1 : rows;
        const int first = ((group * shift) % (c.n - len) + (c.n - len)) % (c.n - len);
        for (int k = 0; k < size && i < c.n; ++k, ++i) {
          for (int t = 0; t < len; ++t) {
            c.row_index.push_back(coin(rng) < 1 ? (first + t + 1) % c.n : first + t);
            c.weight.push_back(normal(rng));
          }
          c.run_end.push_back(static_cast<int>(c.row_index.size()) - 1);
        }
      }
      for (int p = 0; p < c.n * m; ++p) c.x.push_back(normal(rng));
      expect_matches_literal(c);
    }
  }
}

TEST(Kernel, MatchesLiteralLoopWhereBlocksMeetRowsThatReachBack) {
  // Long runs of blocks of one shape, group g's `rows` rows each naming
  // `len` rows from g * shift + lead on, between rows that reach `reach`
  // rows back into the blocks before them: results that go into x as the
  // blocks make them must still be there for those rows, and in scatter
  // mode rows that later sources add into must reach x again.
  std::mt19937_64 rng(45);
  std::normal_distribution<double> normal;
  for (int m : {2, 8, 16}) {
    for (auto [rows, len, shift, lead] :
         {std::tuple{4, 4, 4, 0}, {4, 4, 4, 2}, {4, 4, 4, -2}, {4, 3, 4, 0}, {5, 4, 5, 0},
          {10, 10, 10, 0}, {8, 16, 8, 0}, {8, 4, 4, 0}, {8, 4, 4, 2}, {4, 4, 2, 40},
          {4, 4, 8, 0}, {4, 8, 8, 0}, {4, 4, 3, 8}}) {
      for (int reach : {1, 4, 9, 70}) {
        Case c;
        c.pattern = "blocks of " + std::to_string(rows) + " x " + std::to_string(len) +
                    " moved by " + std::to_string(shift) + " from " + std::to_string(lead) +
                    ", rows reaching back " + std::to_string(reach);
        c.n = 1200;
        c.m = m;
        for (int i = 0; i < c.n; ++i) {
          std::vector<int> named;
          if (i % 400 >= 300 && i % 400 < 340) {
            for (int r = std::max(i - reach, 0); r <= i; ++r) named.push_back(r);
          } else {
            const int first = std::min(std::max(i / rows * shift + lead, 0), c.n - len);
            for (int t = 0; t < len; ++t) named.push_back(first + t);
          }
          for (int r : named) {
            c.row_index.push_back(r);
            c.weight.push_back(normal(rng));
          }
          c.run_end.push_back(static_cast<int>(c.row_index.size()) - 1);
        }
        for (int p = 0; p < c.n * m; ++p) c.x.push_back(normal(rng));
        expect_matches_literal(c);
      }
    }
  }
}

TEST(Kernel, EmptyAndNegativeSizesWriteNothing) {
  // Both negative lies outside the contract; it writes nothing either.
  for (auto [n, m] : {std::pair{0, 3}, {3, 0}, {-1, 2}, {2, -1}, {-2, -3}}) {
    Case c;
    c.n = n;
    c.m = m;
    // Runs that would write plenty if they were followed.
    c.run_end = {0, 1, 2};
    c.row_index = {0, 1, 2};
    c.weight = {1, 2, 3};
    c.x = {1, 2, 3, 4, 5, 6};
    const Buffers got = run(c, rwMatrix);
    EXPECT_EQ(first_difference(got.x, c.x), -1) << n << " x " << m;
    EXPECT_EQ(first_difference(got.work, std::vector<double>(6, -12345.5)), -1) << n << " x " << m;
  }
}

// Runs that name, for each row, the rows that `rows_of(i)` gives, weight 1.
template <typename Rows>
Case runs_of(int n, Rows rows_of) {
  Case c;
  c.n = n;
  for (int i = 0; i < n; ++i) {
    for (int r : rows_of(i)) {
      c.row_index.push_back(r);
      c.weight.push_back(1.0);
    }
    c.run_end.push_back(static_cast<int>(c.row_index.size()) - 1);
  }
  return c;
}

std::vector<int> ar1_rows(int i) {
  return i == 0 ? std::vector<int>{0} : std::vector<int>{i - 1, i};
}

std::vector<int> block10_rows(int i) {
  std::vector<int> rows;
  for (int r = i / 10 * 10; r < i / 10 * 10 + 10; ++r) rows.push_back(r);
  return rows;
}

struct PlanCase {
  const char *name;
  Case runs;
  int m;
  bool scatter;
  tovrasek::Plan want;  // stretch rows are matched to within a few groups
};

std::vector<PlanCase> plan_cases() {
  const int n = 20000;
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<int> any(0, n - 1);
  const Case ar1 = runs_of(n, ar1_rows);
  const Case blocks = runs_of(n, block10_rows);
  const Case random = runs_of(n, [&](int) {
    std::vector<int> rows;
    for (int k = 0; k < 10; ++k) rows.push_back(any(rng));
    return rows;
  });
  // A band, but one whose rows lie 20,000 rows apart.
  const Case far = runs_of(5 * n, [&](int i) {
    std::vector<int> rows;
    for (int d : {-n, 0, n}) {
      if (i + d >= 0 && i + d < 5 * n) rows.push_back(i + d);
    }
    return rows;
  });
  const Case mix = runs_of(n, [](int i) { return i < 10000 ? ar1_rows(i) : block10_rows(i); });
  // Ten random rows per run, taller: 16 columns of 60,000 rows outgrow the
  // cache where 8 do not; at 200,000 rows 8 do too.
  auto random_of = [&](int rows) {
    std::uniform_int_distribution<int> anywhere(0, rows - 1);
    return runs_of(rows, [&](int) {
      std::vector<int> r;
      for (int k = 0; k < 10; ++k) r.push_back(anywhere(rng));
      return r;
    });
  };
  const Case taller = random_of(3 * n), tallest = random_of(10 * n);
  // The weightings of time series, each lower-triangular (a row reads
  // itself and rows before it), as their constructors build them: rows
  // whose offsets leave the series take one entry on themselves, or none.
  const Case lag = runs_of(n, [](int i) { return i == 0 ? std::vector<int>{} : std::vector<int>{i - 1}; });
  const Case difference = runs_of(n, [](int i) {
    return i < 2 ? std::vector<int>{i} : std::vector<int>{i, i - 1, i - 2};
  });
  const Case filter = runs_of(n, [](int i) {
    std::vector<int> rows;
    for (int d = 0; d < 5 && i - d >= 0; ++d) rows.push_back(i - d);
    return rows;
  });
  // Upper-triangular: an MA(2) filter that looks ahead.
  const Case ahead = runs_of(n, [&](int i) {
    std::vector<int> rows;
    for (int d = 0; d <= 2 && i + d < n; ++d) rows.push_back(i + d);
    return rows;
  });
  // AR(1) but for one entry that names the row after its own, where the
  // sample does not look: neither triangle, and no row may be written in
  // place.
  const Case astray = runs_of(n, [](int i) {
    std::vector<int> rows = ar1_rows(i);
    if (i == 12345) rows.push_back(i + 1);
    return rows;
  });
  // Grids of 100 rows of 202 cells, a cell taking its rook's or its queen's
  // neighbours, or only itself, the cell to its left and the one below:
  // bands of 200 rows, one a row of the grid, with the cells at either end
  // between them. In scatter mode each but the first and last two rows of
  // the grid leave the cells that the next row's second cluster pulls to
  // that row's stretch, all but a few at its ends; not where that cluster
  // goes in place, as the third grid's would.
  const int side = 202, height = 100;
  const Case rook = grid_case(rng, side, height, 1, kRook, 0.0, 0);
  const Case queen = grid_case(rng, side, height, 1, kQueen, 0.0, 0);
  const Case left_below = grid_case(rng, side, height, 1, kLeftAndBelow, 0.0, 0);
  const tovrasek::index_t grid_bands = height * (side - 2), grid_tiles = 2 * height;
  const tovrasek::index_t handed = (height - 3) * (side - 4);
  const tovrasek::index_t t = n;  // rows of each kind, to within the slack
  //               by rows      columns reach  band   block  tile   lower  upper  in place
  return {
      {"AR(1), gather", ar1, 12, false, {{0, 0, 0}, 12, true, t, 0, 0, true, false, true, 0}},
      {"AR(1), scatter", ar1, 12, true, {{0, 0, 0}, 12, false, t, 0, 0, false, false, false, 0}},
      {"AR(1), one column, scatter", ar1, 1, true, {{0, 0, 0}, 1, false, t, 0, 0, false, false, false, 0}},
      {"AR(1), one column, gather", ar1, 1, false, {{0, 0, 0}, 1, true, t, 0, 0, true, false, true, 0}},
      {"10 x 10 blocks, gather", blocks, 8, false, {{0, 0, 0}, 8, true, 0, t, 0, false, false, false, 0}},
      {"10 x 10 blocks, scatter", blocks, 8, true, {{0, 0, 0}, 8, false, 0, t, 0, false, false, false, 0}},
      {"ten random rows per run", random, 32, false, {{32, 0, 0}, 0, false, 0, 0, 0, false, false, false, 0}},
      {"ten random rows per run, 29 columns", random, 29, true, {{16, 8, 4}, 1, false, 0, 0, t, false, false, false, 0}},
      {"runs that reach across a tall matrix", far, 12, false, {{0, 8, 4}, 0, false, 0, 0, 0, false, false, false, 0}},
      {"ten random rows per run, 60,000 rows", taller, 36, true, {{0, 32, 4}, 0, false, 0, 0, 0, false, false, false, 0}},
      {"ten random rows per run, 200,000 rows", tallest, 36, false, {{32, 0, 4}, 0, false, 0, 0, 0, false, false, false, 0}},
      {"AR(1), then blocks", mix, 8, false, {{0, 0, 0}, 8, true, t / 2, t / 2, 0, false, false, false, 0}},
      {"lag, one column, gather", lag, 1, false, {{0, 0, 0}, 1, true, t, 0, 0, true, false, true, 0}},
      {"lag, one column, scatter", lag, 1, true, {{0, 0, 0}, 1, false, t, 0, 0, false, false, false, 0}},
      {"second difference, gather", difference, 12, false, {{0, 0, 0}, 12, true, t, 0, 0, true, false, true, 0}},
      {"second difference, scatter", difference, 12, true, {{0, 0, 0}, 12, false, t, 0, 0, false, false, false, 0}},
      {"one-sided filter, gather", filter, 12, false, {{0, 0, 0}, 12, true, t, 0, 0, true, false, true, 0}},
      {"one-sided filter, one column, gather", filter, 1, false, {{0, 0, 0}, 1, true, t, 0, 0, true, false, true, 0}},
      {"MA(2) looking ahead, gather", ahead, 12, false, {{0, 0, 0}, 12, true, t, 0, 0, false, true, true, 0}},
      {"MA(2) looking ahead, one column, gather", ahead, 1, false, {{0, 0, 0}, 1, true, t, 0, 0, false, true, true, 0}},
      {"MA(2) looking ahead, scatter", ahead, 12, true, {{0, 0, 0}, 12, false, t, 0, 0, false, false, false, 0}},
      {"AR(1) with one entry astray, gather", astray, 12, false, {{0, 0, 0}, 12, true, t, 0, 0, false, false, false, 0}},
      {"AR(1) with one entry astray, one column, gather", astray, 1, false, {{0, 0, 0}, 1, false, 0, 0, t, false, false, false, 0}},
      {"AR(1) with one entry astray, scatter", astray, 12, true, {{0, 0, 0}, 12, false, t, 0, 0, false, false, false, 0}},
      {"rook grid, scatter", rook, 8, true, {{0, 0, 0}, 8, false, grid_bands, 0, grid_tiles, false, false, false, handed}},
      {"rook grid, one column, scatter", rook, 1, true, {{0, 0, 0}, 1, false, grid_bands, 0, grid_tiles, false, false, false, handed}},
      {"rook grid, gather", rook, 8, false, {{0, 0, 0}, 8, true, grid_bands, 0, grid_tiles, false, false, false, 0}},
      {"queen grid, scatter", queen, 8, true, {{0, 0, 0}, 8, false, grid_bands, 0, grid_tiles, false, false, false, handed}},
      {"grid of the cell itself, left and below, scatter", left_below, 8, true, {{0, 0, 0}, 8, false, grid_bands, 0, grid_tiles, false, false, false, 0}},
  };
}

TEST(Kernel, PlansTheExpectedPaths) {
  using PlanOf = tovrasek::Plan (*)(const tovrasek::Runs &, tovrasek::index_t, bool);
  std::vector<std::pair<const char *, PlanOf>> builds = {{"baseline", tovrasek::plan_baseline}};
#if TOVRASEK_DISPATCH_AVX2
  if (tovrasek::avx2_by_cpuid()) builds.push_back({"avx2", tovrasek::plan_avx2});
#endif
  // A stretch ends in whole groups of rows, so a few rows at its ends go by
  // another path.
  const tovrasek::index_t slack = 8;
  for (const PlanCase &pc : plan_cases()) {
    const tovrasek::Runs runs{pc.runs.run_end.data(), pc.runs.row_index.data(),
                              pc.runs.weight.data(), pc.runs.n};
    for (const auto &[build, plan_of] : builds) {
      const tovrasek::Plan got = plan_of(runs, pc.m, pc.scatter);
      const tovrasek::Plan &want = pc.want;
      const std::string at = std::string(build) + ": " + pc.name;
      for (int w = 0; w < 3; ++w) EXPECT_EQ(got.by_rows[w], want.by_rows[w]) << at;
      EXPECT_EQ(got.columns, want.columns) << at;
      EXPECT_EQ(got.band_rows + got.block_rows + got.tile_rows, got.columns > 0 ? pc.runs.n : 0)
          << at;
      EXPECT_NEAR(got.band_rows, want.band_rows, slack) << at;
      EXPECT_NEAR(got.block_rows, want.block_rows, slack) << at;
      EXPECT_NEAR(got.tile_rows, want.tile_rows, slack) << at;
      EXPECT_EQ(got.reach_known, want.reach_known) << at;
      EXPECT_EQ(got.lower, want.lower) << at;
      EXPECT_EQ(got.upper, want.upper) << at;
      EXPECT_EQ(got.in_place, want.in_place) << at;
      // The rows handed on from each stretch end in whole groups too.
      EXPECT_NEAR(got.handed_rows, want.handed_rows, slack + want.handed_rows / 50) << at;
    }
  }
}

TEST(Kernel, RunsThatAreAllEmpty) {
  Case c;
  c.pattern = "every run empty";
  c.n = 3;
  c.m = 9;
  c.run_end = {-1, -1, -1};
  c.x.assign(27, 1.5);
  expect_matches_literal(c);
}

}  // namespace
