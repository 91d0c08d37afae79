// The generic elimination with the register tiles of 32-bit x86 (eight
// vector registers), built natively so that the kernel tests compare it here.
#define TOVREL_ISA generic_eight
#define TOVREL_EIGHT_REGISTERS
#include "eigen/elim_generic.cpp"
