// The kernel built for the target's own instruction set: SSE2 on x86-64
// unless the flags give more, and whatever the target has elsewhere.
#include "exact_arithmetic.h"
#include "kernels.h"

#if defined(__AVX2__)
#define TOVRASEK_LANES 4
#else
#define TOVRASEK_LANES 2
#endif
#include "kernel/kernel.h"

namespace tovrasek {

void recombine_baseline(const Runs &runs, index_t m, bool scatter, double *x,
                        double *work) {
  recombine(runs, m, scatter, x, work);
}

Plan plan_baseline(const Runs &runs, index_t m, bool scatter) {
  return described(runs, m, scatter);
}

}  // namespace tovrasek
