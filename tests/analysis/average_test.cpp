// Diagonal averaging, both ways, against the literal sums.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "average.h"
#include "core.h"

namespace {

struct sizes {
  std::size_t L, K, r;
};

class Antidiagonals : public ::testing::TestWithParam<sizes> {};

TEST_P(Antidiagonals, BothWaysMatchTheLiteralSums) {
  const auto [L, K, r] = GetParam();
  // Seeding from the sizes gives each case its own data, the same on every run.
  std::mt19937_64 g(L * 1000 + K * 10 + r);
  std::normal_distribution<double> e(0.0, 1.0);
  std::vector<double> a(L * r), b(K * r);
  for (double &v : a) v = e(g);
  for (double &v : b) v = 1e3 * e(g);
  const std::size_t n = L + K - 1;
  // Entry (i, j) of the product belongs to antidiagonal i + j: with L = 2 and K = 5, entry (1, 3)
  // adds to t = 4. bound sums the magnitudes, so the tolerance stays meaningful where terms
  // cancel.
  std::vector<double> want(n, 0.0), bound(n, 0.0);
  for (std::size_t c = 0; c < r; ++c)
    for (std::size_t i = 0; i < L; ++i)
      for (std::size_t j = 0; j < K; ++j) {
        want[i + j] += a[c * L + i] * b[c * K + j];
        bound[i + j] += std::fabs(a[c * L + i] * b[c * K + j]);
      }
  for (bool by_fft : {false, true}) {
    // With r = 0 both tolerances below are zero, so each -1 must be overwritten by an exact zero.
    std::vector<double> got(n, -1.0);
    tovrel::analysis::antidiagonal_sums(a.data(), L, b.data(), K, r, by_fft, got.data());
    // Transforms of length nf are backward stable: an error of about
    // log2(nf) eps times the sum of the magnitudes, over all t.
    double scale = 0;
    for (double v : bound) scale = std::max(scale, v);
    const double tol = by_fft ? 64.0 * std::log2(2.0 * n) * 2.2e-16 * scale : 4.0 * (r * L) * 2.2e-16 * scale;
    for (std::size_t t = 0; t < n; ++t) ASSERT_NEAR(got[t], want[t], tol) << (by_fft ? "fft" : "direct") << " t " << t;
  }
  // diagonal_average divides by the count of each antidiagonal.
  std::vector<double> avg(n);
  tovrel::analysis::diagonal_average(a.data(), L, b.data(), K, r, avg.data());
  for (std::size_t t = 0; t < n; ++t) {
    // Antidiagonal t crosses this many entries: for L = 2 and K = 5 the counts are 1, 2, 2, 2, 2,
    // 1, which add up to L K = 10.
    const double count = static_cast<double>(std::min({t + 1, L, K, n - t}));
    ASSERT_NEAR(avg[t] * count, want[t], 1e-9 * (1.0 + std::fabs(want[t]))) << t;
  }
}

// The sizes cover wide and tall matrices, a single entry, a single column and r = 0.
INSTANTIATE_TEST_SUITE_P(Sizes, Antidiagonals,
                         ::testing::Values(sizes{1, 1, 1}, sizes{2, 5, 0}, sizes{3, 1, 2}, sizes{20, 81, 3},
                                           sizes{200, 801, 20}, sizes{801, 200, 2}, sizes{64, 1937, 1},
                                           sizes{1000, 1001, 1}));

}  // namespace
