// The plan's thresholds, each pinned from both sides with inputs made from
// the constants themselves, so that the cases still sit on the boundary
// after a retune. A case derived from a constant cannot see the constant
// change, so each table also holds a choice on fixed inputs that the
// constant's present value makes: a retune changes those cases along with
// the measurement in tuning.h.
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kernels.h"

namespace {
using tovrasek::index_t;
using tovrasek::Runs;
}  // namespace
// The constants sit beside the vector types they are measured in, which
// take their width from the instruction set this unit is compiled for, as
// the kernel's own units do.
#if defined(__AVX2__)
#define TOVRASEK_LANES 4
#else
#define TOVRASEK_LANES 2
#endif
#include "kernel/tuning.h"

namespace {

struct Built {
  std::vector<int> run_end, row_index;
  std::vector<double> weight;
  Runs runs() const {
    return Runs{run_end.data(), row_index.data(), weight.data(),
                static_cast<index_t>(run_end.size())};
  }
};

// Row i of n takes the rows i + d for d in offsets(i), those inside the
// matrix, weight 1.
template <typename Offsets>
Built built(int n, Offsets offsets) {
  Built b;
  for (int i = 0; i < n; ++i) {
    for (int d : offsets(i)) {
      if (i + d < 0 || i + d >= n) continue;
      b.row_index.push_back(i + d);
      b.weight.push_back(1.0);
    }
    b.run_end.push_back(static_cast<int>(b.row_index.size()) - 1);
  }
  return b;
}

// Runs of ten or nine random rows within 50 of their own, by turns: a run
// never has the next one's length, so no such row goes on as a band or a
// block.
class Noise {
 public:
  explicit Noise(unsigned seed) : rng_(seed) {}
  std::vector<int> operator()(int i) {
    std::vector<int> d(i % 2 == 0 ? 10 : 9);
    for (int &o : d) o = near_(rng_);
    return d;
  }

