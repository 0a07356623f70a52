// Times the package's kernel beside the sparse products that R users and
// C++ programmers would pick instead, on the same data, in one run:
//
//   ours     rwMatrix from the installed package, built with R's own flags
//   native   the same source built with -O3 -march=native
//   cholmod  cholmod_sdmult on A as compressed columns (what Matrix's %*%
//            and crossprod() run), and "cholmod'" on our arrays read as the
//            compressed columns of t(A) with the transpose flag flipped,
//            which needs no conversion
//   rsb      librsb's rsb_spmm, one thread
//   eigen    Eigen's row-major SparseMatrix times a column-major matrix
//   literal  the routine's three steps as they read
//   floor    one pass that reads the runs once and reads X and writes X and
//            work once, a tile of rows at a time (the tile's runs, then
//            each column's rows of the tile), with ordinary and with
//            non-temporal stores to work, the latter also asking for X
//            ahead: the least memory traffic of any
//            X <- A X; the fastest form counts
//
// The peers write their product into work; "+copy" adds the copy of it into
// X that our contract makes, which is the like-for-like figure. Prints the
// median of each and the ratios; exits non-zero unless every build of ours
// agrees with the literal loop in every bit.
//
//   kernel_bench DEFAULT.so NATIVE.so [google benchmark flags]
//   kernel_bench --zoo DEFAULT.so [options]   (zoo_bench.h): the zoo alone
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <immintrin.h>

#include <Eigen/SparseCore>
#include <cholmod.h>
#include <rsb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "literal_loop.h"
#include "zoo_bench.h"

