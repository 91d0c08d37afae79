// Worked examples of the library's behaviour, their figures worked out by hand
// from its arithmetic, checked on the library's internals and on the literal
// reference alike (a typed test over both), and on both pairs of exports.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "eigen/eigen.h"
#include "matrix/matrix.h"
#include "reference/reference.h"
#include "ssa/ssa.h"
#include "support/cases.h"
#include "tovrel.h"

namespace {

using tt::bits;
using tt::frombits;
using tt::matches;
using block = std::vector<std::vector<double>>;
using vec = std::vector<double>;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// What fills every element outside the leading block: a marked NaN that
// poisons any result that reads it.
const double outside = frombits(0x7ff8badbadbad000ULL);

// ---- the two implementations behind one interface ------------------------------

struct library {
  using M = tovrel::matrix;
  static M *create(int r, int c) { return M::create(r, c); }
  static void destroy(M *m) { M::destroy(m); }
  static void copyfrom(M &d, const M &s) { d.copyfrom(s); }
  static void shiftelim(M &w, double x, int n, double *buffer) { tovrel::shiftelim(w, x, n, buffer); }
  static double negcount(const M &a, double x, int n) { return tovrel::negcount(a, x, n); }
  static double eigenvalue(const M &a, int k, int n) { return tovrel::eigenvalue(a, k, n); }
  static void eigenvector(const M &a, double lambda, int n, double *v) { tovrel::eigenvector(a, lambda, n, v); }
  static int32_t stopinteger(double w) { return tovrel::stopinteger(w); }
  static int embed(const vec &rev, int L, M &cov) { return tovrel::embed(rev.data(), int(rev.size()), L, cov); }
  static vec reconstruct(const vec &rev, int L, const vec &u) {
    const int n = int(rev.size()), K = n - L + 1;
    vec pc(K), comp(n);
    tovrel::reconstruct(rev.data(), n, L, K, u.data(), pc.data(), comp.data());
    return comp;
  }
};

struct reference {
  using M = refmatrix;
  static M *create(int r, int c) { return ref_create(r, c); }
  static void destroy(M *m) { ref_destroy(m); }
  static void copyfrom(M &d, const M &s) { ref_copyfrom(&d, &s); }
  static void shiftelim(M &w, double x, int n, double *buffer) { ref_shiftelim(&w, x, n, buffer); }
  static double negcount(const M &a, double x, int n) { return ref_negcount(&a, x, n); }
  static double eigenvalue(const M &a, int k, int n) { return ref_eigenvalue(&a, k, n); }
  static void eigenvector(const M &a, double lambda, int n, double *v) { ref_eigenvector(&a, lambda, n, v); }
  static int32_t stopinteger(double w) { return ref_stopinteger(w); }
  static int embed(const vec &rev, int L, M &cov) {
    const int n = int(rev.size());
    M *traj = ref_create(n, REF_MAXWINDOW);
    const int K = ref_embed(rev.data(), n, L, &cov, traj);
    for (int l = 0; l < K; ++l)
      for (int j = 0; j < L; ++j) EXPECT_EQ(bits(traj->rowptr[l][j]), bits(rev[l + j])) << "traj " << l << "," << j;
    ref_destroy(traj);
    return K;
  }
  static vec reconstruct(const vec &rev, int L, const vec &u) {
    const int n = int(rev.size()), h = 7;
    M *cov = ref_create(REF_MAXWINDOW, REF_MAXWINDOW), *traj = ref_create(n, REF_MAXWINDOW);
    M *elem = ref_create(REF_MAXWINDOW, n), *vecs = ref_create(REF_MAXCOMP, n), *comps = ref_create(REF_MAXCOMP, n);
    const int K = ref_embed(rev.data(), n, L, cov, traj);
    for (int j = 0; j < L; ++j) vecs->rowptr[h][j] = u[j];
    ref_reconstruct(h, n, L, K, traj, vecs, elem, comps);
    vec comp(comps->rowptr[h], comps->rowptr[h] + n);
    for (M *m : {cov, traj, elem, vecs, comps}) ref_destroy(m);
    return comp;
  }
};

// A block in the leading corner of a 200 x 200 matrix; the rest is `outside`.
// The destructor checks that no operation changed any element.
template <class T>
struct held {
  typename T::M *m;
  std::vector<uint64_t> before;
  explicit held(const block &b) : m(T::create(200, 200)) {
    for (int i = 0; i < 200; ++i)
      for (int j = 0; j < 200; ++j)
        m->rowptr[i][j] = (i < int(b.size()) && j < int(b.size())) ? b[i][j] : outside;
    for (int i = 0; i < 200; ++i)
      for (int j = 0; j < 200; ++j) before.push_back(bits(m->rowptr[i][j]));
  }
  ~held() {
    for (int i = 0; i < 200; ++i)
      for (int j = 0; j < 200; ++j)
        if (bits(m->rowptr[i][j]) != before[i * 200 + j]) {
          ADD_FAILURE() << "the matrix changed at " << i << "," << j;
          i = j = 200;
        }
    T::destroy(m);
  }
  held(const held &) = delete;
  held &operator=(const held &) = delete;
};

block diag(std::initializer_list<double> d) {
  block b(d.size(), vec(d.size(), 0.0));
  int i = 0;
  for (double x : d) b[i][i] = x, ++i;
  return b;
}

template <class T>
class Solver : public ::testing::Test {};
using implementations = ::testing::Types<library, reference>;
class names {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same<T, library>::value ? "library" : "reference";
  }
};
TYPED_TEST_SUITE(Solver, implementations, names);

