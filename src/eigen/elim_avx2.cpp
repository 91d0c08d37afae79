// Four doubles per vector; compiled with the flags of cmake/TovrelFlags.cmake
// (-mavx2, never -mfma).
#ifndef TOVREL_ISA
#define TOVREL_ISA avx2
#endif
#define TOVREL_VW 4
#if defined(__x86_64__) && !defined(TOVREL_EIGHT_REGISTERS)
// A tile of 6 rows by 2 vectors keeps 12 sums in 12 of the 16 registers.
#define TOVREL_ROWS 6
#define TOVREL_COLVECS 2
#else
// 32-bit x86 has 8 vector registers: 6 rows by 1 vector of sums, the pivot
// row's vector and one product.
#define TOVREL_ROWS 6
#define TOVREL_COLVECS 1
#endif
#include "eigen/elim_impl.h"
