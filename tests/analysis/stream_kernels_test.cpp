// The dense kernels of the streaming decomposition against plain loops over
// the same numbers: the products from the upper triangle of a symmetric
// matrix (alone and fused with a rank-two update) and the basis products
// A B and A^T B, over sizes that exercise every remainder of the vector
// loops and of the column groups; and the Householder reduction, the
// tridiagonal QR iteration and the m leading pairs (leading_pairs) against
// Eigen's symmetric solver.
#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "stream_kernels.h"

namespace sk = tovrel::analysis::stream_kernels;

namespace {

struct kernel_case {
  std::size_t L, e, pad;  // order, columns of X, rows of padding below each column
};

struct problem {
  std::size_t L, e, ld;
  std::vector<double> C, X, a, b;
};

// A symmetric C (both triangles), e columns of X with leading dimension
// L + pad (the padding rows hold a marker that must survive), and a and b.
problem make(const kernel_case &c, unsigned seed) {
  std::mt19937_64 g(seed);
  std::normal_distribution<double> nd;
  problem p{c.L, c.e, c.L + c.pad, {}, {}, {}, {}};
  p.C.assign(c.L * c.L, 0.0);
  for (std::size_t j = 0; j < c.L; ++j)
    for (std::size_t i = 0; i <= j; ++i) p.C[i + j * c.L] = p.C[j + i * c.L] = nd(g);
  p.X.assign(p.ld * std::max<std::size_t>(c.e, 1), 7.0);
  for (std::size_t t = 0; t < c.e; ++t)
    for (std::size_t i = 0; i < c.L; ++i) p.X[i + t * p.ld] = nd(g);
  for (auto *v : {&p.a, &p.b}) {
    v->resize(c.L);
    for (double &x : *v) x = nd(g);
  }
  return p;
}

// Y = C X by plain loops over the full matrix, and the bound on the rounding
// of each entry: a sum of L products differs from the exact sum by at most
// about L eps times the sum of their sizes (the standard bound for
// recursive or blocked summation, with a factor 2 for the order of the sums).
void reference_product(const problem &p, const std::vector<double> &C, std::vector<double> &Y,
                       std::vector<double> &bound) {
  const double eps = std::numeric_limits<double>::epsilon();
  Y.assign(p.ld * std::max<std::size_t>(p.e, 1), 0.0);
  bound = Y;
  for (std::size_t t = 0; t < p.e; ++t)
    for (std::size_t i = 0; i < p.L; ++i) {
      long double sum = 0.0L;
      double size = 0.0;
      for (std::size_t j = 0; j < p.L; ++j) {
        sum += static_cast<long double>(C[i + j * p.L]) * p.X[j + t * p.ld];
        size += std::abs(C[i + j * p.L] * p.X[j + t * p.ld]);
      }
      Y[i + t * p.ld] = static_cast<double>(sum);
      bound[i + t * p.ld] = 2.0 * static_cast<double>(p.L + 2) * eps * size;
    }
}

struct kernel_run {
  kernel_case size;
  bool baseline;  // the baseline compilation even where AVX2 is there
};

class StreamKernels : public ::testing::TestWithParam<kernel_run> {
 protected:
  void SetUp() override { sk::force_baseline(GetParam().baseline); }
  void TearDown() override { sk::force_baseline(false); }
};

// product: every entry of C X within its rounding bound; the padding rows of
// Y are not written.
TEST_P(StreamKernels, ProductFromUpperTriangle) {
  const kernel_case c = GetParam().size;
  for (unsigned seed = 1; seed <= 3; ++seed) {
    problem p = make(c, seed);
    std::vector<double> want, bound;
    reference_product(p, p.C, want, bound);
    // The lower triangle is not read: spoil it.
    std::vector<double> C = p.C;
    for (std::size_t j = 0; j < c.L; ++j)
      for (std::size_t i = j + 1; i < c.L; ++i) C[i + j * c.L] = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> Y(p.ld * std::max<std::size_t>(c.e, 1), -3.0);
    sk::product(C.data(), c.L, p.X.data(), p.ld, Y.data(), c.e);
    for (std::size_t t = 0; t < c.e; ++t) {
      for (std::size_t i = 0; i < c.L; ++i)
        ASSERT_NEAR(Y[i + t * p.ld], want[i + t * p.ld], bound[i + t * p.ld]) << "row " << i << " column " << t;
      for (std::size_t i = c.L; i < p.ld; ++i) ASSERT_EQ(Y[i + t * p.ld], -3.0) << "padding row " << i;
    }
  }
}

// rank2_update_product: C's upper triangle gains b b^T - a a^T (each entry
// within three roundings of its terms), its lower triangle is left as it
// was, and Y is the product with the updated matrix.
TEST_P(StreamKernels, RankTwoUpdateThenProduct) {
  const kernel_case c = GetParam().size;
  const double eps = std::numeric_limits<double>::epsilon();
  for (unsigned seed = 4; seed <= 6; ++seed) {
    problem p = make(c, seed);
    std::vector<double> updated = p.C;
    for (std::size_t j = 0; j < c.L; ++j)
      for (std::size_t i = 0; i < c.L; ++i) updated[i + j * c.L] += p.b[i] * p.b[j] - p.a[i] * p.a[j];
    std::vector<double> C = p.C;
    std::vector<double> Y(p.ld * std::max<std::size_t>(c.e, 1), -3.0);
    sk::rank2_update_product(C.data(), c.L, p.a.data(), p.b.data(), p.X.data(), p.ld, Y.data(), c.e);
    for (std::size_t j = 0; j < c.L; ++j)
      for (std::size_t i = 0; i < c.L; ++i) {
        const double got = C[i + j * c.L];
        if (i > j) {
          ASSERT_EQ(got, p.C[i + j * c.L]) << "lower entry " << i << ", " << j;
          continue;
        }
        const double size =
            std::abs(p.C[i + j * c.L]) + std::abs(p.b[i] * p.b[j]) + std::abs(p.a[i] * p.a[j]);
        ASSERT_NEAR(got, updated[i + j * c.L], 3.0 * eps * size) << "entry " << i << ", " << j;
      }
    // The product is with the matrix as the kernel updated it (its upper
    // triangle, mirrored).
    problem q = p;
    for (std::size_t j = 0; j < c.L; ++j)
      for (std::size_t i = 0; i <= j; ++i) q.C[i + j * c.L] = q.C[j + i * c.L] = C[i + j * c.L];
    std::vector<double> want, bound;
    reference_product(q, q.C, want, bound);
    for (std::size_t t = 0; t < c.e; ++t) {
      for (std::size_t i = 0; i < c.L; ++i)
        ASSERT_NEAR(Y[i + t * p.ld], want[i + t * p.ld], bound[i + t * p.ld]) << "row " << i << " column " << t;
      for (std::size_t i = c.L; i < p.ld; ++i) ASSERT_EQ(Y[i + t * p.ld], -3.0) << "padding row " << i;
    }
  }
}

// Orders around the vector width (4) and the two-column step, and column
// counts around the groups of three, with and without padding; each by both
// compilations of the kernels.
const kernel_case sizes[] = {{1, 1, 0},  {2, 3, 1},  {3, 2, 0},  {4, 4, 0},  {5, 5, 3},
                             {6, 0, 0},  {7, 6, 1},  {8, 7, 0},  {9, 1, 2},  {10, 3, 0},
                             {13, 9, 5}, {31, 4, 1}, {64, 3, 0}, {101, 8, 7}, {257, 5, 0}};

std::vector<kernel_run> runs() {
  std::vector<kernel_run> r;
  for (bool baseline : {false, true})
    for (const kernel_case &c : sizes) r.push_back({c, baseline});
  return r;
}

INSTANTIATE_TEST_SUITE_P(Sizes, StreamKernels, ::testing::ValuesIn(runs()), [](const auto &info) {
  const kernel_case &c = info.param.size;
  return std::string(info.param.baseline ? "baseline_" : "") + "L" + std::to_string(c.L) + "_e" +
         std::to_string(c.e) + "_pad" + std::to_string(c.pad);
});

// multiply (Y = A B), multiply_transposed (Y = A^T B) and dot against long-double
// loops: every entry within 2 (s + 2) eps times the sum of the sizes of its
// terms (the bound of a sum of s products in any order, with fused
// multiply-adds or not), padding rows of Y left as they were; row counts
// around the blocks of eight and four rows, inner sizes from none up, and
// column counts around the groups of four (A B) and three (A^T B), by both
// compilations.
struct basis_case {
  std::size_t rows, s, c;
};

class BasisProducts : public ::testing::TestWithParam<std::tuple<basis_case, bool>> {
 protected:
  void SetUp() override { sk::force_baseline(std::get<1>(GetParam())); }
  void TearDown() override { sk::force_baseline(false); }
};

// Y (out x cols, leading dimension ldy) against sum_k M(i, k) B[k + j ldb]
// over k < inner, in long double, and its padding rows untouched (-3).
template <typename Entry>
void check_product(const std::vector<double> &Y, std::size_t ldy, std::size_t out, std::size_t cols,
                   std::size_t inner, Entry M, const std::vector<double> &B, std::size_t ldb, const char *what) {
  const double factor = 2.0 * static_cast<double>(inner + 2) * std::numeric_limits<double>::epsilon();
  for (std::size_t j = 0; j < cols; ++j) {
    for (std::size_t i = 0; i < out; ++i) {
      long double sum = 0.0L;
      double size = 0.0;
      for (std::size_t k = 0; k < inner; ++k) {
        sum += static_cast<long double>(M(i, k)) * B[k + j * ldb];
        size += std::abs(M(i, k) * B[k + j * ldb]);
      }
      ASSERT_NEAR(Y[i + j * ldy], static_cast<double>(sum), factor * size) << what << " row " << i << " column " << j;
    }
    for (std::size_t i = out; i < ldy; ++i) ASSERT_EQ(Y[i + j * ldy], -3.0) << what << " padding";
  }
}

TEST_P(BasisProducts, AgainstPlainLoops) {
  const basis_case c = std::get<0>(GetParam());
  std::mt19937_64 g(c.rows * 1000 + c.s * 10 + c.c);
  std::normal_distribution<double> nd;
  const auto fill = [&](std::vector<double> &v, std::size_t ld, std::size_t r, std::size_t cols) {
    v.assign(ld * std::max<std::size_t>(cols, 1), 9.0);
    for (std::size_t j = 0; j < cols; ++j)
      for (std::size_t i = 0; i < r; ++i) v[i + j * ld] = nd(g);
  };
  // A B: A rows x s, B s x c, Y rows x c, each with padding rows.
  std::vector<double> A, B, Y;
  std::size_t lda = c.rows + 2, ldb = c.s + 2, ldy = c.rows + 2;
  fill(A, lda, c.rows, c.s);
  fill(B, ldb, c.s, c.c);
  Y.assign(ldy * c.c, -3.0);
  sk::multiply(A.data(), c.rows, lda, B.data(), c.s, ldb, c.c, Y.data(), ldy);
  check_product(Y, ldy, c.rows, c.c, c.s, [&](std::size_t i, std::size_t k) { return A[i + k * lda]; }, B, ldb,
                "A B");
  // A^T B: A rows x s, B rows x c, Y s x c; the inner size is `rows`.
  ldb = c.rows + 1, ldy = c.s + 2;
  fill(B, ldb, c.rows, c.c);
  Y.assign(ldy * c.c, -3.0);
  sk::multiply_transposed(A.data(), c.rows, lda, c.s, B.data(), ldb, c.c, Y.data(), ldy);
  check_product(Y, ldy, c.s, c.c, c.rows, [&](std::size_t i, std::size_t t) { return A[t + i * lda]; }, B, ldb,
                "A^T B");
  // dot: the first columns of A and B over `rows` entries, the same bound.
  long double sum = 0.0L;
  double size = 0.0;
  for (std::size_t t = 0; t < c.rows; ++t) {
    sum += static_cast<long double>(A[t]) * B[t];
    size += std::abs(A[t] * B[t]);
  }
  const double factor = 2.0 * static_cast<double>(c.rows + 2) * std::numeric_limits<double>::epsilon();
  EXPECT_NEAR(sk::dot(A.data(), B.data(), c.rows), static_cast<double>(sum), factor * size) << "dot";
}

const basis_case basis_sizes[] = {{1, 1, 1},   {3, 2, 5},   {4, 0, 3},   {7, 3, 4},   {8, 5, 2},
                                  {9, 4, 7},   {12, 7, 6},  {15, 29, 14}, {16, 1, 9},  {17, 6, 3},
                                  {100, 29, 14}, {257, 40, 24}};

INSTANTIATE_TEST_SUITE_P(Sizes, BasisProducts,
                         ::testing::Combine(::testing::ValuesIn(basis_sizes), ::testing::Bool()),
                         [](const auto &info) {
                           const basis_case &c = std::get<0>(info.param);
                           return std::string(std::get<1>(info.param) ? "baseline_" : "") + "rows" +
                                  std::to_string(c.rows) + "_s" + std::to_string(c.s) + "_c" + std::to_string(c.c);
                         });

// A matrix kind, an order and whether the baseline compilation is forced.
class MatrixCase : public ::testing::TestWithParam<std::tuple<const char *, std::size_t, bool>> {
 protected:
  void SetUp() override { sk::force_baseline(std::get<2>(GetParam())); }
  void TearDown() override { sk::force_baseline(false); }
};

// tridiagonal_qr on symmetric tridiagonal matrices scaled to entries at most
// 1 (random, graded down and up the diagonal, with equal diagonals, with a
// zero and a tiny off-diagonal entry, a rank-one matrix's, and the tridiagonal
// form of a matrix with equal pairs of eigenvalues), Z starting as the
// identity: the eigenvalues against Eigen's solver within 4 n eps, every
// pair's residual |T z - d z| within 8 n eps, and Z orthonormal within 4 n
// eps; by both compilations.
class TridiagonalQR : public MatrixCase {};

TEST_P(TridiagonalQR, AgainstEigen) {
  const std::string kind = std::get<0>(GetParam());
  const std::size_t n = std::get<1>(GetParam());
  const double eps = std::numeric_limits<double>::epsilon(), dn = static_cast<double>(n);
  std::mt19937_64 g(n * 7 + kind.size());
  std::uniform_real_distribution<double> ud(-1.0, 1.0);
  std::vector<double> d(n), e(n > 1 ? n - 1 : 1, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double r = static_cast<double>(i + 1);
    if (kind == "random") d[i] = ud(g);
    else if (kind == "graded_down") d[i] = 1.0 / (r * r * r);
    else if (kind == "graded_up") d[i] = 1.0 / std::pow(static_cast<double>(n - i), 3.0);
    else if (kind == "equal") d[i] = 0.5;
    else if (kind == "rank_one") d[i] = i == 0 ? 1.0 : 0.0;
    else d[i] = ud(g);
  }
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (kind == "graded_down") e[i] = 0.5 / std::pow(static_cast<double>(i + 1), 3.0);
    else if (kind == "graded_up") e[i] = 0.5 / std::pow(static_cast<double>(n - i), 3.0);
    else if (kind == "rank_one") e[i] = 0.0;
    else e[i] = ud(g);
    if (kind == "splits" && i == n / 2) e[i] = 0.0;
    if (kind == "splits" && i == n / 3) e[i] = 1e-200;
  }
  if (kind == "pairs") {
    // The tridiagonal form (by Eigen) of Q diag(1, 1, 1/2, 1/2, ...) Q^T.
    Eigen::MatrixXd R(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
    for (Eigen::Index j = 0; j < R.cols(); ++j)
      for (Eigen::Index i = 0; i < R.rows(); ++i) R(i, j) = ud(g);
    const Eigen::MatrixXd Q = Eigen::HouseholderQR<Eigen::MatrixXd>(R).householderQ();
    Eigen::VectorXd lambda(R.rows());
    for (Eigen::Index i = 0; i < R.rows(); ++i) lambda(i) = 1.0 / static_cast<double>(i / 2 + 1);
    const Eigen::Tridiagonalization<Eigen::MatrixXd> tri(Q * lambda.asDiagonal() * Q.transpose());
    for (std::size_t i = 0; i < n; ++i) d[i] = tri.diagonal()(static_cast<Eigen::Index>(i));
    for (std::size_t i = 0; i + 1 < n; ++i) e[i] = tri.subDiagonal()(static_cast<Eigen::Index>(i));
  }
  const std::vector<double> d0 = d, e0 = e;
  const std::size_t ld = n + 1;
  std::vector<double> Z(ld * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) Z[i + i * ld] = 1.0;
  ASSERT_TRUE(sk::tridiagonal_qr(d.data(), e.data(), n, Z.data(), ld));
  Eigen::MatrixXd T = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
  for (std::size_t i = 0; i < n; ++i) T(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i)) = d0[i];
  for (std::size_t i = 0; i + 1 < n; ++i)
    T(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i + 1)) =
        T(static_cast<Eigen::Index>(i + 1), static_cast<Eigen::Index>(i)) = e0[i];
  Eigen::VectorXd want = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(T, Eigen::EigenvaluesOnly).eigenvalues();
  std::vector<double> got = d;
  std::sort(got.begin(), got.end());
  for (std::size_t i = 0; i < n; ++i)
    EXPECT_NEAR(got[i], want(static_cast<Eigen::Index>(i)), 4.0 * dn * eps) << "eigenvalue " << i;
  for (std::size_t j = 0; j < n; ++j) {
    const double *z = Z.data() + j * ld;
    long double r2 = 0.0L;
    for (std::size_t i = 0; i < n; ++i) {
      long double t = (static_cast<long double>(d0[i]) - d[j]) * z[i];
      if (i > 0) t += static_cast<long double>(e0[i - 1]) * z[i - 1];
      if (i + 1 < n) t += static_cast<long double>(e0[i]) * z[i + 1];
      r2 += t * t;
    }
    EXPECT_LE(static_cast<double>(std::sqrt(r2)), 8.0 * dn * eps) << "residual of pair " << j;
    for (std::size_t k = 0; k <= j; ++k) {
      long double p = 0.0L;
      for (std::size_t i = 0; i < n; ++i) p += static_cast<long double>(z[i]) * Z[i + k * ld];
      EXPECT_NEAR(static_cast<double>(p), k == j ? 1.0 : 0.0, 4.0 * dn * eps) << "vectors " << j << ", " << k;
    }
  }
}

