// The routine's prototype, for registration.cpp and the tests.
#ifndef TOVRASEK_ROW_RECOMBINATION_H
#define TOVRASEK_ROW_RECOMBINATION_H

#ifdef __cplusplus
extern "C" {
#endif

void rwMatrix(const int *runEnd, const int *rowIndex, const double *weight,
              double *x, const int *nRow, const int *nCol,
              const int *transpose, double *work);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
