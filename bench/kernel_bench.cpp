// Times the kernel beside its peers on the same data, in one run:
//   literal  the routine's three steps as they read, same flags
//   eigen    Eigen's row-major SparseMatrix times a column-major matrix
//            (the product alone: no write back over X, no second copy)
//   floor    one pass that reads X and writes X and work, the least memory
//            traffic that any implementation of X <- A X needs
// and prints, per shape and mode, the median time of each and ours against
// each as a ratio. Exits non-zero unless ours and the literal loop agree in
// every bit.
#include <benchmark/benchmark.h>

#include <Eigen/SparseCore>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "literal_loop.h"

extern "C" void rwMatrix(const int *runEnd, const int *rowIndex,
                         const double *weight, double *x, const int *nRow,
                         const int *nCol, const int *transpose, double *work);

namespace {

struct Shape {
  std::string name;
  int n, m;
  std::vector<int> run_end, row_index;
  std::vector<double> weight, x;
};

// Adds the run of row i: entries (row, weight) in the given order.
void add_run(Shape &s, const std::vector<std::pair<int, double>> &entries) {
  for (const auto &[r, w] : entries) {
    s.row_index.push_back(r);
    s.weight.push_back(w);
  }
  s.run_end.push_back(static_cast<int>(s.row_index.size()) - 1);
}

Shape make_shape(const std::string &kind, int n, int m) {
  Shape s{kind, n, m, {}, {}, {}, {}};
  std::mt19937_64 rng(n * 31 + m);
  std::uniform_real_distribution<double> u(-1, 1);
  std::uniform_int_distribution<int> any(0, n - 1);
  for (int i = 0; i < n; ++i) {
    std::vector<std::pair<int, double>> e;
    if (kind == "ar1") {
      if (i == 0) e = {{0, 0.8}};
      else e = {{i - 1, -0.6}, {i, 1.0}};
    } else if (kind == "band5") {
      for (int r = std::max(i - 2, 0); r <= std::min(i + 2, n - 1); ++r) e.push_back({r, 0.2 * u(rng)});
    } else if (kind == "random10") {
      for (int k = 0; k < 10; ++k) e.push_back({any(rng), 0.1 * u(rng)});
    } else if (kind == "blocks10") {
      const int b = i / 10 * 10;
      for (int r = b; r < std::min(b + 10, n); ++r) e.push_back({r, 0.1 * u(rng)});
    }
    add_run(s, e);
  }
  s.x.resize(static_cast<std::size_t>(n) * m);
  for (double &v : s.x) v = u(rng);
  s.name = kind + " " + std::to_string(n) + "x" + std::to_string(m);
  return s;
}

std::vector<Shape> &shapes() {
  static std::vector<Shape> all = [] {
    std::vector<Shape> v;
    v.push_back(make_shape("ar1", 1000000, 16));
    v.push_back(make_shape("band5", 20000, 500));
    v.push_back(make_shape("random10", 100000, 32));
    v.push_back(make_shape("blocks10", 100000, 16));
    v.push_back(make_shape("ar1", 1000000, 1));
    v.push_back(make_shape("band5", 1000000, 2));
    return v;
  }();
  return all;
}

using Routine = void (*)(const int *, const int *, const double *, double *,
                         const int *, const int *, const int *, double *);

// In-place routines get X back before every iteration, outside the timing,
// so that every iteration sees the same values.
void time_routine(benchmark::State &state, const Shape &s, int transpose,
                  Routine routine) {
  std::vector<double> x = s.x, work(s.x.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(x.data(), s.x.data(), x.size() * sizeof(double));
    state.ResumeTiming();
    routine(s.run_end.data(), s.row_index.data(), s.weight.data(), x.data(),
            &s.n, &s.m, &transpose, work.data());
    benchmark::ClobberMemory();
  }
}

void time_eigen(benchmark::State &state, const Shape &s, int transpose) {
  using Sparse = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
  std::vector<Eigen::Triplet<double>> t;
  int start = 0;
  for (int i = 0; i < s.n; ++i) {
    for (int j = start; j <= s.run_end[i]; ++j) t.emplace_back(i, s.row_index[j], s.weight[j]);
    start = s.run_end[i] + 1;
  }
  Sparse a(s.n, s.n);
  a.setFromTriplets(t.begin(), t.end());
  Eigen::Map<const Eigen::MatrixXd> x(s.x.data(), s.n, s.m);
  Eigen::MatrixXd y(s.n, s.m);
  for (auto _ : state) {
    if (transpose) {
      y.noalias() = a.transpose() * x;
    } else {
      y.noalias() = a * x;
    }
    benchmark::ClobberMemory();
  }
}

void time_floor(benchmark::State &state, const Shape &s) {
  std::vector<double> x = s.x, work(s.x.size());
  const std::size_t len = x.size();
  for (auto _ : state) {
    double *xp = x.data(), *wp = work.data();
    for (std::size_t p = 0; p < len; ++p) {
      const double v = xp[p];
      wp[p] = v;
      xp[p] = v;
    }
    benchmark::DoNotOptimize(xp);
    benchmark::ClobberMemory();
  }
}

// Collects the median of each benchmark's repetitions.
class Collector : public benchmark::ConsoleReporter {
 public:
  Collector() : ConsoleReporter(OO_None) {}
  std::map<std::string, double> median_ms;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        median_ms[r.run_name.function_name] = r.GetAdjustedRealTime() / 1e6;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

bool bits_agree(const Shape &s, int transpose) {
  std::vector<double> x1 = s.x, w1(s.x.size()), x2 = s.x, w2(s.x.size());
  rwMatrix(s.run_end.data(), s.row_index.data(), s.weight.data(), x1.data(),
           &s.n, &s.m, &transpose, w1.data());
  literal_rw(s.run_end.data(), s.row_index.data(), s.weight.data(), x2.data(),
             &s.n, &s.m, &transpose, w2.data());
  const std::size_t bytes = x1.size() * sizeof(double);
  return std::memcmp(x1.data(), x2.data(), bytes) == 0 &&
         std::memcmp(w1.data(), w2.data(), bytes) == 0 &&
         std::memcmp(x1.data(), w1.data(), bytes) == 0;
}

const char *const kModes[] = {"A.X", "At.X"};

std::string key(const Shape &s, int t, const char *method) {
  return s.name + " " + kModes[t] + " " + method;
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  for (const Shape &s : shapes()) {
    for (int t = 0; t < 2; ++t) {
      benchmark::RegisterBenchmark(key(s, t, "ours").c_str(), time_routine, s, t, rwMatrix);
      benchmark::RegisterBenchmark(key(s, t, "literal").c_str(), time_routine, s, t, literal_rw);
      benchmark::RegisterBenchmark(key(s, t, "eigen").c_str(), time_eigen, s, t);
    }
    benchmark::RegisterBenchmark((s.name + " floor").c_str(), time_floor, s);
  }
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  std::printf("\n%-24s %-5s %10s %9s %9s %9s %6s\n", "shape", "mode", "ours ms",
              "literal/", "eigen/", "floor/", "bits");
  std::printf("%-24s %-5s %10s %9s %9s %9s %6s\n", "", "", "", "ours", "ours", "ours", "");
  double log_literal = 0, log_eigen = 0;
  int count = 0;
  bool all_agree = true;
  for (const Shape &s : shapes()) {
    for (int t = 0; t < 2; ++t) {
      auto &ms = collector.median_ms;
      const double ours = ms[key(s, t, "ours")];
      const double literal = ms[key(s, t, "literal")];
      const double eigen = ms[key(s, t, "eigen")];
      const double floor = ms[s.name + " floor"];
      const bool agree = bits_agree(s, t);
      all_agree = all_agree && agree;
      if (ours > 0 && literal > 0 && eigen > 0) {
        log_literal += std::log(literal / ours);
        log_eigen += std::log(eigen / ours);
        ++count;
      }
      std::printf("%-24s %-5s %10.2f %9.2f %9.2f %9.2f %6s\n", s.name.c_str(), kModes[t],
                  ours, literal / ours, eigen / ours, floor / ours, agree ? "same" : "DIFF");
    }
  }
  if (count > 0) {
    std::printf("\ngeometric mean speed-up: %.2fx over the literal loop, %.2fx over Eigen\n",
                std::exp(log_literal / count), std::exp(log_eigen / count));
  }
  std::printf("ours and the literal loop agree in every bit: %s\n", all_agree ? "yes" : "NO");
  benchmark::Shutdown();
  return all_agree ? 0 : 1;
}
