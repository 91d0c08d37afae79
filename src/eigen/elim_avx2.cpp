// Four doubles per vector; compiled with -mavx2 (never -mfma) on x86-64 only.
#define TOVREL_ISA avx2
#define TOVREL_VW 4
#include "eigen/elim_impl.h"
