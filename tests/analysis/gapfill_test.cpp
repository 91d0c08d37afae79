// Gap filling: a rank-5 signal comes back from scattered, block, leading and
// trailing gaps; a series without gaps is returned as it is; bad input is
// refused with nothing written.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tovrel_analysis.h"

namespace {

// Marks a gap in the input series. NaN compares unequal even to itself, so gaps are found with
// std::isnan and not with ==.
const double nan = std::numeric_limits<double>::quiet_NaN();

// Rank 5: a linear trend (2) and two sines (2 + 2 would be 6: one is a
// cosine of period 2, rank 1).
double signal(double t) {
  return 10.0 + 0.03 * t + 2.0 * std::sin(2 * M_PI * t / 12.0 + 0.3) + 0.7 * std::cos(M_PI * t);
}

struct gap_case {
  const char *name;
  std::size_t n, L;
  // With the end exclusive, {280, 300} in a series of 300 values covers the last one, t = 299.
  std::vector<std::pair<std::size_t, std::size_t>> gaps;  // [from, to)
  std::size_t scattered;                                   // random single gaps besides
};

// googletest picks this up by argument-dependent lookup; without it a failing case would be shown
// as raw bytes.
void PrintTo(const gap_case &c, std::ostream *os) { *os << c.name; }

class GapFill : public ::testing::TestWithParam<gap_case> {};

// Punches holes in a known signal, fills them from the five leading components and compares the
// result with the signal at every t, in the gaps and outside them.
TEST_P(GapFill, GivesBackARankFiveSignal) {
  const gap_case &c = GetParam();
  std::vector<double> x(c.n);
  for (std::size_t t = 0; t < c.n; ++t) x[t] = signal(double(t));
  std::vector<double> holed(x);
  for (auto [a, b] : c.gaps)
    for (std::size_t t = a; t < b; ++t) holed[t] = nan;
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<std::size_t> pos(0, c.n - 1);
  // Draws may repeat or land inside a block gap, so the number of missing values is counted from
  // the series afterwards and not summed from the case.
  for (std::size_t k = 0; k < c.scattered; ++k) holed[pos(rng)] = nan;
  std::size_t missing = 0;
  for (double v : holed) missing += std::isnan(v);

  const std::size_t group[] = {0, 1, 2, 3, 4};
  tovrel_gapfill_options o;
  tovrel_gapfill_options_init(&o);
  // Far tighter than the 1e-6 asserted below, so that stopping early does not use up the error
  // allowed.
  o.tolerance = 1e-11;
  std::vector<double> out(c.n);
  tovrel_gapfill_info info{};
  tovrel_error err{};
  ASSERT_EQ(tovrel_gapfill(holed.data(), c.n, c.L, group, 5, &o, out.data(), &info, &err), TOVREL_OK) << err.message;
  EXPECT_TRUE(info.converged) << info.change;
  EXPECT_EQ(info.missing, missing);
  EXPECT_GE(info.iterations, 1u);
  // The bound on the error is relative to the largest value: at n = 300 the trend ends near 19,
  // which gives about 2e-5.
  double scale = 0.0;
  for (double v : x) scale = std::max(scale, std::fabs(v));
  for (std::size_t t = 0; t < c.n; ++t) {
    // Observed values must come through exactly; only the filled ones have a tolerance.
    if (!std::isnan(holed[t])) EXPECT_EQ(out[t], holed[t]) << t;
    EXPECT_NEAR(out[t], x[t], 1e-6 * scale) << c.name << " t=" << t;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Gapfill, GapFill,
    ::testing::Values(gap_case{"scattered", 300, 60, {}, 30}, gap_case{"block", 300, 60, {{140, 160}}, 0},
                      gap_case{"block and scattered", 400, 80, {{100, 112}, {250, 256}}, 20},
                      gap_case{"leading and trailing", 300, 60, {{0, 15}, {280, 300}}, 10}),
    [](const auto &info) {
      // Test names may hold only letters, digits and underscores: "block and scattered" becomes
      // "block_and_scattered".
      std::string s = info.param.name;
      for (char &ch : s)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return s;
    });

TEST(Gapfill, SeriesWithoutGapsIsUnchanged) {
  std::vector<double> x(100), out(100);
  for (std::size_t t = 0; t < x.size(); ++t) x[t] = std::sin(0.3 * t) + 0.01 * t * t;
  const std::size_t group[] = {0};
  tovrel_gapfill_info info{};
  ASSERT_EQ(tovrel_gapfill(x.data(), x.size(), 20, group, 1, nullptr, out.data(), &info, nullptr), TOVREL_OK);
  // Component 0 alone could not reproduce a sine plus a parabola, so exact equality shows that the
  // input was passed through and not reconstructed.
  EXPECT_EQ(out, x);
  EXPECT_EQ(info.missing, 0u);
  EXPECT_TRUE(info.converged);
}

TEST(Gapfill, RefusesBadInputAndWritesNothing) {
  std::vector<double> x(60);
  for (std::size_t t = 0; t < x.size(); ++t) x[t] = std::sin(0.3 * t);
  x[5] = nan;
  std::vector<double> inf_x(x), all_nan(60, nan), short_span(60, nan);
  // This copy also keeps the gap at 5: NaN means missing, while an infinity is refused as
  // non-finite.
  inf_x[9] = std::numeric_limits<double>::infinity();
  // Ten known values, t = 20 to 29, hold a single complete window of length 10, while the group
  // asks for two components.
  for (std::size_t t = 20; t < 30; ++t) short_span[t] = 1.0 + t;
  const std::size_t g[] = {0, 1}, twice[] = {1, 1};
  tovrel_gapfill_options bad_tol;
  tovrel_gapfill_options_init(&bad_tol);
  bad_tol.tolerance = -1;
  struct bad {
    const double *x;
    std::size_t L;
    const std::size_t *g;
    std::size_t count;
    const tovrel_gapfill_options *o;
    int code;
  } cases[] = {
      {nullptr, 10, g, 2, nullptr, TOVREL_ERR_ARGUMENT},          {x.data(), 10, nullptr, 2, nullptr, TOVREL_ERR_ARGUMENT},
      {x.data(), 10, g, 0, nullptr, TOVREL_ERR_ARGUMENT},         {x.data(), 10, twice, 2, nullptr, TOVREL_ERR_ARGUMENT},
      {x.data(), 60, g, 2, nullptr, TOVREL_ERR_ARGUMENT},         {x.data(), 1, g, 2, nullptr, TOVREL_ERR_ARGUMENT},
      {inf_x.data(), 10, g, 2, nullptr, TOVREL_ERR_NONFINITE},    {all_nan.data(), 10, g, 2, nullptr, TOVREL_ERR_ARGUMENT},
      {short_span.data(), 10, g, 2, nullptr, TOVREL_ERR_ARGUMENT}, {x.data(), 10, g, 2, &bad_tol, TOVREL_ERR_ARGUMENT},
  };
  for (const bad &c : cases) {
    // The fill value -7.0 must survive each refused call untouched.
    std::vector<double> out(60, -7.0);
    tovrel_error err{};
    EXPECT_EQ(tovrel_gapfill(c.x, 60, c.L, c.g, c.count, c.o, out.data(), nullptr, &err), c.code) << err.message;
    EXPECT_STRNE(err.message, "");
    EXPECT_EQ(out, std::vector<double>(60, -7.0));
  }
}

}  // namespace
