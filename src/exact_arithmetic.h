// The guard that keeps the kernel's arithmetic exact. Every unit that builds
// the kernel, or compares against it, includes this first: the pragmas
// apply to the functions defined after them.
#ifndef TOVRASEK_EXACT_ARITHMETIC_H
#define TOVRASEK_EXACT_ARITHMETIC_H

// A fused multiply-add rounds once where two roundings are promised, and both
// GCC and clang fuse a*b + c at -O2 and above whenever the target has FMA
// (-march=native, say). A user's CXXFLAGS come after a package's own, so the
// guard lives in the source: GCC ignores #pragma STDC FP_CONTRACT but honours
// its optimize pragma, even over an explicit -ffp-contract=fast; clang
// honours its own pragma unless -ffp-contract=fast is given.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#endif
