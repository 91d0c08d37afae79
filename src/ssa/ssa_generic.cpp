// The generic variant: two doubles per vector (SSE2 on x86, NEON on AArch64).
// The tile of sums fits the 16 vector registers of x86-64 and AArch64, or the
// 8 of 32-bit x86.
#ifndef TOVREL_ISA
#define TOVREL_ISA generic
#endif
#define TOVREL_VW 2
#if (defined(__x86_64__) || defined(__aarch64__)) && !defined(TOVREL_EIGHT_REGISTERS)
#define TOVREL_EMBEDROWS 4
#define TOVREL_EMBEDVECS 2
#else
#define TOVREL_EMBEDROWS 2
#define TOVREL_EMBEDVECS 2
#endif
#include "ssa/ssa_impl.h"
