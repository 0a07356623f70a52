// The routine's three steps exactly as they read: clear work, accumulate row
// by row, entry by entry, column by column at a stride of n, then copy work
// into x. The reference that the kernel must match bit for bit, and the
// baseline it is timed against.
#ifndef TOVRASEK_LITERAL_LOOP_H
#define TOVRASEK_LITERAL_LOOP_H

#include "exact_arithmetic.h"

#include <cstdint>

#include "row_recombination.h"

inline void literal_rw(const int *runEnd, const int *rowIndex,
                       const double *weight, double *x, const int *nRow,
                       const int *nCol, const int *transpose, double *work) {
  const std::int64_t n = *nRow, m = *nCol, len = n * m;
  for (std::int64_t p = 0; p < len; ++p) work[p] = 0.0;
  if (n > 0) {
    std::int64_t start = 0;
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int64_t end = runEnd[i];
      for (std::int64_t j = start; j <= end; ++j) {
        const double w = weight[j];
        const std::int64_t r = rowIndex[j];
        for (std::int64_t k = 0; k < m; ++k) {
          if (*transpose == 0) {
            work[i + k * n] = x[r + k * n] * w + work[i + k * n];
          } else {
            work[r + k * n] = x[i + k * n] * w + work[r + k * n];
          }
        }
      }
      start = end + 1;
    }
  }
  for (std::int64_t p = 0; p < len; ++p) x[p] = work[p];
}

#endif
