// Forecasting against the explicit formulas (dense SVD, explicit L x L
// matrices) on real series, exact continuation of noiseless low-rank
// series, and the errors of the C API.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core.h"
#include "dense_reference.h"
#include "error.h"
#include "forecast.h"
#include "series_csv.h"
#include "tovrel_analysis.h"

namespace ta = tovrel::analysis;

namespace {

// The group holds component indices into d, counted from 0. The result has one value per step, the
// first being the value just after the series ends.
std::vector<double> forecast(const ta::decomposition &d, const std::vector<std::size_t> &g,
                             std::size_t steps, int method) {
  std::vector<double> f(steps);
  ta::forecast_group(d, g.data(), g.size(), steps, method, f.data());
  return f;
}

// Runs over the length of a, so b must be at least as long. The difference is absolute; callers
// scale their tolerance to the data.
double max_diff(const std::vector<double> &a, const std::vector<double> &b) {
  double m = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

struct real_case {
  const char *file;
  int column;
  std::size_t L;
  std::vector<std::size_t> group;
};

// GoogleTest finds this by argument-dependent lookup and prints the file and window of a failing
// case instead of its raw bytes.
void PrintTo(const real_case &c, std::ostream *os) { *os << c.file << " L=" << c.L; }

class RealSeries : public ::testing::TestWithParam<real_case> {};

TEST_P(RealSeries, BothMethodsMatchTheExplicitFormulas) {
  const real_case &c = GetParam();
  const std::vector<double> x = tovrel_test::csv_column(c.file, c.column);
  // Both sides of the comparison start from this same dense decomposition, so a difference comes
  // from the forecasting step and not from the singular vectors.
  const ta::decomposition d = dense_ref::decompose(x, c.L);
  const double scale = dense_ref::max_abs(x);
  for (int method : {TOVREL_FORECAST_RECURRENT, TOVREL_FORECAST_VECTOR}) {
    const std::vector<double> want = dense_ref::forecast(d, c.group, 36, method == TOVREL_FORECAST_VECTOR);
    EXPECT_LE(max_diff(forecast(d, c.group, 36, method), want), 1e-8 * scale)
        << c.file << " method " << method;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forecast, RealSeries,
    ::testing::Values(real_case{"sunspots.csv", 1, 24, {0, 1, 2}},
                      real_case{"sunspots.csv", 1, 120, {0, 1, 2, 3, 4, 5, 6}},
                      real_case{"sunspots.csv", 1, 155, {1, 2}},  // L > K
                      real_case{"co2.csv", 1, 104, {0, 1, 2, 3}},
                      real_case{"co2.csv", 1, 260, {0, 1, 2, 3, 4, 5}}));

TEST(Forecast, RangeOfTheReconstructionMatchesTheFullOne) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> g;
  for (std::size_t n : {10u, 57u, 300u}) {
    std::vector<double> x(n);
    for (double &v : x) v = g(rng);
    // The windows run from the shortest to the longest: for n = 10 they are 2, 3 and 9, giving K =
    // 9, 8 and 2, so both L < K and L > K occur.
    for (std::size_t L : {std::size_t{2}, n / 3, n - 1}) {
      const ta::decomposition d = dense_ref::decompose(x, L);
      const std::vector<std::size_t> grp{0, d.rank - 1};
      std::vector<double> full(n);
      ta::reconstruct_group(d, grp.data(), grp.size(), full.data());
      for (std::size_t first : {std::size_t{0}, n / 2, n - L, n - 1}) {
        // Asks for at most L + 1 values and stops at the end of the series. For n = 10 and L = 3,
        // first = 0 and 5 give 4 values, first = 7 gives 3 and first = 9 gives 1.
        const std::size_t m = std::min(n - first, L + 1);
        std::vector<double> part(m);
        ta::reconstruct_range(d, grp.data(), grp.size(), first, m, part.data());
        for (std::size_t t = 0; t < m; ++t)
          EXPECT_NEAR(part[t], full[first + t], 1e-12 * 8) << n << " " << L << " " << first;
      }
    }
  }
}

// Long windows, where the span is summed by transforms: against direct sums
// in long double of a made-up decomposition (the span's arithmetic does not
// need orthonormal vectors).
TEST(Forecast, RangeOfALongWindowMatchesDirectSums) {
  std::mt19937_64 rng(11);
  std::normal_distribution<double> g;
  const std::size_t n = 5000;
  for (std::size_t L : {std::size_t{1000}, std::size_t{1200}, std::size_t{3800}}) {
    ta::decomposition d;
    // K must equal n - L + 1, as the sizes of U and V follow from it. Component c starts at c * L
    // in U and at c * K in V. L = 3800 gives K = 1201, the case L > K.
    d.n = n, d.L = L, d.K = n - L + 1, d.rank = 3;
    d.sigma = {3.0, 2.0, 0.5};
    d.U.resize(L * d.rank), d.V.resize(d.K * d.rank);
    for (double &v : d.U) v = g(rng);
    for (double &v : d.V) v = g(rng);
    // Component 1 is left out, so a sum that ran over consecutive columns instead of the listed
    // ones would fail.
    const std::vector<std::size_t> grp{0, 2};
    for (std::size_t first : {std::size_t{0}, n / 2, n - L}) {
      const std::size_t m = std::min(n - first, L + 1);
      std::vector<double> part(m);
      ta::reconstruct_range(d, grp.data(), grp.size(), first, m, part.data());
      // A sum by transforms of length nf errs by about eps log2(nf) |a| |b| for
      // each product a b^T it sums (a few times that at most): the bound
      // below allows 8 times, on the undivided sums.
      double bound = 0.0;
      for (std::size_t c : grp) {
        double nu = 0.0, nv = 0.0;
        for (std::size_t i = 0; i < L; ++i) nu += d.U[c * L + i] * d.U[c * L + i];
        for (std::size_t j = 0; j < d.K; ++j) nv += d.V[c * d.K + j] * d.V[c * d.K + j];
        bound += d.sigma[c] * std::sqrt(nu * nv);
      }
      // With n = 5000 the logarithm is about 13.3, so the factor on the summed norms is about
      // 2.3e-14.
      bound *= 8 * 2.2e-16 * std::log2(static_cast<double>(2 * n));
      double worst = 0.0;
      for (std::size_t t = first; t < first + m; ++t) {
        long double acc = 0.0L;
        std::size_t terms = 0;
        for (std::size_t i = 0; i < L; ++i) {
          // Keeps row i and column t - i inside the L x K matrix. For L = 1000, t = 0 and t = 4999
          // each leave one term, while t = 2500 has all 1000.
          if (i > t || t - i >= d.K) continue;
          ++terms;
          for (std::size_t c : grp)
            acc += static_cast<long double>(d.sigma[c]) * d.U[c * L + i] * d.V[c * d.K + t - i];
        }
        const double ref = static_cast<double>(acc / terms);
        // Multiplying by terms undoes the averaging, since the bound is for undivided sums.
        // Without it, errors in the long middle diagonals would look up to L times smaller than
        // they are.
        worst = std::max(worst, std::fabs(part[t - first] - ref) * static_cast<double>(terms));
      }
      EXPECT_LT(worst, bound) << L << " " << first;
    }
  }
}

// Noiseless series of finite rank continue exactly.
struct exact_case {
  const char *name;
  std::size_t n, L;
  // These must be the leading components 0, 1, 2, ... in order, because the backward check copies
  // the first group.size() columns of U without looking at the indices.
  std::vector<std::size_t> group;  // the components that span the signal
  // Must also be defined for t < 0, as the backward check evaluates it from -1 down to -48.
  double (*signal)(double t);
};

void PrintTo(const exact_case &c, std::ostream *os) { *os << c.name; }

class ExactContinuation : public ::testing::TestWithParam<exact_case> {};

TEST_P(ExactContinuation, BothMethodsFollowTheSignal) {
  const exact_case &c = GetParam();
  std::vector<double> x(c.n);
  for (std::size_t t = 0; t < c.n; ++t) x[t] = c.signal(static_cast<double>(t));
  const ta::decomposition d = dense_ref::decompose(x, c.L);
  const std::size_t steps = 48;
  double scale = 0.0;
  // The scale covers the forecast span too, where a signal can exceed its observed values: the
  // quadratic is about 7.99 at t = 199 and 8.25 at t = 247.
  for (std::size_t t = 0; t < c.n + steps; ++t) scale = std::max(scale, std::fabs(c.signal(double(t))));
  for (int method : {TOVREL_FORECAST_RECURRENT, TOVREL_FORECAST_VECTOR}) {
    const std::vector<double> f = forecast(d, c.group, steps, method);
    for (std::size_t s = 0; s < steps; ++s)
      EXPECT_NEAR(f[s], c.signal(static_cast<double>(c.n + s)), 1e-10 * scale)
          << c.name << " method " << method << " step " << s;
  }
  // Backward: the values before the start.
  std::vector<double> P(d.U.begin(), d.U.begin() + d.L * c.group.size()), y(c.n), back(steps);
  ta::reconstruct_group(d, c.group.data(), c.group.size(), y.data());
  // back runs away from the start: back[0] is the value at t = -1 and back[47] the one at t = -48.
  ta::backward_recurrent_forecast(P.data(), d.L, c.group.size(), y.data(), c.n, steps, back.data());
  for (std::size_t s = 0; s < steps; ++s)
    EXPECT_NEAR(back[s], c.signal(-1.0 - static_cast<double>(s)), 1e-10 * scale) << c.name << " back " << s;
}

// Each sinusoid, damped or not, spans two components, a constant one and a quadratic three. That
// gives 4, 3 and 3 for these signals, and the group sizes below must match.
double two_sines(double t) { return 3.0 * std::sin(2 * M_PI * t / 12.0) + std::cos(2 * M_PI * t / 7.3 + 0.4); }
double quadratic(double t) { return 2.0 + 0.05 * t - 1e-4 * t * t; }
double damped(double t) { return std::exp(-0.004 * t) * std::sin(2 * M_PI * t / 17.0) + 0.5; }

INSTANTIATE_TEST_SUITE_P(
    Forecast, ExactContinuation,
    ::testing::Values(exact_case{"two sines", 240, 60, {0, 1, 2, 3}, two_sines},
                      exact_case{"quadratic", 200, 40, {0, 1, 2}, quadratic},
                      exact_case{"damped sine and constant", 300, 90, {0, 1, 2}, damped}),
    [](const auto &info) {
      std::string s = info.param.name;
      // GoogleTest accepts only letters, digits and underscores in test names, so "two sines"
      // becomes "two_sines". The cast matters because isalnum is undefined for negative char
      // values.
      for (char &ch : s) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return s;
    });

TEST(Forecast, VerticalDirectionIsUndefined) {
  // An eigenvector that is the last unit vector: nu^2 = 1.
  const std::size_t L = 5;
  std::vector<double> P(L, 0.0), y(10, 1.0), out(3, -7.0);
  // The recurrence divides by 1 - nu^2, nu^2 being the sum of squares of the last row of P. Here
  // that is 1, so no coefficients exist and both methods must throw.
  P[L - 1] = 1.0;
  for (auto f : {ta::recurrent_forecast, ta::vector_forecast}) {
    try {
      f(P.data(), L, 1, y.data(), y.size(), 3, out.data());
      ADD_FAILURE() << "no error";
    } catch (const ta::error &e) {
      EXPECT_EQ(e.code, TOVREL_ERR_UNDEFINED);
      EXPECT_NE(e.message.find("nu^2"), std::string::npos) << e.message;
    }
  }
  EXPECT_EQ(out[0], -7.0);
}

TEST(Forecast, CApiRefusesBadArgumentsAndWritesNothing) {
  std::vector<double> x(100);
  for (std::size_t t = 0; t < x.size(); ++t) x[t] = two_sines(double(t));
  tovrel_ssa handle;
  // The decomposition is put straight into the handle, so these checks do not depend on the
  // library's own fitting call. With a window of 20 there are at most 20 components, which makes
  // index 20 in beyond out of range.
  handle.d = dense_ref::decompose(x, 20);
  const std::size_t good[] = {0, 1}, twice[] = {1, 1}, beyond[] = {0, 20};
  struct bad {
    const tovrel_ssa *h;
    const std::size_t *idx;
    std::size_t count;
    int method;
    int code;
  } cases[] = {
      {nullptr, good, 2, 0, TOVREL_ERR_ARGUMENT}, {&handle, nullptr, 2, 0, TOVREL_ERR_ARGUMENT},
      {&handle, good, 0, 0, TOVREL_ERR_ARGUMENT}, {&handle, twice, 2, 0, TOVREL_ERR_ARGUMENT},
      {&handle, beyond, 2, 0, TOVREL_ERR_ARGUMENT}, {&handle, good, 2, 2, TOVREL_ERR_ARGUMENT},
  };
  for (const bad &c : cases) {
    std::vector<double> out(4, -7.0);
    // Zeroed first, so the code and the non-empty message checked below can only come from this
    // call.
    tovrel_error err{};
    EXPECT_EQ(tovrel_ssa_forecast(c.h, c.idx, c.count, 4, c.method, out.data(), &err), c.code);
    EXPECT_EQ(err.code, c.code);
    EXPECT_STRNE(err.message, "");
    EXPECT_EQ(out, std::vector<double>(4, -7.0));
  }
  std::vector<double> out(4);
  EXPECT_EQ(tovrel_ssa_forecast(&handle, good, 2, 4, 1, out.data(), nullptr), TOVREL_OK);
  // With no steps there is nothing to write, so a null output is accepted, as is a null error
  // pointer in both calls.
  EXPECT_EQ(tovrel_ssa_forecast(&handle, good, 2, 0, 0, nullptr, nullptr), TOVREL_OK);
}

}  // namespace
