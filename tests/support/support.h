// What every test program shares: the bits of a double and the tests' notion
// of an equal result, the marker value that shows untouched output, one random
// generator, one description of a call of either export, the outcome that the
// public header promises for a call, series of hostile values, and the
// exports of the library and of the literal reference as one pair type.
// Header only: the robustness suites and the fuzz target use it without the
// generated case families of cases.h.
#pragma once

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "reference/reference.h"
#include "tovrel.h"

namespace tt {

// ---- bits ---------------------------------------------------------------------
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

// 16 lower-case hex digits of the bits of x.
inline std::string hex(double x) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(bits(x)));
  return buf;
}

// Whether two results agree: equal bits, or both NaN (a NaN's sign and
// payload are not part of the contract). Exact bits are `bits(a) == bits(b)`.
inline bool matches(double a, double b) { return (a != a && b != b) || bits(a) == bits(b); }

// The first index below n at which a and b do not match, or -1.
inline long firstmismatch(const double *a, const double *b, long n) {
  for (long i = 0; i < n; ++i)
    if (!matches(a[i], b[i])) return i;
  return -1;
}

// What fills `out` before a call: a finite value that no call writes unless
// its series holds it (window 1 gives the series back), so that "nothing
// touched" and "set to NaN" can be told apart.
inline double sentinel() { return frombits(0xc0dec0dec0dec0deull); }

// ---- random generator -----------------------------------------------------------
// std::mt19937_64 (its output sequence is fixed by the C++ standard) from a
// fixed starting value. Doubles and integers are derived from its raw 64-bit
// output here, never through the standard distributions, whose results differ
// between standard libraries: every platform draws the same cases.
class rng {
 public:
  explicit rng(uint64_t start) : g_(start) {}
  uint64_t next() { return g_(); }
  // [0, 1): the upper 53 bits times 2^-53.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  double symmetric() { return 2.0 * uniform() - 1.0; }  // [-1, 1)
  int below(int m) { return static_cast<int>(next() % static_cast<uint64_t>(m)); }  // 0 .. m-1 (m >= 1)
  int range(int lo, int hi) { return lo + below(hi - lo + 1); }                     // lo .. hi inclusive
  bool chance(int percent) { return below(100) < percent; }  // true with about that probability

 private:
  std::mt19937_64 g_;
};

// ---- calls ----------------------------------------------------------------------
enum class op { ssapca, fastsingular };

// One call of either export. For ssapca `a` is the component; for
// fastsingular `a` is first and `b` is last. `series` holds the input when
// the call carries it (generated and golden cases) and `name` names it.
struct call {
  op kind = op::ssapca;
  int n = 0;
  int window = 0;
  int a = 0;
  int b = 0;
  std::string name = {};
  std::vector<double> series = {};
};

inline bool grouped(const call &c) { return c.kind == op::fastsingular; }

// "ssapca(n=30, window=5, component=0)" or "fastsingular(n=30, window=5,
// first=0, last=3)", after the case's name if it has one.
inline std::string describe(const call &c) {
  const std::string args = "(n=" + std::to_string(c.n) + ", window=" + std::to_string(c.window) +
                           (grouped(c) ? ", first=" : ", component=") + std::to_string(c.a) +
                           (grouped(c) ? ", last=" + std::to_string(c.b) : std::string()) + ")";
  return (c.name.empty() ? std::string() : c.name + " ") + (grouped(c) ? "fastsingular" : "ssapca") + args;
}

// How GoogleTest shows a call as a test parameter.
inline void PrintTo(const call &c, std::ostream *os) { *os << describe(c); }

// ---- the exports ------------------------------------------------------------------
// A pair of exports: the library's, bound to whichever build of the library
// the test program links (tovrel_static, tovrel_generic or tovrel_faulty),
// or the literal reference's.
struct exports {
  const char *name;
  void (*ssapca)(const double *series, int n, int window, int component, double *out);
  void (*fastsingular)(const double *series, int n, int window, int first, int last, double *out);
};
inline void PrintTo(const exports &e, std::ostream *os) { *os << e.name; }

inline const exports &library() {
  static const exports e = {"library", ::ssapca, ::fastsingular};
  return e;
}

inline const exports &reference() {
  static const exports e = {"reference", ref_ssapca, ref_fastsingular};
  return e;
}

inline void run(const call &c, const exports &e, const double *series, double *out) {
  if (grouped(c))
    e.fastsingular(series, c.n, c.window, c.a, c.b, out);
  else
    e.ssapca(series, c.n, c.window, c.a, out);
}

// Runs the call on its own series into a fresh `out` of sentinels.
inline std::vector<double> run(const call &c, const exports &e) {
  std::vector<double> out(c.series.size(), sentinel());
  run(c, e, c.series.data(), out.data());
  return out;
}

