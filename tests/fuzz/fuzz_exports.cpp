// libFuzzer target over both exports. The input decides everything a host
// can: which export, the series values (any bit pattern: NaN payloads,
// subnormals, infinities, huge and tiny values), n, window and the component
// arguments (the whole int range), null or aliased buffers, and the host's
// floating-point environment. Every call must keep the header's promise,
// give the literal reference's bits, leave `series` and the environment as
// they were, and touch nothing past n values (the sanitizers watch that).
//
// Layout of an input (short inputs read as zeros):
//   byte 0      bit 0: fastsingular (else ssapca); bits 1-3: buffers
//               (0-4 separate, 5 out is series, 6 null series, 7 null out);
//               bits 4-7: the host's environment (see sethost)
//   byte 1      how the remaining bytes become values (see fill)
//   then n, window, component or first, last: each one argument (see arg)
//   the rest    the values' source bytes, used cyclically
#include <cfenv>
#include <cstdio>
#include <cstdlib>

#include "support/fpenv.h"
#include "support/support.h"

namespace {

using namespace tt;

// The largest series a case builds: the reference stays fast.
constexpr int MAXN = 300;

struct reader {
  const uint8_t *p;
  std::size_t left;
  uint8_t byte() {
    if (!left) return 0;
    --left;
    return *p++;
  }
  // An int argument: a raw 32-bit value, a value at a limit, or a small one.
  int arg() {
    static const int limits[] = {INT_MIN, INT_MIN + 1, -201, -20, -1, 0, 1, 2, 19, 20, 21, 199, 200, 201, INT_MAX - 1, INT_MAX};
    const uint8_t tag = byte();
    switch (tag & 3) {
      case 0: {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
        int r;
        std::memcpy(&r, &v, sizeof r);
        return r;
      }
      case 1: return limits[(tag >> 2) % (sizeof limits / sizeof limits[0])];
      default: return static_cast<int8_t>(byte());
    }
  }
};

double special(uint8_t b) {
  static const double table[] = {0.0,     -0.0,     1.0,      -1.0,         INFINITY, -INFINITY, NAN,     -NAN,
                                 DBL_MIN, DBL_MAX,  -DBL_MAX, 0x1p-1074,    -0x1p-1074, 0x1p-1022 - 0x1p-1074,
                                 1e-300,  1e300,    0.5,      3.0,          1e-160,   1e160,     2.0,     -3.0};
  const std::size_t k = b % (sizeof table / sizeof table[0] + 1);
  return k < sizeof table / sizeof table[0] ? table[k] : frombits(0x7ff0000000000001ull | (uint64_t{b} << 40));
}

// The series from the source bytes, used cyclically; no bytes give a ramp.
void fill(std::vector<double> &s, uint8_t mode, const uint8_t *src, std::size_t len) {
  std::size_t at = 0;
  auto next = [&]() -> uint8_t { return len ? src[at++ % len] : static_cast<uint8_t>(at++); };
  double level = 1.1;
  for (double &v : s) {
    switch (mode % 5) {
      case 0: {  // raw bit patterns
        uint64_t b = 0;
        for (int i = 0; i < 8; ++i) b |= static_cast<uint64_t>(next()) << (8 * i);
        v = frombits(b);
        break;
      }
      case 1: v = static_cast<int8_t>(next()); break;  // small integers: zero pivots
      case 2: {  // a 16-bit integer at any scale, subnormal to huge
        const int m0 = next(), m1 = next(), e0 = next(), e1 = next();
        const int m = static_cast<int16_t>(m0 | m1 << 8);
        v = std::ldexp(static_cast<double>(m), (e0 | e1 << 8) % 2200 - 1100);
        break;
      }
      case 3: level += static_cast<int8_t>(next()) * 1e-4; v = level; break;  // a price-like walk
      default: v = special(next()); break;
    }
  }
}

// Sets the host's environment for mode 0-15: 0-7 the default, then an
// unmasked one, the three directed roundings, flush-to-zero with
// denormals-are-zero, and combinations.
void sethost(int mode) {
  if (mode < 8) return;
  static const int rounds[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
  fesetround(rounds[mode & 3]);
  if (mode & 4) feenableexcept(FE_ALL_EXCEPT);
#ifdef TT_X86
  if ((mode & 3) == 0 || mode >= 14) _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
}

[[noreturn]] void fail(const call &c, const char *what, long at, const double *got, const double *want) {
  std::fprintf(stderr, "%s: %s", describe(c).c_str(), what);
  if (at >= 0)
    std::fprintf(stderr, " at %ld: library %016llx, reference %016llx", at, static_cast<unsigned long long>(bits(got[at])),
                 want ? static_cast<unsigned long long>(bits(want[at])) : 0ull);
  std::fprintf(stderr, "\n");
  std::abort();
}

fenv_t initial;
bool haveinitial = false;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (!haveinitial) {
    fegetenv(&initial);
    haveinitial = true;
  }
  reader r{data, size};
  const uint8_t head = r.byte(), mode = r.byte();
  call c;
  c.kind = head & 1 ? op::fastsingular : op::ssapca;
  const int buffers = (head >> 1) & 7, host = head >> 4;
  c.n = r.arg();
  if (c.n > MAXN) c.n = 1 + (c.n - 1) % MAXN;
  c.window = r.arg();
  c.a = r.arg();
  c.b = grouped(c) ? r.arg() : 0;

  // Exactly n values, so that the sanitizers see any access past them; a few
  // sentinels behind an n below 1.
  const long len = c.n > 0 ? c.n : 2;
  std::vector<double> series(static_cast<std::size_t>(len));
  fill(series, mode, r.p, r.left);
  std::vector<double> in = series, out(static_cast<std::size_t>(len), sentinel()), want(out);
  const bool inplace = buffers == 5, noseries = buffers == 6, noout = buffers == 7;
  const double *libseries = noseries ? nullptr : in.data();
  double *libout = noout ? nullptr : inplace ? in.data() : out.data();

  sethost(host);
  const hostfp before = hostnow();
  run(c, library(), libseries, libout);
  const hostfp after = hostnow();
  fesetenv(&initial);
  if (before != after) {
    for (std::size_t i = 0; i < sizeof before.bytes; ++i)
      if (before.bytes[i] != after.bytes[i])
        std::fprintf(stderr, "environment byte %zu: %02x before, %02x after\n", i, before.bytes[i], after.bytes[i]);
    fail(c, "the host's environment changed", -1, nullptr, nullptr);
  }

  run(c, reference(), noseries ? nullptr : series.data(), noout ? nullptr : want.data());
  const double *got = inplace ? in.data() : out.data();
  if (!inplace && firstmismatch(in.data(), series.data(), len) != -1)
    fail(c, "series was written", -1, nullptr, nullptr);
  if (noout) return 0;
  const outcome o = promised(c, !noseries, true);
  if (inplace && o == outcome::untouched) {
    if (firstmismatch(in.data(), series.data(), len) != -1)
      fail(c, "an untouched buffer was written", -1, nullptr, nullptr);
  } else if (o != outcome::computed && !keeps(o, got, len)) {
    // A computed value may have any bits, the sentinel's too (window 1 gives
    // the series back): for those the comparison with the reference decides.
    fail(c, "the promised outcome is not kept", -1, nullptr, nullptr);
  }
  if (o != outcome::computed && !keeps(o, want.data(), len))
    fail(c, "the reference does not keep the promised outcome", -1, nullptr, nullptr);
  if (o == outcome::untouched) return 0;
  const long at = firstmismatch(got, want.data(), len);
  if (at != -1) fail(c, "library and reference differ", at, got, want.data());
  return 0;
}
