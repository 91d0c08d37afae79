// The dense kernels of the streaming decomposition against plain loops over
// the same numbers: the products from the upper triangle of a symmetric
// matrix (alone and fused with a rank-two update), over sizes that exercise
// every remainder of the vector loops and of the column groups; and the
// leading eigenpairs of the projected matrices against Eigen's full solver.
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

// leading_eigen: the m largest eigenpairs of symmetric matrices of the kinds
// the projected problems are (graded spectra, a diagonal plus a rank-two
// change, pairs of equal or nearly equal eigenvalues, a rank-one matrix and
// its zero cluster, a matrix that is diagonal already, indefinite ones)
// against Eigen's full solver: eigenvalues within 4 n eps |A|, each pair's
// residual (in long double) within the kernel's own check, 8 n eps |A|,
// orthonormal vectors within 4 n eps, and the vector of an eigenvalue
// separated from the others by a gap g within the angle 2 (8 n eps |A|) / g
// of Eigen's (Davis-Kahan, with both residuals at most the bound).
struct eigen_case {
  const char *name;
  std::size_t n, m;
};

Eigen::MatrixXd eigen_matrix(const std::string &kind, std::size_t n, unsigned seed) {
  std::mt19937_64 g(seed);
  std::normal_distribution<double> nd;
  const Eigen::Index en = static_cast<Eigen::Index>(n);
  Eigen::MatrixXd R(en, en);
  for (Eigen::Index j = 0; j < en; ++j)
    for (Eigen::Index i = 0; i < en; ++i) R(i, j) = nd(g);
  const Eigen::MatrixXd Q = Eigen::HouseholderQR<Eigen::MatrixXd>(R).householderQ();
  Eigen::VectorXd lambda(en);
  for (Eigen::Index i = 0; i < en; ++i) {
    const double r = static_cast<double>(i + 1);
    if (kind == "graded") lambda(i) = 1e4 / (r * r);
    else if (kind == "pairs") lambda(i) = 1e3 / static_cast<double>(i / 2 + 1);
    else if (kind == "near_pairs") lambda(i) = 1e3 / static_cast<double>(i / 2 + 1) * (1.0 + 1e-9 * (i % 2));
    else if (kind == "indefinite") lambda(i) = nd(g) * 10.0;
    else lambda(i) = 0.0;
  }
  if (kind == "random") return (R + R.transpose()) * 0.5;
  if (kind == "rank_one") {
    const Eigen::VectorXd v = R.col(0);
    return v * v.transpose();
  }
  if (kind == "diagonal") {
    Eigen::MatrixXd D = Eigen::MatrixXd::Zero(en, en);
    for (Eigen::Index i = 0; i < en; ++i) D(i, i) = std::abs(R(i, i)) * (i % 3 == 0 ? 1.0 : 100.0);
    return D;
  }
  if (kind == "rank_two") {
    // diag(theta) - qa qa^T + qb qb^T, as on a push's tracked vectors, and
    // coupling to the rest of a basis.
    Eigen::MatrixXd H = Eigen::MatrixXd::Zero(en, en);
    for (Eigen::Index i = 0; i < en; ++i) H(i, i) = 1e6 / static_cast<double>((i + 1) * (i + 1));
    const Eigen::VectorXd a = R.col(0), b = R.col(1);
    H += b * b.transpose() - a * a.transpose();
    for (Eigen::Index i = en / 2; i < en; ++i)
      for (Eigen::Index j = 0; j < en; ++j)
        if (i != j) H(i, j) = H(j, i) = R(i, j) * 0.1;
    return H;
  }
  return Q * lambda.asDiagonal() * Q.transpose();
}

class LeadingEigen : public ::testing::TestWithParam<std::tuple<const char *, eigen_case>> {};

