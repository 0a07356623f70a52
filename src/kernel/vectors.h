// Vectors of kLanes doubles, as wide as the target's own, and the loads,
// gathers and prefetches that the paths build on.
#ifndef TOVRASEK_KERNEL_VECTORS_H
#define TOVRASEK_KERNEL_VECTORS_H

#include "../kernels.h"

namespace {

using tovrasek::index_t;
using tovrasek::Runs;

constexpr int kLanes = TOVRASEK_LANES;
typedef double lanes __attribute__((vector_size(kLanes * sizeof(double))));

template <typename T>
constexpr T min_of(T a, T b) { return b < a ? b : a; }
template <typename T>
constexpr T max_of(T a, T b) { return a < b ? b : a; }

inline void load(lanes &v, const double *p) { __builtin_memcpy(&v, p, sizeof v); }
inline void store(double *p, const lanes &v) { __builtin_memcpy(p, &v, sizeof v); }

// A vector that several products share, loaded into a register once: GCC
// would otherwise fold the load into each product as a memory operand and
// load it as many times, which left the scatter of 10 x 10 blocks waiting
// on loads. The statement is empty and changes no value.
inline void keep_in_register(lanes &v) {
#if defined(__SSE2__)
  __asm__("" : "+x"(v));
#elif defined(__aarch64__)
  __asm__("" : "+w"(v));
#else
  (void)v;
#endif
}

// Hides from the compiler that p still points where it did, so that what
// it points to is read again at each use, into the product that uses it as
// a memory operand, rather than shared in a register. The statement is
// empty and changes no value.
inline const lanes *read_again(const lanes *p) {
  __asm__("" : "+r"(p));
  return p;
}

// Vector registers: 32 with AVX-512 and on AArch64, 16 with SSE2 and AVX2.
#if defined(__AVX512F__) || defined(__aarch64__)
constexpr int kVectorRegisters = 32;
#else
constexpr int kVectorRegisters = 16;
#endif

// Lane l of the result is f(l), built in registers: a vector load that has
// to collect several separate stores waits until all of them reach the cache.
template <typename F, std::size_t... L>
inline lanes lanes_of(F f, std::index_sequence<L...>) {
  return lanes{f(index_t(L))...};
}
template <typename F>
inline lanes lanes_of(F f) {
  return lanes_of(f, std::make_index_sequence<kLanes>{});
}

inline lanes splat(double s) {
  return lanes_of([s](index_t) { return s; });
}

// Lane l is runs[l * len + t]: entry t of kLanes runs of len entries each,
// which follow one another from `runs` on. Runs of two entries, as in
// AR(1), are common enough to be gathered whole: two loads of the runs and
// one shuffle, rather than kLanes loads. Only the runs' own entries are
// read, so a last run's second entry is not read past.
template <std::size_t... L>
inline lanes entry_of_pairs(const double *runs, index_t t, std::index_sequence<L...>) {
  lanes a, b;
  load(a, runs);
  load(b, runs + kLanes);
#if defined(__clang__) || __GNUC__ >= 12
  return t == 0 ? __builtin_shufflevector(a, b, (2 * L)...)
                : __builtin_shufflevector(a, b, (2 * L + 1)...);
#else
  typedef long long mask __attribute__((vector_size(sizeof(lanes))));
  return t == 0 ? __builtin_shuffle(a, b, mask{(2 * L)...})
                : __builtin_shuffle(a, b, mask{(2 * L + 1)...});
#endif
}

// Lane l of the result is lane I[l] of a, or of b from kLanes on.
template <int... I>
inline lanes shuffle(const lanes &a, const lanes &b) {
#if defined(__clang__) || __GNUC__ >= 12
  return __builtin_shufflevector(a, b, I...);
#else
  typedef long long mask __attribute__((vector_size(sizeof(lanes))));
  return __builtin_shuffle(a, b, mask{I...});
#endif
}

// Entries t ... t + kLanes - 1 of kLanes runs of len entries each, which
// follow one another from `runs` on: w[s] is entry t + s of every run, lane
// l of run l. One load a run and a transpose in registers, rather than
// kLanes loads a vector. t + kLanes <= len.
inline void entries_of(const double *runs, index_t t, index_t len, lanes *w) {
  lanes r[kLanes];
#pragma GCC unroll 4
  for (int l = 0; l < kLanes; ++l) load(r[l], runs + l * len + t);
#if TOVRASEK_LANES == 2
  w[0] = shuffle<0, 2>(r[0], r[1]);
  w[1] = shuffle<1, 3>(r[0], r[1]);
#elif TOVRASEK_LANES == 4
  const lanes low01 = shuffle<0, 4, 2, 6>(r[0], r[1]), high01 = shuffle<1, 5, 3, 7>(r[0], r[1]);
  const lanes low23 = shuffle<0, 4, 2, 6>(r[2], r[3]), high23 = shuffle<1, 5, 3, 7>(r[2], r[3]);
  w[0] = shuffle<0, 1, 4, 5>(low01, low23);
  w[1] = shuffle<0, 1, 4, 5>(high01, high23);
  w[2] = shuffle<2, 3, 6, 7>(low01, low23);
  w[3] = shuffle<2, 3, 6, 7>(high01, high23);
#else
#error "vectors of 2 or 4 doubles"
#endif
}

inline lanes entry_of(const double *runs, index_t t, index_t len) {
  if (len == 2) return entry_of_pairs(runs, t, std::make_index_sequence<kLanes>{});
  return lanes_of([=](index_t l) { return runs[l * len + t]; });
}

// Lane l is v[l * stride].
inline lanes strided(const double *v, index_t stride) {
  return lanes_of([=](index_t l) { return v[l * stride]; });
}

// Asks for the cache line `ahead` doubles past p. A stretch applies its runs
// to each column in turn, so every column's rows are read and written in
// pieces, each too short for the processor to learn to fetch them ahead;
// and rows that far-reaching runs name come in no order at all. The address
// is computed as an integer: it may lie past the end of the array, where a
// prefetch is harmless but pointer arithmetic is not defined.
inline void prefetch(const double *p, index_t ahead, bool write) {
  const void *const at = reinterpret_cast<const void *>(
      reinterpret_cast<std::uintptr_t>(p) + static_cast<std::uintptr_t>(ahead) * sizeof(double));
  if (write) {
    __builtin_prefetch(at, 1);
  } else {
    __builtin_prefetch(at, 0);
  }
}

// Rows of doubles in a cache line of 64 bytes.
constexpr index_t kLineRows = 8;

inline bool aligned_to(const double *p, std::size_t bytes) {
  return reinterpret_cast<std::uintptr_t>(p) % bytes == 0;
}

// The row r of a column starting at p (8-byte aligned) with p + r at the
// start of a cache line, in 0 ... kLineRows - 1.
inline index_t line_phase(const double *p) {
  const index_t at = static_cast<index_t>(reinterpret_cast<std::uintptr_t>(p) / sizeof(double));
  return (kLineRows - at % kLineRows) % kLineRows;
}

// Stores v at p, aligned to sizeof v, around the caches. The stores of a
// line go out back to back: a line left part-written while other lines
// are written costs a read of it, and more.
inline void stream_store(double *p, const lanes &v) {
#if defined(__clang__)
  __builtin_nontemporal_store(v, reinterpret_cast<lanes *>(p));
#elif defined(__x86_64__) && TOVRASEK_LANES == 4
  __builtin_ia32_movntpd256(p, v);
#elif defined(__x86_64__)
  __builtin_ia32_movntpd(p, v);
#else
  store(p, v);
#endif
}

// Orders the streamed stores before the ones that follow.
inline void stream_fence() {
#if defined(__x86_64__)
  __builtin_ia32_sfence();
#endif
}

// Differences are taken unsigned, where they wrap: a run_end of -1 next to
// a large one would overflow a signed subtraction.
typedef unsigned ints __attribute__((vector_size(sizeof(lanes))));
typedef int flags __attribute__((vector_size(sizeof(lanes))));  // -1 or 0 a lane
constexpr int kInts = sizeof(ints) / sizeof(unsigned);

inline bool any_lane(const flags &v) {
  long long parts[sizeof(flags) / sizeof(long long)];
  __builtin_memcpy(parts, &v, sizeof parts);
  long long some = 0;
  for (long long part : parts) some |= part;
  return some != 0;
}

}  // namespace

#endif
