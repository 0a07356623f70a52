// Which build of the kernel a call takes: AVX2 where the processor and the
// operating system support it, asked without keeping any state.
#include "kernels.h"

#if TOVRASEK_DISPATCH_AVX2
#include <cpuid.h>
#if __has_include(<sys/platform/x86.h>)
#if defined(__clang__)
// glibc's header spells bool the C way, which clang's C++ does not take.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define TOVRASEK_HAVE_GLIBC_CPU_FEATURES 1
#endif

namespace tovrasek {

namespace {

// glibc keeps what it learnt of the CPU at start-up and answers in a few
// nanoseconds. Asking the CPU itself costs microseconds on a virtual
// machine, and the library may keep no answer between calls, so without
// glibc's answer small calls stay on the baseline: from this many elements
// of x plus entries, a call takes a millisecond or so.
constexpr index_t kWorthAsking = index_t{1} << 20;

}  // namespace

bool avx2_by_cpuid() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const unsigned osxsave = 1u << 27, avx = 1u << 28;
  if ((c & (osxsave | avx)) != (osxsave | avx)) return false;
  // The operating system must save the vector registers' upper halves.
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6u) != 6u) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & (1u << 5)) != 0;
}

int avx2_by_glibc() {
#if defined(TOVRASEK_HAVE_GLIBC_CPU_FEATURES)
  return CPU_FEATURE_ACTIVE(AVX2) ? 1 : 0;
#else
  return -1;
#endif
}

bool use_avx2(index_t size) {
  const int glibc = avx2_by_glibc();
  if (glibc >= 0) return glibc == 1;
  return size >= kWorthAsking && avx2_by_cpuid();
}

}  // namespace tovrasek

#endif
