// The portable variant: two doubles per vector. The tile of sums fits the 16
// vector registers of x86-64, or the 8 of 32-bit x86.
#define TOVREL_ISA sse2
#define TOVREL_VW 2
#if defined(__x86_64__) || defined(_M_X64) || defined(__aarch64__)
#define TOVREL_EMBEDROWS 4
#else
#define TOVREL_EMBEDROWS 2
#endif
#include "ssa/ssa_impl.h"