 private:
  std::mt19937_64 rng_;
  std::uniform_int_distribution<int> near_{-50, 50};
};

const std::vector<int> kAr1 = {-1, 0};

// n rows, sampled exactly kSampleRows times, of which the first `banded`
// sampled rows lie in stretches of AR(1) and the rest in noise.
Built sampled_banded(index_t banded) {
  const int step = 256, n = static_cast<int>(kSampleRows) * step, half = 50;
  Noise noise(7);
  return built(n, [&](int i) {
    const int j = i / step, sampled = j * step + step / 2;
    return j < banded && i >= sampled - half && i <= sampled + half ? kAr1 : noise(i);
  });
}

// A band whose rows reach `span` rows back, tall enough that nearly every
// sampled row reaches that far.
Built reaching_back(index_t span) {
  const int back = static_cast<int>(span);
  return built(4 * back, [&](int) { return std::vector<int>{-back, 0}; });
}

using PlanOf = tovrasek::Plan (*)(const Runs &, index_t, bool);

std::vector<std::pair<const char *, PlanOf>> builds() {
  std::vector<std::pair<const char *, PlanOf>> all = {{"baseline", tovrasek::plan_baseline}};
#if TOVRASEK_DISPATCH_AVX2
  if (tovrasek::avx2_by_cpuid()) all.push_back({"avx2", tovrasek::plan_avx2});
#endif
  return all;
}

struct CopyCase {
  std::string name;
  Built runs;
  bool copied;  // all of the 12 columns from the row-by-row copy, or none
};

// The least number of sampled rows in bands that keeps the column paths.
constexpr index_t kBandedEnough = (kSampleRows + kPatternShare - 1) / kPatternShare;

TEST(PlanThresholds, RowCopyOrColumnPaths) {
  // A third of the rows in AR(1) stretches of 100, the rest noise: the
  // column paths at a quarter, the copy if bands had to be half the rows.
  const Built a_third_banded =
      built(200000, [noise = Noise(3)](int i) mutable { return i / 100 % 3 == 0 ? kAr1 : noise(i); });
  const CopyCase cases[] = {
      {"the least share of sampled rows in bands for the column paths", sampled_banded(kBandedEnough), false},
      {"one sampled row in a band fewer", sampled_banded(kBandedEnough - 1), true},
      {"runs reaching back one row less than kWideSpan", reaching_back(kWideSpan - 1), false},
      {"runs reaching back kWideSpan rows", reaching_back(kWideSpan), true},
      {"a third of the rows in stretches of AR(1), the rest noise", a_third_banded, false},
  };
  const index_t m = 12;
  for (const CopyCase &c : cases) {
    for (const auto &[build, plan_of] : builds()) {
      const tovrasek::Plan got = plan_of(c.runs.runs(), m, false);
      const index_t copied = got.by_rows[0] + got.by_rows[1] + got.by_rows[2];
      EXPECT_EQ(copied, c.copied ? m : 0) << build << ": " << c.name;
      EXPECT_EQ(got.columns, c.copied ? 0 : m) << build << ": " << c.name;
    }
  }
}

TEST(PlanThresholds, GatherVectorPathsFromEnoughColumns) {
  const int n = 20000;
  // Centred, so that neither triangle holds: gather of a triangular A goes
  // in place, whose bands do not wait for enough columns.
  const Built centred = built(n, [](int) { return std::vector<int>{-1, 0, 1}; });
  const Built blocks = built(n, [](int i) {
    std::vector<int> d;
    for (int r = i / 10 * 10; r < i / 10 * 10 + 10; ++r) d.push_back(r - i);
    return d;
  });
  struct {
    std::string name;
    const Built &runs;
    index_t m, band_rows, block_rows;
  } cases[] = {
      {"a centred band, one column fewer than kGatherVectorColumns", centred, kGatherVectorColumns - 1, 0, 0},
      {"a centred band, kGatherVectorColumns columns", centred, kGatherVectorColumns, n, 0},
      // Measured: the vector paths pay from four columns.
      {"10 x 10 blocks, four columns", blocks, 4, 0, n},
  };
  for (const auto &c : cases) {
    for (const auto &[build, plan_of] : builds()) {
      const tovrasek::Plan got = plan_of(c.runs.runs(), c.m, false);
      const std::string at = std::string(build) + ": " + c.name;
      EXPECT_EQ(got.columns, c.m) << at;
      // A stretch ends in whole groups of rows, so a few rows go by tiles.
      EXPECT_NEAR(got.band_rows, c.band_rows, 8) << at;
      EXPECT_NEAR(got.block_rows, c.block_rows, 8) << at;
      EXPECT_EQ(got.band_rows + got.block_rows + got.tile_rows, n) << at;
    }
  }
}

// Runs of ten rows drawn from all n: far-reaching and patternless.
Built random_rows(int n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> any(0, n - 1);
  return built(n, [&](int i) {
    std::vector<int> d(10);
    for (int &o : d) o = any(rng) - i;
    return d;
  });
}

TEST(PlanThresholds, RowCopyFromItsNarrowestPanel) {
  const Built runs = random_rows(20000, 11);
  const index_t narrowest = kRowWidths[2];
  struct {
    std::string name;
    index_t m, copied;
  } cases[] = {
      {"one column fewer than the narrowest panel of the copy", narrowest - 1, 0},
      {"the narrowest panel of the copy", narrowest, narrowest},
  };
  for (const auto &c : cases) {
    for (const auto &[build, plan_of] : builds()) {
      for (const bool scatter : {false, true}) {
        const tovrasek::Plan got = plan_of(runs.runs(), c.m, scatter);
        const std::string at = std::string(build) + (scatter ? " scatter: " : " gather: ") + c.name;
        EXPECT_EQ(got.by_rows[0] + got.by_rows[1] + got.by_rows[2], c.copied) << at;
        EXPECT_EQ(got.by_rows[2], c.copied) << at;
        EXPECT_EQ(got.columns, c.m - c.copied) << at;
      }
    }
  }
}

TEST(PlanThresholds, RowCopyWidestFirstWhileItFits) {
  // The rows whose copy of kRowWidths[0] columns is exactly kRowCopyFits
  // bytes, and one row more.
  const index_t fits = kRowCopyFits / (index_t{sizeof(double)} * kRowWidths[0]);
  const index_t m = 2 * kRowWidths[0] + kRowWidths[2];
  struct {
    std::string name;
    index_t n;
    bool widest_first;
  } cases[] = {
      {"a widest copy of exactly kRowCopyFits bytes", fits, true},
      {"one row more", fits + 1, false},
  };
  for (const auto &c : cases) {
    const Built runs = random_rows(static_cast<int>(c.n), 13);
    for (const auto &[build, plan_of] : builds()) {
      const tovrasek::Plan got = plan_of(runs.runs(), m, false);
      const std::string at = std::string(build) + ": " + c.name;
      EXPECT_EQ(got.by_rows[0], c.widest_first ? 2 * kRowWidths[0] : 0) << at;
      EXPECT_EQ(got.by_rows[1], c.widest_first ? 0 : 2 * kRowWidths[0]) << at;
      EXPECT_EQ(got.by_rows[2], kRowWidths[2]) << at;
      EXPECT_EQ(got.columns, 0) << at;
    }
  }
}

TEST(PlanThresholds, ScatterBandsOfAtMostTheLongestRun) {
  const int n = 20000;
  // Offsets 0, 2, 4, ...: every run rises, and no two rows of a run are
  // consecutive, so that no run is a block.
  auto every_other = [](index_t entries) {
    return [entries](int) {
      std::vector<int> d;
      for (index_t t = 0; t < entries; ++t) d.push_back(static_cast<int>(2 * t));
      return d;
    };
  };
  const Built longest = built(n, every_other(kMaxRun)), longer = built(n, every_other(kMaxRun + 1));
  struct {
    std::string name;
    const Built &runs;
    bool banded;
  } cases[] = {
      {"runs of kMaxRun entries", longest, true},
      {"runs of one entry more", longer, false},
  };
  const index_t m = kSweepColumns;
  for (const auto &c : cases) {
    for (const auto &[build, plan_of] : builds()) {
      const tovrasek::Plan got = plan_of(c.runs.runs(), m, true);
      const std::string at = std::string(build) + ": " + c.name;
      EXPECT_EQ(got.columns, m) << at;
      // The last rows' runs are cut short by the end of the matrix.
      if (c.banded) {
        EXPECT_GE(got.band_rows, n - 4 * kMaxRun) << at;
      } else {
        EXPECT_EQ(got.band_rows, 0) << at;
      }
      EXPECT_EQ(got.band_rows + got.block_rows + got.tile_rows, n) << at;
    }
  }
}

}  // namespace
