// The decomposition against a dense SVD of the explicit trajectory matrix:
// singular values, vectors, reconstructions and w-correlations, on the
// bundled series and synthetic ones, and the lag-covariance against direct
// sums.
//
// Tolerances follow from the method. The lag-covariance C = X X^T (m x m,
// m = min(L, K), each entry a sum of K' = max(L, K) products) carries about
// sqrt(K') eps ||C|| of rounding, plus the few recurrence steps between two
// refreshed columns; the symmetric eigensolver is backward stable, with a
// backward error of about m eps ||C||. So each eigenvalue moves by at most
//   dlambda = 4 (m + sqrt(K') + 3 refresh) eps sigma_0^2     (Weyl),
// each singular value by min(dlambda / sigma_i, sqrt(dlambda)), and the
// invariant subspace of a group G of triples turns by at most
// dlambda / gap_G (Davis-Kahan), gap_G the distance of G's eigenvalues to the
// others. A reconstruction is the diagonal average of P_G X, so its entries
// move by at most 2 (dlambda / gap_G) sqrt(K') max|x|.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "core.h"
#include "dense.h"
#include "svd_reference.h"
#include "tovrel_analysis.h"

namespace {

using tovrel::analysis::covariance_refresh;

struct handle {
  tovrel_ssa *p = nullptr;
  handle() = default;
  handle(const std::vector<double> &x, std::size_t L, std::size_t rank = 0) {
    tovrel_options o;
    tovrel_options_init(&o);
    o.rank = rank;
    tovrel_error err;
    const int code = tovrel_ssa_create(x.data(), x.size(), L, &o, &p, &err);
    EXPECT_EQ(code, TOVREL_OK) << err.message;
  }
  handle(const handle &) = delete;
  ~handle() { tovrel_ssa_destroy(p); }
  std::size_t rank() const { return tovrel_ssa_rank(p); }
  std::vector<double> reconstruct(const std::vector<std::size_t> &group) const {
    std::vector<double> out(tovrel_ssa_length(p));
    const std::size_t size = group.size();
    tovrel_error err;
    EXPECT_EQ(tovrel_ssa_reconstruct(p, group.data(), &size, 1, out.data(), &err), TOVREL_OK) << err.message;
    return out;
  }
};

using ref::max_abs;

// ---- lag-covariance ------------------------------------------------------

struct cov_case {
  std::size_t n, w;
  double offset;
};

class LagCovariance : public ::testing::TestWithParam<cov_case> {};

TEST_P(LagCovariance, MatchesDirectSums) {
  const auto [n, w, offset] = GetParam();
  std::vector<double> x = ref::white(n, 7);
  for (double &v : x) v += offset;
  std::vector<double> C(w * w);
  tovrel::analysis::lag_covariance(x.data(), n, w, C.data());
  const std::size_t K = n - w + 1;
  const double mx = max_abs(x);
  // A direct sum of K products is within K eps K max|x|^2; the recurrence adds
  // three roundings of that size per step, at most `refresh` steps.
  const double tol = (K + 3.0 * covariance_refresh) * ref::eps * K * mx * mx;
  for (std::size_t i = 0; i < w; ++i)
    for (std::size_t j = 0; j < w; ++j) {
      double s = 0;
      for (std::size_t t = 0; t < K; ++t) s += x[i + t] * x[j + t];
      ASSERT_NEAR(C[i + j * w], s, tol) << "C(" << i << ", " << j << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LagCovariance,
                         ::testing::Values(cov_case{3, 2, 0.0}, cov_case{10, 9, 0.0}, cov_case{300, 65, 0.0},
                                           cov_case{600, 200, 100.0}, cov_case{400, 300, -3.0}));

// ---- against the dense reference ------------------------------------------

struct series_case {
  std::string name;
  std::vector<double> x;
  std::size_t L;
};

std::ostream &operator<<(std::ostream &os, const series_case &c) { return os << c.name; }

std::vector<series_case> series_cases() {
  const auto sun = ref::load("sunspots.csv"), co2 = ref::load("co2.csv");
  std::vector<double> offset = ref::synthetic(400, 0.05, 3);
  for (double &v : offset) v += 1e4;
  return {
      {"sunspots_24", sun, 24},
      {"sunspots_100", sun, 100},
      {"sunspots_200_tall", sun, 200},
      {"co2_52", co2, 52},
      {"co2_365", co2, 365},
      {"synthetic_60", ref::synthetic(500, 0.1, 1), 60},
      {"synthetic_250_tall", ref::synthetic(300, 0.5, 2), 250},
      {"offset_1e4", offset, 90},
      {"white_100", ref::white(200, 4), 100},
      {"white_K2", ref::white(40, 5), 39},
      {"three_values", {1.0, -2.0, 0.5}, 2},
  };
}

class AgainstDense : public ::testing::TestWithParam<series_case> {
 protected:
  void SetUp() override {
    const auto &c = GetParam();
    s = ref::decompose(c.x, c.L);
    n = c.x.size();
    L = c.L;
    K = n - L + 1;
    m = std::min(L, K);
    mx = max_abs(c.x);
    dlambda = 4.0 * (m + std::sqrt(double(std::max(L, K))) + 3.0 * covariance_refresh) * ref::eps *
              s.sigma(0) * s.sigma(0);
  }
  // The distance of the eigenvalues of triples [a, b) to the others.
  double gap(std::size_t a, std::size_t b) const {
    double g = INFINITY;
    auto lam = [&](std::size_t i) { return i < m ? s.sigma(i) * s.sigma(i) : 0.0; };
    if (a > 0) g = std::min(g, lam(a - 1) - lam(a));
    if (b < m) g = std::min(g, lam(b - 1) - lam(b));
    return g;
  }
  double reconstruction_tol(std::size_t a, std::size_t b) const {
    return 2.0 * dlambda / gap(a, b) * std::sqrt(double(std::max(L, K))) * mx + 64.0 * m * ref::eps * mx;
  }
  ref::svd s;
  std::size_t n = 0, L = 0, K = 0, m = 0;
  double mx = 0, dlambda = 0;
};

TEST_P(AgainstDense, SingularValues) {
  handle h(GetParam().x, L);
  ASSERT_EQ(h.rank(), m);
  const double *sigma = tovrel_ssa_singular_values(h.p);
  for (std::size_t i = 0; i < m; ++i) {
    const double tol = std::min(dlambda / s.sigma(i), std::sqrt(dlambda)) + 8.0 * m * ref::eps * s.sigma(0);
    EXPECT_NEAR(sigma[i], s.sigma(i), tol) << "sigma_" << i;
    if (i) EXPECT_LE(sigma[i], sigma[i - 1]);
  }
  const double norm2 = tovrel_ssa_norm2(h.p);
  EXPECT_NEAR(norm2, s.sigma.squaredNorm(), 8.0 * n * ref::eps * norm2);
}

// Unit U_i with the stated sign, V_i = X^T U_i / sigma_i, U orthonormal.
TEST_P(AgainstDense, VectorsAndSigns) {
  handle h(GetParam().x, L);
  const Eigen::MatrixXd X = ref::trajectory(GetParam().x, L);
  Eigen::Map<const Eigen::MatrixXd> U(tovrel_ssa_eigenvectors(h.p), L, m), V(tovrel_ssa_factors(h.p), K, m);
  const double *sigma = tovrel_ssa_singular_values(h.p);
  const double unit_tol = 16.0 * std::max(L, K) * ref::eps;
  for (std::size_t i = 0; i < m; ++i) {
    if (sigma[i] == 0.0) continue;
    EXPECT_NEAR(U.col(i).norm(), 1.0, unit_tol) << i;
    EXPECT_NEAR(V.col(i).norm(), 1.0, unit_tol) << i;
    Eigen::Index at;
    U.col(i).cwiseAbs().maxCoeff(&at);
    EXPECT_GT(U(at, i), 0.0) << "sign of U_" << i;
    // The side that is found by a product satisfies it to rounding; the other to
    // the eigensolver's accuracy.
    const Eigen::VectorXd r1 = X.transpose() * U.col(i) - sigma[i] * V.col(i);
    const Eigen::VectorXd r2 = X * V.col(i) - sigma[i] * U.col(i);
    EXPECT_LE(std::min(r1.norm(), r2.norm()), 64.0 * std::max(L, K) * ref::eps * s.sigma(0)) << i;
    EXPECT_LE(std::max(r1.norm(), r2.norm()), dlambda / sigma[i] + 64.0 * std::max(L, K) * ref::eps * s.sigma(0))
        << i;
  }
  const Eigen::MatrixXd gram = U.transpose() * U;
  EXPECT_LE((gram - Eigen::MatrixXd::Identity(m, m)).cwiseAbs().maxCoeff(), unit_tol);
}

// Groups of consecutive triples: the reconstruction is within the bound set
// by the group's gap (groups too close to others to bound are skipped), and
// the whole decomposition gives back the series.
TEST_P(AgainstDense, Reconstructions) {
  const auto &x = GetParam().x;
  handle h(x, L);
  std::size_t checked = 0;
  for (std::size_t a = 0; a < std::min<std::size_t>(m, 8); ++a)
    for (std::size_t b = a + 1; b <= std::min(m, a + 3); ++b) {
      const double tol = reconstruction_tol(a, b);
      if (!(tol < 1e-4 * mx)) continue;
      std::vector<std::size_t> g(b - a);
      std::iota(g.begin(), g.end(), a);
      const auto got = h.reconstruct(g), want = ref::reconstruct(s, g);
      for (std::size_t t = 0; t < n; ++t) ASSERT_NEAR(got[t], want[t], tol) << "group [" << a << ", " << b << ") t " << t;
      ++checked;
    }
  EXPECT_GT(checked, 0u);
  std::vector<std::size_t> all(m);
  std::iota(all.begin(), all.end(), std::size_t{0});
  const auto whole = h.reconstruct(all);
  for (std::size_t t = 0; t < n; ++t) ASSERT_NEAR(whole[t], x[t], 64.0 * m * ref::eps * mx) << t;
}

TEST_P(AgainstDense, WCorrelations) {
  handle h(GetParam().x, L);
  // The first few triples, as single triples or pairs, while a gap separates them.
  std::vector<std::vector<std::size_t>> groups;
  std::vector<double> tols;
  for (std::size_t a = 0; a < std::min<std::size_t>(m, 8);) {
    std::size_t b = a + 1;
    if (!(reconstruction_tol(a, b) < 1e-4 * mx)) ++b;
    if (b > m || !(reconstruction_tol(a, b) < 1e-4 * mx)) break;
    groups.emplace_back();
    for (std::size_t i = a; i < b; ++i) groups.back().push_back(i);
    tols.push_back(reconstruction_tol(a, b));
    a = b;
  }
  if (groups.size() < 2) GTEST_SKIP() << "fewer than two separated groups";
  std::vector<std::size_t> flat, sizes;
  for (auto &g : groups) {
    flat.insert(flat.end(), g.begin(), g.end());
    sizes.push_back(g.size());
  }
  const std::size_t G = groups.size();
  std::vector<double> W(G * G);
  tovrel_error err;
  ASSERT_EQ(tovrel_ssa_wcorr(h.p, flat.data(), sizes.data(), G, W.data(), &err), TOVREL_OK) << err.message;
  const std::vector<double> w = tovrel::analysis::wcorr_weights(n, L);
  const double wsum = std::accumulate(w.begin(), w.end(), 0.0);
  std::vector<std::vector<double>> rec;
  std::vector<double> rel;  // relative w-norm error of each reconstruction
  for (std::size_t g = 0; g < G; ++g) {
    rec.push_back(ref::reconstruct(s, groups[g]));
    double nw = 0;
    for (std::size_t t = 0; t < n; ++t) nw += w[t] * rec[g][t] * rec[g][t];
    rel.push_back(tols[g] * std::sqrt(wsum / nw));
  }
  for (std::size_t a = 0; a < G; ++a)
    for (std::size_t b = 0; b < G; ++b) {
      EXPECT_EQ(W[a + b * G], W[b + a * G]);
      const double want = a == b ? 1.0 : ref::wcorr(rec[a], rec[b], L);
      EXPECT_NEAR(W[a + b * G], want, 2.0 * (rel[a] + rel[b]) + 1e-14) << a << ", " << b;
    }
}

// The leading k alone are the leading k of the whole decomposition.
TEST_P(AgainstDense, LeadingRankOnly) {
  const auto &x = GetParam().x;
  const std::size_t k = std::max<std::size_t>(1, m / 3);
  handle full(x, L), part(x, L, k);
  ASSERT_EQ(part.rank(), k);
  for (std::size_t i = 0; i < k; ++i)
    EXPECT_NEAR(tovrel_ssa_singular_values(part.p)[i], tovrel_ssa_singular_values(full.p)[i],
                2.0 * std::min(dlambda / s.sigma(i), std::sqrt(dlambda)))
        << i;
}

INSTANTIATE_TEST_SUITE_P(Series, AgainstDense, ::testing::ValuesIn(series_cases()),
                         [](const auto &info) { return info.param.name; });

// ---- exactly rank-deficient trajectory matrices ---------------------------

struct deficient_case {
  std::string name;
  std::vector<double> x;
  std::size_t L, rank;
};

class RankDeficient : public ::testing::TestWithParam<deficient_case> {};

// Triples past the rank of X have sigma = 0 and a zero product vector; the
// others still give back the series, and the w-correlation of a zero
// component is refused.
TEST_P(RankDeficient, ZeroTriplesAreExactZeros) {
  const auto &c = GetParam();
  handle h(c.x, c.L);
  const std::size_t n = c.x.size(), K = n - c.L + 1, m = std::min(c.L, K);
  const double *sigma = tovrel_ssa_singular_values(h.p);
  const double *U = tovrel_ssa_eigenvectors(h.p), *V = tovrel_ssa_factors(h.p);
  for (std::size_t i = 0; i < m; ++i) {
    if (i < c.rank) {
      EXPECT_GT(sigma[i], 1e-6 * sigma[0]) << i;
      continue;
    }
    EXPECT_EQ(sigma[i], 0.0) << i;
    const double *zero = c.L <= K ? V + i * K : U + i * c.L;
    const double *unit = c.L <= K ? U + i * c.L : V + i * K;
    const std::size_t nz = c.L <= K ? K : c.L, nu = c.L <= K ? c.L : K;
    EXPECT_EQ(max_abs(std::vector<double>(zero, zero + nz)), 0.0) << i;
    double norm = 0;
    for (std::size_t j = 0; j < nu; ++j) norm += unit[j] * unit[j];
    EXPECT_NEAR(norm, 1.0, 1e-12) << i;
  }
  std::vector<std::size_t> lead(c.rank);
  std::iota(lead.begin(), lead.end(), std::size_t{0});
  const auto back = h.reconstruct(lead);
  for (std::size_t t = 0; t < n; ++t) ASSERT_NEAR(back[t], c.x[t], 1e-12 * (1.0 + max_abs(c.x))) << t;
  std::vector<double> W(m * m);
  tovrel_error err;
  EXPECT_EQ(tovrel_ssa_wcorr(h.p, nullptr, nullptr, 0, W.data(), &err), TOVREL_ERR_UNDEFINED);
  EXPECT_NE(std::string(err.message).find("zero"), std::string::npos) << err.message;
}

std::vector<deficient_case> deficient_cases() {
  std::vector<double> sine(120), line(50), constant(30, 2.5), harmonics(200);
  for (std::size_t t = 0; t < sine.size(); ++t) sine[t] = std::sin(2 * M_PI * t / 12.0);
  for (std::size_t t = 0; t < line.size(); ++t) line[t] = 3.0 - 0.25 * t;
  for (std::size_t t = 0; t < harmonics.size(); ++t)
    harmonics[t] = 1e3 * std::cos(2 * M_PI * t / 10.0) + std::sin(2 * M_PI * t / 7.0 + 1.0);
  return {{"sine", sine, 24, 2},           {"sine_tall", sine, 100, 2}, {"line", line, 20, 2},
          {"constant", constant, 10, 1},   {"two_harmonics", harmonics, 50, 4}};
}

INSTANTIATE_TEST_SUITE_P(Series, RankDeficient, ::testing::ValuesIn(deficient_cases()),
                         [](const auto &info) { return info.param.name; });

TEST(RankDeficient, AllZeroSeries) {
  std::vector<double> zero(20, 0.0);
  for (std::size_t rank : {0, 3}) {  // all triples, and the leading ones only
    handle h(zero, 5, rank);
    for (std::size_t i = 0; i < h.rank(); ++i) EXPECT_EQ(tovrel_ssa_singular_values(h.p)[i], 0.0);
    EXPECT_EQ(tovrel_ssa_norm2(h.p), 0.0);
    EXPECT_EQ(max_abs(h.reconstruct({0, 1, 2})), 0.0);
  }
}

// The leading triples only, by the dense method, of windows where one last
// value dwarfs the rest, so that sigma_0 is its size and every later triple
// is at rounding level, with U orthonormal:
// - values that grow by about 2^57 a step to 7.8e63 after values near
//   2^-786 (the lag-covariance, scaled, one eigenvalue at 0.35 and the rest
//   at 10^-34 and below; the stream's fuzzing found it). Inverse iteration
//   gave the leading vector twice here, without an error, and
//   sigma_1 = sigma_0.
// - 2.7e69 after 39 values of 1e-237: inverse iteration gave an
//   orthonormal set whose first vector was not the leading one, sigma_0
//   3 % low (the stream's fuzzing found a window of this kind).
TEST(RankDeficient, LeadingOnlyWhereOneValueDwarfsTheRest) {
  const std::vector<double> rise = {
      -0x1.8c00000000000p-786, -0x1.8c00000000000p-786, -0x1.8c00000000000p-786, -0x1.8c00000000000p-786,
      -0x1.8c00000000000p-786, -0x1.8c00000000000p-786, -0x1.8c00000000000p-786, -0x1.8c00000000000p-786,
      -0x1.8c00000000000p-786, -0x1.8c00000000000p-786, -0x1.8c00000000000p-786, -0x1.8c00000000000p-786,
      -0x1.8c00000000000p-1002, -0x1.f800000000000p-642, -0x1.4400000000000p-1018, -0x1.0000000000000p-1017,
      -0x1.0000000000000p-1017, -0x1.0000000000000p-1017, -0x1.0000000000000p-961, -0x1.e400000000000p-906,
      -0x1.c800000000000p-850, -0x1.ac00000000000p-794, -0x1.9000000000000p-738, -0x1.7400000000000p-682,
      -0x1.5800000000000p-626, -0x1.3c00000000000p-570, -0x1.2000000000000p-458, -0x1.d000000000000p-515,
      -0x1.0400000000000p-402, -0x1.9800000000000p-347, -0x1.6000000000000p-291, -0x1.2800000000000p-235,
      -0x1.e000000000000p-180, -0x1.7000000000000p-124, -0x1.0000000000000p-68, -0x1.2000000000000p-13,
      -0x1.0000000000000p+41, 0x1.4000000000000p+98, 0x1.8000000000000p+155, 0x1.3000000000000p+212,
  };
  std::vector<double> after_tiny(39, 1e-237);
  after_tiny.push_back(-2.6690347200479133e+69);
  const std::vector<double> *windows[] = {&rise, &after_tiny};
  for (const auto *x : windows)
    for (std::size_t rank : {2, 3, 5}) {
      tovrel_options o;
      tovrel_options_init(&o);
      o.method = TOVREL_METHOD_DENSE;
      o.rank = rank;
      tovrel_ssa *p = nullptr;
      ASSERT_EQ(tovrel_ssa_create(x->data(), x->size(), 10, &o, &p, nullptr), TOVREL_OK);
      const double *sigma = tovrel_ssa_singular_values(p), *U = tovrel_ssa_eigenvectors(p);
      EXPECT_NEAR(sigma[0], std::fabs(x->back()), 1e-12 * std::fabs(x->back())) << x->back() << " " << rank;
      for (std::size_t i = 1; i < rank; ++i) EXPECT_LE(sigma[i], 1e-12 * sigma[0]) << rank << " " << i;
      for (std::size_t i = 0; i < rank; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
          double dot = 0;
          for (std::size_t t = 0; t < 10; ++t) dot += U[i * 10 + t] * U[j * 10 + t];
          EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-12) << rank << " " << i << " " << j;
        }
      tovrel_ssa_destroy(p);
    }
}

// Distinct handles on distinct threads give what one thread gives.
TEST(Threads, DistinctHandlesAtOnce) {
  const auto x = ref::load("sunspots.csv");
  handle alone(x, 60);
  const std::vector<double> want(tovrel_ssa_singular_values(alone.p), tovrel_ssa_singular_values(alone.p) + 60);
  std::vector<std::vector<double>> got(4);
  std::vector<std::thread> threads;
  for (auto &g : got)
    threads.emplace_back([&x, &g] {
      handle h(x, 60);
      g.assign(tovrel_ssa_singular_values(h.p), tovrel_ssa_singular_values(h.p) + 60);
    });
  for (auto &t : threads) t.join();
  for (const auto &g : got) EXPECT_EQ(g, want);
}

}  // namespace

