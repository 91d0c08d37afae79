// Automatic grouping on simulated series: a trend and two harmonics in
// white noise are found by both methods, pure noise gives no signal.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dense_reference.h"
#include "groups.h"
#include "tovrel_analysis.h"

namespace ta = tovrel::analysis;

namespace {

struct grouping_case {
  std::size_t n, L;
  double noise;
};

void PrintTo(const grouping_case &c, std::ostream *os) {
  *os << "n=" << c.n << " L=" << c.L << " noise=" << c.noise;
}

class Grouping : public ::testing::TestWithParam<grouping_case> {};

// Ten noise draws each: trend and both pairs are found every time; a noise
// pair near the noise edge may pass for a third harmonic now and then
// (measured: 1 to 3 % of draws), at most once here.
TEST_P(Grouping, FindsTrendAndTwoHarmonicPairs) {
  const grouping_case &c = GetParam();
  int extra = 0;
  for (unsigned seed = 0; seed < 10; ++seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g(0.0, c.noise);
    std::vector<double> x(c.n);
    for (std::size_t t = 0; t < c.n; ++t)
      x[t] = 5.0 + 0.02 * t + 2.0 * std::sin(2 * M_PI * t / 12.0) + std::cos(2 * M_PI * t / 33.0 + 1.0) + g(rng);
    tovrel_ssa h;
    h.d = dense_ref::decompose(x, c.L);
    for (int method : {TOVREL_GROUPS_FREQUENCY, TOVREL_GROUPS_WCORR}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " method " << method);
      std::vector<int> labels(h.d.rank), kinds(h.d.rank);
      std::vector<double> periods(h.d.rank);
      std::size_t ngroups = 0;
      ASSERT_EQ(tovrel_ssa_auto_groups(&h, method, labels.data(), kinds.data(), periods.data(), &ngroups, nullptr),
                TOVREL_OK);
      // Component 0 is the trend, 1-2 the period 12, 3-4 the period 33.
      ASSERT_GE(ngroups, 3u);
      EXPECT_EQ(kinds[labels[0]], TOVREL_GROUP_TREND);
      for (auto [a, period] : {std::pair<std::size_t, double>{1, 12.0}, {3, 33.0}}) {
        EXPECT_EQ(labels[a], labels[a + 1]) << "pair " << a;
        EXPECT_EQ(kinds[labels[a]], TOVREL_GROUP_HARMONIC) << "pair " << a;
        EXPECT_NEAR(periods[labels[a]], period, 0.04 * period);
        EXPECT_EQ(std::count(labels.begin(), labels.end(), labels[a]), 2);
      }
      EXPECT_EQ(kinds[labels.back()], TOVREL_GROUP_NOISE);
      extra += std::count(kinds.begin(), kinds.begin() + ngroups, TOVREL_GROUP_HARMONIC) > 2;
    }
  }
  EXPECT_LE(extra, 1);
}

INSTANTIATE_TEST_SUITE_P(Groups, Grouping,
                         ::testing::Values(grouping_case{400, 100, 0.5}, grouping_case{600, 150, 1.0},
                                           grouping_case{300, 150, 0.5}, grouping_case{240, 60, 0.3}));

TEST(Groups, WhiteNoiseHoldsNoSignal) {
  int signal = 0;
  for (unsigned seed = 0; seed < 10; ++seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g;
    std::vector<double> x(400);
    for (double &v : x) v = g(rng);
    ta::decomposition d = dense_ref::decompose(x, 100);
    std::vector<int> labels, kinds;
    std::vector<double> periods;
    ta::auto_groups(d, TOVREL_GROUPS_FREQUENCY, labels, kinds, periods);
    for (int k : kinds) signal += k != TOVREL_GROUP_NOISE;
  }
  EXPECT_LE(signal, 1);  // at most one stray component in ten series
}

TEST(Groups, RefusesAnUnknownMethod) {
  std::vector<double> x(50);
  for (std::size_t t = 0; t < x.size(); ++t) x[t] = std::sin(t * 0.5) + 0.01 * t;
  tovrel_ssa h;
  h.d = dense_ref::decompose(x, 10);
  std::vector<int> labels(10, -7), kinds(10);
  std::vector<double> periods(10);
  std::size_t ng = 99;
  tovrel_error err{};
  EXPECT_EQ(tovrel_ssa_auto_groups(&h, 5, labels.data(), kinds.data(), periods.data(), &ng, &err), TOVREL_ERR_ARGUMENT);
  EXPECT_EQ(labels[0], -7);
  EXPECT_EQ(ng, 99u);
  EXPECT_EQ(tovrel_ssa_auto_groups(&h, 0, labels.data(), nullptr, periods.data(), &ng, &err), TOVREL_ERR_ARGUMENT);
  EXPECT_EQ(tovrel_ssa_auto_groups(&h, 0, labels.data(), kinds.data(), periods.data(), &ng, &err), TOVREL_OK);
}

}  // namespace
