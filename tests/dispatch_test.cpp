// The kernel table: the choice it makes, and every variant this processor
// runs against the generic one, kernel by kernel, bit for bit, over sizes
// that end tiles at every offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "dispatch/cpu.h"
#include "dispatch/dispatch.h"
#include "support/cases.h"

// The kernels with the tiles of 32-bit x86, compiled into this test.
namespace tovrel {
namespace generic_eight {
// The definitions come from the eight_generic sources, which set TOVREL_ISA to generic_eight
// before including the kernels, so that macro and this namespace have to keep the same name.
TOVREL_DECLARE_KERNELS
}
#if defined(TOVREL_TEST_EIGHT_AVX2)
namespace avx2_eight {
// Declared under the same macro that guards their use in candidates(), so a build without it
// refers to no AVX2 symbol.
TOVREL_DECLARE_KERNELS
}
#endif
}  // namespace tovrel

namespace {

using tovrel::kernels;

TEST(Dispatch, ProcessorFeaturesAgreeWithTheCompilerRuntime) {
#if defined(__i386__) || defined(__x86_64__)
  // GCC's runtime also asks XGETBV before it reports AVX2.
  EXPECT_EQ(tovrel::cpu_features().avx2, __builtin_cpu_supports("avx2") != 0);
#else
  EXPECT_FALSE(tovrel::cpu_features().avx2);
#endif
}

TEST(Dispatch, ChoosesTheWidestVariantThatRuns) {
  ASSERT_GE(tovrel::kernel_count(), 1);
  EXPECT_STREQ(tovrel::kernel_variant(0).name, "generic");
  EXPECT_TRUE(tovrel::kernel_runs(0));
  int widest = 0;
  // The last index that runs wins, so this holds only while the kernel table is ordered from
  // narrowest to widest.
  for (int i = 0; i < tovrel::kernel_count(); ++i)
    if (tovrel::kernel_runs(i)) widest = i;
  EXPECT_STREQ(tovrel::active_kernels().name, tovrel::kernel_variant(widest).name);
  // Compares addresses, not contents: repeated calls have to hand back the same table object.
  EXPECT_EQ(&tovrel::active_kernels(), &tovrel::active_kernels());
}

// A random walk in which some samples are replaced by small whole numbers, while the walk itself
// goes on underneath. The REVPAD entries after the n values stay zero.
std::vector<double> series(tt::rng &g, int n) {
  std::vector<double> v(static_cast<std::size_t>(n) + tovrel::REVPAD, 0.0);
  double x = 100.0 * g.symmetric();
  for (int t = 0; t < n; ++t) {
    x += g.symmetric();
    v[static_cast<std::size_t>(t)] = g.chance(10) ? static_cast<double>(g.range(-3, 3)) : x;
  }
  return v;
}

// The size test has to come first, because std::equal takes its length from a alone and would read
// past a shorter b.
bool samerows(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) { return tt::matches(x, y); });
}

// The elimination's storage, laid out as the solver lays it out.
struct elimstore {
  // Owns the memory that s points into, so a copied elimstore would still point into the block of
  // the original.
  std::vector<double> block;
  tovrel::elimspace s;
  explicit elimstore(int n) {
    // Rounds the row stride up to a multiple of 8: n = 13 gives 16, and n = 16 stays 16.
    const int np = (n + 7) / 8 * 8;
    const std::size_t usize = static_cast<std::size_t>(n + tovrel::ELIMROWS) * np;
    block.assign(usize + tovrel::ELIMROWS * static_cast<std::size_t>(n) + 16, 0.0);
    const auto base = reinterpret_cast<std::uintptr_t>(block.data());
    // Moves up to the next 64-byte boundary: an address ending in 0x10 goes to 0x40, skipping 6
    // doubles. The 16 spare doubles in block cover this shift. As usize is a multiple of 8, p +
    // usize is aligned too.
    double *p = reinterpret_cast<double *>((base + 63) & ~static_cast<std::uintptr_t>(63));
    s = {n, np, p, p + usize};
  }
  // Row i of the eliminated block from its diagonal on.
  std::vector<double> rows(int upto) const {
    std::vector<double> v;
    // Steps by np but stops at n, so the padding columns and the entries left of the diagonal are
    // not compared. With n = 3 and upto = 2 it collects 3 + 2 = 5 values.
    for (int i = 0; i < upto; ++i)
      for (int j = i; j < s.n; ++j) v.push_back(s.u[static_cast<std::size_t>(i) * s.np + j]);
    return v;
  }
};

// Every kernel set to compare with the generic one, and whether it runs here.
struct candidate {
  kernels k;
  bool runs;
};

std::vector<candidate> candidates() {
  std::vector<candidate> v;
  // Starts at 1 because variant 0 is the generic one that the others are measured against.
  for (int i = 1; i < tovrel::kernel_count(); ++i) v.push_back({tovrel::kernel_variant(i), tovrel::kernel_runs(i)});
  namespace g = tovrel::generic_eight;
  v.push_back({{"generic_eight", g::eliminate, g::embed, g::project, g::average}, true});
#if defined(TOVREL_TEST_EIGHT_AVX2)
  namespace e = tovrel::avx2_eight;
  v.push_back({{"avx2_eight", e::eliminate, e::embed, e::project, e::average}, tovrel::cpu_features().avx2});
#endif
  return v;
}

