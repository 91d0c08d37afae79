// Counts settled without elimination (src/eigen/bound.h) against the literal
// reference: wherever the thresholds claim a count, it must be the count of
// the reference's elimination at that shift, bit for bit, also at shifts a
// relative 1e-14 .. 1e-1 from the extreme eigenvalues on both sides. The test
// build counts the bisection steps that were settled so, to show where the
// skipping is taken.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "eigen/bound.h"
#include "eigen/eigen.h"
#include "reference/reference.h"
#include "support/hooks.h"
#include "support/support.h"

namespace {

enum class kind { walk, noise, sine };

struct matrixcase {
  kind k;
  double scale;
  int window;
};

void PrintTo(const matrixcase &c, std::ostream *os) {
  *os << (c.k == kind::walk ? "walk" : c.k == kind::noise ? "noise" : "sine") << "_" << c.scale << "_L"
      << c.window;
}

// A positive price-like walk, zero-mean noise, or a sinusoid with noise, all
// of the given scale.
std::vector<double> makeseries(kind k, double scale, int n, uint64_t seed) {
  tt::rng r(seed);
  std::vector<double> s(static_cast<std::size_t>(n));
  double level = scale;
  for (int t = 0; t < n; ++t) {
    const double e = r.symmetric();
    switch (k) {
      case kind::walk:
        s[t] = level;
        level += 0.002 * scale * e;
        break;
      case kind::noise:
        s[t] = scale * e;
        break;
      case kind::sine:
        s[t] = scale * (std::sin(0.3 * t) + 0.1 * e);
        break;
    }
  }
  return s;
}

// The lag-covariance of the series with window L, by the reference.
struct covariance {
  refmatrix *cov = nullptr;
  int L = 0;
  covariance(const std::vector<double> &series, int L_) : L(L_) {
    const int n = static_cast<int>(series.size());
    std::vector<double> rev(series.rbegin(), series.rend());
    cov = ref_create(REF_MAXWINDOW, REF_MAXWINDOW);
    for (int i = 0; i < REF_MAXWINDOW; ++i)
      for (int j = 0; j < REF_MAXWINDOW; ++j) cov->rowptr[i][j] = 0.0;
    refmatrix *traj = ref_create(n, REF_MAXWINDOW);
    ref_embed(rev.data(), n, L, cov, traj);
    ref_destroy(traj);
  }
  ~covariance() { ref_destroy(cov); }
  covariance(const covariance &) = delete;
  covariance &operator=(const covariance &) = delete;
  double refcount(double x) const { return ref_negcount(cov, x, L); }
};

// The library's count, for locating the shifts where the count changes.
struct libcount {
  tovrel::matrix *m;
  int L;
  explicit libcount(const covariance &c) : m(tovrel::matrix::create(c.L, c.L)), L(c.L) {
    for (int i = 0; i < L; ++i)
      for (int j = 0; j < L; ++j) m->rowptr[i][j] = c.cov->rowptr[i][j];
  }
  ~libcount() { tovrel::matrix::destroy(m); }
  libcount(const libcount &) = delete;
  libcount &operator=(const libcount &) = delete;
  double operator()(double x) const { return tovrel::negcount(*m, x, L); }
};

// The smallest shift found at which pred holds, bisecting from lo (false) and
// hi (true) until the two are neighbours.
template <class Pred>
double transition(double lo, double hi, Pred pred) {
  for (int step = 0; step < 2100; ++step) {
    const double mid = lo + (hi - lo) / 2.0;
    if (mid <= lo || mid >= hi) break;
    (pred(mid) ? hi : lo) = mid;
  }
  return hi;
}

// The bounds of a matrix given by its rows, with their storage.
struct bounds {
  std::vector<double> storage;
  tovrel::countbounds b;
  const double *const *a;
  bounds(const double *const *a_, int n) : storage(tovrel::COUNTBOUNDS_PER_ROW * static_cast<std::size_t>(n)), a(a_) {
    tovrel::countbounds_make(a, n, storage.data(), b);
  }
  int count(double x) const { return tovrel::countbounds_count(b, a, x); }
};

double largestabsrowsum(const covariance &c) {
  double m = 0.0;
  for (int i = 0; i < c.L; ++i) {
    double s = 0.0;
    for (int j = 0; j < c.L; ++j) s += std::fabs(c.cov->rowptr[i][j]);
    m = std::fmax(m, s);
  }
  return m;
}

class KnownCounts : public ::testing::TestWithParam<matrixcase> {};

TEST_P(KnownCounts, AgreeWithTheReferenceNearBothEnds) {
  const matrixcase p = GetParam();
  const covariance c(makeseries(p.k, p.scale, 400, 0x736b6970u + p.window), p.window);
  const int L = p.window;
  const bounds known(c.cov->rowptr, L);
  ASSERT_TRUE(known.b.above);

  const libcount count(c);
  const double bound = 10.0 * largestabsrowsum(c) + 1.0;
  // Where the count becomes L (just above the largest eigenvalue) and where
  // it leaves 0 (just below the smallest).
  const double top = transition(0.0, bound, [&](double x) { return count(x) == L; });
  const double bottom = transition(-bound, top, [&](double x) { return count(x) >= 1; });

  int settled = 0, settledabove = 0, settledbelow = 0;
  for (double delta : {1e-14, 1e-12, 1e-10, 1e-8, 1e-6, 1e-3, 1e-1, 1.0, 10.0}) {
    const double shifts[] = {top + delta * std::fabs(top), top - delta * std::fabs(top),
                             bottom + delta * std::fabs(bottom), bottom - delta * std::fabs(bottom),
                             bottom - delta * std::fabs(top)};
    for (double x : shifts) {
      const int got = known.count(x);
      if (got < 0) continue;
      ++settled;
      EXPECT_EQ(static_cast<double>(got), c.refcount(x)) << "shift " << tt::hex(x) << " delta " << delta;
      settledabove += x > top;
      settledbelow += x < top && x > bottom;
    }
    // A lag-covariance of a positive series has one sign: its weights make
    // the dominance as tight as the largest eigenvalue, so a shift a relative
    // 1e-8 above it is known.
    if (p.k == kind::walk && delta >= 1e-8) {
      EXPECT_GE(known.count(top + delta * top), 0) << "delta " << delta;
    }
  }
  RecordProperty("settled", settled);
  RecordProperty("settled_above", settledabove);
  RecordProperty("settled_below", settledbelow);
  // Far enough above the spectrum every count is known; for a series of
  // mixed signs the weighted dominance may need more than ten times the
  // largest eigenvalue.
  if (p.k == kind::walk) {
    EXPECT_GE(settledabove, 7);
  }
}

std::vector<matrixcase> matrixcases() {
  std::vector<matrixcase> v;
  for (kind k : {kind::walk, kind::noise, kind::sine})
    for (double scale : {1e-3, 1.1, 4000.0})
      for (int L : {2, 10, 50, 200}) v.push_back({k, scale, L});
  return v;
}
INSTANTIATE_TEST_SUITE_P(Series, KnownCounts, ::testing::ValuesIn(matrixcases()));

// Rows of random signs, each dominated by its diagonal by a chosen relative
// margin, at shifts between and around the diagonal values: the count is the
// number of negative diagonal entries, where the thresholds claim one.
TEST(KnownCounts, MixedSignsMatchTheReference) {
  tt::rng r(0x6d69786564ULL);
  int known = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const int n = r.range(1, 24);
    const double scale = std::ldexp(1.0, r.range(-30, 30));
    const double slack = std::pow(10.0, -r.range(1, 13));
    refmatrix *a = ref_create(REF_MAXWINDOW, REF_MAXWINDOW);
    for (int i = 0; i < REF_MAXWINDOW; ++i)
      for (int j = 0; j < REF_MAXWINDOW; ++j) a->rowptr[i][j] = 0.0;
    std::vector<double> diag(n);
    for (int i = 0; i < n; ++i) diag[i] = (r.chance(50) ? -1.0 : 1.0) * scale * (1.0 + 9.0 * r.uniform());
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j) a->rowptr[i][j] = a->rowptr[j][i] = scale * r.symmetric();
    // Scale each off-diagonal pair so that both rows keep the slack.
    for (int i = 0; i < n; ++i) {
      double off = 0.0;
      for (int j = 0; j < n; ++j)
        if (j != i) off += std::fabs(a->rowptr[i][j]);
      if (off > 0.0 && off > std::fabs(diag[i]) * (1.0 - slack)) {
        const double f = std::fabs(diag[i]) * (1.0 - slack) / off;
        for (int j = 0; j < n; ++j)
          if (j != i) a->rowptr[i][j] = a->rowptr[j][i] = a->rowptr[i][j] * f;
      }
    }
    for (int i = 0; i < n; ++i) a->rowptr[i][i] = diag[i];
    const bounds b(a->rowptr, n);
    ASSERT_TRUE(b.b.above);
    for (int s = 0; s < 6; ++s) {
      const double x = s == 0 ? 0.0 : diag[r.below(n)] * (1.0 + slack * r.symmetric());
      const int got = b.count(x);
      if (got < 0) continue;
      ++known;
      ASSERT_EQ(static_cast<double>(got), ref_negcount(a, x, n)) << "trial " << trial << " shift " << tt::hex(x);
    }
    ref_destroy(a);
  }
  EXPECT_GT(known, 100);
}

