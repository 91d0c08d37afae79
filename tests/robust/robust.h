// What the robustness suites share: bitwise comparison, the domain that the
// public header promises, generated series of hostile values, and one way to
// describe and make a call of either export.
#pragma once

#include <cfenv>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tovrel.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define ROBUST_X86 1
#endif

namespace robust {

inline uint64_t bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

inline double frombits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// Equal bits, or both NaN: a NaN's sign and payload are not part of the contract.
inline bool same(double a, double b) { return (a != a && b != b) || bits(a) == bits(b); }

// The first index below n at which a and b differ, or -1.
inline long firstdiff(const double *a, const double *b, long n) {
  for (long i = 0; i < n; ++i)
    if (!same(a[i], b[i])) return i;
  return -1;
}

// A finite value that no call ever writes, so that "nothing touched" and
// "set to NaN" can be told apart.
inline double canary() { return frombits(0xc0dec0dec0dec0deull); }

// A random generator with a fixed starting state (splitmix64): the same
// numbers on every platform and every standard library.
struct rng {
  uint64_t s;
  explicit rng(uint64_t start) : s(start) {}
  uint64_t next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1), from the top 53 bits.
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  int below(int m) { return static_cast<int>(next() % static_cast<uint64_t>(m)); }
};

// Kinds of series a host may hand over, the hostile ones included.
enum class family {
  walk,       // a price-like random walk: every product inexact
  smallint,   // small integers: exact zero pivots in the elimination
  zeros,      // all +0.0
  negzeros,   // all -0.0
  quietnan,   // a walk with quiet NaNs of assorted sign and payload
  signalnan,  // a walk with signalling NaNs
  infs,       // a walk with +inf and -inf
  subnormal,  // subnormal values only: products underflow to zero
  tiny,       // around 1e-160: products are subnormal
  huge,       // around 1e160 and DBL_MAX: products overflow
  anybits,    // any 64-bit pattern
};

inline const char *name(family f) {
  static const char *const names[] = {"walk", "smallint",  "zeros", "negzeros",  "quietnan", "signalnan",
                                      "infs", "subnormal", "tiny",  "huge",      "anybits"};
  return names[static_cast<int>(f)];
}

inline std::vector<double> makeseries(family f, int n, uint64_t start) {
  rng r(start);
  std::vector<double> s(static_cast<std::size_t>(n > 0 ? n : 0));
  double level = 1.1;
  for (double &v : s) {
    level += (r.unit() - 0.5) * 1e-3;
    switch (f) {
      case family::walk: v = level; break;
      case family::smallint: v = static_cast<double>(r.below(7)) - 3.0; break;
      case family::zeros: v = 0.0; break;
      case family::negzeros: v = -0.0; break;
      case family::quietnan:
        v = r.below(8) ? level : frombits(0x7ff8000000000000ull | (r.next() & 0x8007ffffffffffffull));
        break;
      case family::signalnan:
        v = r.below(8) ? level : frombits(0x7ff0000000000001ull | (r.next() & 0x8003ffffffffffffull));
        break;
      case family::infs: v = r.below(8) ? level : (r.below(2) ? INFINITY : -INFINITY); break;
      case family::subnormal: v = frombits(r.next() & 0x800fffffffffffffull); break;
      case family::tiny: v = level * 1e-160; break;
      case family::huge: v = r.below(4) ? level * 1e160 : (r.below(2) ? DBL_MAX : -DBL_MAX); break;
      case family::anybits: v = frombits(r.next()); break;
    }
  }
  return s;
}

// One call of either export. For ssapca `a` is the component; for
// fastsingular `a` is first and `b` is last.
struct call {
  bool grouped;  // fastsingular when true, ssapca when false
  int n, window, a, b;
};

inline std::string describe(const call &c) {
  return (c.grouped ? "fastsingular(n=" : "ssapca(n=") + std::to_string(c.n) + ", window=" + std::to_string(c.window) +
         (c.grouped ? ", first=" : ", component=") + std::to_string(c.a) +
         (c.grouped ? ", last=" + std::to_string(c.b) : std::string()) + ")";
}

inline void run(const call &c, const double *series, double *out) {
  if (c.grouped)
    fastsingular(series, c.n, c.window, c.a, c.b, out);
  else
    ssapca(series, c.n, c.window, c.a, out);
}

// What the public header promises for a call.
enum class outcome {
  untouched,  // out is null or n < 1: nothing is written
  nan,        // outside the domain: every value a NaN
  zeros,      // fastsingular with an empty range: every value +0.0
  computed,   // inside the domain
};

inline outcome promised(const call &c, bool haveseries, bool haveout) {
  if (!haveout || c.n < 1) return outcome::untouched;
  const int L = c.window > TOVREL_MAXWINDOW ? TOVREL_MAXWINDOW : c.window;
  if (!haveseries || L < 1 || L > c.n) return outcome::nan;
  if (!c.grouped) return c.a < 0 ? outcome::nan : outcome::computed;
  const int last = c.b > TOVREL_MAXCOMP ? TOVREL_MAXCOMP : c.b;
  if (c.a >= last) return outcome::zeros;
  return c.a < 0 ? outcome::nan : outcome::computed;
}

// The same call with every clamped argument at its clamp: window at most 200,
// component at most 19, last at most 20.
inline call clamped(call c) {
  if (c.window > TOVREL_MAXWINDOW) c.window = TOVREL_MAXWINDOW;
  if (c.grouped) {
    if (c.b > TOVREL_MAXCOMP) c.b = TOVREL_MAXCOMP;
  } else if (c.a > TOVREL_MAXCOMP - 1) {
    c.a = TOVREL_MAXCOMP - 1;
  }
  return c;
}

// Whether out[0 .. n-1] is what `o` promises; for `computed`, only that the
// canaries are gone is checked here (the values are compared elsewhere).
inline bool keeps(outcome o, const double *out, long n) {
  for (long i = 0; i < n; ++i) {
    const double v = out[i];
    switch (o) {
      case outcome::untouched:
        if (bits(v) != bits(canary())) return false;
        break;
      case outcome::nan:
        if (v == v) return false;
        break;
      case outcome::zeros:
        if (bits(v) != 0) return false;
        break;
      case outcome::computed:
        if (bits(v) == bits(canary())) return false;
        break;
    }
  }
  return true;
}

// The host's floating-point settings and flags as a host can see them: on
// x86 the x87 control, status and tag words (from fegetenv) and MXCSR. The
// x87 last-instruction and operand pointers that fegetenv also stores are
// left out: any x87 instruction and the kernel's context switches change
// them, whoever runs; they are no setting of the host's.
struct hostfp {
  unsigned char bytes[sizeof(fenv_t) + sizeof(unsigned)];
  bool operator==(const hostfp &o) const { return std::memcmp(bytes, o.bytes, sizeof bytes) == 0; }
  bool operator!=(const hostfp &o) const { return !(*this == o); }
};

inline hostfp hostnow() {
  fenv_t env;
  fegetenv(&env);
  hostfp h;
  std::memset(&h, 0, sizeof h);
#ifdef ROBUST_X86
  // fnstenv's layout: control word at byte 0, status at 4, tags at 8.
  const unsigned char *e = reinterpret_cast<const unsigned char *>(&env);
  for (int at : {0, 1, 4, 5, 8, 9}) h.bytes[at] = e[at];
  const unsigned mxcsr = _mm_getcsr();
  std::memcpy(h.bytes + sizeof(fenv_t), &mxcsr, sizeof mxcsr);
#else
  std::memcpy(h.bytes, &env, sizeof env);
#endif
  return h;
}

}  // namespace robust
