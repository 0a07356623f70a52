// The routine as called and each build of the kernel that this machine can
// run, behind one interface, so that every comparison with the literal loop
// takes all of them.
#ifndef TOVRASEK_TESTS_KERNEL_PATHS_H
#define TOVRASEK_TESTS_KERNEL_PATHS_H

#include <vector>

#include "kernels.h"
#include "row_recombination.h"

namespace {

using Routine = void (*)(const int *, const int *, const double *, double *,
                         const int *, const int *, const int *, double *);

// One instruction set's kernel behind the routine's interface, for sizes
// above zero.
template <void (*Recombine)(const tovrasek::Runs &, tovrasek::index_t, bool,
                            double *, double *)>
void kernel_of(const int *runEnd, const int *rowIndex, const double *weight,
               double *x, const int *nRow, const int *nCol, const int *transpose,
               double *work) {
  Recombine(tovrasek::Runs{runEnd, rowIndex, weight, *nRow}, *nCol, *transpose != 0,
            x, work);
}

struct Path {
  const char *name;
  Routine routine;
};

std::vector<Path> paths() {
  std::vector<Path> all = {{"rwMatrix", rwMatrix},
                           {"baseline", kernel_of<tovrasek::recombine_baseline>}};
#if TOVRASEK_DISPATCH_AVX2
  if (tovrasek::avx2_by_cpuid()) all.push_back({"avx2", kernel_of<tovrasek::recombine_avx2>});
#endif
  return all;
}

}  // namespace

#endif