// ---- matrix -------------------------------------------------------------------------

TYPED_TEST(Solver, MatrixShapesAndCopy) {
  using T = TypeParam;
  typename T::M *none = T::create(0, 5), *empty = T::create(3, 0);
  ASSERT_NE(none, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(none->nrows, 0);
  EXPECT_EQ(empty->nrows, 3);
  EXPECT_EQ(empty->ncols, 0);
  T::destroy(none);
  T::destroy(empty);
  T::destroy(nullptr);

  typename T::M *src = T::create(5, 5), *dst = T::create(2, 3);
  const uint64_t payload = 0x7ff4000000000123ULL;  // a signalling NaN: a float load would quiet it
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) src->rowptr[i][j] = 10.0 * i + j;
  src->rowptr[0][1] = frombits(payload);
  src->rowptr[1][2] = -0.0;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) dst->rowptr[i][j] = 99.0;
  T::copyfrom(*dst, *src);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(bits(dst->rowptr[i][j]), bits(src->rowptr[i][j])) << i << "," << j;
  EXPECT_EQ(bits(dst->rowptr[0][1]), payload);
  EXPECT_EQ(bits(dst->rowptr[1][2]), bits(-0.0));
  EXPECT_EQ(bits(src->rowptr[0][1]), payload);
  EXPECT_EQ(src->rowptr[4][4], 44.0);
  T::destroy(src);
  T::destroy(dst);
}

TEST(LibraryMatrix, NegativeSizesGiveNull) {
  EXPECT_EQ(tovrel::matrix::create(-1, 3), nullptr);
  EXPECT_EQ(tovrel::matrix::create(3, -1), nullptr);
}

// ---- stopping integer ------------------------------------------------------------------

TYPED_TEST(Solver, StopInteger) {
  const double two31 = 2147483648.0, two32 = 4294967296.0, two63 = 9223372036854775808.0;
  const struct {
    double w;
    int32_t t;
  } table[] = {
      {0.9999, 0},
      {1.0, 1},
      {-1.5, -1},
      {two31 - 1, INT32_MAX},
      {two31, INT32_MIN},
      {-two31, INT32_MIN},
      {-two31 - 1, INT32_MAX},
      {3e9, -1294967296},
      {two32, 0},
      {two32 + 0.5, 0},
      {two32 + 1, 1},
      {two32 + two31, INT32_MIN},
      {two63 - 1024, -1024},
      {-(two63 - 1024), 1024},
      {two63, 0},
      {-two63, 0},
      {1e300, 0},
      {-1e300, 0},
      {inf, 0},
      {-inf, 0},
      {nan, 0},
      {-0.0, 0},
      {0.0, 0},
      {4.9406564584124654e-324, 0},
      {-2.2250738585072009e-308, 0},
  };
  for (const auto &row : table) EXPECT_EQ(TypeParam::stopinteger(row.w), row.t) << "width " << row.w;
}

