// Hostile arguments: every int argument at the edges of its range and of the
// library's limits, null pointers, and series of hostile values. Each call
// must keep the header's promise (nothing touched, all NaN, all +0.0 or a
// computed result), read no more than n values, never write `series`, and,
// inside the domain, give what the same call with its arguments at their
// clamps gives and, where that is cheap, what the literal reference gives.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "support/support.h"

namespace robust {
namespace {

using namespace tt;

const int edges[] = {INT_MIN, -1, 0, 1, 19, 20, 200, 201, INT_MAX};
// Lengths with a real buffer behind them; a larger n with a shorter buffer
// would be the caller's fault, not something the library can detect.
const int lengths[] = {INT_MIN, -1, 0, 1, 19, 20, 200, 201, 2000};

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
  const long len = p.n > 0 ? p.n : 4;  // a few sentinels behind an n < 1
  const std::vector<double> series = p.n > 0 ? makeseries(values::walk, p.n, 0xed6e0000u + p.n)
                                             : std::vector<double>(4, sentinel());
  std::map<std::tuple<int, int, int>, std::vector<double>> atclamp;

  for (int window : edges)
    for (int a : edges)
      for (int b : (p.grouped ? std::vector<int>(std::begin(edges), std::end(edges)) : std::vector<int>{0})) {
        const call c{p.grouped ? op::fastsingular : op::ssapca, p.n, window, a, b};
        SCOPED_TRACE(describe(c));
        std::vector<double> in = series, out(static_cast<std::size_t>(len), sentinel());
        run(c, library(), in.data(), out.data());
        ASSERT_EQ(firstmismatch(in.data(), series.data(), len), -1) << "series was written";
        const outcome o = promised(c, true, true);
        ASSERT_TRUE(keeps(o, out.data(), len)) << "outcome " << static_cast<int>(o);
        if (o != outcome::computed) continue;

        const call k = clamped(c);
        auto key = std::make_tuple(k.window, k.a, k.b);
        auto it = atclamp.find(key);
        if (it == atclamp.end()) {
          std::vector<double> want(static_cast<std::size_t>(len), sentinel());
          run(k, library(), series.data(), want.data());
          if (cheap(k)) {
            std::vector<double> ref(static_cast<std::size_t>(len), sentinel());
            run(k, reference(), series.data(), ref.data());
            ASSERT_EQ(firstmismatch(want.data(), ref.data(), len), -1) << "library and reference differ";
          }
          it = atclamp.emplace(key, want).first;
        }
        ASSERT_EQ(firstmismatch(out.data(), it->second.data(), len), -1) << "differs from " << describe(k);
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
  const std::vector<double> series = makeseries(values::walk, 30, 7);
  for (const call &c :
       {call{op::ssapca, 30, 5, 0, 0}, call{op::fastsingular, 30, 5, 0, 3}, call{op::fastsingular, 30, 5, 4, 2},
        call{op::ssapca, 0, 5, 0, 0}, call{op::fastsingular, -1, 5, 0, 3}, call{op::ssapca, 30, 0, 0, 0}}) {
    SCOPED_TRACE(describe(c));
    std::vector<double> out(30, sentinel());
    run(c, library(), nullptr, out.data());
    EXPECT_TRUE(keeps(promised(c, false, true), out.data(), 30));
    std::vector<double> in = series;
    run(c, library(), in.data(), nullptr);
    EXPECT_EQ(firstmismatch(in.data(), series.data(), 30), -1);
    run(c, library(), nullptr, nullptr);
  }
}

// Series of hostile values through calls of several shapes: the call
// completes, gives the same bits twice, and matches the reference.
struct valuecase {
  values f;
  call c;
};
void PrintTo(const valuecase &p, std::ostream *os) { *os << name(p.f) << " " << describe(p.c); }

class HostileValues : public ::testing::TestWithParam<valuecase> {};

TEST_P(HostileValues, AreComputedLikeAnyOther) {
  const valuecase p = GetParam();
  const std::vector<double> series = makeseries(p.f, p.c.n, 0xbad0000u + p.c.n);
  const long n = p.c.n;
  std::vector<double> in = series, once(n, sentinel()), twice(n, sentinel());
  run(p.c, library(), in.data(), once.data());
  run(p.c, library(), in.data(), twice.data());
  EXPECT_EQ(firstmismatch(in.data(), series.data(), n), -1) << "series was written";
  EXPECT_TRUE(keeps(promised(p.c, true, true), once.data(), n));
  EXPECT_EQ(firstmismatch(once.data(), twice.data(), n), -1) << "two equal calls differ";
  std::vector<double> ref(n, sentinel());
  run(p.c, reference(), series.data(), ref.data());
  const long at = firstmismatch(once.data(), ref.data(), n);
  EXPECT_EQ(at, -1) << "library " << std::hexfloat << (at >= 0 ? once[at] : 0.0) << ", reference "
                    << (at >= 0 ? ref[at] : 0.0);
}

std::vector<valuecase> valuecases() {
  const call shapes[] = {
      {op::ssapca, 1, 1, 0, 0},          {op::ssapca, 37, 5, 0, 0},        {op::ssapca, 37, 5, 7, 0},
      {op::ssapca, 64, 32, 2, 0},        {op::fastsingular, 37, 5, 0, 20}, {op::fastsingular, 64, 32, 1, 4},
      {op::fastsingular, 300, 24, 0, 3}, {op::ssapca, 210, 250, 0, 0},
  };
  std::vector<valuecase> v;
  for (int f = 0; f < nvalues; ++f)
    for (const call &c : shapes) v.push_back({static_cast<values>(f), c});
  return v;
}

std::string valuename(const ::testing::TestParamInfo<valuecase> &info) {
  const call &c = info.param.c;
  return std::string(name(info.param.f)) + "_" + (grouped(c) ? "fastsingular" : "ssapca") + "_n" +
         std::to_string(c.n) + "_w" + std::to_string(c.window) + "_" + std::to_string(c.a) + "_" +
         std::to_string(c.b);
}

INSTANTIATE_TEST_SUITE_P(Robust, HostileValues, ::testing::ValuesIn(valuecases()), valuename);

}  // namespace
}  // namespace robust