// Matrices the thresholds refuse: a NaN, an infinity, an entry beyond 2^390,
// an asymmetric pair; and a shift that is NaN.
TEST(KnownCounts, RefusedMatricesAndShifts) {
  double rows[3][3] = {{4, 1, 0}, {1, 4, 1}, {0, 1, 4}};
  double *p[3] = {rows[0], rows[1], rows[2]};
  {
    const bounds b(p, 3);
    ASSERT_TRUE(b.b.above && b.b.below);
    EXPECT_EQ(b.count(100.0), 3);
    EXPECT_EQ(b.count(-100.0), 0);
    EXPECT_EQ(b.count(4.0), -1);
    EXPECT_EQ(b.count(NAN), -1);
    EXPECT_EQ(b.count(INFINITY), -1);
  }
  for (double bad : {double(NAN), double(INFINITY), 0x1p391}) {
    rows[0][2] = rows[2][0] = bad;
    const bounds b(p, 3);
    EXPECT_FALSE(b.b.above || b.b.below) << bad;
    EXPECT_EQ(b.count(100.0), -1);
  }
  rows[0][2] = 0.5;
  rows[2][0] = 0.25;
  const bounds b(p, 3);
  EXPECT_FALSE(b.b.above || b.b.below);
}

// The bisection of component 0 on a positive series: every step whose
// midpoint lies a relative 1e-9 or more above the largest eigenvalue is
// settled without elimination, and so are most steps just below it.
struct bisectcase {
  double scale;
  int n;
  int window;
};
void PrintTo(const bisectcase &c, std::ostream *os) { *os << c.scale << "_n" << c.n << "_L" << c.window; }

