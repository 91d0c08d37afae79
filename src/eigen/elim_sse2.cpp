// The portable variant: two doubles per vector (SSE2 on x86, plain scalar
// pairs elsewhere).
#define TOVREL_ISA sse2
#define TOVREL_VW 2
#include "eigen/elim_impl.h"