namespace {

using Routine = void (*)(const int *, const int *, const double *, double *,
                         const int *, const int *, const int *, double *);

Routine load_routine(const char *path) {
  void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  void *sym = lib ? dlsym(lib, "rwMatrix") : nullptr;
  if (!sym) {
    std::fprintf(stderr, "cannot load rwMatrix from %s: %s\n", path, dlerror());
    std::exit(2);
  }
  return reinterpret_cast<Routine>(sym);
}

Routine ours, native;

struct Shape {
  std::string name;
  int n, m;
  std::vector<int> run_end, row_index;
  std::vector<double> weight, x;
  std::vector<int> row_start;  // n + 1 offsets: the runs rise
};

Shape make_shape(const std::string &kind, int n, int m) {
  Shape s{kind + " " + std::to_string(n) + "x" + std::to_string(m), n, m, {}, {}, {}, {}, {0}};
  std::mt19937_64 rng(n * 31 + m);
  std::uniform_real_distribution<double> u(-1, 1);
  std::uniform_int_distribution<int> any(0, n - 1);
  const int side = static_cast<int>(std::lround(std::sqrt(n)));
  auto add = [&](int r, double w) {
    s.row_index.push_back(r);
    s.weight.push_back(w);
  };
  for (int i = 0; i < n; ++i) {
    if (kind == "ar1") {
      if (i > 0) add(i - 1, -0.6);
      add(i, i == 0 ? 0.8 : 1.0);
    } else if (kind == "lag1") {
      // x[t - 1], the first row left at zero (an empty run).
      if (i > 0) add(i - 1, 1.0);
    } else if (kind == "diff2") {
      // diff(x, differences = 2) keeping the length, the first two rows at
      // zero: the row, then the two before it.
      if (i >= 2) {
        add(i, 1.0);
        add(i - 1, -2.0);
        add(i - 2, 1.0);
      }
    } else if (kind == "ma2") {
      // One-sided, as the inverse filter of an MA(2) truncated or a
      // second difference: the row and the two before it.
      for (int r = std::max(i - 2, 0); r <= i; ++r) add(r, 0.3 * u(rng));
    } else if (kind == "band5") {
      for (int r = std::max(i - 2, 0); r <= std::min(i + 2, n - 1); ++r) add(r, 0.2 * u(rng));
    } else if (kind == "random10") {
      for (int k = 0; k < 10; ++k) add(any(rng), 0.1 * u(rng));
    } else if (kind == "blocks10") {
      for (int r = i / 10 * 10; r < std::min(i / 10 * 10 + 10, n); ++r) add(r, 0.1 * u(rng));
    } else if (kind == "blocks4") {
      for (int r = i / 4 * 4; r < std::min(i / 4 * 4 + 4, n); ++r) add(r, 0.25 * u(rng));
    } else if (kind == "grid") {
      // Rook neighbours on a side x side grid, row-normalised.
      const int a = i / side, b = i % side;
      std::vector<int> nb;
      if (a > 0) nb.push_back(i - side);
      if (b > 0) nb.push_back(i - 1);
      if (b + 1 < side) nb.push_back(i + 1);
      if (a + 1 < side) nb.push_back(i + side);
      for (int r : nb) add(r, 1.0 / nb.size());
    }
    s.run_end.push_back(static_cast<int>(s.row_index.size()) - 1);
    s.row_start.push_back(static_cast<int>(s.row_index.size()));
  }
  s.x.resize(static_cast<std::size_t>(n) * m);
  for (double &v : s.x) v = u(rng);
  return s;
}

std::vector<Shape> &shapes() {
  static std::vector<Shape> all = [] {
    std::vector<Shape> v;
    v.push_back(make_shape("ar1", 1000000, 12));
    v.push_back(make_shape("ar1", 1000000, 1));
    v.push_back(make_shape("lag1", 1000000, 1));
    v.push_back(make_shape("diff2", 1000000, 12));
    v.push_back(make_shape("ma2", 1000000, 12));
    v.push_back(make_shape("band5", 20000, 500));
    v.push_back(make_shape("band5", 200000, 32));
    v.push_back(make_shape("random10", 100000, 32));
    v.push_back(make_shape("blocks4", 100000, 16));
    v.push_back(make_shape("blocks10", 100000, 16));
    v.push_back(make_shape("grid", 1000000, 8));
    return v;
  }();
  return all;
}

// Every method gets X back before every iteration, outside the timing, so
// that each iteration sees the same values and the same cache state.
struct Arrays {
  std::vector<double> x, work;
  explicit Arrays(const Shape &s) : x(s.x), work(s.x.size()) {}
  void restore(benchmark::State &state, const Shape &s) {
    state.PauseTiming();
    std::memcpy(x.data(), s.x.data(), x.size() * sizeof(double));
    state.ResumeTiming();
  }
  void publish() { std::memcpy(x.data(), work.data(), x.size() * sizeof(double)); }
};

void time_routine(benchmark::State &state, const Shape &s, int transpose,
                  Routine routine) {
  Arrays a(s);
  for (auto _ : state) {
    a.restore(state, s);
    routine(s.run_end.data(), s.row_index.data(), s.weight.data(), a.x.data(),
               &s.n, &s.m, &transpose, a.work.data());
    benchmark::ClobberMemory();
  }
}

cholmod_common *cholmod() {
  static cholmod_common *c = [] {
    static cholmod_common common;
    cholmod_start(&common);
    return &common;
  }();
  return c;
}

// A as compressed columns (compressed rows of t(A)), sorted, as Matrix
// holds a dgCMatrix.
struct Csc {
  std::vector<int> p, i;
  std::vector<double> x;
};

Csc columns_of(const Shape &s) {
  Csc c;
  c.p.assign(s.n + 1, 0);
  for (int r : s.row_index) ++c.p[r + 1];
  for (int j = 0; j < s.n; ++j) c.p[j + 1] += c.p[j];
  c.i.resize(s.row_index.size());
  c.x.resize(s.row_index.size());
  std::vector<int> next(c.p.begin(), c.p.end() - 1);
  for (int row = 0; row < s.n; ++row) {
    for (int j = s.row_start[row]; j < s.row_start[row + 1]; ++j) {
      const int q = next[s.row_index[j]]++;
      c.i[q] = row;
      c.x[q] = s.weight[j];
    }
  }
  return c;
}

cholmod_sparse cholmod_view(int n, std::vector<int> &p, std::vector<int> &i,
                            std::vector<double> &x, bool sorted) {
  cholmod_sparse a{};
  a.nrow = a.ncol = n;
  a.nzmax = i.size();
  a.p = p.data();
  a.i = i.data();
  a.x = x.data();
  a.stype = 0;
  a.itype = CHOLMOD_INT;
  a.xtype = CHOLMOD_REAL;
  a.dtype = CHOLMOD_DOUBLE;
  a.sorted = sorted;
  a.packed = 1;
  return a;
}

cholmod_dense dense_view(const Shape &s, double *v) {
  cholmod_dense d{};
  d.nrow = s.n;
  d.ncol = s.m;
  d.nzmax = static_cast<std::size_t>(s.n) * s.m;
  d.d = s.n;
  d.x = v;
  d.xtype = CHOLMOD_REAL;
  d.dtype = CHOLMOD_DOUBLE;
  return d;
}

// flip: our arrays as the columns of t(A), with the transpose flag flipped.
void time_cholmod(benchmark::State &state, const Shape &s, int transpose,
                  bool flip, bool copy) {
  Csc c;
  if (flip) {
    c.p = s.row_start;
    c.i = s.row_index;
    c.x = s.weight;
  } else {
    c = columns_of(s);
  }
  cholmod_sparse a = cholmod_view(s.n, c.p, c.i, c.x, !flip);
  Arrays arr(s);
  cholmod_dense x = dense_view(s, arr.x.data()), y = dense_view(s, arr.work.data());
  double one[2] = {1, 0}, zero[2] = {0, 0};
  const int t = flip ? !transpose : transpose;
  for (auto _ : state) {
    arr.restore(state, s);
    cholmod_sdmult(&a, t, one, zero, &x, &y, cholmod());
    if (copy) arr.publish();
    benchmark::ClobberMemory();
  }
}

void time_rsb(benchmark::State &state, const Shape &s, int transpose, bool copy) {
  // Triplets, since a run may name a row twice; librsb sums those.
  std::vector<int> rows;
  for (int i = 0; i < s.n; ++i) rows.insert(rows.end(), s.row_start[i + 1] - s.row_start[i], i);
  rsb_err_t err = RSB_ERR_NO_ERROR;
  rsb_mtx_t *a = rsb_mtx_alloc_from_coo_const(
      s.weight.data(), rows.data(), s.row_index.data(),
      static_cast<rsb_nnz_idx_t>(s.row_index.size()), RSB_NUMERICAL_TYPE_DOUBLE,
      s.n, s.n, 1, 1, RSB_FLAG_DUPLICATES_SUM, &err);
  if (!a || err != RSB_ERR_NO_ERROR) {
    state.SkipWithError("rsb_mtx_alloc_from_coo_const failed");
    return;
  }
  Arrays arr(s);
  const double one = 1, zero = 0;
  const rsb_trans_t t = transpose ? RSB_TRANSPOSITION_T : RSB_TRANSPOSITION_N;
  for (auto _ : state) {
    arr.restore(state, s);
    rsb_spmm(t, &one, a, s.m, RSB_FLAG_WANT_COLUMN_MAJOR_ORDER, arr.x.data(), s.n,
             &zero, arr.work.data(), s.n);
    if (copy) arr.publish();
    benchmark::ClobberMemory();
  }
  rsb_mtx_free(a);
}

void time_eigen(benchmark::State &state, const Shape &s, int transpose, bool copy) {
  using Sparse = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
  Eigen::Map<const Sparse> a(s.n, s.n, static_cast<int>(s.row_index.size()),
                             s.row_start.data(), s.row_index.data(), s.weight.data());
  Arrays arr(s);
  Eigen::Map<const Eigen::MatrixXd> x(arr.x.data(), s.n, s.m);
  Eigen::Map<Eigen::MatrixXd> y(arr.work.data(), s.n, s.m);
  for (auto _ : state) {
    arr.restore(state, s);
    if (transpose) {
      y.noalias() = a.transpose() * x;
    } else {
      y.noalias() = a * x;
    }
    if (copy) arr.publish();
    benchmark::ClobberMemory();
  }
}

// The floor: the least a product can do and still read the runs once and X
// and work's lines once each, in one pass of a tile of kFloorTile rows at a
// time: the tile's runs, then each column's rows of the tile, read from X
// and written to X and work (the same values, so that the time is the
// memory's). Once with ordinary stores and once with non-temporal stores to
// work, whole lines at a time, which spare the read of each line before it
// is written, and those once more asking for X's lines ahead, as the
// kernel's line loops do; the fastest of the three is the floor.
// Measured: 2048 rows a little faster than 512 or 1024 on every shape, and
// than 256 by a tenth or more.
constexpr int kFloorTile = 2048;

// Rows from ... to - 1 of one column: X's values into work and back into X.
// The store back cannot be dropped: for all the compiler knows, the store
// to work changed them.
// Non-temporal stores go a whole 64-byte line at a time, two 32-byte
// stores back to back: a line written in pieces far apart can leave the
// write-combining buffer part-filled, and a part-filled line costs a read
// of it and more.
// Asking goes 64 doubles ahead, as the kernel's kPrefetchAhead does.
template <bool kStream, bool kAsk>
void floor_rows(double *x, double *w, std::size_t from, std::size_t to) {
  std::size_t p = from;
  if (kStream) {
    for (; p < to && reinterpret_cast<std::uintptr_t>(w + p) % 64 != 0; ++p) w[p] = x[p];
    for (; p + 8 <= to; p += 8) {
      if (kAsk) _mm_prefetch(reinterpret_cast<const char *>(x + p + 64), _MM_HINT_T0);
      const __m256d a = _mm256_loadu_pd(x + p), b = _mm256_loadu_pd(x + p + 4);
      _mm256_stream_pd(w + p, a);
      _mm256_stream_pd(w + p + 4, b);
      _mm256_storeu_pd(x + p, a);
      _mm256_storeu_pd(x + p + 4, b);
    }
  }
  for (; p + 4 <= to; p += 4) {
    const __m256d v = _mm256_loadu_pd(x + p);
    _mm256_storeu_pd(w + p, v);
    _mm256_storeu_pd(x + p, v);
  }
  for (; p < to; ++p) {
    const double v = x[p];
    w[p] = v;
    x[p] = v;
  }
}

template <bool kStream, bool kAsk = false>
void time_floor(benchmark::State &state, const Shape &s) {
  Arrays arr(s);
  const std::size_t entries = s.row_index.size(), n = s.n;
  std::vector<std::uint64_t> weight_bits(entries);
  std::memcpy(weight_bits.data(), s.weight.data(), entries * sizeof(double));
  for (auto _ : state) {
    arr.restore(state, s);
    std::uint64_t sum = 0;
    double *const xp = arr.x.data(), *const wp = arr.work.data();
    for (std::size_t i0 = 0; i0 < n; i0 += kFloorTile) {
      const std::size_t i1 = std::min(i0 + kFloorTile, n);
      for (std::size_t i = i0; i < i1; ++i) sum += static_cast<unsigned>(s.run_end[i]);
      const std::size_t j1 = s.row_start[i1];
      for (std::size_t j = s.row_start[i0]; j < j1; ++j) {
        sum += static_cast<unsigned>(s.row_index[j]) ^ weight_bits[j];
      }
      benchmark::DoNotOptimize(sum);
      for (std::size_t k = 0; k < static_cast<std::size_t>(s.m); ++k) {
        floor_rows<kStream, kAsk>(xp + k * n, wp + k * n, i0, i1);
      }
    }
    if (kStream) _mm_sfence();
    benchmark::ClobberMemory();
  }
}

// The median of each benchmark's repetitions.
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

bool bits_agree(const Shape &s, int transpose, Routine routine) {
  std::vector<double> x1 = s.x, w1(s.x.size()), x2 = s.x, w2(s.x.size());
  routine(s.run_end.data(), s.row_index.data(), s.weight.data(), x1.data(), &s.n,
          &s.m, &transpose, w1.data());
  literal_rw(s.run_end.data(), s.row_index.data(), s.weight.data(), x2.data(),
             &s.n, &s.m, &transpose, w2.data());
  const std::size_t bytes = x1.size() * sizeof(double);
  return std::memcmp(x1.data(), x2.data(), bytes) == 0 &&
         std::memcmp(w1.data(), w2.data(), bytes) == 0;
}

const char *const kModes[] = {"A.X", "At.X"};

std::string key(const Shape &s, int t, const std::string &method) {
  return s.name + " " + kModes[t] + " " + method;
}

struct Peer {
  std::string name;
  std::function<void(benchmark::State &, const Shape &, int, bool)> time;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--zoo") == 0) {
    return zoo_bench::run(load_routine(argv[2]), zoo_bench::parse(argc - 3, argv + 3)) ? 0 : 1;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DEFAULT.so NATIVE.so [benchmark flags]\n", argv[0]);
    return 2;
  }
  ours = load_routine(argv[1]);
  native = load_routine(argv[2]);
  argv[2] = argv[0];
  argc -= 2;
  argv += 2;
  benchmark::Initialize(&argc, argv);