// ---- negcount and shiftelim ----------------------------------------------------------------

TYPED_TEST(Solver, NegativePivotCounts) {
  using T = TypeParam;
  const struct {
    block a;
    double x;
    double count;
  } table[] = {
      {{{0.0}}, 0.0, 0},
      {{{-0.0}}, 0.0, 0},
      {{{-1.0}}, 0.0, 1},
      {{{nan}}, 0.0, 1},
      {diag({1, 2, 3}), 2.5, 2},
      {{{1, 2}, {2, 1}}, 1.0, 0},  // the zero pivot is exchanged away
      // A zero pivot that stays zero (row 0 is all zero): the next row's step
      // exchanges back and carries row 1's updated column 0, NaN, into
      // column 1, so the pivots are 0, NaN and NaN.
      {{{1, 0, 0}, {3, 2, 0}, {0, 0, 2}}, 1.0, 2},
      {{}, 1.0, 0},                 // n = 0
  };
  for (const auto &row : table) {
    held<T> a(row.a);
    EXPECT_EQ(bits(T::negcount(*a.m, row.x, int(row.a.size()))), bits(row.count)) << "x " << row.x;
  }
}

TYPED_TEST(Solver, ZeroPivotExchangesColumns) {
  using T = TypeParam;
  held<T> a({{1, 2}, {2, 1}});
  typename T::M *w = T::create(200, 200);
  T::copyfrom(*w, *a.m);
  double buffer[2];
  T::shiftelim(*w, 1.0, 2, buffer);
  // [[0, 2], [2, 0]] exchanges columns 0 and 1 in both rows; the multiplier is 0.
  EXPECT_EQ(bits(w->rowptr[0][0]), bits(2.0));
  EXPECT_EQ(bits(w->rowptr[0][1]), bits(0.0));
  EXPECT_EQ(bits(w->rowptr[1][0]), bits(0.0));
  EXPECT_EQ(bits(w->rowptr[1][1]), bits(2.0));
  EXPECT_TRUE(std::isnan(w->rowptr[0][2]) && std::isnan(w->rowptr[2][0]));  // outside the block: untouched
  T::destroy(w);
}

// ---- eigenvalue ------------------------------------------------------------------------------

