// Four doubles per vector; compiled with -mavx2 (never -mfma) on x86-64 only.
// A tile of 4 rows by 2 vectors of sums (6 rows measured slower).
#define TOVREL_ISA avx2
#define TOVREL_VW 4
#define TOVREL_EMBEDROWS 4
#include "ssa/ssa_impl.h"