  rsb_lib_init(RSB_NULL_INIT_OPTIONS);
  const rsb_int_t one_thread = 1;
  rsb_lib_set_opt(RSB_IO_WANT_EXECUTING_THREADS, &one_thread);

  const std::vector<Peer> peers = {
      {"cholmod", [](auto &st, auto &s, int t, bool c) { time_cholmod(st, s, t, false, c); }},
      {"cholmod'", [](auto &st, auto &s, int t, bool c) { time_cholmod(st, s, t, true, c); }},
      {"rsb", time_rsb},
      {"eigen", time_eigen},
  };
  for (const Shape &s : shapes()) {
    for (int t = 0; t < 2; ++t) {
      benchmark::RegisterBenchmark(key(s, t, "ours").c_str(), time_routine, s, t, ours);
      benchmark::RegisterBenchmark(key(s, t, "native").c_str(), time_routine, s, t, native);
      benchmark::RegisterBenchmark(key(s, t, "literal").c_str(), time_routine, s, t,
                                   Routine{literal_rw});
      for (const Peer &p : peers) {
        for (bool copy : {false, true}) {
          benchmark::RegisterBenchmark(key(s, t, p.name + (copy ? "+copy" : "")).c_str(),
                                       p.time, s, t, copy);
        }
      }
    }
    benchmark::RegisterBenchmark((s.name + " floor").c_str(), time_floor<false>, s);
    benchmark::RegisterBenchmark((s.name + " floor nt").c_str(), time_floor<true>, s);
    benchmark::RegisterBenchmark((s.name + " floor nt ask").c_str(), time_floor<true, true>, s);
  }
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  auto &ms = collector.median_ms;

