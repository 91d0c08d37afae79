// Four doubles as one value, for the transforms' passes (fft.cpp) and the
// Gram product's loops over spectra (hankel.cpp): GCC and Clang make AVX2
// instructions of it in the functions compiled for AVX2, pairs of SSE2 ones
// elsewhere. TOVREL_VEC4 says it is there (GCC and Clang only).
#pragma once

#if defined(__GNUC__)
#include <cstring>

// (GCC warns that passing these by value differs between AVX and SSE code;
// every function that does is inlined into one compiled one way.)
#pragma GCC diagnostic ignored "-Wpsabi"

namespace tovrel::analysis::vec4 {

typedef double v4 __attribute__((vector_size(32)));
typedef long long v4i __attribute__((vector_size(32)));

inline __attribute__((always_inline)) v4 ld(const double *p) {
  v4 r;
  std::memcpy(&r, p, sizeof r);
  return r;
}
inline __attribute__((always_inline)) void st(double *p, v4 v) { std::memcpy(p, &v, sizeof v); }
inline __attribute__((always_inline)) v4 splat(double x) { return v4{x, x, x, x}; }

// The lanes i, j, k, l of a and b together (0 .. 3 a's, 4 .. 7 b's).
#if defined(__clang__)
#define TOVREL_SHUFFLE(a, b, i, j, k, l) __builtin_shufflevector(a, b, i, j, k, l)
#else
#define TOVREL_SHUFFLE(a, b, i, j, k, l) __builtin_shuffle(a, b, ::tovrel::analysis::vec4::v4i{i, j, k, l})
#endif

// The lanes in reverse order.
inline __attribute__((always_inline)) v4 reversed(v4 a) { return TOVREL_SHUFFLE(a, a, 3, 2, 1, 0); }
// Real parts re and imaginary parts im of four values to the values, at p
// .. p + 7, and back; REVERSED: the values of lanes 3, 2, 1, 0 (as many
// shuffles as in order, none to reverse). (Written as shuffles within the
// 128-bit halves, then of the halves: GCC made three instructions of each
// direct shuffle, with vpermpd.)
template <bool REVERSED = false>
inline __attribute__((always_inline)) void st_pairs(double *p, v4 re, v4 im) {
  const v4 lo = TOVREL_SHUFFLE(re, im, 0, 4, 2, 6), hi = TOVREL_SHUFFLE(re, im, 1, 5, 3, 7);
  const v4 a = REVERSED ? hi : lo, b = REVERSED ? lo : hi;
  st(REVERSED ? p + 4 : p, TOVREL_SHUFFLE(a, b, 0, 1, 4, 5));
  st(REVERSED ? p : p + 4, TOVREL_SHUFFLE(a, b, 2, 3, 6, 7));
}
template <bool REVERSED = false>
inline __attribute__((always_inline)) void ld_pairs(const double *p, v4 &re, v4 &im) {
  const v4 a = ld(REVERSED ? p + 4 : p), b = ld(REVERSED ? p : p + 4);
  const v4 lo = TOVREL_SHUFFLE(a, b, 0, 1, 4, 5), hi = TOVREL_SHUFFLE(a, b, 2, 3, 6, 7);
  const v4 t0 = REVERSED ? hi : lo, t1 = REVERSED ? lo : hi;
  re = TOVREL_SHUFFLE(t0, t1, 0, 4, 2, 6);
  im = TOVREL_SHUFFLE(t0, t1, 1, 5, 3, 7);
}
}  // namespace tovrel::analysis::vec4
#define TOVREL_VEC4 1
#endif
