// Four doubles per vector; compiled with the flags of cmake/TovrelFlags.cmake
// (-mavx2, never -mfma), built for x86-64.
// A tile of 4 rows by 2 vectors of sums (6 rows measured slower).
#define TOVREL_ISA avx2
#define TOVREL_VW 4
#define TOVREL_EMBEDROWS 4
#include "ssa/ssa_impl.h"
