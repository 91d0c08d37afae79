// Products with the trajectory matrix and convolutions against direct sums in
// long double, on random and real series, both below and above the length
// where the transforms take over; the transforms against a plain DFT.
#include "hankel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fft.h"
#include "series_csv.h"

namespace ta = tovrel::analysis;

namespace {

constexpr double EPS = std::numeric_limits<double>::epsilon();

double norm(const std::vector<double> &v) {
  long double s = 0;
  for (double e : v) s += static_cast<long double>(e) * e;
  return static_cast<double>(std::sqrt(s));
}

// A product by transforms of length nf errs by about eps log2(nf) ||a|| ||b||
// in each value; 8 of that is the bound.
double fft_bound(std::size_t nf, double na, double nb) {
  return 8.0 * EPS * std::log2(static_cast<double>(nf)) * na * nb;
}

class RealFft : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RealFft, MatchesPlainDftBothWays) {
  const std::size_t n = GetParam();
  const auto x = tovrel_test::uniform(n, 7 + static_cast<unsigned>(n));
  ta::real_fft fft(n);
  std::vector<ta::cplx> X(n / 2 + 1);
  fft.forward(x.data(), X.data());
  const long double pi = 3.141592653589793238462643383279502884L;
  for (std::size_t k = 0; k <= n / 2; ++k) {
    long double re = 0, im = 0;
    for (std::size_t t = 0; t < n; ++t) {
      const long double a = -2 * pi * static_cast<long double>((k * t) % n) / n;
      re += x[t] * std::cos(a);
      im += x[t] * std::sin(a);
    }
    const double tol = fft_bound(n, std::sqrt(double(n)), 1.0);
    EXPECT_NEAR(X[k].real(), static_cast<double>(re), tol) << "k " << k;
    EXPECT_NEAR(X[k].imag(), static_cast<double>(im), tol) << "k " << k;
  }
  std::vector<double> y(n);
  fft.inverse(X.data(), y.data());
  for (std::size_t t = 0; t < n; ++t) EXPECT_NEAR(y[t], x[t], fft_bound(n, 1.0, 1.0)) << t;
}

INSTANTIATE_TEST_SUITE_P(Lengths, RealFft, ::testing::Values(4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048));

using product_case = tovrel_test::series_case;

class HankelProduct : public ::testing::TestWithParam<product_case> {};

