// Allocation failure, in the build whose allocator can be told to fail its
// n-th allocation: every allocation that a call performs is failed in turn,
// and each time the call must set all of `out` to NaN, release whatever it
// had obtained (the leak checkers see the rest) and leave `series` alone.
#include <gtest/gtest.h>

#include "matrix/matrix.h"
#include "support/hooks.h"
#include "support/support.h"

namespace robust {
namespace {

using namespace tt;

// Allocations left on the countdown while a call is only being counted.
constexpr long plenty = LONG_MAX / 2;

struct faultcase {
  values f;
  call c;
  bool inplace;  // out is the series buffer
};
void PrintTo(const faultcase &p, std::ostream *os) {
  *os << name(p.f) << " " << describe(p.c) << (p.inplace ? " in place" : "");
}

std::vector<double> runcase(const faultcase &p, const std::vector<double> &series) {
  std::vector<double> in = series, out(series.size(), sentinel());
  double *target = p.inplace ? in.data() : out.data();
  run(p.c, library(), in.data(), target);
  if (!p.inplace) EXPECT_EQ(firstmismatch(in.data(), series.data(), p.c.n), -1) << "series was written";
  return p.inplace ? in : out;
}

class AllocationFailure : public ::testing::TestWithParam<faultcase> {
 protected:
  void TearDown() override { tovrel_fail_allocation(-1); }
};

TEST_P(AllocationFailure, EveryFailureGivesNaN) {
  const faultcase p = GetParam();
  SCOPED_TRACE(describe(p.c));
  const std::vector<double> series = makeseries(p.f, p.c.n, 0xfa17u + p.c.n);

  tovrel_fail_allocation(-1);
  const std::vector<double> healthy = runcase(p, series);
  ASSERT_TRUE(keeps(promised(p.c, true, true), healthy.data(), p.c.n));

  tovrel_fail_allocation(plenty);
  runcase(p, series);
  const long count = plenty - tovrel_allocations_left();
  ASSERT_GE(count, 0);
  if (promised(p.c, true, true) == outcome::computed) EXPECT_GT(count, 0);

  for (long nth = 0; nth < count; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(count) + " fails");
    tovrel_fail_allocation(nth);
    const std::vector<double> out = runcase(p, series);
    ASSERT_TRUE(keeps(outcome::nan, out.data(), p.c.n));
    ASSERT_EQ(tovrel_allocations_left(), -1) << "the failing allocation was not made";
  }

  // Just enough allocations: the healthy result again.
  tovrel_fail_allocation(count);
  const std::vector<double> again = runcase(p, series);
  EXPECT_EQ(tovrel_allocations_left(), 0);
  EXPECT_EQ(firstmismatch(again.data(), healthy.data(), p.c.n), -1);
}

std::vector<faultcase> faultcases() {
  return {
      {values::walk, {op::ssapca, 1, 1, 0, 0}, false},
      {values::walk, {op::ssapca, 50, 10, 3, 0}, false},
      {values::walk, {op::ssapca, 50, 10, 15, 0}, false},
      {values::walk, {op::ssapca, 300, 200, 0, 0}, false},
      {values::smallint, {op::ssapca, 40, 8, 1, 0}, true},
      {values::walk, {op::fastsingular, 50, 10, 0, 5}, false},
      {values::walk, {op::fastsingular, 300, 200, 0, 20}, false},
      {values::walk, {op::fastsingular, 2000, 64, 2, 6}, true},
      {values::smallint, {op::fastsingular, 60, 12, 0, 4}, false},
      {values::zeros, {op::fastsingular, 30, 6, 0, 2}, false},
      {values::walk, {op::fastsingular, 50, 10, 5, 2}, false},
  };
}

std::string faultname(const ::testing::TestParamInfo<faultcase> &info) {
  const call &c = info.param.c;
  return std::string(grouped(c) ? "fastsingular" : "ssapca") + "_" + name(info.param.f) + "_n" + std::to_string(c.n) +
         "_w" + std::to_string(c.window) + "_" + std::to_string(c.a) + "_" + std::to_string(c.b) +
         (info.param.inplace ? "_inplace" : "");
}

INSTANTIATE_TEST_SUITE_P(Robust, AllocationFailure, ::testing::ValuesIn(faultcases()), faultname);

// The exact product of two 64-bit numbers as high and low halves, by
// schoolbook multiplication of 32-bit digits.
void product(uint64_t a, uint64_t b, uint64_t *hi, uint64_t *lo) {
  const uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  *lo = (mid << 32) | (p00 & 0xffffffffu);
  *hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
}

// Sizes at the edges of a 32-bit and of a 64-bit size_t; a pair that does not
// fit this platform's size_t is skipped.
TEST(CheckedSize, RefusesEveryProductBeyondSizeT) {
  const uint64_t M32 = 0xffffffffu, M64 = ~uint64_t{0};
  const uint64_t pairs[][2] = {
      {0, 0},          {0, 8},          {8, 0},           {1, M64},           {M64, 1},
      {M64, 2},        {M64 / 8, 8},    {M64 / 8 + 1, 8}, {uint64_t{1} << 31, 2}, {uint64_t{1} << 29, 8},
      {uint64_t{1} << 28, 8},           {M32, 1},         {M32, 2},           {M32 / 8 + 1, 8},
      {uint64_t{1} << 32, uint64_t{1} << 32},             {M32, M32 + 2},     {3, M64 / 3},
      {3, M64 / 3 + 1}, {M32 + 2, M32 + 2},               {201, 200},         {M32 / 200, 200},
  };
  const uint64_t sizemax = static_cast<std::size_t>(-1);
  int tried = 0;
  for (const auto &pr : pairs) {
    if (pr[0] > sizemax || pr[1] > sizemax) continue;
    ++tried;
    uint64_t hi, lo;
    product(pr[0], pr[1], &hi, &lo);
    const bool fits = hi == 0 && lo <= sizemax;
    std::size_t bytes = 12345;
    const bool ok = tovrel::checked_size(static_cast<std::size_t>(pr[0]), static_cast<std::size_t>(pr[1]), &bytes);
    EXPECT_EQ(ok, fits) << pr[0] << " x " << pr[1];
    if (fits && ok) EXPECT_EQ(bytes, lo) << pr[0] << " x " << pr[1];
    // A size that does not fit is refused before anything is asked of the allocator.
    if (!fits) EXPECT_EQ(tovrel::allocate(static_cast<std::size_t>(pr[0]), static_cast<std::size_t>(pr[1])), nullptr);
  }
  EXPECT_GE(tried, 12);
}

TEST(CheckedSize, NegativeMatrixShapesAreRefused) {
  for (const auto &rc : {std::make_pair(-1, 4), std::make_pair(4, -1), std::make_pair(INT_MIN, INT_MIN)})
    EXPECT_EQ(tovrel::matrix::create(rc.first, rc.second), nullptr);
  tovrel::matrix *empty = tovrel::matrix::create(0, 0);
  ASSERT_NE(empty, nullptr);
  tovrel::matrix::destroy(empty);
}

}  // namespace
}  // namespace robust