TEST_P(LeadingEigen, AgainstFullSolver) {
  const std::string kind = std::get<0>(GetParam());
  const eigen_case c = std::get<1>(GetParam());
  const double eps = std::numeric_limits<double>::epsilon();
  const double dn = static_cast<double>(c.n);
  for (unsigned seed = 1; seed <= 3; ++seed) {
    const Eigen::MatrixXd M = eigen_matrix(kind, c.n, seed);
    // Stored with a leading dimension larger than n, as the stream's are.
    const std::size_t ld = c.n + 3;
    std::vector<double> A(ld * c.n, 5.0), Z(ld * c.n, 0.0), values(c.n, 0.0);
    for (std::size_t j = 0; j < c.n; ++j)
      for (std::size_t i = 0; i < c.n; ++i) A[i + j * ld] = M(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j));
    const std::vector<double> kept = A;
    sk::eigen_work w;
    w.reserve(c.n);
    const bool ok = sk::leading_eigen(A.data(), c.n, ld, c.m, values.data(), Z.data(), w);
    ASSERT_EQ(A, kept) << "the matrix is read only";
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(M);
    const Eigen::VectorXd &ev = es.eigenvalues();  // ascending
    const double norm = std::max(std::abs(ev(0)), std::abs(ev(ev.size() - 1)));
    if (norm == 0.0) {
      EXPECT_FALSE(ok) << "a zero matrix goes to the full solver";
      continue;
    }
    ASSERT_TRUE(ok) << kind << " seed " << seed;
    const double residual_bound = 8.0 * dn * eps * norm;
    for (std::size_t j = 0; j < c.m; ++j) {
      const Eigen::Index ej = static_cast<Eigen::Index>(c.n - 1 - j);
      EXPECT_NEAR(values[j], ev(ej), 4.0 * dn * eps * norm) << "eigenvalue " << j;
      const double *z = Z.data() + j * ld;
      long double r2 = 0.0L;
      for (std::size_t i = 0; i < c.n; ++i) {
        long double t = -static_cast<long double>(values[j]) * z[i];
        for (std::size_t k = 0; k < c.n; ++k) t += static_cast<long double>(A[i + k * ld]) * z[k];
        r2 += t * t;
      }
      EXPECT_LE(static_cast<double>(std::sqrt(r2)), residual_bound) << "residual of pair " << j;
      for (std::size_t k = 0; k <= j; ++k) {
        long double p = 0.0L;
        for (std::size_t i = 0; i < c.n; ++i) p += static_cast<long double>(z[i]) * Z[i + k * ld];
        EXPECT_NEAR(static_cast<double>(p), k == j ? 1.0 : 0.0, 4.0 * dn * eps) << "vectors " << j << ", " << k;
      }
      double gap = std::numeric_limits<double>::infinity();
      if (ej > 0) gap = std::min(gap, ev(ej) - ev(ej - 1));
      if (ej + 1 < ev.size()) gap = std::min(gap, ev(ej + 1) - ev(ej));
      if (gap > 1e-6 * norm) {
        // The sine of the angle, to first order |z -+ e| (without the
        // cancellation of sqrt(1 - (z . e)^2)).
        double minus = 0.0, plus = 0.0;
        for (std::size_t i = 0; i < c.n; ++i) {
          const double e = es.eigenvectors()(static_cast<Eigen::Index>(i), ej);
          minus += (z[i] - e) * (z[i] - e), plus += (z[i] + e) * (z[i] + e);
        }
        const double sine = std::sqrt(std::min(minus, plus));
        EXPECT_LE(sine, 2.0 * residual_bound / gap + 4.0 * dn * eps) << "vector " << j;
      }
    }
  }
}

const char *const eigen_kinds[] = {"random", "graded", "pairs", "near_pairs", "indefinite",
                                   "rank_one", "diagonal", "rank_two", "zero"};
// Orders of the stream's projected problems (k + guards + blocks of three
// or four, up to the basis limit of 64) and the smallest.
const eigen_case eigen_sizes[] = {{"n2", 2, 1}, {"n3", 3, 3}, {"n17", 17, 7}, {"n29", 29, 14},
                                  {"n40", 40, 24}, {"n64", 64, 30}};

INSTANTIATE_TEST_SUITE_P(Kinds, LeadingEigen,
                         ::testing::Combine(::testing::ValuesIn(eigen_kinds), ::testing::ValuesIn(eigen_sizes)),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
