// What the units of the library share: the runs as the routine receives
// them, the builds of the kernel (one per instruction set), and the choice
// between them. The kernel includes this file and no other.
#ifndef TOVRASEK_KERNELS_H
#define TOVRASEK_KERNELS_H

// Types only: the kernel may use nothing from a standard header that is a
// function (see kernel/kernel.h).
#include <cstddef>
#include <cstdint>
#include <utility>

// On x86-64 the kernel is built twice, for the SSE2 that every such CPU has
// and for AVX2, and each call takes the one that the CPU and the operating
// system support. A build whose flags already give AVX2 has only one.
#if (defined(__x86_64__) || defined(_M_X64)) && !defined(__AVX2__)
#define TOVRASEK_DISPATCH_AVX2 1
#else
#define TOVRASEK_DISPATCH_AVX2 0
#endif

namespace tovrasek {

// Sizes and offsets are 64-bit: n * m and r + k * n overflow 32 bits for
// matrices that R holds without trouble.
using index_t = std::int64_t;

struct Runs {
  const int *end;        // run_end: row i's run ends at position end[i]
  const int *row;        // row_index
  const double *weight;  // weight, position by position
  index_t n;             // rows of A and of x, n > 0
};

// What a build of the kernel will do with a call. The tests check it, so
// that a change of plan cannot hide behind results that are still right.
struct Plan {
  // Columns read from a row-by-row copy, in panels of 16, 8 and 4.
  index_t by_rows[3];
  // Columns left to the pass over stretches, the last ones.
  index_t columns;
  // Whether the pass knows how far back the runs reach, and so publishes
  // results right behind the rows being done rather than at the end (gather
  // mode) or behind a guess (scatter mode).
  bool reach_known;
  // Rows of each kind of stretch that the pass meets: bands, blocks, and
  // tiles done row by row. All 0 when no columns are left to it.
  index_t band_rows, block_rows, tile_rows;
  // What the reach pass found, where it was made (gather mode, reach_known
  // or in_place): every entry names its own row or one before it (lower), or
  // its own or one after it (upper). Both hold for a diagonal A; neither is
  // claimed where the pass was not made.
  bool lower, upper;
  // Whether the pass writes each result straight into x (and work) in an
  // order in which no row is overwritten before every row that reads it is
  // done: gather of a lower-triangular A from the last row down, of an
  // upper-triangular one from the first up.
  bool in_place;
  // Rows that a scatter band's stretch leaves to the next stretch of the
  // same band, which takes the first stretch's terms for them when its own
  // come: in a grid, most cells of each row of the grid but the first two
  // and the last.
  index_t handed_rows;
};

// X <- A X (scatter false) or t(A) X for m > 0 columns of x, with work as
// the only scratch space; x and work end equal.
void recombine_baseline(const Runs &runs, index_t m, bool scatter, double *x,
                        double *work);
Plan plan_baseline(const Runs &runs, index_t m, bool scatter);

#if TOVRASEK_DISPATCH_AVX2
void recombine_avx2(const Runs &runs, index_t m, bool scatter, double *x,
                    double *work);
Plan plan_avx2(const Runs &runs, index_t m, bool scatter);

// What the processor and the operating system say of AVX2, each register 0
// where the processor does not have the leaf (or, for XCR0, where OSXSAVE
// is off and XGETBV may not run).
struct CpuRegisters {
  unsigned leaf1_ecx;  // CPUID leaf 1: OSXSAVE (bit 27), AVX (bit 28)
  unsigned xcr0;       // XGETBV(0), low half: SSE (bit 1) and AVX (bit 2) state saved
  unsigned leaf7_ebx;  // CPUID leaf 7, subleaf 0: AVX2 (bit 5)
};

// Whether those registers allow AVX2 instructions.
bool avx2_by_registers(const CpuRegisters &registers);

// Whether AVX2 instructions can run here, asked of the processor itself
// (CPUID and XGETBV): several microseconds on a virtual machine.
bool avx2_by_cpuid();

// The same, as glibc learnt it at start-up: 1 or 0, or -1 where this glibc
// does not tell.
int avx2_by_glibc();

// Whether a call of `size` elements of x plus entries takes the AVX2 build.
bool use_avx2(index_t size);
#endif

}  // namespace tovrasek

#endif
