// Four doubles per vector; compiled with the flags of cmake/TovrelFlags.cmake
// (-mavx2, never -mfma).
#ifndef TOVREL_ISA
#define TOVREL_ISA avx2
#endif
#define TOVREL_VW 4
#if defined(__x86_64__) && !defined(TOVREL_EIGHT_REGISTERS)
// A tile of 4 rows by 2 vectors of sums (6 rows measured slower).
#define TOVREL_EMBEDROWS 4
#define TOVREL_EMBEDVECS 1
#else
// 32-bit x86 has 8 vector registers: 6 rows by 1 vector of sums (six
// chains of additions in flight), the series' vector and one product.
// (-fno-predictive-commoning keeps GCC from carrying the broadcasts of one
// lag into the next, which needs more registers than there are.)
#define TOVREL_EMBEDROWS 6
#define TOVREL_EMBEDVECS 1
#endif
#include "ssa/ssa_impl.h"
