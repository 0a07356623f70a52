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

bool avx2_by_registers(const CpuRegisters &r) {
  const unsigned osxsave = 1u << 27, avx = 1u << 28;
  if ((r.leaf1_ecx & (osxsave | avx)) != (osxsave | avx)) return false;
  // The operating system must save the vector registers' upper halves, and
  // the lower ones with them.
  const unsigned sse_state = 1u << 1, avx_state = 1u << 2;
  if ((r.xcr0 & (sse_state | avx_state)) != (sse_state | avx_state)) return false;
  return (r.leaf7_ebx & (1u << 5)) != 0;
}

bool avx2_by_cpuid() {
  CpuRegisters r{};
  unsigned a, b, c, d;
  if (__get_cpuid(1, &a, &b, &c, &d)) r.leaf1_ecx = c;
  // XGETBV is an invalid instruction unless the OS has enabled it, which
  // OSXSAVE says.
  if (r.leaf1_ecx & (1u << 27)) {
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    r.xcr0 = lo;
  }
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) r.leaf7_ebx = b;
  return avx2_by_registers(r);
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