const char *const tridiagonal_kinds[] = {"random", "graded_down", "graded_up", "equal", "rank_one", "splits", "pairs"};
const std::size_t tridiagonal_orders[] = {1, 2, 3, 5, 29, 40, 64};

INSTANTIATE_TEST_SUITE_P(Kinds, TridiagonalQR,
                         ::testing::Combine(::testing::ValuesIn(tridiagonal_kinds),
                                            ::testing::ValuesIn(tridiagonal_orders), ::testing::Bool()),
                         [](const auto &info) {
                           return std::string(std::get<2>(info.param) ? "baseline_" : "") +
                                  std::get<0>(info.param) + "_n" + std::to_string(std::get<1>(info.param));
                         });

// tridiagonalise and then tridiagonal_qr on dense symmetric matrices scaled to
// entries at most 1 (random, graded, with equal pairs of eigenvalues,
// rank-one, zero), as the stream solves its projected problems: Q
// orthonormal and Q T Q^T = A within 4 n eps, then the eigenvalues against
// Eigen's solver within 8 n eps and every pair's residual |A z - lambda z|
// within 16 n eps; by both compilations. The matrix has a leading dimension
// larger than its order, and its upper triangle is spoilt (only the lower one
// is to be read).
class DenseReduction : public MatrixCase {};

