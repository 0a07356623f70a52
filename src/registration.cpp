#include <stddef.h>

#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "row_recombination.h"

extern "C" {

/* .C calls: rwMatrix, declared in row_recombination.h */

/* No argument types: callers pass integer vectors for arguments 1, 2, 5, 6
 * and 7 and double vectors for 3, 4 and 8; R checks only the count. */
attribute_visible R_CMethodDef CEntries[] = {
    {"rwMatrix", (DL_FUNC) &rwMatrix, 8, NULL},
    {NULL, NULL, 0, NULL}
};

attribute_visible void R_init_tovrasek(DllInfo *dll) {
  R_registerRoutines(dll, CEntries, NULL, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}

}  // extern "C"