// ---- the domain -------------------------------------------------------------------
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
  if (!grouped(c)) return c.a < 0 ? outcome::nan : outcome::computed;
  const int last = c.b > TOVREL_MAXCOMP ? TOVREL_MAXCOMP : c.b;
  if (c.a >= last) return outcome::zeros;
  return c.a < 0 ? outcome::nan : outcome::computed;
}

// The same call with every clamped argument at its clamp: window at most 200,
// component at most 19, last at most 20.
inline call clamped(call c) {
  if (c.window > TOVREL_MAXWINDOW) c.window = TOVREL_MAXWINDOW;
  if (grouped(c)) {
    if (c.b > TOVREL_MAXCOMP) c.b = TOVREL_MAXCOMP;
  } else if (c.a > TOVREL_MAXCOMP - 1) {
    c.a = TOVREL_MAXCOMP - 1;
  }
  return c;
}

// Whether out[0 .. n-1] is what `o` promises, `out` having been filled with
// sentinels before the call; for `computed`, only that the sentinels are
// gone is checked here (the values are compared elsewhere), which holds for
// series that do not contain the sentinel's bits.
inline bool keeps(outcome o, const double *out, long n) {
  for (long i = 0; i < n; ++i) {
    const double v = out[i];
    switch (o) {
      case outcome::untouched:
        if (bits(v) != bits(sentinel())) return false;
        break;
      case outcome::nan:
        if (v == v) return false;
        break;
      case outcome::zeros:
        if (bits(v) != 0) return false;
        break;
      case outcome::computed:
        if (bits(v) == bits(sentinel())) return false;
        break;
    }
  }
  return true;
}

// ---- hostile series ----------------------------------------------------------------
// Kinds of series a host may hand over, the hostile ones included.
enum class values {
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
constexpr int nvalues = static_cast<int>(values::anybits) + 1;

inline const char *name(values v) {
  static const char *const names[] = {"walk", "smallint",  "zeros", "negzeros", "quietnan", "signalnan",
                                      "infs", "subnormal", "tiny",  "huge",     "anybits"};
  return names[static_cast<int>(v)];
}

inline std::vector<double> makeseries(values kind, int n, uint64_t start) {
  rng r(start);
  std::vector<double> s(static_cast<std::size_t>(n > 0 ? n : 0));
  double level = 1.1;
  for (double &v : s) {
    level += (r.uniform() - 0.5) * 1e-3;
    switch (kind) {
      case values::walk: v = level; break;
      case values::smallint: v = static_cast<double>(r.below(7)) - 3.0; break;
      case values::zeros: v = 0.0; break;
      case values::negzeros: v = -0.0; break;
      case values::quietnan:
        v = r.below(8) ? level : frombits(0x7ff8000000000000ull | (r.next() & 0x8007ffffffffffffull));
        break;
      case values::signalnan:
        v = r.below(8) ? level : frombits(0x7ff0000000000001ull | (r.next() & 0x8003ffffffffffffull));
        break;
      case values::infs: v = r.below(8) ? level : (r.below(2) ? INFINITY : -INFINITY); break;
      case values::subnormal: v = frombits(r.next() & 0x800fffffffffffffull); break;
      case values::tiny: v = level * 1e-160; break;
      case values::huge: v = r.below(4) ? level * 1e160 : (r.below(2) ? DBL_MAX : -DBL_MAX); break;
      case values::anybits: v = frombits(r.next()); break;
    }
  }
  return s;
}

// Mixed calls with their series: both exports, short and long series, small
// and clamped windows, zero pivots, non-finite values, empty ranges and
// out-of-domain calls. The threads suite runs them at once, the in-place
// test with `out` the series buffer.
inline const std::vector<call> &mixed() {
  struct shape {
    values v;
    call c;
  };
  static const std::vector<call> all = [] {
    const shape shapes[] = {
        {values::walk, {op::ssapca, 120, 20, 0, 0}},       {values::walk, {op::fastsingular, 300, 40, 0, 6}},
        {values::smallint, {op::fastsingular, 80, 16, 2, 9}}, {values::walk, {op::ssapca, 250, 300, 3, 0}},
        {values::quietnan, {op::fastsingular, 64, 8, 0, 3}},  {values::tiny, {op::ssapca, 90, 30, 1, 0}},
        {values::walk, {op::fastsingular, 50, 10, 6, 2}},     {values::walk, {op::ssapca, 40, 41, 0, 0}},
        {values::zeros, {op::ssapca, 33, 4, 0, 0}},           {values::huge, {op::fastsingular, 70, 12, 0, 20}},
        {values::walk, {op::ssapca, 1, 1, 0, 0}},             {values::smallint, {op::ssapca, 24, 12, 30, 0}},
    };
    std::vector<call> v;
    for (const shape &s : shapes) {
      call c = s.c;
      c.name = "mixed" + std::to_string(v.size()) + "_" + name(s.v);
      c.series = makeseries(s.v, c.n, 0x7e4du + static_cast<uint64_t>(c.n));
      v.push_back(c);
    }
    return v;
  }();
  return all;
}

}  // namespace tt
