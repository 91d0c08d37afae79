// Four doubles per vector; compiled with the flags of cmake/TovrelFlags.cmake
// (-mavx2, never -mfma), built for x86-64.
// A tile of 6 rows by 2 vectors keeps 12 sums in 12 of the 16 registers.
#define TOVREL_ISA avx2
#define TOVREL_VW 4
#define TOVREL_ROWS 6
#define TOVREL_COLVECS 2
#include "eigen/elim_impl.h"