class Variant : public ::testing::TestWithParam<candidate> {
 protected:
  // A skip in SetUp keeps the test body from running, so a kernel's instructions are not executed
  // on a processor that lacks them.
  void SetUp() override {
    if (!GetParam().runs) GTEST_SKIP() << "this processor does not run it";
  }
  const kernels &wide() const { return GetParam().k; }
  const kernels &generic() const { return tovrel::kernel_variant(0); }
};

TEST_P(Variant, EmbeddingProjectionAndAveragingMatchTheGenericKernels) {
  tt::rng g(0x5eed0001u);
  for (int trial = 0; trial < 160; ++trial) {
    // The first 60 trials take each n from 1 to 60 in turn; later ones draw larger sizes at
    // random.
    const int n = trial < 60 ? 1 + trial : g.range(1, 420);
    // Each third trial sets L = n, which leaves K = 1, the shortest projection.
    const int L = trial % 3 == 0 ? n : g.range(1, n < 200 ? n : 200);
    const int K = n - L + 1;
    const std::vector<double> rev = series(g, n);
    std::vector<double> c1(static_cast<std::size_t>(L) * L), c2(c1.size());
    std::vector<double *> r1(L), r2(L);
    for (int i = 0; i < L; ++i) r1[i] = &c1[static_cast<std::size_t>(i) * L], r2[i] = &c2[static_cast<std::size_t>(i) * L];
    generic().embed(rev.data(), n, L, r1.data());
    wide().embed(rev.data(), n, L, r2.data());
    ASSERT_TRUE(samerows(c1, c2)) << "embed, n " << n << ", L " << L;

    std::vector<double> u(L);
    for (double &x : u) x = g.symmetric();
    std::vector<double> p1(K), p2(K), s1(n), s2(n);
    generic().project(rev.data(), L, K, u.data(), p1.data());
    wide().project(rev.data(), L, K, u.data(), p2.data());
    ASSERT_TRUE(samerows(p1, p2)) << "project, n " << n << ", L " << L;
    // Both averages take p1, so they start from identical input and a mismatch here belongs to the
    // averaging alone.
    generic().average(u.data(), p1.data(), n, L, K, s1.data());
    wide().average(u.data(), p1.data(), n, L, K, s2.data());
    ASSERT_TRUE(samerows(s1, s2)) << "average, n " << n << ", L " << L;
  }
}

TEST_P(Variant, EliminationMatchesTheGenericKernel) {
  tt::rng g(0x5eed0002u);
  for (int trial = 0; trial < 120; ++trial) {
    const int L = trial < 40 ? 1 + trial : g.range(1, 200);
    // n is never below L, so the embedding has at least one window.
    const int n = L + g.range(0, 300);
    const std::vector<double> rev = series(g, n);
    std::vector<double> c(static_cast<std::size_t>(L) * L);
    std::vector<double *> rows(L);
    for (int i = 0; i < L; ++i) rows[i] = &c[static_cast<std::size_t>(i) * L];
    generic().embed(rev.data(), n, L, rows.data());
    double trace = 0.0;
    for (int i = 0; i < L; ++i) trace += rows[i][i];
    // Shifts inside and around the spectrum, and one query of a few ranks.
    const double x = trial % 5 == 0 ? 0.0 : trace * g.uniform() * (trial % 2 ? 1.0 : 0.05);
    int ks[3] = {g.range(1, L), g.range(1, L), L};
    // Puts the ranks in ascending order; L stays last and duplicates remain, so L = 1 gives 1, 1,
    // 1.
    std::sort(ks, ks + 3);
    const tovrel::elimquery q{ks, 3};
    // The cast gives both list elements one type; a bare nullptr beside &q would not deduce.
    for (const tovrel::elimquery *query : {static_cast<const tovrel::elimquery *>(nullptr), &q}) {
      // New zero-filled stores for each query, so no row left from an earlier elimination can hide
      // a difference.
      elimstore a(L), b(L);
      const tovrel::elimresult ra = generic().eliminate(rows.data(), x, a.s, query);
      const tovrel::elimresult rb = wide().eliminate(rows.data(), x, b.s, query);
      ASSERT_EQ(ra.status, rb.status) << "L " << L << ", x " << x;
      ASSERT_EQ(ra.negative, rb.negative) << "L " << L << ", x " << x;
      ASSERT_EQ(ra.nonnegative, rb.nonnegative) << "L " << L << ", x " << x;
      // The pivots seen, with the rows they came from.
      ASSERT_TRUE(samerows(a.rows(ra.negative + ra.nonnegative), b.rows(rb.negative + rb.nonnegative)))
          << "L " << L << ", x " << x;
    }
  }
}

// The test framework needs these names to be unique and made of letters, digits and underscores,
// which binds the name of each kernel set.
std::string variantname(const ::testing::TestParamInfo<candidate> &info) { return info.param.k.name; }
INSTANTIATE_TEST_SUITE_P(Kernels, Variant, ::testing::ValuesIn(candidates()), variantname);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Variant);

}  // namespace
