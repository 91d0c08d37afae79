// The dense kernels of the streaming decomposition against plain loops over
// the same numbers: the products from the upper triangle of a symmetric
// matrix (alone and fused with a rank-two update), over sizes that exercise
// every remainder of the vector loops and of the column groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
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

}  // namespace