  // Ratios are the other's time over ours: above 1, ours is faster.
  // The fastest of the floor's three forms.
  auto floor_of = [&](const Shape &s) {
    return std::min({ms[s.name + " floor"], ms[s.name + " floor nt"],
                     ms[s.name + " floor nt ask"]});
  };
  std::printf("\nLike for like (product plus copy into X), time / ours; "
              "last, ours / the fused floor:\n");
  std::printf("%-22s %-5s %8s %7s %8s %9s %7s %7s %8s %7s\n", "shape", "mode",
              "ours ms", "native", "cholmod", "cholmod'", "rsb", "eigen", "literal", "/floor");
  double log_best_cholmod_copy = 0, log_best_cholmod = 0, log_rsb = 0, log_eigen = 0,
         log_native = 0;
  int count = 0;
  bool agree = true;
  std::vector<std::string> product_lines;
  for (const Shape &s : shapes()) {
    for (int t = 0; t < 2; ++t) {
      auto get = [&](const std::string &m) { return ms[key(s, t, m)]; };
      const double o = get("ours");
      const double floor = floor_of(s);
      const bool same = bits_agree(s, t, ours) && bits_agree(s, t, native);
      agree = agree && same;
      std::printf("%-22s %-5s %8.2f %7.2f %8.2f %9.2f %7.2f %7.2f %8.2f %7.2f%s\n",
                  s.name.c_str(), kModes[t], o, get("native") / o, get("cholmod+copy") / o,
                  get("cholmod'+copy") / o, get("rsb+copy") / o, get("eigen+copy") / o,
                  get("literal") / o, o / floor, same ? "" : "  BITS DIFFER");
      char line[256];
      std::snprintf(line, sizeof line, "%-22s %-5s %8.2f %8.2f %9.2f %7.2f %7.2f",
                    s.name.c_str(), kModes[t], o, get("cholmod") / o, get("cholmod'") / o,
                    get("rsb") / o, get("eigen") / o);
      product_lines.push_back(line);
      const double best_copy = std::min(get("cholmod+copy"), get("cholmod'+copy"));
      const double best = std::min(get("cholmod"), get("cholmod'"));
      log_best_cholmod_copy += std::log(best_copy / o);
      log_best_cholmod += std::log(best / o);
      log_rsb += std::log(get("rsb+copy") / o);
      log_eigen += std::log(get("eigen+copy") / o);
      log_native += std::log(get("native") / o);
      ++count;
    }
  }
  std::printf("\nProduct alone (no copy into X), time / ours:\n");
  std::printf("%-22s %-5s %8s %8s %9s %7s %7s\n", "shape", "mode", "ours ms", "cholmod",
              "cholmod'", "rsb", "eigen");
  for (const std::string &line : product_lines) std::printf("%s\n", line.c_str());
  std::printf("\nThe fused floor, ms: ordinary stores to work, non-temporal stores, "
              "non-temporal stores asking for X ahead:\n");
  for (const Shape &s : shapes()) {
    std::printf("%-22s %8.2f %8.2f %8.2f\n", s.name.c_str(), ms[s.name + " floor"],
                ms[s.name + " floor nt"], ms[s.name + " floor nt ask"]);
  }
  auto gm = [&](double log_sum) { return std::exp(log_sum / count); };
  std::printf("\ngeometric means, time / ours: better CHOLMOD form %.2f (+copy %.2f), "
              "rsb+copy %.2f, eigen+copy %.2f, native build %.2f\n",
              gm(log_best_cholmod), gm(log_best_cholmod_copy), gm(log_rsb), gm(log_eigen),
              gm(log_native));
  std::printf("both builds of ours and the literal loop agree in every bit: %s\n",
              agree ? "yes" : "NO");
  rsb_lib_exit(RSB_NULL_EXIT_OPTIONS);
  cholmod_finish(cholmod());
  benchmark::Shutdown();
  return agree ? 0 : 1;
}
