// The generic variant: two doubles per vector (SSE2 on x86, NEON on AArch64).
// With 16 vector registers (x86-64, AArch64) a tile holds 6 x 2 vectors of
// sums; 32-bit x86 has 8, enough for 4 x 1.
#ifndef TOVREL_ISA
#define TOVREL_ISA generic
#endif
#define TOVREL_VW 2
#if (defined(__x86_64__) || defined(__aarch64__)) && !defined(TOVREL_EIGHT_REGISTERS)
#define TOVREL_ROWS 6
#define TOVREL_COLVECS 2
#else
#define TOVREL_ROWS 4
#define TOVREL_COLVECS 1
#endif
#include "eigen/elim_impl.h"