// A dense symmetric test matrix of order n scaled to entries at most 1:
// "random" entries, or Q diag(lambda) Q^T for a random orthogonal Q with
// lambda graded (1 / i^4), in equal pairs, rank one, zero, or "dominant"
// (1 over a spread from 1e-6 down to 1e-9).
Eigen::MatrixXd dense_matrix(const std::string &kind, std::size_t n, std::uint64_t seed) {
  const Eigen::Index en = static_cast<Eigen::Index>(n);
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> ud(-1.0, 1.0);
  Eigen::MatrixXd R(en, en);
  for (Eigen::Index j = 0; j < en; ++j)
    for (Eigen::Index i = 0; i < en; ++i) R(i, j) = ud(g);
  const Eigen::MatrixXd Qr = Eigen::HouseholderQR<Eigen::MatrixXd>(R).householderQ();
  Eigen::VectorXd lambda(en);
  for (Eigen::Index i = 0; i < en; ++i) {
    const double r = static_cast<double>(i + 1);
    lambda(i) = kind == "graded"     ? 1.0 / (r * r * r * r)
                : kind == "pairs"    ? 1.0 / static_cast<double>(i / 2 + 1)
                : kind == "rank_one" ? (i == 0 ? 1.0 : 0.0)
                : kind == "dominant" ? (i == 0 ? 1.0 : 1e-6 * std::pow(1e-3, static_cast<double>(i - 1) / static_cast<double>(n)))
                                     : 0.0;
  }
  Eigen::MatrixXd M = kind == "random" ? Eigen::MatrixXd((R + R.transpose()) * 0.5)
                                       : Eigen::MatrixXd(Qr * lambda.asDiagonal() * Qr.transpose());
  if (kind != "zero") M /= M.cwiseAbs().maxCoeff();
  return M;
}

