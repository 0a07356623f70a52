// The zoo of run structures (tests/native/zoo.h) timed: ours against the
// literal loop with the two copies that the contract makes, on every shape,
// in both modes, on 1, 4 and 12 columns, at 1,000,000 and 8,000,000 rows.
// The literal loop is the floor of honesty: a path that loses to it on a
// shape users build has no business being taken there.
//
// The two alternate call by call, each on the same x (refilled outside the
// timing), and each case's figure is the median of its calls. Where the
// first calls take more than kSlowCall and one is more than kClearRatio
// times the other, more calls could not change the verdict: the case is
// timed once (the loop's twelve columns of 8,000,000 rows take seconds a
// call). Where ours is the slower by more than kSlowRatio, that is a
// pathology of the kernel, and the case is not timed at the larger sizes,
// where a cost that grows faster than the rows would take minutes a call.
// The table says so where either happens.
//
//   kernel_bench --zoo OURS.so [--n=1000000,8000000] [--columns=1,4,12]
//                [--shape=SUBSTRING] [--reps=5,3]
#ifndef TOVRASEK_ZOO_BENCH_H
#define TOVRASEK_ZOO_BENCH_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "literal_loop.h"
#include "zoo.h"

namespace zoo_bench {

using Routine = void (*)(const int *, const int *, const double *, double *,
                         const int *, const int *, const int *, double *);

constexpr double kSlowCall = 1.0;  // seconds
constexpr double kClearRatio = 3.0;
constexpr double kSlowRatio = 10.0;
// Entries beyond which a shape is not built: 12 bytes each, so that the
// dense band of 201 at 8,000,000 rows (19 GB) is left out on a shared
// machine.
constexpr std::int64_t kMaxEntries = std::int64_t{250} << 20;

struct Options {
  std::vector<int> sizes = {1000000, 8000000};
  std::vector<int> columns = {1, 4, 12};
  std::vector<int> reps = {5, 3};  // at each size, the last for the rest
  std::string shape;               // only the shapes whose name holds it
};

inline std::vector<int> numbers(const std::string &list) {
  std::vector<int> v;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) v.push_back(std::atoi(item.c_str()));
  return v;
}

inline Options parse(int argc, char **argv) {
  Options o;
  for (int a = 0; a < argc; ++a) {
    const std::string arg = argv[a];
    auto value = [&](const char *flag) {
      const std::string f = std::string(flag) + "=";
      return arg.compare(0, f.size(), f) == 0 ? arg.substr(f.size()) : std::string();
    };
    if (!value("--n").empty()) o.sizes = numbers(value("--n"));
    if (!value("--columns").empty()) o.columns = numbers(value("--columns"));
    if (!value("--reps").empty()) o.reps = numbers(value("--reps"));
    if (!value("--shape").empty()) o.shape = value("--shape");
  }
  return o;
}

// The same x before every call, made on the spot rather than copied from a
// second matrix of the same size: values in [-1, 1) of no structure.
inline void fill(std::vector<double> &x) {
  for (std::size_t p = 0; p < x.size(); ++p) {
    const std::uint64_t h = (p + 1) * 0x9E3779B97F4A7C15u;
    x[p] = static_cast<double>(h >> 11) * 0x1p-52 - 1.0;
  }
}

// Four independent chains, so that hashing 1.5 GB of x and work at the
// largest size takes a fraction of the call it checks.
inline std::uint64_t digest(const std::vector<double> &v) {
  std::uint64_t h[4] = {1, 2, 3, 4};
  std::size_t p = 0;
  auto mix = [](std::uint64_t a, double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return (a ^ b) * 1099511628211u;
  };
  for (; p + 4 <= v.size(); p += 4) {
    for (int k = 0; k < 4; ++k) h[k] = mix(h[k], v[p + k]);
  }
  for (; p < v.size(); ++p) h[0] = mix(h[0], v[p]);
  return h[0] ^ (h[1] * 3) ^ (h[2] * 5) ^ (h[3] * 7);
}

