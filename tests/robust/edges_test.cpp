// Hostile arguments: every int argument at the edges of its range and of the
// library's limits, null pointers, and series of hostile values. Each call
// must keep the header's promise (nothing touched, all NaN, all +0.0 or a
// computed result), read no more than n values, never write `series`, and,
// inside the domain, give what the same call with its arguments at their
// clamps gives (and what the literal reference gives, where it is built).
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "robust.h"
#ifdef TOVREL_HAVE_REFERENCE
#include "reference.h"
#endif

namespace robust {
namespace {

const int edges[] = {INT_MIN, -1, 0, 1, 19, 20, 200, 201, INT_MAX};
// Lengths with a real buffer behind them; a larger n with a shorter buffer
// would be the caller's fault, not something the library can detect.
const int lengths[] = {INT_MIN, -1, 0, 1, 19, 20, 200, 201, 2000};

#ifdef TOVREL_HAVE_REFERENCE
void runreference(const call &c, const double *series, double *out) {
  if (c.grouped)
    ref_fastsingular(series, c.n, c.window, c.a, c.b, out);
  else
    ref_ssapca(series, c.n, c.window, c.a, out);
}
#endif

// The reference is literal and slow at large windows; the differential suite
// covers those, this one compares where it is cheap.
bool cheap(const call &c) { return c.window <= 24 || c.n <= 24; }

struct edgecase {
  bool grouped;
  int n;
};
// GoogleTest prints parameters in test names and would otherwise dump their
// bytes, padding included.
void PrintTo(const edgecase &p, std::ostream *os) { *os << (p.grouped ? "fastsingular n=" : "ssapca n=") << p.n; }

class IntegerEdges : public ::testing::TestWithParam<edgecase> {};

TEST_P(IntegerEdges, KeepsTheDomainAndTheClamps) {
  const edgecase p = GetParam();
  const long len = p.n > 0 ? p.n : 4;  // a few canaries behind an n < 1
  const std::vector<double> series = p.n > 0 ? makeseries(family::walk, p.n, 0xed6e0000u + p.n)
                                             : std::vector<double>(4, canary());
  std::map<std::tuple<int, int, int>, std::vector<double>> atclamp;

  for (int window : edges)
    for (int a : edges)
      for (int b : (p.grouped ? std::vector<int>(std::begin(edges), std::end(edges)) : std::vector<int>{0})) {
        const call c{p.grouped, p.n, window, a, b};
        SCOPED_TRACE(describe(c));
        std::vector<double> in = series, out(static_cast<std::size_t>(len), canary());
        run(c, in.data(), out.data());
        ASSERT_EQ(firstdiff(in.data(), series.data(), len), -1) << "series was written";
        const outcome o = promised(c, true, true);
        ASSERT_TRUE(keeps(o, out.data(), len)) << "outcome " << static_cast<int>(o);
        if (o != outcome::computed) continue;

        const call k = clamped(c);
        auto key = std::make_tuple(k.window, k.a, k.b);
        auto it = atclamp.find(key);
        if (it == atclamp.end()) {
          std::vector<double> want(static_cast<std::size_t>(len), canary());
          run(k, series.data(), want.data());
#ifdef TOVREL_HAVE_REFERENCE
          if (cheap(k)) {
            std::vector<double> ref(static_cast<std::size_t>(len), canary());
            runreference(k, series.data(), ref.data());
            ASSERT_EQ(firstdiff(want.data(), ref.data(), len), -1) << "library and reference differ";
          }
#endif
          it = atclamp.emplace(key, want).first;
        }
        ASSERT_EQ(firstdiff(out.data(), it->second.data(), len), -1) << "differs from " << describe(k);
      }
}

std::vector<edgecase> edgecases() {
  std::vector<edgecase> v;
  for (bool grouped : {false, true})
    for (int n : lengths) v.push_back({grouped, n});
  return v;
}

std::string edgename(const ::testing::TestParamInfo<edgecase> &info) {
  const int n = info.param.n;
  return std::string(info.param.grouped ? "fastsingular" : "ssapca") + "_n" +
         (n == INT_MIN ? std::string("INTMIN") : n < 0 ? "minus" + std::to_string(-n) : std::to_string(n));
}

INSTANTIATE_TEST_SUITE_P(Robust, IntegerEdges, ::testing::ValuesIn(edgecases()), edgename);

// Null pointers, alone and together, inside and outside the domain.
TEST(NullPointers, GiveNaNOrTouchNothing) {
  const std::vector<double> series = makeseries(family::walk, 30, 7);
  for (const call &c : {call{false, 30, 5, 0, 0}, call{true, 30, 5, 0, 3}, call{true, 30, 5, 4, 2},
                        call{false, 0, 5, 0, 0}, call{true, -1, 5, 0, 3}, call{false, 30, 0, 0, 0}}) {
    SCOPED_TRACE(describe(c));
    std::vector<double> out(30, canary());
    run(c, nullptr, out.data());
    EXPECT_TRUE(keeps(promised(c, false, true), out.data(), 30));
    std::vector<double> in = series;
    run(c, in.data(), nullptr);
    EXPECT_EQ(firstdiff(in.data(), series.data(), 30), -1);
    run(c, nullptr, nullptr);
  }
}

// Series of hostile values through calls of several shapes: the call
// completes, gives the same bits twice, and matches the reference.
struct valuecase {
  family f;
  call c;
};
void PrintTo(const valuecase &p, std::ostream *os) { *os << name(p.f) << " " << describe(p.c); }

class HostileValues : public ::testing::TestWithParam<valuecase> {};

TEST_P(HostileValues, AreComputedLikeAnyOther) {
  const valuecase p = GetParam();
  const std::vector<double> series = makeseries(p.f, p.c.n, 0xbad0000u + p.c.n);
  const long n = p.c.n;
  std::vector<double> in = series, once(n, canary()), twice(n, canary());
  run(p.c, in.data(), once.data());
  run(p.c, in.data(), twice.data());
  EXPECT_EQ(firstdiff(in.data(), series.data(), n), -1) << "series was written";
  EXPECT_TRUE(keeps(promised(p.c, true, true), once.data(), n));
  EXPECT_EQ(firstdiff(once.data(), twice.data(), n), -1) << "two equal calls differ";
#ifdef TOVREL_HAVE_REFERENCE
  std::vector<double> ref(n, canary());
  runreference(p.c, series.data(), ref.data());
  const long at = firstdiff(once.data(), ref.data(), n);
  EXPECT_EQ(at, -1) << "library " << std::hexfloat << (at >= 0 ? once[at] : 0.0) << ", reference "
                    << (at >= 0 ? ref[at] : 0.0);
#endif
}

std::vector<valuecase> valuecases() {
  const call shapes[] = {
      {false, 1, 1, 0, 0},   {false, 37, 5, 0, 0},  {false, 37, 5, 7, 0},  {false, 64, 32, 2, 0},
      {true, 37, 5, 0, 20},  {true, 64, 32, 1, 4},  {true, 300, 24, 0, 3}, {false, 210, 250, 0, 0},
  };
  std::vector<valuecase> v;
  for (int f = 0; f <= static_cast<int>(family::anybits); ++f)
    for (const call &c : shapes) v.push_back({static_cast<family>(f), c});
  return v;
}

std::string valuename(const ::testing::TestParamInfo<valuecase> &info) {
  const call &c = info.param.c;
  return std::string(name(info.param.f)) + "_" + (c.grouped ? "fastsingular" : "ssapca") + "_n" +
         std::to_string(c.n) + "_w" + std::to_string(c.window) + "_" + std::to_string(c.a) + "_" +
         std::to_string(c.b);
}

INSTANTIATE_TEST_SUITE_P(Robust, HostileValues, ::testing::ValuesIn(valuecases()), valuename);

}  // namespace
}  // namespace robust