TYPED_TEST(Solver, BisectionResults) {
  using T = TypeParam;
  const double two31 = 2147483648.0;
  const struct {
    block a;
    int k;
    double result;
  } table[] = {
      {{{3.0}}, 1, 3.28125},  // hi at 15, 7.5, 3.75; lo at 1.875, 2.8125
      {diag({100, 200, 300}), 3, 299.9267578125},
      {diag({1, 2, 3}), 1, 1.40625},
      {diag({1, 2, 3}), 2, 2.34375},
      {diag({1, 2, 3}), 3, 3.28125},
      {diag({1, 2, 3}), 0, 0.46875},   // every count reaches k: only hi moves
      {diag({1, 2, 3}), 4, 29.53125},  // no count reaches k: only lo moves
      {diag({1, 2, 3}), -5, 0.46875},
      {{{0.05}}, 1, 0.25},  // width 0.5: no step
      {{{0.1}}, 1, 0.25},   // width exactly 1.0: one step
      {{{two31}}, 1, 5 * two31},  // width 5 * 2^32: low 32 bits 0
      {{{1e20}}, 1, 5e20},        // width beyond 2^63
      {block(3, vec(3, 0.0)), 1, 0.0},
      {block(3, vec(3, 0.0)), 3, 0.0},
      {{{1, -1}, {-1, 1}}, 2, 0.0},  // row sums 0: no step
      {{{24, 24, 24}, {24, 24, 24}, {24, 24, 24}}, 3, 72.0703125},
      {{}, 1, 0.0},  // n = 0
      // maxsum NaN then -3: a reversed bracket [0, -30], tolerance taken as 0.
      // Every count is 1 (a NaN pivot), so k = 1 moves only hi and k = 2 only lo.
      {{{nan, 0}, {0, -3}}, 1, -0.46875},
      {{{nan, 0}, {0, -3}}, 2, -29.53125},
      {{{nan, 0}, {0, -1e30}}, 2, -5e30},  // reversed and beyond 2^63 wide: no step
      {{{0, 0}, {0, nan}}, 1, nan},        // the last row sum NaN: maxsum NaN
      {{{inf, 0}, {0, 1}}, 1, inf},        // 10 x maxsum infinite
      {{{nan, 0}, {0, -inf}}, 1, -inf},
      // A non-symmetric block whose count falls as the shift rises: the
      // reversed bracket [0, -4e18] closes in on one point until lo and hi are
      // adjacent doubles 512 apart, whose midpoint is one of them; the search
      // must stop there. At -3e18 (first block) and at the last midpoint of
      // the third the second pivot is exactly 0.0: the exchange makes it NaN.
      {{{0, 1e18, nan}, {-2.1e19, -1e19, 0}, {0, 0, -4e17}}, 2, -3e18},
      {{{0, 1e18, nan}, {-2.1e19, -1.1e19, 0}, {0, 0, -4e17}}, 2, frombits(0xc3c10f625b44742cULL)},
      {{{0, 1e18, nan}, {-2.1e19, -1.2e19, 0}, {0, 0, -4e17}}, 2, frombits(0xc3bd84ae6090a59eULL)},
  };
  for (const auto &row : table) {
    held<T> a(row.a);
    const double got = T::eigenvalue(*a.m, row.k, int(row.a.size()));
    EXPECT_TRUE(matches(got, row.result)) << "k " << row.k << ": got " << got << ", expected " << row.result;
  }
}

// ---- eigenvector -----------------------------------------------------------------------------

TYPED_TEST(Solver, Eigenvectors) {
  using T = TypeParam;
  const double r2 = 0.7071067811865475, r3 = 0.5773502691896258;
  const block all24 = {{24, 24, 24}, {24, 24, 24}, {24, 24, 24}};
  // n = 2: before scaling v = (-a01 / (a00 - lambda), 1).
  const double v0 = -1.0 / 3.0, root = std::sqrt(1.0 + v0 * v0);
  const struct {
    block a;
    double lambda;
    vec v;
  } table[] = {
      {{{2, 1}, {1, 2}}, 3.0, {r2, r2}},
      {{{2, 1}, {1, 2}}, 1.0, {-r2, r2}},
      {{{4, 1}, {1, 3}}, 1.0, {v0 / root, 1.0 / root}},
      {all24, 72.0, {r3, r3, r3}},
      {all24, 72.0703125, {0.5767864516409319, 0.5767864516409318, 0.5784762556984737}},
      {{{1, 2}, {2, 1}}, 1.0, {0.0, 1.0}},  // the exchanged system, in exchanged order
      {block(2, vec(2, 0.0)), 0.0, {nan, nan}},
      {block(4, vec(4, 0.0)), 0.0, {nan, nan, nan, nan}},
      {{{inf, 1}, {1, 2}}, 0.0, {nan, nan}},  // the j = i term: inf x 0.0 is NaN
      {{{5.0}}, 5.0, {1.0}},
      {{{nan}}, 0.0, {1.0}},
  };
  for (const auto &row : table) {
    held<T> a(row.a);
    const int n = int(row.a.size());
    vec v(n + 2, -7.0);
    T::eigenvector(*a.m, row.lambda, n, v.data());
    for (int j = 0; j < n; ++j)
      EXPECT_TRUE(matches(v[j], row.v[j])) << "lambda " << row.lambda << " v[" << j << "] = " << v[j];
    EXPECT_EQ(v[n], -7.0);
    EXPECT_EQ(v[n + 1], -7.0);
  }
}

// ---- embedding and reconstruction ------------------------------------------------------------