TEST_P(DenseReduction, AgainstEigen) {
  const std::string kind = std::get<0>(GetParam());
  const std::size_t n = std::get<1>(GetParam());
  const Eigen::Index en = static_cast<Eigen::Index>(n);
  const double eps = std::numeric_limits<double>::epsilon(), dn = static_cast<double>(n);
  const Eigen::MatrixXd M = dense_matrix(kind, n, n * 13 + kind.size());
  const std::size_t ld = n + 2;
  std::vector<double> A(ld * n, std::numeric_limits<double>::quiet_NaN()), Q(ld * n, 0.0), d(n), e(n), tau(n), p(n);
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = j; i < n; ++i) A[i + j * ld] = M(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j));
  sk::tridiagonalise(A.data(), n, ld, d.data(), e.data(), tau.data(), p.data(), Q.data(), ld);
  Eigen::MatrixXd Qm(en, en), T = Eigen::MatrixXd::Zero(en, en);
  for (Eigen::Index j = 0; j < en; ++j) {
    for (Eigen::Index i = 0; i < en; ++i) Qm(i, j) = Q[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * ld];
    T(j, j) = d[static_cast<std::size_t>(j)];
    if (j + 1 < en) T(j, j + 1) = T(j + 1, j) = e[static_cast<std::size_t>(j)];
  }
  EXPECT_LE((Qm.transpose() * Qm - Eigen::MatrixXd::Identity(en, en)).cwiseAbs().maxCoeff(), 4.0 * dn * eps);
  EXPECT_LE((Qm * T * Qm.transpose() - M).cwiseAbs().maxCoeff(), 4.0 * dn * eps);
  ASSERT_TRUE(sk::tridiagonal_qr(d.data(), e.data(), n, Q.data(), ld));
  const Eigen::VectorXd want = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(M, Eigen::EigenvaluesOnly).eigenvalues();
  std::vector<double> got = d;
  std::sort(got.begin(), got.end());
  for (std::size_t i = 0; i < n; ++i)
    EXPECT_NEAR(got[i], want(static_cast<Eigen::Index>(i)), 8.0 * dn * eps) << "eigenvalue " << i;
  for (std::size_t j = 0; j < n; ++j) {
    Eigen::VectorXd z(en);
    for (Eigen::Index i = 0; i < en; ++i) z(i) = Q[static_cast<std::size_t>(i) + j * ld];
    EXPECT_LE((M * z - d[j] * z).norm(), 16.0 * dn * eps) << "residual of pair " << j;
  }
}