class KnownSteps : public ::testing::TestWithParam<bisectcase> {};

TEST_P(KnownSteps, AreTheStepsAboveTheSpectrum) {
  const bisectcase p = GetParam();
  const std::vector<double> series = makeseries(kind::walk, p.scale, p.n, 0x7374657073ULL + p.window);
  const covariance c(series, p.window);
  const int L = p.window;
  const libcount count(c);
  const double top = transition(0.0, 10.0 * largestabsrowsum(c) + 1.0, [&](double x) { return count(x) == L; });

  // The midpoints the search visits: counts never depend on how they are
  // obtained, so the plain counts retrace the library's search.
  double maxsum = 0.0;
  for (int i = 0; i < L; ++i) {
    double s = 0.0;
    for (int j = 0; j < L; ++j) s = s + c.cov->rowptr[i][j];
    if (!(maxsum >= s)) maxsum = s;
  }
  double lo = 0.0, hi = 10.0 * maxsum;
  const double tol = maxsum / 1e7;
  int steps = 0, clearlyabove = 0, nearbelow = 0;
  for (;;) {
    const int32_t w = tovrel::stopinteger(hi - lo);
    if (w == INT32_MIN || !(std::fabs(static_cast<double>(w)) > tol)) break;
    const double mid = (lo + hi) / 2.0;
    ++steps;
    clearlyabove += mid > top * (1.0 + 1e-9);
    nearbelow += mid < top * (1.0 - 1e-6) && mid > top * (1.0 - 0.1 / L);
    (count(mid) < L ? lo : hi) = mid;
  }

  const long s0 = tovrel_bisection_steps(), k0 = tovrel_known_steps();
  std::vector<double> got(static_cast<std::size_t>(p.n)), expected(static_cast<std::size_t>(p.n));
  ssapca(series.data(), p.n, p.window, 0, got.data());
  const long steps_taken = tovrel_bisection_steps() - s0, known = tovrel_known_steps() - k0;
  ref_ssapca(series.data(), p.n, p.window, 0, expected.data());
  ASSERT_EQ(tt::firstmismatch(got.data(), expected.data(), p.n), -1);

  EXPECT_GT(steps, 0);
  EXPECT_EQ(steps_taken, steps);
  EXPECT_GE(known, clearlyabove + nearbelow);
  EXPECT_LE(known, steps);
  RecordProperty("steps", steps);
  RecordProperty("known", static_cast<int>(known));
  RecordProperty("clearly_above", clearlyabove);
  RecordProperty("near_below", nearbelow);
}

INSTANTIATE_TEST_SUITE_P(Walks, KnownSteps,
                         ::testing::Values(bisectcase{1.1, 1000, 200}, bisectcase{4000.0, 1000, 200},
                                           bisectcase{1.1, 1000, 100}, bisectcase{4000.0, 500, 50},
                                           bisectcase{30.0, 600, 120}, bisectcase{200.0, 400, 20}));

}  // namespace
