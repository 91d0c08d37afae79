// The AVX2 embedding and reconstruction kernels with the register tiles of
// 32-bit x86 (eight vector registers), built natively for the kernel tests.
#define TOVREL_ISA avx2_eight
#define TOVREL_EIGHT_REGISTERS
#include "ssa/ssa_avx2.cpp"
