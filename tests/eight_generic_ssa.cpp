// The generic embedding and reconstruction kernels with the register tiles of
// 32-bit x86 (eight vector registers), built natively for the kernel tests.
#define TOVREL_ISA generic_eight
#define TOVREL_EIGHT_REGISTERS
#include "ssa/ssa_generic.cpp"
