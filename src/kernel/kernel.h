// The kernel of rwMatrix, built once for each instruction set: a unit
// includes exact_arithmetic.h and kernels.h first, defines TOVRASEK_LANES
// (doubles per vector), switches its target where it needs to, includes
// this file and wraps recombine() in its entry point.
//
// Everything in the kernel has internal linkage, and it includes no header
// of its own beyond kernels.h (whose standard headers give it types, never
// a function): an inline function from a standard header would be emitted
// by both units as one weak symbol, and the linker could keep the copy
// compiled for AVX2 to serve calls on a processor without it. make test
// checks both rules. __builtin_memcpy and __builtin_memset are inlined or
// become calls of the C library's own, which serves every processor.
//
// The bits of the result depend on the order of the roundings, and that
// order is fixed: every output element starts at +0.0 and receives its
// contributions one by one, each product rounded, then each sum; in gather
// mode in the order of the row's run, in scatter mode in the order of the
// source row and then of position. Every path keeps that order for every
// element, whatever it does to the order of the loops; the loops are chosen
// for the caches.
//
// Read plan.h first. Each header includes the ones it builds on, so that
// the include graph is the graph of their dependencies; plan.h, which
// builds on all of them, is the one this file needs.

#ifndef TOVRASEK_LANES
#error "define TOVRASEK_LANES before including kernel/kernel.h"
#endif

#include "../kernels.h"

#include "plan.h"