TEST_P(HankelProduct, ProductsAndGramMatchDirectSums) {
  const auto c = GetParam();
  const auto x = tovrel_test::series(c.name, c.n);
  ASSERT_EQ(x.size(), c.n);
  const std::size_t L = c.L, K = c.n - L + 1, m = c.m;
  ta::hankel h(x.data(), c.n, L);
  ASSERT_EQ(h.K, K);
  const auto v = tovrel_test::uniform(K * m, 5), u = tovrel_test::uniform(L * m, 6);
  std::vector<double> y(L * m, NAN), z(K * m, NAN);
  h.apply(v.data(), y.data(), m);
  h.apply_t(u.data(), z.data(), m);
  const std::size_t nf = ta::fft_size(c.n);
  const double nx = norm(x);
  for (std::size_t col = 0; col < m; ++col) {
    std::vector<double> vc(v.begin() + col * K, v.begin() + (col + 1) * K),
        uc(u.begin() + col * L, u.begin() + (col + 1) * L);
    const double tv = fft_bound(nf, nx, norm(vc)), tu = fft_bound(nf, nx, norm(uc));
    for (std::size_t i = 0; i < L; ++i) {
      long double s = 0;
      for (std::size_t j = 0; j < K; ++j) s += static_cast<long double>(x[i + j]) * vc[j];
      ASSERT_NEAR(y[col * L + i], static_cast<double>(s), tv) << "X v, column " << col << " row " << i;
    }
    for (std::size_t j = 0; j < K; ++j) {
      long double s = 0;
      for (std::size_t i = 0; i < L; ++i) s += static_cast<long double>(x[i + j]) * uc[i];
      ASSERT_NEAR(z[col * K + j], static_cast<double>(s), tu) << "X^T u, column " << col << " row " << j;
    }
  }
  // The Gram matrix of the shorter side, by blocks: G q against
  // X (X^T q) or X^T (X q) summed directly.
  const std::size_t p = std::min(L, K), P = std::max(L, K);
  const auto q = tovrel_test::uniform(p * m, 8);
  std::vector<double> g(p * m, NAN);
  h.gram(q.data(), g.data(), m);
  for (std::size_t col = 0; col < m; ++col) {
    const double *qc = q.data() + col * p;
    std::vector<long double> w(P, 0.0L);
    double nq = 0;
    for (std::size_t i = 0; i < p; ++i) nq += qc[i] * qc[i];
    for (std::size_t t = 0; t < P; ++t)
      for (std::size_t i = 0; i < p; ++i) w[t] += static_cast<long double>(x[i + t]) * qc[i];
    const double tg = 2 * fft_bound(nf, nx * nx, std::sqrt(nq));
    for (std::size_t i = 0; i < p; ++i) {
      long double s = 0;
      for (std::size_t t = 0; t < P; ++t) s += x[i + t] * w[t];
      ASSERT_NEAR(g[col * p + i], static_cast<double>(s), tg) << "G q, column " << col << " row " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HankelProduct,
    ::testing::Values(product_case{"uniform", 2, 1, 1}, product_case{"uniform", 2, 2, 1},
                      product_case{"uniform", 3, 2, 3}, product_case{"uniform", 17, 5, 2},
                      product_case{"uniform", 64, 1, 1}, product_case{"uniform", 64, 64, 2},
                      product_case{"uniform", 100, 37, 4}, product_case{"uniform", 1023, 500, 3},
                      product_case{"uniform", 5000, 2500, 2}, product_case{"uniform", 4999, 7, 5},
                      product_case{"uniform", 4097, 4000, 1}, product_case{"walk", 3000, 1000, 2},
                      product_case{"sunspots", 309, 24, 3}, product_case{"sunspots", 309, 150, 1},
                      product_case{"co2", 2225, 365, 2}, product_case{"co2", 2225, 1200, 6}),
    [](const ::testing::TestParamInfo<product_case> &i) { return tovrel_test::case_name(i.param); });

// The generic transforms and loops while it lives (fft_force_generic).
struct generic_transforms {
  explicit generic_transforms(bool on) { ta::fft_force_generic(on); }
  ~generic_transforms() { ta::fft_force_generic(false); }
};

// The products from the shorter side to the longer two at a time (one
// complex transform for both vectors) against direct sums in long double,
// column by column: columns of norms far apart (and a zero one), each held
// to the bound of its own norm (sqrt(2) times it in a pair); an odd count,
// the last one alone; on both builds. The shapes are ones where the pairs
// are taken.
class PairedProducts : public ::testing::TestWithParam<product_case> {};

TEST_P(PairedProducts, EachColumnMatchesDirectSums) {
  const auto c = GetParam();
  const auto x = tovrel_test::series(c.name, c.n);
  const std::size_t L = c.L, K = c.n - L + 1, p = std::min(L, K), P = std::max(L, K), m = c.m;
  const double scales[] = {1.0, 1e6, 1e-6, 0.0, 3.0};
  auto u = tovrel_test::uniform(p * m, 12);
  for (std::size_t col = 0; col < m; ++col)
    for (std::size_t i = 0; i < p; ++i) u[col * p + i] *= scales[col % 5];
  std::vector<long double> ref(P * m, 0.0L);
  for (std::size_t col = 0; col < m; ++col)
    for (std::size_t t = 0; t < P; ++t)
      for (std::size_t i = 0; i < p; ++i) ref[col * P + t] += static_cast<long double>(x[i + t]) * u[col * p + i];
  const double nx = norm(x);
  const std::size_t nf = ta::fft_size(c.n);
  for (bool generic : {false, true}) {
    SCOPED_TRACE(generic ? "generic" : "processor's");
    const generic_transforms use(generic);
    ta::hankel h(x.data(), c.n, L);
    ASSERT_TRUE(h.paired_products());
    std::vector<double> y(P * m, NAN);
    if (L <= K)
      h.apply_t(u.data(), y.data(), m);
    else
      h.apply(u.data(), y.data(), m);
    for (std::size_t col = 0; col < m; ++col) {
      // A pair's transforms err relative to the norm of their input, the two
      // vectors scaled to unit norm together: sqrt(2) times one's.
      const double pair = col + 1 < m || m % 2 == 0 ? std::sqrt(2.0) : 1.0;
      const double tol =
          pair * fft_bound(nf, nx, norm(std::vector<double>(u.begin() + col * p, u.begin() + (col + 1) * p)));
      for (std::size_t t = 0; t < P; ++t)
        ASSERT_NEAR(y[col * P + t], static_cast<double>(ref[col * P + t]), tol) << "column " << col << " row " << t;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PairedProducts,
                         ::testing::Values(product_case{"walk", 3000, 1000, 3},
                                           product_case{"levelwalk", 2000, 1500, 5},
                                           product_case{"uniform", 6000, 1200, 2}, product_case{"level", 4001, 3000, 4},
                                           product_case{"levelwalk", 20000, 5000, 3}),
                         [](const ::testing::TestParamInfo<product_case> &i) {
                           return tovrel_test::case_name(i.param);
                         });

// The Gram matrix of the shorter side by each route against
// sum_{l<q} x[i+l] x[j+l] q_j in long double; "level" series (1e4 plus
// noise) are where the sums cancel most.
class GramRoute : public ::testing::TestWithParam<product_case> {};

TEST_P(GramRoute, EachRouteMatchesDirectSums) {
  const auto c = GetParam();
  const auto x = tovrel_test::series(c.name, c.n);
  ASSERT_EQ(x.size(), c.n);
  const std::size_t L = c.L, K = c.n - L + 1, p = std::min(L, K), q = std::max(L, K), m = c.m;
  // A[0][d] and A q in long double, directly.
  std::vector<long double> row(p, 0.0L);
  for (std::size_t d = 0; d < p; ++d)
    for (std::size_t l = 0; l < q; ++l) row[d] += static_cast<long double>(x[l]) * x[d + l];
  const auto v = tovrel_test::uniform(p * m, 9);
  std::vector<long double> ref(p * m, 0.0L);
  for (std::size_t col = 0; col < m; ++col) {
    const double *vc = v.data() + col * p;
    std::vector<long double> w(q, 0.0L);
    for (std::size_t t = 0; t < q; ++t)
      for (std::size_t i = 0; i < p; ++i) w[t] += static_cast<long double>(x[i + t]) * vc[i];
    for (std::size_t i = 0; i < p; ++i)
      for (std::size_t t = 0; t < q; ++t) ref[col * p + i] += x[i + t] * w[t];
  }
  // The bound of hankel.cpp: eps log2(Mg) (sum |c[d]| + (sum |a'|)^2 +
  // (sum |b'|)^2) ||v|| for the transforms of length Mg, plus the error of
  // the first row (one Hankel product by transforms of up to fft_size(n)
  // values) times ||v||_1; 8 of each. The pair route: as in HankelProduct.
  double sc = static_cast<double>(std::fabs(row[0])), sa = 0, sb = 0;
  for (std::size_t d = 1; d < p; ++d) {
    sc += 2 * static_cast<double>(std::fabs(row[d]));
    sa += std::fabs(x[d + q - 1]);
    sb += std::fabs(x[d - 1]);
  }
  const std::size_t Mg = ta::fft_size(2 * p - 1), nf = ta::fft_size(c.n);
  const double nx = norm(x), nxq = norm(std::vector<double>(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(q)));
  // Each route on the processor's transforms and loops, then on the generic ones.
  for (bool generic : {false, true})
    for (ta::gram_route route : {ta::gram_route::pair, ta::gram_route::toeplitz, ta::gram_route::matrix}) {
      SCOPED_TRACE(generic ? "generic" : "processor's");
      const generic_transforms use(generic);
      ta::hankel h(x.data(), c.n, L, route);
      ASSERT_EQ(h.route, route == ta::gram_route::matrix && p > ta::GRAM_MATRIX_MAX ? ta::gram_route::toeplitz : route);
      std::vector<double> g(p * m, NAN);
      h.gram(v.data(), g.data(), m);
      for (std::size_t col = 0; col < m; ++col) {
        const std::vector<double> vc(v.begin() + col * p, v.begin() + (col + 1) * p);
        double n1 = 0;
        for (double e : vc) n1 += std::fabs(e);
        const double tol = route == ta::gram_route::pair
                               ? 2 * fft_bound(nf, nx * nx, norm(vc))
                               : fft_bound(Mg, sc + sa * sa + sb * sb, norm(vc)) + fft_bound(nf, nx, nxq) * n1;
        for (std::size_t i = 0; i < p; ++i)
          ASSERT_NEAR(g[col * p + i], static_cast<double>(ref[col * p + i]), tol)
              << "route " << static_cast<int>(route) << " column " << col << " row " << i;
      }
    }
  EXPECT_EQ(ta::hankel(x.data(), c.n, L).route == ta::gram_route::pair,
            ta::gram_product_cost(c.n, L) == 2 * ta::hankel_product_cost(c.n, L));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GramRoute,
    ::testing::Values(product_case{"uniform", 3, 2, 1}, product_case{"uniform", 40, 1, 2},
                      product_case{"uniform", 40, 40, 2}, product_case{"uniform", 41, 21, 2},
                      product_case{"level", 300, 7, 3}, product_case{"level", 300, 294, 2},
                      product_case{"level", 2000, 500, 2}, product_case{"level", 2000, 1501, 2},
                      product_case{"level", 1001, 501, 1}, product_case{"walk", 6000, 1200, 2},
                      product_case{"uniform", 5000, 2500, 1}, product_case{"sunspots", 309, 150, 3},
                      product_case{"co2", 2225, 365, 2}, product_case{"co2", 2225, 1900, 2},
                      product_case{"levelwalk", 3000, 450, 2}, product_case{"levelwalk", 5000, 2000, 1},
                      product_case{"levelwalk", 900, 800, 3}),
    [](const ::testing::TestParamInfo<product_case> &i) { return tovrel_test::case_name(i.param); });

TEST(HankelProduct, RefusesWindowOutOfRange) {
  const double x[3] = {1, 2, 3};
  EXPECT_ANY_THROW(ta::hankel(x, 3, 0));
  EXPECT_ANY_THROW(ta::hankel(x, 3, 4));
}

class Convolve : public ::testing::TestWithParam<std::pair<std::size_t, std::size_t>> {};

TEST_P(Convolve, MatchesDirectSum) {
  const auto [na, nb] = GetParam();
  const auto a = tovrel_test::uniform(na, 1), b = tovrel_test::uniform(nb, 2);
  std::vector<double> out(na + nb - 1, NAN);
  ta::convolve(a.data(), na, b.data(), nb, out.data());
  const double tol = fft_bound(ta::fft_size(na + nb - 1), norm(a), norm(b));
  for (std::size_t t = 0; t < na + nb - 1; ++t) {
    long double s = 0;
    for (std::size_t i = 0; i < na; ++i)
      if (t >= i && t - i < nb) s += static_cast<long double>(a[i]) * b[t - i];
    ASSERT_NEAR(out[t], static_cast<double>(s), tol) << t;
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, Convolve,
                         ::testing::Values(std::pair<std::size_t, std::size_t>{1, 1},
                                           std::pair<std::size_t, std::size_t>{1, 50},
                                           std::pair<std::size_t, std::size_t>{7, 3},
                                           std::pair<std::size_t, std::size_t>{200, 2000},
                                           std::pair<std::size_t, std::size_t>{4000, 4000},
                                           std::pair<std::size_t, std::size_t>{5000, 3}));

}  // namespace
