// Every shape of the zoo against the literal loop, bit for bit, in both
// modes, on one, four and twelve columns (below, at and above the widths
// that the kernel reads a row at a time), and at sizes on either side of
// the kernel's thresholds: the rows it samples, a sweep's chunk, a band's
// stretch, the span beyond which a reach is wide. Every build of the kernel
// that the machine runs takes each case, on arrays of exactly the size the
// routine may touch, so that the sanitizer build sees a stray element.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernels.h"
#include "literal_loop.h"
#include "kernel_paths.h"
#include "row_recombination.h"
#include "zoo.h"

namespace {

// 63 and 65 about the rows sampled, 300 past a sweep's chunk, 4,097 past a
// band's stretch, 40,000 past the wide span (the far reach's n/2 is wider).
const int kSizes[] = {1, 5, 63, 65, 300, 4097, 40000};
const int kColumns[] = {1, 4, 12};

// Entries and rows, times columns, per case at most: the largest sizes are
// there for the thresholds on rows and reach, which one column meets as
// well as twelve, and the sanitizer build's run stays at seconds.
constexpr std::int64_t kMaxWork = std::int64_t{1} << 19;

// The result of one routine: x and work as it left them, each exactly n * m.
struct Result {
  std::vector<double> x, work;
};

Result run(const zoo::Runs &s, const std::vector<double> &x0, int n, int m,
           int transpose, Routine routine) {
  Result r{x0, std::vector<double>(x0.size(), -12345.5)};
  routine(s.run_end.data(), s.row_index.data(), s.weight.data(), r.x.data(), &n, &m,
          &transpose, r.work.data());
  return r;
}

// The first element whose bytes differ, or -1. The zoo's NaNs all come from
// NA weights, one to each result at most, so they meet no other NaN and
// keep their payload: every byte is compared.
std::int64_t first_difference(const std::vector<double> &a, const std::vector<double> &b) {
  if (std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0) return -1;
  std::size_t p = 0;
  while (std::memcmp(&a[p], &b[p], sizeof(double)) == 0) ++p;
  return static_cast<std::int64_t>(p);
}

class Zoo : public testing::TestWithParam<std::size_t> {};

TEST_P(Zoo, EveryBuildMatchesTheLiteralLoop) {
  const zoo::Shape &shape = zoo::shapes()[GetParam()];
  std::mt19937_64 rng(GetParam());
  std::uniform_real_distribution<double> u(-1, 1);
  std::uniform_int_distribution<int> coin(0, 15);
  double per_row = 0;  // entries a row, at the last size built
  for (int n : kSizes) {
    // Not built where even one column would go over: the dense band's
    // largest size alone would take longer than the rest of its cases.
    if ((per_row + 1) * n > kMaxWork) break;
    // Copied, so that the arrays end where the data does: the vectors
    // that made them grew by doubling.
    const zoo::Runs made = shape.make(n, rng());
    const zoo::Runs s = made;
    per_row = static_cast<double>(s.row_index.size()) / n;
    for (int m : kColumns) {
      if ((static_cast<std::int64_t>(s.row_index.size()) + n) * m > kMaxWork) continue;
      // Finite values, and a -0 now and then, whose sign a product keeps
      // and the sum from +0 drops.
      std::vector<double> x0(static_cast<std::size_t>(n) * m);
      for (double &v : x0) v = coin(rng) == 0 ? -0.0 : u(rng);
      for (int t : {0, 1}) {
        const Result want = run(s, x0, n, m, t, literal_rw);
        for (const Path &path : paths()) {
          const Result got = run(s, x0, n, m, t, path.routine);
          for (const auto &[name, g, w] : {std::tuple{"x", &got.x, &want.x},
                                           std::tuple{"work", &got.work, &want.work}}) {
            const std::int64_t p = first_difference(*g, *w);
            ASSERT_EQ(p, -1) << shape.name << ", n = " << n << ", m = " << m << ", "
                             << (t == 0 ? "gather" : "scatter") << ": " << path.name << "'s "
                             << name << " differs at row " << p % n << ", column " << p / n;
          }
        }
      }
    }
  }
}

std::string test_name(const testing::TestParamInfo<std::size_t> &info) {
  std::string name;
  for (const char *c = zoo::shapes()[info.param].name; *c; ++c) {
    const bool alnum = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
    if (alnum) {
      name += *c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

INSTANTIATE_TEST_SUITE_P(Shapes, Zoo, testing::Range<std::size_t>(0, zoo::shapes().size()),
                         test_name);

}  // namespace
