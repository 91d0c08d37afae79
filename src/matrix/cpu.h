// Which kernel variant this processor runs.
#pragma once

namespace tovrel {

inline bool cpu_has_avx2() {
#if defined(TOVREL_HAVE_AVX2) && !defined(TOVREL_PORTABLE_ONLY)
  __builtin_cpu_init();  // idempotent; a library may be loaded before the constructors ran
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace tovrel