const char *const dense_kinds[] = {"random", "graded", "pairs", "rank_one", "zero"};
const std::size_t dense_orders[] = {1, 2, 3, 5, 29, 40, 64, 70};

INSTANTIATE_TEST_SUITE_P(Kinds, DenseReduction,
                         ::testing::Combine(::testing::ValuesIn(dense_kinds), ::testing::ValuesIn(dense_orders),
                                            ::testing::Bool()),
                         [](const auto &info) {
                           return std::string(std::get<2>(info.param) ? "baseline_" : "") +
                                  std::get<0>(info.param) + "_n" + std::to_string(std::get<1>(info.param));
                         });

// leading_pairs on the dense symmetric matrices above (and "dominant", as
// the stream's projected problems of a price series are),
// for several counts m of pairs (each remainder of the vector loops over
// the pairs): the m values non-increasing and against Eigen's m largest
// within 8 n eps, every pair's residual |A z - lambda z| within 16 n eps,
// and the m vectors orthonormal within 4 n eps; by both compilations. Both
// triangles are given, with a leading dimension larger than the order.
class LeadingPairs : public MatrixCase {};

TEST_P(LeadingPairs, AgainstEigen) {
  const std::string kind = std::get<0>(GetParam());
  const std::size_t n = std::get<1>(GetParam());
  const Eigen::Index en = static_cast<Eigen::Index>(n);
  const double eps = std::numeric_limits<double>::epsilon(), dn = static_cast<double>(n);
  Eigen::MatrixXd M = dense_matrix(kind, n, n * 17 + kind.size());
  M = (M + M.transpose()).eval() * 0.5;  // exactly symmetric: both triangles are read
  const Eigen::VectorXd want = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(M, Eigen::EigenvaluesOnly).eigenvalues();
  const std::size_t ld = n + 3;
  std::vector<std::size_t> counts = {1, n / 2, n > 4 ? n - 3 : n, n};
  for (std::size_t m : {std::size_t{5}, std::size_t{17}, std::size_t{24}, std::size_t{28}})
    if (m < n) counts.push_back(m);
  for (const std::size_t m : counts) {
    if (m == 0) continue;
    SCOPED_TRACE("m = " + std::to_string(m));
    std::vector<double> A(ld * n), values(m), Z(ld * m, 0.0), work(sk::leading_pairs_work(n, m));
    std::vector<std::size_t> order(n);
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t i = 0; i < n; ++i) A[i + j * ld] = M(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j));
    ASSERT_TRUE(sk::leading_pairs(A.data(), n, ld, m, values.data(), Z.data(), ld, work.data(), order.data()));
    for (std::size_t j = 0; j < m; ++j) {
      if (j > 0) EXPECT_LE(values[j], values[j - 1]) << "value " << j;
      EXPECT_NEAR(values[j], want(en - 1 - static_cast<Eigen::Index>(j)), 8.0 * dn * eps) << "value " << j;
      Eigen::VectorXd z(en);
      for (Eigen::Index i = 0; i < en; ++i) z(i) = Z[static_cast<std::size_t>(i) + j * ld];
      EXPECT_LE((M * z - values[j] * z).norm(), 16.0 * dn * eps) << "residual of pair " << j;
      for (std::size_t k = 0; k <= j; ++k) {
        long double q = 0.0L;
        for (std::size_t i = 0; i < n; ++i) q += static_cast<long double>(z(static_cast<Eigen::Index>(i))) * Z[i + k * ld];
        EXPECT_NEAR(static_cast<double>(q), k == j ? 1.0 : 0.0, 4.0 * dn * eps) << "vectors " << j << ", " << k;
      }
    }
  }
}

const char *const leading_kinds[] = {"random", "graded", "pairs", "rank_one", "zero", "dominant"};
const std::size_t leading_orders[] = {1, 2, 3, 5, 7, 8, 29, 40, 64};

INSTANTIATE_TEST_SUITE_P(Kinds, LeadingPairs,
                         ::testing::Combine(::testing::ValuesIn(leading_kinds), ::testing::ValuesIn(leading_orders),
                                            ::testing::Bool()),
                         [](const auto &info) {
                           return std::string(std::get<2>(info.param) ? "baseline_" : "") +
                                  std::get<0>(info.param) + "_n" + std::to_string(std::get<1>(info.param));
                         });

}  // namespace