namespace {

// The decomposition of x 2^k is that of x, with sigma times 2^k, to the bit:
// no square overflows or underflows at any scale a double holds.
TEST(Scale, PowersOfTwoChangeOnlyTheExponent) {
  const auto x = ref::load("sunspots.csv");
  handle base(x, 40);
  for (int k : {-900, -600, -40, 40, 400}) {
    std::vector<double> y(x.size());
    for (std::size_t t = 0; t < x.size(); ++t) y[t] = std::ldexp(x[t], k);
    handle h(y, 40);
    for (std::size_t i = 0; i < 40; ++i) {
      ASSERT_EQ(tovrel_ssa_singular_values(h.p)[i], std::ldexp(tovrel_ssa_singular_values(base.p)[i], k)) << k;
      ASSERT_EQ(tovrel_ssa_eigenvectors(h.p)[i * 40 + 7], tovrel_ssa_eigenvectors(base.p)[i * 40 + 7]) << k;
    }
  }
  std::vector<double> huge(x);
  for (double &v : huge) v *= 1e200;
  tovrel_ssa *p = nullptr;
  tovrel_error err;
  EXPECT_EQ(tovrel_ssa_create(huge.data(), huge.size(), 40, nullptr, &p, &err), TOVREL_ERR_ARGUMENT);
  EXPECT_NE(std::string(err.message).find("too large"), std::string::npos) << err.message;
  EXPECT_EQ(p, nullptr);
}

}  // namespace