TYPED_TEST(Solver, Embedding) {
  using T = TypeParam;
  typename T::M *cov = T::create(200, 200);
  EXPECT_EQ(T::embed({4, 3, 2, 1}, 2, *cov), 3);  // the series 1, 2, 3, 4
  EXPECT_EQ(cov->rowptr[0][0], 29.0);
  EXPECT_EQ(cov->rowptr[0][1], 20.0);
  EXPECT_EQ(cov->rowptr[1][0], 20.0);
  EXPECT_EQ(cov->rowptr[1][1], 14.0);
  // L = n: single products added to +0.0, so a negative-zero product is +0.0.
  EXPECT_EQ(T::embed({-0.0, 2.0, 3.0}, 3, *cov), 1);
  EXPECT_EQ(bits(cov->rowptr[0][1]), bits(0.0));
  EXPECT_EQ(cov->rowptr[1][2], 6.0);
  // L = 1: the sum of squares from rev[0] on; 1e16 + 1 + 1 rounds differently
  // from 1 + 1 + 1e16.
  EXPECT_EQ(T::embed({1e8, 1.0, 1.0}, 1, *cov), 3);
  EXPECT_EQ(cov->rowptr[0][0], 1e16);
  EXPECT_EQ(T::embed({1.0, 1.0, 1e8}, 1, *cov), 3);
  EXPECT_EQ(cov->rowptr[0][0], 1e16 + 2.0);
  // Symmetric bit for bit for a finite series.
  tt::rng r(0x656d626564ULL);
  vec rev(57);
  for (double &x : rev) x = r.symmetric() * 1e3;
  EXPECT_EQ(T::embed(rev, 23, *cov), 35);
  for (int i = 0; i < 23; ++i)
    for (int j = 0; j < 23; ++j) ASSERT_EQ(bits(cov->rowptr[i][j]), bits(cov->rowptr[j][i])) << i << "," << j;
  T::destroy(cov);
}

TYPED_TEST(Solver, Reconstruction) {
  using T = TypeParam;
  const struct {
    vec rev;
    int L;
    vec u, comp;
  } table[] = {
      {{1, 2, 3, 4}, 2, {1, 0}, {1, 1, 1.5, 0}},     // L < K
      {{1, 2, 3, 4}, 3, {1, 0, 0}, {1, 1, 0, 0}},    // L > K
      {{1, 2, 3, 4, 5}, 3, {0, 0, 1}, {0, 0, 1, 2, 5}},  // L = K: the middle rule never applies
      {{-0.0, 2.5, -3.0, 1e300, 5e-324}, 1, {1}, {0.0, 2.5, -3.0, 1e300, 5e-324}},  // L = 1
      {{7.0}, 1, {1}, {7.0}},
  };
  for (const auto &row : table) {
    const vec got = T::reconstruct(row.rev, row.L, row.u);
    for (std::size_t t = 0; t < got.size(); ++t)
      EXPECT_EQ(bits(got[t]), bits(row.comp[t])) << "L " << row.L << " t " << t << ": " << got[t];
  }
}

// Negating the eigenvector leaves the reconstruction unchanged (up to the
// sign of zeros), whether L <= K or L > K.
TYPED_TEST(Solver, ReconstructionIgnoresTheVectorSign) {
  using T = TypeParam;
  tt::rng r(0x7369676eULL);
  vec rev(31);
  for (double &x : rev) x = r.symmetric();
  for (int L : {5, 16, 27}) {
    vec u(L), minus(L);
    for (int j = 0; j < L; ++j) u[j] = r.symmetric(), minus[j] = -u[j];
    const vec a = T::reconstruct(rev, L, u), b = T::reconstruct(rev, L, minus);
    for (std::size_t t = 0; t < a.size(); ++t) EXPECT_EQ(a[t], b[t]) << "L " << L << " t " << t;
  }
}

// ---- the exports -------------------------------------------------------------------------------

