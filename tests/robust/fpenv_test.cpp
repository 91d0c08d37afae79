// The host's floating-point environment is not the library's: a host that
// unmasks every exception, rounds another way, flushes subnormals to zero or
// computes x87 values in single precision must get the same output bits as a
// host in the default environment, no trap, and its own environment back
// unchanged (control and status, MXCSR and x87, flags raised before the call
// included) after every call.
#include <gtest/gtest.h>

#include <csignal>
#include <cfenv>
#include <cstdio>
#include <unistd.h>

#include "support/fpenv.h"
#include "support/support.h"

namespace robust {
namespace {

using namespace tt;

// Series whose arithmetic underflows into subnormals, is inexact at every
// step, overflows, or carries NaNs that signal.
const values kinds[] = {values::walk, values::tiny, values::subnormal, values::huge, values::signalnan,
                           values::smallint, values::infs};

const call calls[] = {
    {op::ssapca, 90, 12, 0, 0}, {op::ssapca, 90, 12, 5, 0}, {op::fastsingular, 90, 12, 0, 6},
    {op::fastsingular, 240, 40, 1, 4}, {op::ssapca, 33, 33, 0, 0}, {op::fastsingular, 300, 201, 0, 2},
};

// A host's environment: what it sets before the call.
struct hostenv {
  const char *name;
  int excepts;         // unmasked with feenableexcept
  int round;           // fesetround
  unsigned csrset;     // set in MXCSR (FTZ is bit 15, DAZ bit 6, flags bits 0-5)
  unsigned csrclear;   // cleared in MXCSR (masks are bits 7-12)
  unsigned short x87;  // x87 control word, 0 to leave it
  int raised;          // flags raised before the call
};
void PrintTo(const hostenv &h, std::ostream *os) { *os << h.name; }

const hostenv hosts[] = {
    {"unmasked", FE_ALL_EXCEPT, FE_TONEAREST, 0, 0, 0, 0},
    {"upward", 0, FE_UPWARD, 0, 0, 0, 0},
    {"downward", 0, FE_DOWNWARD, 0, 0, 0, 0},
    {"towardzero", 0, FE_TOWARDZERO, 0, 0, 0, 0},
    {"ftz_daz", 0, FE_TONEAREST, 0x8040, 0, 0, 0},
    {"ftz_only", 0, FE_TONEAREST, 0x8000, 0, 0, 0},
    {"daz_only", 0, FE_TONEAREST, 0x0040, 0, 0, 0},
    {"x87_single", 0, FE_TONEAREST, 0, 0, 0x007f, 0},
    {"flags_raised", 0, FE_TONEAREST, 0, 0, 0, FE_INEXACT | FE_UNDERFLOW | FE_DIVBYZERO | FE_INVALID},
    // SSE flags pending while their traps are on: the library must not set them off.
    {"sse_pending_unmasked", 0, FE_TONEAREST, 0x003f, 0x1f80, 0, 0},
    {"everything", FE_ALL_EXCEPT, FE_DOWNWARD, 0x8040, 0, 0, 0},
};

// What the host can see of its environment after the call.
struct seen {
  hostfp fp;
  unsigned mxcsr;
  unsigned short x87cw, x87sw;
  int flags;
  int round;
  int unmasked;
};

seen look() {
  seen s;
  std::memset(&s, 0, sizeof s);
  s.fp = hostnow();
#ifdef TT_X86
  s.mxcsr = _mm_getcsr();
  __asm__ __volatile__("fnstcw %0" : "=m"(s.x87cw));
  __asm__ __volatile__("fnstsw %0" : "=m"(s.x87sw));
#endif
  s.flags = fetestexcept(FE_ALL_EXCEPT);
  s.round = fegetround();
  s.unmasked = fegetexcept();
  return s;
}

void enter(const hostenv &h) {
  fesetround(h.round);
  if (h.raised) feraiseexcept(h.raised);  // before unmasking: a raise with the trap on would fire
  if (h.excepts) feenableexcept(h.excepts);
#ifdef TT_X86
  if (h.csrset || h.csrclear) _mm_setcsr((_mm_getcsr() & ~h.csrclear) | h.csrset);
  if (h.x87) {
    unsigned short cw = h.x87;
    __asm__ __volatile__("fldcw %0" : : "m"(cw));
  }
#endif
}

fenv_t initial;

void leave() {
  fesetenv(&initial);
  feclearexcept(FE_ALL_EXCEPT);
}

extern "C" void ontrap(int) {
  static const char msg[] = "SIGFPE: a floating-point exception trapped inside the library\n";
  ssize_t ignored = write(2, msg, sizeof msg - 1);
  (void)ignored;
  _exit(3);
}

class HostEnvironment : public ::testing::TestWithParam<hostenv> {
 protected:
  static void SetUpTestSuite() {
    fegetenv(&initial);
    std::signal(SIGFPE, ontrap);
  }
  static void TearDownTestSuite() { std::signal(SIGFPE, SIG_DFL); }
};

TEST_P(HostEnvironment, SameBitsNoTrapEnvironmentBack) {
  const hostenv &h = GetParam();
  for (values f : kinds)
    for (const call &c : calls) {
      SCOPED_TRACE(std::string(name(f)) + " " + describe(c));
      const std::vector<double> series = makeseries(f, c.n, 0xf9e0u + c.n);
      std::vector<double> want(c.n, sentinel()), got(c.n, sentinel());
      leave();
      run(c, library(), series.data(), want.data());

      enter(h);
      const seen before = look();
      run(c, library(), series.data(), got.data());
      const seen after = look();
      leave();

      const long at = firstmismatch(got.data(), want.data(), c.n);
      EXPECT_EQ(at, -1) << "under " << h.name << " value " << at << " is " << std::hexfloat
                        << (at >= 0 ? got[at] : 0.0) << ", default " << (at >= 0 ? want[at] : 0.0);
      EXPECT_EQ(after.mxcsr, before.mxcsr) << std::hex << "MXCSR changed";
      EXPECT_EQ(after.x87cw, before.x87cw) << std::hex << "x87 control word changed";
      EXPECT_EQ(after.x87sw, before.x87sw) << std::hex << "x87 status word changed";
      EXPECT_EQ(after.flags, before.flags) << std::hex << "exception flags changed";
      EXPECT_EQ(after.round, before.round) << "rounding mode changed";
      EXPECT_EQ(after.unmasked, before.unmasked) << std::hex << "exception masks changed";
      EXPECT_TRUE(after.fp == before.fp) << "fegetenv contents changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Robust, HostEnvironment, ::testing::ValuesIn(hosts),
                         [](const ::testing::TestParamInfo<hostenv> &info) { return std::string(info.param.name); });

// The environment survives out-of-domain calls and empty ranges too, which
// return before any arithmetic.
TEST(HostEnvironmentShortPaths, EnvironmentBack) {
  fegetenv(&initial);
  const double series[4] = {1, 2, 3, 4};
  double out[4];
  for (const call &c : {call{op::ssapca, 4, 0, 0, 0}, call{op::fastsingular, 4, 2, 3, 1}, call{op::ssapca, -3, 2, 0, 0},
                        call{op::fastsingular, 4, 9, 0, 2}, call{op::ssapca, 4, 2, -1, 0}}) {
    SCOPED_TRACE(describe(c));
    enter(hosts[sizeof hosts / sizeof hosts[0] - 1]);
    const seen before = look();
    run(c, library(), series, out);
    const seen after = look();
    leave();
    EXPECT_TRUE(after.fp == before.fp);
    EXPECT_EQ(after.mxcsr, before.mxcsr);
  }
}

}  // namespace
}  // namespace robust
