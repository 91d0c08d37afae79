// The truncated method against Eigen's dense SVD of the explicit trajectory
// matrix, on real series, random walks, noise, harmonics and rank-deficient
// series, with L below and above K; its errors and its progress reports.
#include "truncated.h"

#include <gtest/gtest.h>

#include "stream_kernels.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "error.h"
#include "series_csv.h"

namespace ta = tovrel::analysis;

namespace {

using trunc_case = tovrel_test::series_case;  // m: the triples wanted

Eigen::MatrixXd trajectory(const std::vector<double> &x, std::size_t L) {
  const std::size_t K = x.size() - L + 1;
  Eigen::MatrixXd X(L, K);
  for (std::size_t i = 0; i < L; ++i)
    for (std::size_t j = 0; j < K; ++j) X(i, j) = x[i + j];
  return X;
}

// The diagonal average of the rank-r matrix sum over c < r of s_c u_c v_c^T.
std::vector<double> average(const Eigen::MatrixXd &U, const Eigen::VectorXd &s, const Eigen::MatrixXd &V,
                            Eigen::Index r) {
  const Eigen::MatrixXd M = U.leftCols(r) * s.head(r).asDiagonal() * V.leftCols(r).transpose();
  const auto L = M.rows(), K = M.cols();
  std::vector<double> y(static_cast<std::size_t>(L + K - 1), 0.0), cnt(y.size(), 0.0);
  for (Eigen::Index i = 0; i < L; ++i)
    for (Eigen::Index j = 0; j < K; ++j) {
      y[static_cast<std::size_t>(i + j)] += M(i, j);
      cnt[static_cast<std::size_t>(i + j)] += 1;
    }
  for (std::size_t t = 0; t < y.size(); ++t) y[t] /= cnt[t];
  return y;
}

class Truncated : public ::testing::TestWithParam<trunc_case> {};

// The triples by one route of the Gram products against the dense SVD.
void expect_dense_triples(const trunc_case &c, const std::vector<double> &x, const Eigen::MatrixXd &X,
                          const Eigen::BDCSVD<Eigen::MatrixXd> &svd, ta::gram_route route) {
  tovrel_options o{};  // the defaults
  o.rank = c.m;
  ta::decomposition d;
  d.n = c.n;
  d.L = c.L;
  d.K = c.n - c.L + 1;
  ta::truncated_triples(x.data(), c.n, c.L, c.m, o, d, route);
  d.rank = c.m;
  const auto k = static_cast<Eigen::Index>(c.m);
  ASSERT_EQ(d.sigma.size(), c.m);
  ASSERT_EQ(d.U.size(), c.L * c.m);
  ASSERT_EQ(d.V.size(), d.K * c.m);

  const Eigen::VectorXd ref = svd.singularValues();
  const double s0 = ref(0);
  const Eigen::Map<const Eigen::MatrixXd> U(d.U.data(), X.rows(), k), V(d.V.data(), X.cols(), k);
  const Eigen::Map<const Eigen::VectorXd> s(d.sigma.data(), k);

  for (Eigen::Index i = 0; i < k; ++i) {
    EXPECT_NEAR(s(i), ref(i), 1e-10 * s0) << "sigma " << i;
    if (i) EXPECT_LE(s(i), s(i - 1)) << i;
  }
  // The short side is orthonormal; residuals within the tolerance wherever
  // rounding allows it (see truncated.cpp).
  const bool left = c.L <= d.K;
  const Eigen::MatrixXd &Sd = left ? Eigen::MatrixXd(U) : Eigen::MatrixXd(V);
  EXPECT_LE((Sd.transpose() * Sd - Eigen::MatrixXd::Identity(k, k)).cwiseAbs().maxCoeff(), 1e-12);
  const double floor = 16 * std::numeric_limits<double>::epsilon() / 1e-12;
  for (Eigen::Index i = 0; i < k; ++i) {
    if (s(i) < floor * s0) continue;
    EXPECT_LE((X * V.col(i) - s(i) * U.col(i)).norm(), 2e-12 * s0) << "X v - sigma u, triple " << i;
    EXPECT_LE((X.transpose() * U.col(i) - s(i) * V.col(i)).norm(), 2e-12 * s0) << "X^T u - sigma v, triple " << i;
  }
  // Groups that a gap separates reconstruct as the dense SVD's do: each
  // leading group 0 .. g-1 whose last value stands 1e-3 sigma_0 above the next.
  double xmax = 0;
  for (double e : x) xmax = std::max(xmax, std::fabs(e));
  int groups = 0;
  for (Eigen::Index g = 1; g <= k; ++g) {
    if (g < static_cast<Eigen::Index>(ref.size()) && ref(g - 1) - ref(g) < 1e-3 * s0) continue;
    const auto a = average(U, s, V, g);
    const auto b = average(svd.matrixU(), ref, svd.matrixV(), g);
    for (std::size_t t = 0; t < a.size(); ++t) ASSERT_NEAR(a[t], b[t], 1e-9 * xmax) << "group 0.." << g - 1 << " t " << t;
    ++groups;
  }
  EXPECT_GT(groups, 0);
}

// Every route of the Gram products (the explicit matrix only where it is
// kept, p <= GRAM_MATRIX_MAX), and the cheapest.
TEST_P(Truncated, MatchesDenseSvd) {
  const auto c = GetParam();
  const auto x = tovrel_test::series(c.name, c.n);
  ASSERT_EQ(x.size(), c.n);
  const Eigen::MatrixXd X = trajectory(x, c.L);
  const Eigen::BDCSVD<Eigen::MatrixXd> svd(X, Eigen::ComputeThinU | Eigen::ComputeThinV);
  const bool kept = std::min(c.L, c.n - c.L + 1) <= ta::GRAM_MATRIX_MAX;
  for (ta::gram_route route :
       {ta::gram_route::cheapest, ta::gram_route::pair, ta::gram_route::toeplitz, ta::gram_route::matrix}) {
    if (route == ta::gram_route::matrix && !kept) continue;
    SCOPED_TRACE("route " + std::to_string(static_cast<int>(route)));
    expect_dense_triples(c, x, X, svd, route);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Series, Truncated,
    ::testing::Values(trunc_case{"walk", 1000, 200, 20}, trunc_case{"walk", 600, 450, 10},
                      trunc_case{"uniform", 500, 50, 8}, trunc_case{"uniform", 400, 390, 5},
                      trunc_case{"sines", 800, 100, 6}, trunc_case{"sine", 400, 40, 5},
                      trunc_case{"constant", 100, 30, 3}, trunc_case{"uniform", 60, 10, 10},
                      trunc_case{"walk", 30, 3, 3}, trunc_case{"sunspots", 309, 24, 10},
                      trunc_case{"sunspots", 309, 150, 12}, trunc_case{"co2", 2225, 365, 12},
                      trunc_case{"level", 800, 200, 8}, trunc_case{"level", 1500, 1000, 6},
                      trunc_case{"levelwalk", 1200, 300, 12}, trunc_case{"levelwalk", 2000, 700, 10},
                      trunc_case{"co2", 2225, 1600, 8}),
    [](const ::testing::TestParamInfo<trunc_case> &i) { return tovrel_test::case_name(i.param); });

// The eigenvalues of a tridiagonal matrix and the last row of its
// eigenvectors (times a vector z) against Eigen's full solver: eigenvalues
// within 8 n eps ||T||, and z V within 64 n eps ||T|| / gap for each
// eigenvalue a gap of at least 1e-6 ||T|| separates; within a cluster of
// closer ones only the sum of the squares is defined, and is compared.
struct tridiagonal_case {
  const char *name;
  std::size_t n;
};

std::string matrix_case_name(const ::testing::TestParamInfo<tridiagonal_case> &i) {
  return std::string(i.param.name) + "_" + std::to_string(i.param.n);
}

// The reorthogonalisation's pass in one sweep of the basis against the same
// pass as two sweeps (bit for bit) and against plain sums in long double
// (within 4 c eps of |Q| |w0| and |Q| |h|, the sums' rounding). Column
// counts on either side of the groups of four, rows not a multiple of four.
TEST(GramSchmidtPass, OneSweepMatchesTwoSweepsAndPlainSums) {
  for (const auto [p, c] : {std::pair<std::size_t, std::size_t>{1, 1}, {7, 3}, {9, 4}, {33, 5}, {250, 8},
                            {40, 13}, {1001, 11}, {2500, 92}}) {
    const auto r = tovrel_test::uniform(p * c + p, static_cast<unsigned>(p + c));
    const std::vector<double> Q(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(p * c)),
        w0(r.begin() + static_cast<std::ptrdiff_t>(p * c), r.end());
    std::vector<double> w = w0, h(c), w2 = w0, h2(c);
    ta::gram_schmidt_pass(Q.data(), p, c, w0.data(), h.data(), w.data());
    ta::gram_schmidt_pass_two_sweeps(Q.data(), p, c, h2.data(), w2.data());
    const std::string where = std::to_string(p) + " x " + std::to_string(c);
    for (std::size_t j = 0; j < c; ++j) EXPECT_EQ(h[j], h2[j]) << where << " h " << j;
    for (std::size_t i = 0; i < p; ++i) EXPECT_EQ(w[i], w2[i]) << where << " w " << i;
    const double eps = std::numeric_limits<double>::epsilon(), cd = static_cast<double>(c),
                 pd = static_cast<double>(p);
    std::vector<long double> ref_h(c);
    for (std::size_t j = 0; j < c; ++j) {
      long double t = 0, bound = 0;
      for (std::size_t i = 0; i < p; ++i) {
        t += static_cast<long double>(Q[j * p + i]) * w0[i];
        bound += std::fabs(Q[j * p + i] * w0[i]);
      }
      ref_h[j] = t;
      EXPECT_NEAR(h[j], static_cast<double>(t), 4 * pd * eps * static_cast<double>(bound)) << where << " h " << j;
    }
    for (std::size_t i = 0; i < p; ++i) {
      long double t = w0[i], bound = std::fabs(w0[i]);
      for (std::size_t j = 0; j < c; ++j) {
        t -= static_cast<long double>(Q[j * p + i]) * h[j];
        bound += std::fabs(Q[j * p + i] * h[j]);
      }
      EXPECT_NEAR(w[i], static_cast<double>(t), 4 * cd * eps * static_cast<double>(bound)) << where << " w " << i;
    }
  }
}

// The pass against plain loops that spell out its order of operations:
// each dot as four interleaved sums of every fourth row, (s0 + s1) +
// (s2 + s3), then the rows past the last multiple of four one by one; each
// value of w less the columns four at a time as (q0 h0 + q1 h1) + (q2 h2 +
// q3 h3), then the columns past the last multiple of four one by one. Bit
// for bit, on every count of columns from 0 to 20 and 92 (the groups of
// eight and four and their rests) and rows on either side of multiples of
// four and eight (the rows a dot takes eight and four at a time, and those
// the subtraction, from the last row back, takes one at a time).
TEST(GramSchmidtPass, MatchesPlainLoopsInTheSameOrder) {
#if defined(__FMA__) || defined(__ARM_FEATURE_FMA)
  // The library's sources are not built with -ffp-contract=off (these
  // loops are): where the baseline instruction set has fused multiply-adds
  // the compiler may fuse a product and a sum in one and not the other.
  GTEST_SKIP() << "the baseline instruction set has fused multiply-adds";
#endif
  std::vector<std::size_t> columns(21);
  for (std::size_t c = 0; c < columns.size(); ++c) columns[c] = c;
  columns.push_back(92);
  for (const std::size_t p : {1, 2, 3, 4, 5, 7, 8, 11, 12, 13, 37, 250, 1003}) {
    for (const std::size_t c : columns) {
      const auto r = tovrel_test::uniform(p * c + p, static_cast<unsigned>(7 * p + c));
      const std::vector<double> Q(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(p * c)),
          w0(r.begin() + static_cast<std::ptrdiff_t>(p * c), r.end());
      std::vector<double> w = w0, h(c);
      ta::gram_schmidt_pass(Q.data(), p, c, w0.data(), h.data(), w.data());
      std::vector<double> ref_h(c), ref_w = w0;
      const std::size_t p4 = p - p % 4, c4 = c - c % 4;
      for (std::size_t j = 0; j < c; ++j) {
        const double *q = Q.data() + j * p;
        double s[4] = {0, 0, 0, 0};
        for (std::size_t i = 0; i < p4; i += 4)
          for (std::size_t l = 0; l < 4; ++l) s[l] += q[i + l] * w0[i + l];
        double t = (s[0] + s[1]) + (s[2] + s[3]);
        for (std::size_t i = p4; i < p; ++i) t += q[i] * w0[i];
        ref_h[j] = t;
      }
      for (std::size_t i = 0; i < p; ++i) {
        for (std::size_t j = 0; j < c4; j += 4) {
          const double *q = Q.data() + j * p + i;
          ref_w[i] -= (q[0] * ref_h[j] + q[p] * ref_h[j + 1]) + (q[2 * p] * ref_h[j + 2] + q[3 * p] * ref_h[j + 3]);
        }
        for (std::size_t j = c4; j < c; ++j) ref_w[i] -= Q[j * p + i] * ref_h[j];
      }
      const std::string where = std::to_string(p) + " x " + std::to_string(c);
      for (std::size_t j = 0; j < c; ++j) ASSERT_EQ(h[j], ref_h[j]) << where << " h " << j;
      for (std::size_t i = 0; i < p; ++i) ASSERT_EQ(w[i], ref_w[i]) << where << " w " << i;
    }
  }
}

class TridiagonalLastRow : public ::testing::TestWithParam<tridiagonal_case> {};

TEST_P(TridiagonalLastRow, MatchesFullEigensolver) {
  const auto c = GetParam();
  const auto n = static_cast<Eigen::Index>(c.n);
  const std::string name = c.name;
  Eigen::VectorXd d(n), e(std::max<Eigen::Index>(n - 1, 0));
  const auto r = tovrel_test::uniform(2 * c.n + 1, 41);
  for (Eigen::Index i = 0; i < n; ++i) {
    const auto u = static_cast<std::size_t>(i);
    d(i) = name == "repeated" ? 2.0 : name == "graded" ? std::pow(10.0, -static_cast<double>(i) / 4)
           : name == "wilkinson" ? std::fabs(static_cast<double>(i) - static_cast<double>(n - 1) / 2) : r[u];
    if (i + 1 < n)
      e(i) = name == "repeated" ? 1e-20 : name == "graded" ? std::pow(10.0, -static_cast<double>(i) / 4) / 3
             : name == "wilkinson" ? 1.0 : name == "split" && i % 7 == 3 ? 0.0 : r[c.n + u];
  }
  // "tiny" and "huge": uniform at 1e-150 and 1e150 (scaled to entries below
  // 1 inside); "scales": its second half a block of its own at 1e-150 of
  // the first, where the rotations' sums of squares leave the range of
  // their rational form.
  const double scale = name == "tiny" ? 1e-150 : name == "huge" ? 1e150 : 1.0;
  d *= scale;
  e *= scale;
  if (name == "scales") {
    e(n / 2 - 1) = 0.0;
    d.tail(n - n / 2) *= 1e-150;
    e.tail(n - n / 2) *= 1e-150;
  }
  Eigen::MatrixXd T = Eigen::MatrixXd::Zero(n, n);
  T.diagonal() = d;
  for (Eigen::Index i = 0; i + 1 < n; ++i) T(i, i + 1) = T(i + 1, i) = e(i);
  Eigen::VectorXd z = Eigen::Map<const Eigen::VectorXd>(r.data(), n).normalized();
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(T);
  const Eigen::VectorXd ref_z = es.eigenvectors().transpose() * z;  // in ascending order of the values
  // The baseline build of the iteration as well as the one this processor
  // takes (with FMA there: the same rotations, other roundings).
  const Eigen::VectorXd d0 = d, e0 = e, z0 = z;
  for (const bool baseline : {false, true}) {
    SCOPED_TRACE(baseline ? "baseline" : "this processor's");
    d = d0, e = e0, z = z0;
    tovrel::analysis::stream_kernels::force_baseline(baseline);
    const bool ok = ta::tridiagonal_values_last_row(d, e, z);
    tovrel::analysis::stream_kernels::force_baseline(false);
    ASSERT_TRUE(ok);
    std::vector<Eigen::Index> order(c.n);
    std::iota(order.begin(), order.end(), Eigen::Index{0});
    std::sort(order.begin(), order.end(), [&](Eigen::Index a, Eigen::Index b) { return d(a) < d(b); });
    const double tnorm = T.cwiseAbs().rowwise().sum().maxCoeff(), eps = std::numeric_limits<double>::epsilon();
    const Eigen::VectorXd &w = es.eigenvalues();
    for (Eigen::Index i = 0; i < n; ++i)
      EXPECT_NEAR(d(order[static_cast<std::size_t>(i)]), w(i), 8 * static_cast<double>(n) * eps * tnorm) << i;
    for (Eigen::Index i = 0; i < n;) {
      Eigen::Index j = i + 1;
      while (j < n && w(j) - w(j - 1) < 1e-6 * tnorm) ++j;
      const double gap = std::min(i > 0 ? w(i) - w(i - 1) : tnorm, j < n ? w(j) - w(j - 1) : tnorm);
      double got = 0, want = 0;
      for (Eigen::Index t = i; t < j; ++t) {
        got += z(order[static_cast<std::size_t>(t)]) * z(order[static_cast<std::size_t>(t)]);
        want += ref_z(t) * ref_z(t);
      }
      EXPECT_NEAR(std::sqrt(got), std::sqrt(want), 64 * static_cast<double>(n) * eps * tnorm / gap)
          << "eigenvalues " << i << " .. " << j - 1;
      i = j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Matrices, TridiagonalLastRow,
                         ::testing::Values(tridiagonal_case{"uniform", 1}, tridiagonal_case{"uniform", 2},
                                           tridiagonal_case{"uniform", 5}, tridiagonal_case{"uniform", 60},
                                           tridiagonal_case{"uniform", 150}, tridiagonal_case{"split", 40},
                                           tridiagonal_case{"repeated", 30}, tridiagonal_case{"graded", 50},
                                           tridiagonal_case{"wilkinson", 21}, tridiagonal_case{"wilkinson", 101},
                                           tridiagonal_case{"tiny", 40}, tridiagonal_case{"huge", 40},
                                           tridiagonal_case{"scales", 40}),
                         matrix_case_name);

// A projected matrix met in the truncated method (a series of lower rank
// than its Krylov basis: four eigenvalues within 1e-14 of zero) on which
// Eigen 3.4's QR steps run out of iterations when built without fused
// multiply-adds; the pairs must still come, by the tridiagonal and by the
// full solver: residuals and orthonormality within 16 n eps ||T||, values
// non-increasing.
TEST(ProjectedPairs, ComeWhereEigensQrStepsRunOut) {
  const Eigen::VectorXd d = (Eigen::VectorXd(16) << 5.9355751191188242, 69.610964701509218, 79.384307679310368,
                             69.335980291587191, 73.99165609519315, 2.544738298273037e-06, 68.493234057837654,
                             72.537659938888041, 74.121508243692247, 3.5680629270191511e-11, 74.726105013647569,
                             73.941436490222983, 2.0966446631506189e-13, 74.778947526259984, 73.888593977643495,
                             2.58026878399746e-12).finished();
  const Eigen::VectorXd e = (Eigen::VectorXd(15) << 20.304013658972838, 3.5136645228578685, 5.4656420042170213,
                             1.4713106302034133, 1.4015716857164762e-10, 0.013186090420404639, 3.477971716950917,
                             0.47759858715661313, 2.4069752103339826e-08, 5.1635450560743482e-05,
                             0.24339499350627142, 9.5985911386130453e-07, 3.8395195482086382e-06,
                             0.12241297075383253, 1.3805561691828778e-05).finished();
  Eigen::MatrixXd T = Eigen::MatrixXd::Zero(16, 16);
  T.diagonal() = d;
  for (Eigen::Index i = 0; i < 15; ++i) T(i, i + 1) = T(i + 1, i) = e(i);
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> alone;
  alone.computeFromTridiagonal(d, e, Eigen::ComputeEigenvectors);
  std::printf("Eigen's own QR steps on it: %s\n", alone.info() == Eigen::Success ? "converged" : "did not converge");
  const double tnorm = T.cwiseAbs().rowwise().sum().maxCoeff(), eps = std::numeric_limits<double>::epsilon();
  for (const bool tridiagonal : {true, false}) {
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es;
    Eigen::VectorXd theta;
    Eigen::MatrixXd S;
    if (tridiagonal)
      ta::projected_pairs(es, d, e, theta, S);
    else
      ta::projected_pairs(es, T, theta, S);
    ASSERT_EQ(theta.size(), 16);
    ASSERT_EQ(S.cols(), 16);
    for (Eigen::Index i = 1; i < 16; ++i) EXPECT_GE(theta(i - 1), theta(i)) << i;
    const double residual = (T * S - S * theta.asDiagonal()).cwiseAbs().maxCoeff();
    const double orthogonality = (S.transpose() * S - Eigen::MatrixXd::Identity(16, 16)).cwiseAbs().maxCoeff();
    EXPECT_LE(residual, 16 * 16 * eps * tnorm) << (tridiagonal ? "tridiagonal" : "full");
    EXPECT_LE(orthogonality, 16 * 16 * eps) << (tridiagonal ? "tridiagonal" : "full");
  }
}

// The leading pairs of projected matrices (leading_projected_pairs) against
// Eigen's full solver: tridiagonals of orders 1 .. 120 (random; graded;
// sine pairs, the close pairs of eigenvalues that the Lanczos tridiagonal of
// a series of sines has, built by Lanczos on the diagonal matrix of them;
// a zero diagonal; the zero matrix; Wilkinson's), and arrowheads as a
// restart leaves them (Ritz values on the diagonal, their couplings in one
// row and column, a tridiagonal tail), for c = 1, about half and all of
// the pairs. Values within 8 n eps ||T|| of the reference's leading c;
// residuals ||T s_i - theta_i s_i|| and orthonormality within 16 n eps
// (||T||); each vector in the reference's invariant subspace of the values
// close to its own (so its last component, which the convergence test
// reads, is the reference's to the same bound).
using leading_case = tridiagonal_case;  // a matrix family and its order

Eigen::MatrixXd leading_case_matrix(const leading_case &c) {
  const auto n = static_cast<Eigen::Index>(c.n);
  const std::string name = c.name;
  const auto r = tovrel_test::uniform(2 * c.n + 1, 43);
  Eigen::MatrixXd T = Eigen::MatrixXd::Zero(n, n);
  if (name == "pairs") {
    // Lanczos with full reorthogonalisation on diag(lambda), lambda in pairs
    // 2^-j (1 +- 1e-10): n steps give a tridiagonal with these eigenvalues.
    Eigen::VectorXd lambda(n);
    for (Eigen::Index i = 0; i < n; ++i)
      lambda(i) = std::ldexp(1.0, -static_cast<int>(i / 2)) * (i % 2 ? 1 - 1e-10 : 1 + 1e-10);
    Eigen::MatrixXd Q = Eigen::MatrixXd::Zero(n, n);
    Q.col(0) = Eigen::VectorXd::Ones(n).normalized();
    for (Eigen::Index j = 0; j < n; ++j) {
      Eigen::VectorXd w = lambda.cwiseProduct(Q.col(j));
      for (int pass = 0; pass < 2; ++pass) w -= Q.leftCols(j + 1) * (Q.leftCols(j + 1).transpose() * w);
      T(j, j) = Q.col(j).dot(lambda.cwiseProduct(Q.col(j)));
      if (j + 1 < n) {
        T(j + 1, j) = T(j, j + 1) = w.norm();
        Q.col(j + 1) = w / w.norm();
      }
    }
    return T;
  }
  for (Eigen::Index i = 0; i < n; ++i) {
    const auto u = static_cast<std::size_t>(i);
    T(i, i) = name == "graded" ? std::pow(10.0, -static_cast<double>(i) / 4)
              : name == "wilkinson" ? std::fabs(static_cast<double>(i) - static_cast<double>(n - 1) / 2)
              : name == "random" ? r[u] : 0.0;
    if (i + 1 < n)
      T(i, i + 1) = T(i + 1, i) = name == "graded" ? std::pow(10.0, -static_cast<double>(i) / 4) / 3
                                  : name == "wilkinson" ? 1.0
                                  : name == "zero" ? 0.0 : r[c.n + u];
  }
  if (name == "arrowhead" && n > 2) {
    // theta descending on the first h, coupled to row h; tridiagonal below.
    const Eigen::Index h = n / 2;
    for (Eigen::Index i = 0; i <= h; ++i)
      for (Eigen::Index j = 0; j <= h; ++j) T(i, j) = 0.0;
    for (Eigen::Index i = 0; i < h; ++i) {
      T(i, i) = 2.0 - static_cast<double>(i) / static_cast<double>(h);
      T(h, i) = T(i, h) = 1e-3 * r[static_cast<std::size_t>(i)];
    }
    T(h, h) = 0.5;
  }
  return T;
}

class ProjectedLeadingPairs : public ::testing::TestWithParam<leading_case> {};

TEST_P(ProjectedLeadingPairs, MatchFullEigensolver) {
  const auto c = GetParam();
  const Eigen::MatrixXd T = leading_case_matrix(c);
  const auto n = static_cast<Eigen::Index>(c.n);
  const bool tridiagonal = std::string(c.name) != "arrowhead";
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(T);
  const Eigen::VectorXd w = es.eigenvalues().reverse();
  const Eigen::MatrixXd V = es.eigenvectors().rowwise().reverse();
  const double tnorm = std::max(T.cwiseAbs().rowwise().sum().maxCoeff(), std::numeric_limits<double>::min());
  const double eps = std::numeric_limits<double>::epsilon(), nn = static_cast<double>(n);
  std::vector<std::size_t> counts = {1, c.n / 2, c.n};
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  ta::projected_solver solver;
  for (const std::size_t m : counts) {
    if (m == 0) continue;
    const auto M = static_cast<Eigen::Index>(m);
    Eigen::VectorXd theta;
    Eigen::MatrixXd S;
    const Eigen::VectorXd d = T.diagonal(), e = n > 1 ? Eigen::VectorXd(T.diagonal(-1)) : Eigen::VectorXd();
    const bool leading = tridiagonal ? ta::leading_projected_pairs(solver, d, e, m, theta, S)
                                     : ta::leading_projected_pairs(solver, T, m, theta, S);
    EXPECT_TRUE(leading) << m << " pairs: solved in full";
    ASSERT_GE(theta.size(), M);
    ASSERT_GE(S.cols(), M);
    ASSERT_EQ(S.rows(), n);
    const Eigen::MatrixXd Z = S.leftCols(M);
    for (Eigen::Index i = 0; i < M; ++i) {
      EXPECT_NEAR(theta(i), w(i), 8 * nn * eps * tnorm) << m << " pairs, " << i;
      if (i > 0) EXPECT_GE(theta(i - 1), theta(i)) << m << " pairs, " << i;
    }
    const double residual = (T * Z - Z * theta.head(M).asDiagonal()).colwise().norm().maxCoeff();
    const double orthogonality = (Z.transpose() * Z - Eigen::MatrixXd::Identity(M, M)).cwiseAbs().maxCoeff();
    EXPECT_LE(residual, 16 * nn * eps * tnorm) << m << " pairs";
    EXPECT_LE(orthogonality, 16 * nn * eps) << m << " pairs";
    EXPECT_TRUE(ta::orthonormal_columns(Z)) << m << " pairs";
    // Each vector within the reference's eigenvectors of the values close
    // to its own (1e-6 ||T||): its components along the others at most
    // 16 n eps ||T|| / their distance (Davis and Kahan's bound for the
    // residual above), plus the rounding of the components.
    const Eigen::MatrixXd C = V.transpose() * Z;
    for (Eigen::Index i = 0; i < M; ++i) {
      double outside = 0, gap = std::numeric_limits<double>::infinity();
      for (Eigen::Index t = 0; t < n; ++t)
        if (std::fabs(w(t) - theta(i)) >= 1e-6 * tnorm) {
          outside += C(t, i) * C(t, i);
          gap = std::min(gap, std::fabs(w(t) - theta(i)));
        }
      EXPECT_LE(std::sqrt(outside), 16 * nn * eps * tnorm / gap + 4 * nn * eps) << m << " pairs, vector " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Matrices, ProjectedLeadingPairs,
                         ::testing::Values(leading_case{"random", 1}, leading_case{"random", 2},
                                           leading_case{"random", 3}, leading_case{"random", 17},
                                           leading_case{"random", 92}, leading_case{"random", 120},
                                           leading_case{"graded", 60}, leading_case{"pairs", 2},
                                           leading_case{"pairs", 40}, leading_case{"pairs", 92},
                                           leading_case{"pairs", 120}, leading_case{"zero_diagonal", 31},
                                           leading_case{"zero", 1}, leading_case{"zero", 12},
                                           leading_case{"wilkinson", 21}, leading_case{"wilkinson", 101},
                                           leading_case{"arrowhead", 3}, leading_case{"arrowhead", 46},
                                           leading_case{"arrowhead", 116}),
                         matrix_case_name);

// Where the leading solver cannot give orthonormal vectors it falls back on
// the full solver, and reports that: a matrix with a NaN, on which every
// solver fails, is an error (not NaN pairs); the orthonormality check
// refuses columns that are not orthonormal, or not finite.
TEST(ProjectedLeadingPairs, FallBackAndRefuse) {
  ta::projected_solver solver;
  Eigen::VectorXd d = Eigen::VectorXd::Constant(6, 1.0), e = Eigen::VectorXd::Constant(5, 0.5), theta;
  Eigen::MatrixXd S;
  d(3) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(ta::leading_projected_pairs(solver, d, e, 3, theta, S), ta::error);
  Eigen::MatrixXd T = Eigen::MatrixXd::Identity(6, 6);
  T(2, 4) = T(4, 2) = std::numeric_limits<double>::infinity();
  EXPECT_THROW(ta::leading_projected_pairs(solver, T, 3, theta, S), ta::error);
  Eigen::MatrixXd Z = Eigen::MatrixXd::Identity(8, 3);
  EXPECT_TRUE(ta::orthonormal_columns(Z));
  Z(0, 1) = 1e-9;
  EXPECT_FALSE(ta::orthonormal_columns(Z));
  Z(0, 1) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(ta::orthonormal_columns(Z));
}

int code_of(const std::vector<double> &x, std::size_t L, const tovrel_options &o) {
  ta::decomposition d;
  try {
    ta::truncated_triples(x.data(), x.size(), L, o.rank, o, d);
  } catch (const ta::error &e) {
    return e.code;
  }
  return TOVREL_OK;
}

TEST(TruncatedErrors, ConvergenceAfterMaxRestartsCancellationAndProgress) {
  const auto x = tovrel_test::uniform(2000, 3);
  tovrel_options o{};  // the defaults
  o.rank = 10;
  o.max_iterations = 1;
  EXPECT_EQ(code_of(x, 500, o), TOVREL_ERR_CONVERGENCE);

  struct seen_t {
    std::vector<double> fractions;
    int stop_at = -1;
  } seen;
  o.max_iterations = 0;
  o.progress = [](double f, void *u) {
    auto *s = static_cast<seen_t *>(u);
    s->fractions.push_back(f);
    return static_cast<int>(s->fractions.size()) == s->stop_at ? 1 : 0;
  };
  o.progress_user = &seen;
  EXPECT_EQ(code_of(x, 500, o), TOVREL_OK);
  ASSERT_GE(seen.fractions.size(), 2u);
  for (std::size_t i = 0; i < seen.fractions.size(); ++i) {
    EXPECT_GE(seen.fractions[i], 0.0);
    EXPECT_LE(seen.fractions[i], 1.0);
    if (i) EXPECT_GE(seen.fractions[i], seen.fractions[i - 1]);
  }
  seen.stop_at = 2;
  seen.fractions.clear();
  EXPECT_EQ(code_of(x, 500, o), TOVREL_ERR_CANCELLED);
  EXPECT_EQ(seen.fractions.size(), 2u);
}

// Cases where one method was measured more than twice as fast as the other
// (tovrel_bench_analysis crossover), and every triple.
TEST(ChooseMethod, PicksTheMeasuredFasterWhereTheyDifferClearly) {
  EXPECT_EQ(ta::choose_method(1000, 200, 0), TOVREL_METHOD_DENSE);
  EXPECT_EQ(ta::choose_method(10000, 10, 5), TOVREL_METHOD_DENSE);
  EXPECT_EQ(ta::choose_method(10000, 10, 10), TOVREL_METHOD_DENSE);
  // Since the cheaper reorthogonalisation (dense / truncated seconds):
  // 2.2e-3 / 1.6e-3.
  EXPECT_EQ(ta::choose_method(10000, 30, 30), TOVREL_METHOD_TRUNCATED);
  EXPECT_EQ(ta::choose_method(3000, 1000, 1000), TOVREL_METHOD_DENSE);
  EXPECT_EQ(ta::choose_method(10000, 3000, 1500), TOVREL_METHOD_DENSE);
  EXPECT_EQ(ta::choose_method(10000, 3000, 5), TOVREL_METHOD_TRUNCATED);
  EXPECT_EQ(ta::choose_method(10000, 1000, 20), TOVREL_METHOD_TRUNCATED);
  EXPECT_EQ(ta::choose_method(1000, 300, 5), TOVREL_METHOD_TRUNCATED);
  EXPECT_EQ(ta::choose_method(1000000, 100000, 10), TOVREL_METHOD_TRUNCATED);
  // Measured with the Gram routes (dense / truncated seconds): 1.8e-3 / 7.2e-4,
  // 0.29 / 1.14, 0.47 / 1.27, 3.0 / 0.025, 0.016 / 0.041.
  EXPECT_EQ(ta::choose_method(10000, 100, 5), TOVREL_METHOD_TRUNCATED);
  EXPECT_EQ(ta::choose_method(3000, 1000, 500), TOVREL_METHOD_DENSE);
  EXPECT_EQ(ta::choose_method(10000, 1000, 1000), TOVREL_METHOD_DENSE);
  EXPECT_EQ(ta::choose_method(10000, 3000, 20), TOVREL_METHOD_TRUNCATED);
  EXPECT_EQ(ta::choose_method(1000, 300, 300), TOVREL_METHOD_DENSE);
}

}  // namespace

namespace {

// Through decompose(): the truncated method against the dense one, signs
// included (each U_i's largest entry positive), and the refusal of rank 0.
TEST(TruncatedInDecompose, AgreesWithDenseSignsIncluded) {
  const auto x = tovrel_test::series("sunspots", 309);
  tovrel_options o{};
  o.rank = 8;
  o.method = TOVREL_METHOD_DENSE;
  ta::decomposition dd, dt;
  ta::decompose(x.data(), x.size(), 24, &o, dd);
  o.method = TOVREL_METHOD_TRUNCATED;
  ta::decompose(x.data(), x.size(), 24, &o, dt);
  EXPECT_EQ(dt.method, TOVREL_METHOD_TRUNCATED);
  EXPECT_EQ(dt.norm2, dd.norm2);
  for (std::size_t i = 0; i < o.rank; ++i) {
    EXPECT_NEAR(dt.sigma[i], dd.sigma[i], 1e-10 * dd.sigma[0]);
    // sunspots at window 24: every one of the leading 8 is 1e-3 sigma_0
    // away from its neighbours, so each vector is defined up to sign.
    for (std::size_t r = 0; r < 24; ++r) EXPECT_NEAR(dt.U[i * 24 + r], dd.U[i * 24 + r], 1e-8) << i;
  }
  o.rank = 0;
  try {
    ta::decompose(x.data(), x.size(), 24, &o, dt);
    ADD_FAILURE() << "rank 0 taken by the truncated method";
  } catch (const ta::error &e) {
    EXPECT_EQ(e.code, TOVREL_ERR_ARGUMENT);
  }
  o.method = TOVREL_METHOD_AUTO;
  ta::decompose(x.data(), x.size(), 24, &o, dt);
  EXPECT_EQ(dt.method, TOVREL_METHOD_DENSE);
  EXPECT_EQ(dt.rank, 24u);
}

}  // namespace
