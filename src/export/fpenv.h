// The caller's floating-point environment is not ours: each export saves it,
// computes under the default one (round to nearest, every exception masked,
// no flush-to-zero, double precision on x87) and gives it back unchanged,
// status flags included.
#pragma once

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#else
#include <cfenv>
#endif

namespace tovrel {

struct fpenv {
#if defined(__i386__) || defined(__x86_64__)
  unsigned int mxcsr;
#if defined(__i386__)
  unsigned char x87[28];  // fnstenv image: control, status and tag words
#endif
#else
  std::fenv_t env;
#endif
};

inline void fpenv_enter(fpenv &saved) {
#if defined(__i386__) || defined(__x86_64__)
  saved.mxcsr = _mm_getcsr();
  _mm_setcsr(0x1f80);  // all exceptions masked, round to nearest, no FTZ/DAZ, flags clear
#if defined(__i386__)
  // fnstenv also masks every x87 exception; then round to nearest, 53-bit precision.
  __asm__ __volatile__("fnstenv %0" : "=m"(saved.x87));
  const unsigned short cw = 0x027f;
  __asm__ __volatile__("fldcw %0" : : "m"(cw));
#endif
#else
  std::feholdexcept(&saved.env);
  std::fesetround(FE_TONEAREST);
#endif
}

inline void fpenv_leave(const fpenv &saved) {
#if defined(__i386__) || defined(__x86_64__)
#if defined(__i386__)
  __asm__ __volatile__("fldenv %0" : : "m"(saved.x87));
#endif
  _mm_setcsr(saved.mxcsr);
#else
  std::fesetenv(&saved.env);
#endif
}

}  // namespace tovrel
