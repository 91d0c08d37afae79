// The portable variant: two doubles per vector.
#define TOVREL_ISA sse2
#define TOVREL_VW 2
#include "ssa/ssa_impl.h"
