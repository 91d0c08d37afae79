/*
 * The host's floating-point environment, as a 32-bit Windows host sets it
 * through the C runtime (_controlfp_s): tovrel.dll must give the same output
 * bits whatever the host has chosen, raise no floating-point exception into
 * the host, and hand the environment back unchanged.
 *
 *   windows_fpenv.exe [DLL]      (default: tovrel.dll beside the program)
 *
 * Environments tried, each against a run in the default environment: every
 * exception unmasked (x87 and SSE), rounding up, down and toward zero, x87
 * precision 24 bits, denormals flushed (_DN_FLUSH: MXCSR FTZ and DAZ), x87
 * and SSE flags raised before the call, and all of these at once. After each
 * call the CRT's control word (_controlfp_s), its status (_statusfp), the x87
 * control word and MXCSR are compared with what they were before the call.
 * A floating-point exception that reaches the host is caught by a vectored
 * exception handler and fails the run. The last line reads
 * "N passed, N failed"; the exit status is 0 only when nothing failed.
 *
 * Built with i686-w64-mingw32-gcc -std=c11 -O2 -msse2 -mfpmath=sse and run
 * under wine, like the other Windows host programs.
 */
#include <windows.h>

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef void(__stdcall *ssapca_fn)(const double *, int, int, int, double *);
typedef void(__stdcall *fastsingular_fn)(const double *, int, int, int, int, double *);

static ssapca_fn p_ssapca;
static fastsingular_fn p_fastsingular;
static int passed, failed;

/* ---- series ----------------------------------------------------------------- */

static uint64_t bits(double x) {
  uint64_t b;
  memcpy(&b, &x, sizeof b);
  return b;
}
static double frombits(uint64_t b) {
  double x;
  memcpy(&x, &b, sizeof x);
  return x;
}
static int same(double a, double b) { return (a != a && b != b) || bits(a) == bits(b); }

