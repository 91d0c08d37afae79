// The AVX2 elimination with the register tiles of 32-bit x86 (eight vector
// registers), built natively so that the kernel tests compare it here too.
#define TOVREL_ISA avx2_eight
#define TOVREL_EIGHT_REGISTERS
#include "eigen/elim_avx2.cpp"
