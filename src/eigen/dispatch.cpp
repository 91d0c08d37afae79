/*
 * Picks the AVX2 elimination if built in and supported, otherwise SSE2.
 */
#include "eigen/elim.h"
#include "matrix/cpu.h"

namespace tovrel {

elimfn eliminator() {
#if defined(TOVREL_HAVE_AVX2)
  if (cpu_has_avx2()) return avx2::eliminate;
#endif
  return sse2::eliminate;
}

}  // namespace tovrel