/* splitmix64 from a fixed starting state: the same series on every platform. */
static uint64_t next(uint64_t *s) {
  uint64_t z = (*s += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}
static double unit(uint64_t *s) { return (double)(next(s) >> 11) * 0x1p-53; }

enum { WALK, TINY, SUBNORMAL, SIGNALNAN, HUGEVALS, SMALLINT, NFAMILIES };
static const char *const family_names[NFAMILIES] = {"walk", "tiny", "subnormal", "signalnan", "huge", "smallint"};

/* Values whose arithmetic is inexact everywhere, underflows into subnormals,
 * starts from subnormals, carries signalling NaNs, overflows, or meets exact
 * zero pivots. */
static void makeseries(int family, int n, double *s) {
  uint64_t state = 0x51de0000u + (uint64_t)family * 977u + (uint64_t)n;
  double level = 1.1;
  for (int i = 0; i < n; ++i) {
    level += (unit(&state) - 0.5) * 1e-3;
    switch (family) {
      case WALK: s[i] = level; break;
      case TINY: s[i] = level * 1e-160; break;
      case SUBNORMAL: s[i] = frombits(next(&state) & 0x800fffffffffffffull); break;
      case SIGNALNAN: s[i] = (next(&state) % 8) ? level : frombits(0x7ff0000000000001ull | (next(&state) & 0x0003ffffffffffffull)); break;
      case HUGEVALS: s[i] = (next(&state) % 4) ? level * 1e160 : DBL_MAX; break;
      default: s[i] = (double)(int)(next(&state) % 7) - 3.0; break;
    }
  }
}

/* ---- calls ------------------------------------------------------------------ */

struct call {
  int grouped, n, window, a, b;
};
static const struct call calls[] = {
    {0, 90, 12, 0, 0}, {0, 90, 12, 5, 0}, {1, 90, 12, 0, 6}, {1, 240, 40, 1, 4}, {0, 33, 33, 0, 0}, {1, 300, 201, 0, 2},
};
enum { NCALLS = sizeof calls / sizeof calls[0], MAXN = 300 };

static void run(const struct call *c, const double *series, double *out) {
  if (c->grouped)
    p_fastsingular(series, c->n, c->window, c->a, c->b, out);
  else
    p_ssapca(series, c->n, c->window, c->a, out);
}

/* ---- the environment -------------------------------------------------------- */

static unsigned get_mxcsr(void) {
  unsigned m;
  __asm__ __volatile__("stmxcsr %0" : "=m"(m));
  return m;
}
static unsigned short get_x87cw(void) {
  unsigned short cw;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  return cw;
}
static unsigned short get_x87sw(void) {
  unsigned short sw;
  __asm__ __volatile__("fnstsw %0" : "=m"(sw));
  return sw;
}

struct seen {
  unsigned int control, status, mxcsr;
  unsigned short x87cw, x87sw;
};

static struct seen look(void) {
  struct seen s;
  _controlfp_s(&s.control, 0, 0);
  s.status = _statusfp();
  s.mxcsr = get_mxcsr();
  s.x87cw = get_x87cw();
  s.x87sw = get_x87sw();
  return s;
}

struct hostenv {
  const char *name;
  unsigned int value, mask; /* for _controlfp_s */
  int raise;                /* raise every flag (masked) before the call */
};

static const struct hostenv hosts[] = {
    {"unmasked", 0, _MCW_EM, 0},
    {"upward", _RC_UP, _MCW_RC, 0},
    {"downward", _RC_DOWN, _MCW_RC, 0},
    {"towardzero", _RC_CHOP, _MCW_RC, 0},
    {"precision24", _PC_24, _MCW_PC, 0},
    {"denormalsflushed", _DN_FLUSH, _MCW_DN, 0},
    {"flagsraised", 0, 0, 1},
    {"everything", _RC_DOWN | _PC_24 | _DN_FLUSH, _MCW_EM | _MCW_RC | _MCW_PC | _MCW_DN, 0},
};
enum { NHOSTS = sizeof hosts / sizeof hosts[0] };

/* Every flag set, with the exceptions masked: an x87 and an SSE operation
 * that overflow, underflow, divide by zero and are invalid. */
static void raiseflags(void) {
  volatile double big = DBL_MAX, small = DBL_MIN, zero = 0.0, r;
  r = big * big;
  r = small * small;
  r = 1.0 / zero;
  r = zero / zero;
  (void)r;
  __asm__ __volatile__("fldz\n\tfld1\n\tfdivp\n\tfstp %%st(0)" : : : "st");
}

static void setdefault(void) {
  unsigned int cw;
  _fpreset();
  _clearfp();
  _controlfp_s(&cw, _CW_DEFAULT, 0xffffffffu);
  /* _CW_DEFAULT leaves the x87 at 53 bits and every exception masked;
   * MXCSR at 0x1f80 as well. */
  unsigned m = 0x1f80;
  __asm__ __volatile__("ldmxcsr %0" : : "m"(m));
}

static int sethost(const struct hostenv *h) {
  unsigned int cw;
  if (h->raise) raiseflags();
  if (h->mask && _controlfp_s(&cw, h->value, h->mask) != 0) return 0;
  return 1;
}

static LONG CALLBACK ontrap(EXCEPTION_POINTERS *e) {
  const DWORD code = e->ExceptionRecord->ExceptionCode;
  if ((code >= EXCEPTION_FLT_DENORMAL_OPERAND && code <= EXCEPTION_FLT_UNDERFLOW) || code == 0xC00002B4u ||
      code == 0xC00002B5u) {
    printf("FAIL: floating-point exception %08lx reached the host at %p\n", (unsigned long)code,
           e->ExceptionRecord->ExceptionAddress);
    printf("%d passed, %d failed\n", passed, failed + 1);
    fflush(stdout);
    ExitProcess(1);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

static void check(int ok, const char *what, const char *host, int family, const struct call *c) {
  if (ok) {
    ++passed;
    return;
  }
  ++failed;
  printf("FAIL: %s under %s, %s series, %s(n=%d, window=%d, %d, %d)\n", what, host, family_names[family],
         c->grouped ? "fastsingular" : "ssapca", c->n, c->window, c->a, c->b);
}

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : "tovrel.dll";
  HMODULE m = LoadLibraryA(path);
  if (!m) {
    printf("cannot load %s: error %lu\n", path, (unsigned long)GetLastError());
    return 1;
  }
  p_ssapca = (ssapca_fn)(void (*)(void))GetProcAddress(m, "ssapca");
  p_fastsingular = (fastsingular_fn)(void (*)(void))GetProcAddress(m, "fastsingular");
  if (!p_ssapca || !p_fastsingular) {
    printf("%s does not export ssapca and fastsingular\n", path);
    return 1;
  }
  AddVectoredExceptionHandler(1, ontrap);

  static double series[MAXN], want[MAXN], got[MAXN];
  for (int h = 0; h < NHOSTS; ++h)
    for (int f = 0; f < NFAMILIES; ++f)
      for (int k = 0; k < NCALLS; ++k) {
        const struct call *c = &calls[k];
        makeseries(f, c->n, series);
        setdefault();
        run(c, series, want);

        if (!sethost(&hosts[h])) {
          check(0, "_controlfp_s refused the setting", hosts[h].name, f, c);
          setdefault();
          continue;
        }
        const struct seen before = look();
        run(c, series, got);
        const struct seen after = look();
        setdefault();

        int t = 0;
        while (t < c->n && same(got[t], want[t])) ++t;
        if (t < c->n)
          printf("  out[%d] = %016llx, default environment %016llx\n", t, (unsigned long long)bits(got[t]),
                 (unsigned long long)bits(want[t]));
        check(t == c->n, "output differs from the default environment's", hosts[h].name, f, c);
        check(after.control == before.control, "_controlfp_s control word changed", hosts[h].name, f, c);
        check(after.status == before.status, "_statusfp flags changed", hosts[h].name, f, c);
        check(after.mxcsr == before.mxcsr, "MXCSR changed", hosts[h].name, f, c);
        check(after.x87cw == before.x87cw && after.x87sw == before.x87sw, "x87 control or status word changed",
              hosts[h].name, f, c);
      }
  /* The settings really took: _DN_FLUSH must reach MXCSR, _PC_24 the x87. */
  {
    unsigned int cw;
    setdefault();
    _controlfp_s(&cw, _DN_FLUSH | _PC_24, _MCW_DN | _MCW_PC);
    const int took = (get_mxcsr() & 0x8040u) == 0x8040u && (get_x87cw() & 0x0300u) == 0;
    setdefault();
    if (took)
      ++passed;
    else {
      ++failed;
      printf("FAIL: _controlfp_s did not set MXCSR FTZ/DAZ or x87 24-bit precision\n");
    }
  }
  printf("%d passed, %d failed\n", passed, failed);
  return failed ? 1 : 0;
}
