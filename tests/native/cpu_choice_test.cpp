// Which build of the kernel a call takes: the decision from the processor's
// registers, on made-up values, and the choice a call makes here, which must
// be what glibc allows, also when GLIBC_TUNABLES takes AVX2 away.
#include <cstdlib>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "kernels.h"

#if TOVRASEK_DISPATCH_AVX2

namespace {

using tovrasek::CpuRegisters;
using tovrasek::index_t;

// Whether GLIBC_TUNABLES (tunables joined by ':', hwcaps by ',') removes
// AVX2, as make test's run without AVX2 does.
bool avx2_masked_by_tunables() {
  const char *env = std::getenv("GLIBC_TUNABLES");
  if (env == nullptr) return false;
  std::istringstream tunables(env);
  const std::string key = "glibc.cpu.hwcaps=";
  for (std::string tunable; std::getline(tunables, tunable, ':');) {
    if (tunable.compare(0, key.size(), key) != 0) continue;
    std::istringstream caps(tunable.substr(key.size()));
    for (std::string cap; std::getline(caps, cap, ',');) {
      if (cap == "-AVX2") return true;
    }
  }
  return false;
}

TEST(CpuChoice, AvxTwoFromTheRegisters) {
  // Registers like a Haswell's, with AVX2 and BMI1 (bit 3) in leaf 7 and the
  // x87, SSE and AVX states saved, and the same with one thing missing.
  const CpuRegisters haswell{0x7ffafbffu, 0x7u, 0x27abu};
  struct {
    const char *name;
    CpuRegisters registers;
    bool want;
  } cases[] = {
      {"all there", haswell, true},
      {"only what counts", {(1u << 27) | (1u << 28), 0x6u, 1u << 5}, true},
      {"AVX2 off, BMI1 on", {haswell.leaf1_ecx, haswell.xcr0, haswell.leaf7_ebx & ~(1u << 5)}, false},
      {"AVX off", {haswell.leaf1_ecx & ~(1u << 28), haswell.xcr0, haswell.leaf7_ebx}, false},
      {"OSXSAVE off", {haswell.leaf1_ecx & ~(1u << 27), haswell.xcr0, haswell.leaf7_ebx}, false},
      {"the OS saves no upper halves", {haswell.leaf1_ecx, haswell.xcr0 & ~(1u << 2), haswell.leaf7_ebx}, false},
      {"the OS saves no SSE state", {haswell.leaf1_ecx, haswell.xcr0 & ~(1u << 1), haswell.leaf7_ebx}, false},
      {"no leaf 7", {haswell.leaf1_ecx, haswell.xcr0, 0u}, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(tovrasek::avx2_by_registers(c.registers), c.want) << c.name;
  }
}

TEST(CpuChoice, CallsTakeTheBuildThatGlibcAllows) {
  const int glibc = tovrasek::avx2_by_glibc();
  const bool masked = avx2_masked_by_tunables();
  if (masked) {
    // Otherwise the R run under the tunable would not take the baseline.
    EXPECT_EQ(glibc, 0) << "GLIBC_TUNABLES removes AVX2, but glibc "
                        << (glibc < 0 ? "does not tell" : "still reports it");
  } else if (glibc >= 0) {
    // The processor's own answer, which large calls take where glibc does
    // not tell and which decides whether the AVX2 build is tested here.
    EXPECT_EQ(tovrasek::avx2_by_cpuid(), glibc == 1);
  }
  if (glibc >= 0) {
    for (index_t size : {index_t{1}, index_t{1000}, index_t{1} << 20, index_t{1} << 40}) {
      EXPECT_EQ(tovrasek::use_avx2(size), glibc == 1)
          << "size " << size << ", glibc " << glibc
          << (masked ? ", AVX2 removed by GLIBC_TUNABLES" : "");
    }
  } else {
    // Small calls stay on the baseline, large ones ask the processor.
    EXPECT_FALSE(tovrasek::use_avx2(1));
    EXPECT_EQ(tovrasek::use_avx2(index_t{1} << 40), tovrasek::avx2_by_cpuid());
  }
}

}  // namespace

#endif
