// The portable variant: two doubles per vector. x86-64 has 16 vector
// registers for a 6 x 2 tile of sums; 32-bit x86 has 8, enough for 4 x 1.
#define TOVREL_ISA sse2
#define TOVREL_VW 2
#if defined(__x86_64__) || defined(_M_X64) || defined(__aarch64__)
#define TOVREL_ROWS 6
#define TOVREL_COLVECS 2
#else
#define TOVREL_ROWS 4
#define TOVREL_COLVECS 1
#endif
#include "eigen/elim_impl.h"