struct Call {
  const zoo::Runs &runs;
  int n, m, transpose;
  std::vector<double> &x, &work;
  // Seconds.
  double operator()(Routine routine) const {
    fill(x);
    const auto t0 = std::chrono::steady_clock::now();
    routine(runs.run_end.data(), runs.row_index.data(), runs.weight.data(), x.data(), &n, &m,
            &transpose, work.data());
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count();
  }
};

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// Returns whether ours and the loop gave the same bits everywhere.
inline bool run(Routine ours, const Options &o) {
  // Called through a volatile pointer, so that the loop is compiled as a
  // routine of its own, as ours is, and not folded into this one.
  Routine volatile loop = literal_rw;
  std::set<std::string> too_slow;  // shape, mode and columns
  const char *const modes[] = {"gather", "scatter"};
  bool agree = true;
  int over = 0, cases = 0;
  double worst = 0;
  std::string worst_case;
  const auto start = std::chrono::steady_clock::now();
  std::printf("Ours (R's own flags) and the literal loop with its copies, one core, "
              "calls interleaved, medians:\n\n");
  std::printf("%-40s %-7s %7s %8s %11s %11s %10s\n", "shape", "mode", "columns", "n",
              "ours ms", "loop ms", "ours/loop");
  for (std::size_t si = 0; si < o.sizes.size(); ++si) {
    const int n = o.sizes[si];
    const int reps = o.reps[std::min(si, o.reps.size() - 1)];
    for (const zoo::Shape &shape : zoo::shapes()) {
      if (std::string(shape.name).find(o.shape) == std::string::npos) continue;
      // Counted on 10,000 rows first: the largest shapes cannot be built
      // here at the larger sizes.
      const double entries = shape.make(10000, 7).row_index.size() * (n / 10000.0);
      if (entries > kMaxEntries) {
        std::printf("%-40s %-7s %7s %8d  not built: %.0f million entries\n", shape.name, "-",
                    "-", n, entries / 1e6);
        continue;
      }
      const zoo::Runs runs = shape.make(n, 7);
      for (int m : o.columns) {
        std::vector<double> x(static_cast<std::size_t>(n) * m), work(x.size());
        for (int t = 0; t < 2; ++t) {
          const std::string key = std::string(shape.name) + "|" + modes[t] + "|" + std::to_string(m);
          std::printf("%-40s %-7s %7d %8d ", shape.name, modes[t], m, n);
          if (too_slow.count(key)) {
            std::printf("%11s %11s %10s  skipped: ours took over %.0f s and %.0fx the loop "
                        "at a smaller size\n", "-", "-", "-", kSlowCall, kSlowRatio);
            continue;
          }
          const Call call{runs, n, m, t, x, work};
          std::vector<double> a, b;
          std::uint64_t digest_of[2] = {0, 0};
          for (int r = 0; r < reps; ++r) {
            // Each goes first in turn.
            for (int k = 0; k < 2; ++k) {
              const bool is_ours = (r + k) % 2 == 0;
              (is_ours ? a : b).push_back(call(is_ours ? ours : loop));
              if (r == 0) digest_of[is_ours] = digest(x) ^ (digest(work) * 3);
            }
            if (r > 0) continue;
            const double slow = std::max(a[0], b[0]), fast = std::min(a[0], b[0]);
            if (a[0] > kSlowCall && a[0] > kSlowRatio * b[0]) too_slow.insert(key);
            if (slow > kSlowCall && slow > kClearRatio * fast) break;
          }
          const bool same = digest_of[0] == digest_of[1];
          agree = agree && same;
          const double ms_ours = median(a) * 1e3, ms_loop = median(b) * 1e3;
          const double ratio = ms_ours / ms_loop;
          ++cases;
          over += ratio > 1.0;
          if (ratio > worst) {
            worst = ratio;
            worst_case = std::string(shape.name) + ", " + modes[t] + ", " + std::to_string(m) +
                         " columns, n = " + std::to_string(n);
          }
          std::printf("%11.2f %11.2f %10.2f", ms_ours, ms_loop, ratio);
          if (a.size() < static_cast<std::size_t>(reps)) {
            std::printf("  one call each: over %.0f s and %.0fx apart", kSlowCall, kClearRatio);
          }
          std::printf("%s\n", same ? "" : "  BITS DIFFER");
          std::fflush(stdout);
        }
      }
    }
  }
  const double minutes =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60;
  std::printf("\n%d of %d cases slower than the loop; the worst %.2fx (%s)\n", over, cases,
              worst, worst_case.c_str());
  std::printf("ours and the literal loop agree in every bit: %s\n", agree ? "yes" : "NO");
  std::printf("the zoo took %.1f minutes\n", minutes);
  return agree;
}

}  // namespace zoo_bench

#endif
