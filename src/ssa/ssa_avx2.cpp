// Four doubles per vector; compiled with the flags of cmake/TovrelFlags.cmake
// (-mavx2, never -mfma).
#ifndef TOVREL_ISA
#define TOVREL_ISA avx2
#endif
#define TOVREL_VW 4
#if defined(__x86_64__) && !defined(TOVREL_EIGHT_REGISTERS)
// A tile of 4 rows by 2 vectors of sums (6 rows measured slower).
#define TOVREL_EMBEDROWS 4
#define TOVREL_EMBEDVECS 2
#else
// 32-bit x86 has 8 vector registers: 2 rows by 2 vectors of sums, two
// vectors of the series and one product.
#define TOVREL_EMBEDROWS 2
#define TOVREL_EMBEDVECS 2
#endif
#include "ssa/ssa_impl.h"
