// Which kernel variant this processor runs.
#pragma once

namespace tovrel {

inline bool cpu_has_avx2() {
#if defined(TOVREL_HAVE_AVX2) && !defined(TOVREL_PORTABLE_ONLY)
  // The compiler runtime fills in the processor's features from a constructor
  // that runs when the library is loaded, before any export can be called.
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace tovrel