class Exports : public ::testing::TestWithParam<tt::exports> {
 protected:
  vec single(const vec &s, int window, int component) const {
    vec out(s.size(), tt::sentinel());
    GetParam().ssapca(s.data(), int(s.size()), window, component, out.data());
    return out;
  }
  vec range(const vec &s, int window, int first, int last) const {
    vec out(s.size(), tt::sentinel());
    GetParam().fastsingular(s.data(), int(s.size()), window, first, last, out.data());
    return out;
  }
};

void expect_same(const vec &a, const vec &b, const char *what) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t t = 0; t < a.size(); ++t)
    ASSERT_TRUE(matches(a[t], b[t])) << what << " at " << t << ": " << tt::hex(a[t]) << " vs " << tt::hex(b[t]);
}

vec walk(int n, uint64_t start) {
  tt::rng r(start);
  vec s(n);
  double x = 4000.0;
  for (double &v : s) v = x, x = x + 2.0 * r.symmetric();
  return s;
}

TEST_P(Exports, SmallComponentsCoincide) {
  vec s(12);
  for (int t = 0; t < 12; ++t) s[t] = t + 1;
  const vec two = single(s, 4, 2);
  EXPECT_FALSE(matches(two[0], single(s, 4, 1)[0]));
  for (int c = 3; c <= 19; ++c) expect_same(single(s, 4, c), two, "component");
}

TEST_P(Exports, WindowOneGivesTheSeriesBack) {
  const vec s = {-0.0, 3.5, -2.0, 0.0, 1e300, -5e-324, -0.0};
  vec expected(s.size());
  for (std::size_t t = 0; t < s.size(); ++t) expected[t] = 0.0 + s[t];  // -0.0 comes back as +0.0
  expect_same(single(s, 1, 0), expected, "ssapca");
  expect_same(range(s, 1, 0, 1), expected, "fastsingular");
  expect_same(single({-0.0}, 1, 0), {0.0}, "n = 1");
  expect_same(single({42.0}, 1, 0), {42.0}, "n = 1");
}

TEST_P(Exports, RangesAreSumsOfComponents) {
  const vec s = walk(60, 0x73756d73ULL);
  for (int window : {3, 24, 60}) {
    vec sum(s.size(), 0.0);
    for (int h = 0; h < (window == 24 ? 20 : 4); ++h) {
      const vec one = single(s, window, h);
      vec plus(s.size());
      for (std::size_t t = 0; t < s.size(); ++t) plus[t] = 0.0 + one[t], sum[t] = sum[t] + one[t];
      expect_same(range(s, window, h, h + 1), plus, "first = h, last = h + 1");
    }
    expect_same(range(s, window, 0, window == 24 ? 20 : 4), sum, "sum of the components");
  }
}

TEST_P(Exports, DegenerateSeries) {
  const vec zeros(9, 0.0);
  for (int window : {2, 3, 9}) {
    const vec out = single(zeros, window, 0);
    for (double v : out) EXPECT_TRUE(std::isnan(v)) << "window " << window;
    for (double v : range(zeros, window, 0, 2)) EXPECT_TRUE(std::isnan(v)) << "window " << window;
  }
  expect_same(single(zeros, 1, 0), zeros, "window 1");
  // rev = inf, -1, 1: row sums NaN and then -inf, so the bracket starts
  // reversed at -inf, the eigenvalue is -inf and the vector NaN.
  for (const vec &s : {vec{1.0, -1.0, inf}, vec{-1.0, 1.0, -inf}}) {
    for (double v : single(s, 2, 0)) EXPECT_TRUE(std::isnan(v));
    for (double v : range(s, 2, 0, 2)) EXPECT_TRUE(std::isnan(v));
  }
}

// The domain and the clamps, as a table: each row a call (with or without a
// series or an out buffer) and the outcome the header promises for it. A
// computed row gives the same bits when repeated and, when an argument is
// beyond its clamp, the same bits as the call at its clamps.
struct domainrow {
  tt::call c;
  bool noseries = false, noout = false;
};

std::vector<domainrow> domainrows() {
  using tt::op;
  std::vector<domainrow> rows;
  auto both = [&](int n, int window, int a, int b) {
    rows.push_back({{op::ssapca, n, window, a, 0}});
    rows.push_back({{op::fastsingular, n, window, a, b}});
  };
  // Windows outside 1 .. n after the clamp to 200.
  for (int w : {0, -1, INT_MIN, 5}) both(4, w, 0, 2);
  rows.push_back({{op::ssapca, 150, 201, 0, 0}});  // L = 200 > n = 150
  rows.push_back({{op::fastsingular, 150, 350, 0, 1}});
  // Negative components and firsts below last.
  for (int c : {-1, INT_MIN}) rows.push_back({{op::ssapca, 4, 2, c, 0}});
  const int negative[][2] = {{-1, 3}, {-1, 0}, {INT_MIN, 20}, {-2, 25}};
  for (const auto &r : negative) rows.push_back({{op::fastsingular, 4, 2, r[0], r[1]}});
  // Empty ranges (first >= last after the clamp of last to 20): +0.0.
  const int empty[][2] = {{0, 0}, {5, 5}, {0, -1}, {3, 1}, {20, 25}, {25, 3}, {INT_MAX, INT_MAX},
                          {-1, -1}, {-3, -5}, {INT_MIN, INT_MIN}, {2, INT_MIN}};
  for (const auto &r : empty) rows.push_back({{op::fastsingular, 30, 10, r[0], r[1]}});
  // n < 1: nothing touched, whatever the other arguments.
  for (int n : {0, -1, INT_MIN}) {
    rows.push_back({{op::ssapca, n, 1, 0, 0}});
    rows.push_back({{op::fastsingular, n, 1, 0, 1}});
    rows.push_back({{op::fastsingular, n, 1, 5, 1}});
  }
  // Null pointers: NaN without a series, nothing touched without out.
  rows.push_back({{op::ssapca, 4, 2, 0, 0}, true, false});
  rows.push_back({{op::fastsingular, 4, 2, 0, 1}, true, false});
  rows.push_back({{op::ssapca, 4, 2, 0, 0}, false, true});
  rows.push_back({{op::fastsingular, 4, 2, 0, 1}, false, true});
  rows.push_back({{op::ssapca, 0, 2, 0, 0}, true, true});
  // Clamped component, last and window.
  for (int c : {25, INT_MAX}) rows.push_back({{op::ssapca, 40, 25, c, 0}});
  rows.push_back({{op::fastsingular, 40, 25, 17, 25}});
  rows.push_back({{op::fastsingular, 40, 25, 18, INT_MAX}});
  for (int w : {350, INT_MAX}) rows.push_back({{op::ssapca, 500, w, 0, 0}});
  // Inside the domain, nothing clamped.
  rows.push_back({{op::ssapca, 80, 30, 2, 0}});
  rows.push_back({{op::fastsingular, 80, 30, 0, 5}});
  return rows;
}

TEST_P(Exports, KeepTheDomainAndTheClamps) {
  const tt::exports &e = GetParam();
  for (const domainrow &row : domainrows()) {
    const tt::call &c = row.c;
    SCOPED_TRACE(tt::describe(c) + (row.noseries ? ", no series" : "") + (row.noout ? ", no out" : ""));
    const long len = c.n > 0 ? c.n : 4;  // a few sentinels behind an n < 1
    const vec s = walk(int(len), 0x646f6d61696eULL);
    auto once = [&](const tt::call &k) {
      vec out(len, tt::sentinel());
      tt::run(k, e, row.noseries ? nullptr : s.data(), row.noout ? nullptr : out.data());
      return out;
    };
    const vec out = once(c);
    const tt::outcome o = tt::promised(c, !row.noseries, !row.noout);
    EXPECT_TRUE(tt::keeps(row.noout ? tt::outcome::untouched : o, out.data(), len)) << "outcome " << int(o);
    if (o != tt::outcome::computed) continue;
    expect_same(once(c), out, "repeated");
    const tt::call k = tt::clamped(c);
    if (k.window != c.window || k.a != c.a || k.b != c.b) expect_same(out, once(k), tt::describe(k).c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Both, Exports, ::testing::Values(tt::library(), tt::reference()),
                         [](const ::testing::TestParamInfo<tt::exports> &i) { return std::string(i.param.name); });

}  // namespace
