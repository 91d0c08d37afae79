// The streaming decomposition against a dense SVD of the trajectory matrix of
// the same trailing values, after every push, on real and generated series;
// its errors; and its push path, which allocates nothing.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "stream.h"
#include "tovrel_analysis.h"

// Every operator new of the test program is counted (the library's own
// containers use it); the push path must not add to the count.
static std::atomic<long> news{0};
void *operator new(std::size_t n) {
  ++news;
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void *operator new[](std::size_t n) { return operator new(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
  ++news;
  return std::malloc(n ? n : 1);
}
void *operator new[](std::size_t n, const std::nothrow_t &t) noexcept { return operator new(n, t); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

namespace {

std::vector<double> read_column(const std::string &name) {
  std::ifstream in(std::string(TOVREL_DATA_DIR) + "/" + name);
  std::vector<double> v;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    const std::string field = line.substr(line.find(',') + 1);
    if (!field.empty()) v.push_back(std::stod(field));  // missing values are left out
  }
  return v;
}

std::vector<double> generated(int kind, std::size_t n) {
  std::mt19937_64 g(7 + kind);
  std::normal_distribution<double> nd;
  std::vector<double> x(n);
  double p = 1.1;
  for (std::size_t t = 0; t < n; ++t) {
    if (kind == 0) {  // an exchange rate: a random walk near 1.1
      p += 5e-4 * nd(g);
      x[t] = p;
    } else {  // a trend, two harmonics and noise
      const double tt = static_cast<double>(t);
      x[t] = 10 + 0.01 * tt + 3 * std::sin(2 * M_PI * tt / 12) + 2 * std::cos(2 * M_PI * tt / 31) + 0.3 * nd(g);
    }
  }
  return x;
}

struct reference {
  Eigen::VectorXd sigma;
  Eigen::MatrixXd U, V;
};

reference dense_svd(const double *w, std::size_t N, std::size_t L) {
  const std::size_t K = N - L + 1;
  Eigen::MatrixXd X(L, K);
  for (std::size_t i = 0; i < L; ++i)
    for (std::size_t j = 0; j < K; ++j) X(i, j) = w[i + j];
  Eigen::BDCSVD<Eigen::MatrixXd> svd(X, Eigen::ComputeThinU | Eigen::ComputeThinV);
  return {svd.singularValues(), svd.matrixU(), svd.matrixV()};
}

// The reconstruction of components 0..c-1 from the dense SVD.
std::vector<double> dense_reconstruction(const reference &r, std::size_t N, std::size_t L, std::size_t c) {
  const std::size_t K = N - L + 1;
  std::vector<double> y(N, 0.0), count(N, 0.0);
  const Eigen::MatrixXd part =
      r.U.leftCols(c) * r.sigma.head(c).asDiagonal() * r.V.leftCols(c).transpose();
  for (std::size_t i = 0; i < L; ++i)
    for (std::size_t j = 0; j < K; ++j) y[i + j] += part(i, j), count[i + j] += 1;
  for (std::size_t t = 0; t < N; ++t) y[t] /= count[t];
  return y;
}

struct stream_case {
  const char *name;
  std::size_t N, L, k;
  std::size_t pushes;  // at most, after the first window
  int route = -1;      // how the products with C go (stream_force_products): by cost, triangle, Toeplitz
};

std::vector<double> series_of(const stream_case &c) {
  const std::string n = c.name;
  if (n == "sunspots") return read_column("sunspots.csv");
  if (n == "co2") return read_column("co2.csv");
  return generated(n.compare(0, 2, "fx") == 0 ? 0 : 1, c.N + c.pushes);
}

class StreamAgainstDense : public ::testing::TestWithParam<stream_case> {};

// After every push: singular values within 1e-9 sigma_0 of the dense SVD of
// the same trailing values. Every few pushes: eigenvectors (up to sign, where
// a gap separates them), reconstructions of leading groups that a gap
// separates from the rest within 1e-8 max|x|, and the last values.
TEST_P(StreamAgainstDense, AgreesAfterEveryPush) {
  const stream_case c = GetParam();
  const std::vector<double> x = series_of(c);
  const std::size_t total = std::min(x.size(), c.N + c.pushes);
  tovrel_stream *s = nullptr;
  tovrel_error err;
  tovrel::analysis::stream_force_products(c.route);
  const int created = tovrel_stream_create(c.L, c.k, c.N, nullptr, &s, &err);
  tovrel::analysis::stream_force_products(-1);
  ASSERT_EQ(created, TOVREL_OK) << err.message;
  std::vector<double> sigma(c.k), U(c.L * c.k), rec(c.N), last(1);
  double worst_sigma = 0.0, worst_rec = 0.0;
  std::size_t checked_groups = 0;
  for (std::size_t t = 0; t < total; ++t) {
    ASSERT_EQ(tovrel_stream_push(s, x[t], &err), TOVREL_OK) << err.message;
    if (t + 1 < c.N) {
      EXPECT_EQ(tovrel_stream_singular_values(s, sigma.data(), &err), TOVREL_ERR_STATE);
      continue;
    }
    const double *w = x.data() + t + 1 - c.N;
    const reference r = dense_svd(w, c.N, c.L);
    ASSERT_EQ(tovrel_stream_singular_values(s, sigma.data(), &err), TOVREL_OK) << err.message;
    for (std::size_t i = 0; i < c.k; ++i)
      worst_sigma = std::max(worst_sigma, std::abs(sigma[i] - r.sigma[i]) / r.sigma[0]);
    if ((t + 1 - c.N) % 17 != 0) continue;
    ASSERT_EQ(tovrel_stream_eigenvectors(s, U.data(), &err), TOVREL_OK);
    double maxabs = 0.0;
    for (std::size_t i = 0; i < c.N; ++i) maxabs = std::max(maxabs, std::abs(w[i]));
    for (std::size_t i = 0; i < c.k; ++i) {
      const Eigen::Map<const Eigen::VectorXd> u(U.data() + i * c.L, c.L);
      const Eigen::Index top = [&] { Eigen::Index j; u.cwiseAbs().maxCoeff(&j); return j; }();
      EXPECT_GT(u[top], 0.0) << "the entry of largest size is positive";
      const double gap = std::min(i ? r.sigma[i - 1] - r.sigma[i] : INFINITY, r.sigma[i] - r.sigma[i + 1]);
      if (gap > 1e-3 * r.sigma[0]) EXPECT_NEAR(std::abs(u.dot(r.U.col(i))), 1.0, 1e-8) << "component " << i;
    }
    // Leading groups 0..g-1 with a gap after them.
    for (std::size_t g = 1; g <= c.k; ++g) {
      if (r.sigma[g - 1] - r.sigma[g] < 1e-3 * r.sigma[0]) continue;
      std::vector<std::size_t> idx(g);
      for (std::size_t i = 0; i < g; ++i) idx[i] = i;
      const std::size_t size = g;
      ASSERT_EQ(tovrel_stream_reconstruct(s, idx.data(), &size, 1, rec.data(), &err), TOVREL_OK) << err.message;
      ASSERT_EQ(tovrel_stream_last(s, idx.data(), &size, 1, last.data(), &err), TOVREL_OK);
      const std::vector<double> ref = dense_reconstruction(r, c.N, c.L, g);
      for (std::size_t i = 0; i < c.N; ++i) worst_rec = std::max(worst_rec, std::abs(rec[i] - ref[i]) / maxabs);
      EXPECT_NEAR(last[0], rec[c.N - 1], 1e-12 * maxabs);
      ++checked_groups;
    }
  }
  EXPECT_LE(worst_sigma, 1e-9);
  EXPECT_LE(worst_rec, 1e-8);
  EXPECT_GT(checked_groups, 0u);
  tovrel_stream_stats st;
  ASSERT_EQ(tovrel_stream_stats_get(s, &st), TOVREL_OK);
  EXPECT_EQ(st.pushes, total);
  // These series need no fresh decomposition: a fallback here is tracking
  // that went wrong and was covered up.
  EXPECT_EQ(st.fallbacks, 0u);
  std::printf("%s: %zu pushes, worst sigma %.2e sigma_0, worst group %.2e max|x|, %.2f iterations a push, "
              "%llu fallbacks, %llu recomputations\n",
              c.name, total, worst_sigma, worst_rec, double(st.iterations) / double(total - c.N + 1),
              (unsigned long long)st.fallbacks, (unsigned long long)st.recomputations);
  tovrel_stream_destroy(s);
}

INSTANTIATE_TEST_SUITE_P(Series, StreamAgainstDense,
                         ::testing::Values(stream_case{"sunspots", 120, 24, 6, 400},
                                           stream_case{"co2", 200, 40, 8, 450},
                                           stream_case{"fx", 300, 30, 6, 500},
                                           stream_case{"harmonics", 240, 36, 7, 500},
                                           // Windows long enough that the products go through
                                           // C's Toeplitz form (C's first row moved by the pushes).
                                           stream_case{"fx_long", 700, 300, 6, 90},
                                           stream_case{"harmonics_long", 600, 280, 7, 90},
                                           // The same by C's triangle, whose updates then come in
                                           // batches (several of them here), and short windows by
                                           // the Toeplitz form.
                                           stream_case{"fx_long_triangle", 700, 300, 6, 90, 0},
                                           stream_case{"harmonics_long_triangle", 600, 280, 7, 90, 0},
                                           stream_case{"fx_toeplitz", 300, 30, 6, 500, 1},
                                           stream_case{"harmonics_toeplitz", 240, 36, 7, 500, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

std::vector<double> sigmas(tovrel_stream *s, std::size_t k) {
  std::vector<double> v(k);
  EXPECT_EQ(tovrel_stream_singular_values(s, v.data(), nullptr), TOVREL_OK);
  return v;
}

struct recompute_case {
  std::size_t L, k, N, total;
  int route = -1;  // as in stream_case
};

class StreamRecomputation : public ::testing::TestWithParam<recompute_case> {};

// Exact recomputation of the lag-covariance every few pushes or rarely: the
// same values to rounding, and the counts say how often it ran.
TEST_P(StreamRecomputation, DoesNotChangeResults) {
  const recompute_case c = GetParam();
  const std::vector<double> x = generated(1, c.total);
  tovrel_stream_options often, rarely;
  tovrel_stream_options_init(&often);
  tovrel_stream_options_init(&rarely);
  often.recompute_every = 7;
  rarely.recompute_every = 100000;
  tovrel_stream *a, *b;
  tovrel::analysis::stream_force_products(c.route);
  const int created = tovrel_stream_create(c.L, c.k, c.N, &often, &a, nullptr);
  const int created_b = tovrel_stream_create(c.L, c.k, c.N, &rarely, &b, nullptr);
  tovrel::analysis::stream_force_products(-1);
  ASSERT_EQ(created, TOVREL_OK);
  ASSERT_EQ(created_b, TOVREL_OK);
  ASSERT_EQ(tovrel_stream_extend(a, x.data(), x.size(), nullptr, nullptr), TOVREL_OK);
  ASSERT_EQ(tovrel_stream_extend(b, x.data(), x.size(), nullptr, nullptr), TOVREL_OK);
  const auto sa = sigmas(a, c.k), sb = sigmas(b, c.k);
  for (std::size_t i = 0; i < c.k; ++i) EXPECT_NEAR(sa[i], sb[i], 1e-12 * sa[0]);
  tovrel_stream_stats st;
  tovrel_stream_stats_get(a, &st);
  EXPECT_EQ(st.recomputations, (c.total - c.N) / 7);
  tovrel_stream_stats_get(b, &st);
  EXPECT_EQ(st.recomputations, 0u);
  tovrel_stream_destroy(a);
  tovrel_stream_destroy(b);
}

// A short window, and one long enough that the products go through C's
// Toeplitz form (the recomputation then takes C's first row from the values
// by a correlation of transforms); the same by C's triangle, whose updates
// come in batches (a recomputation then falls between batches); and the
// short window by the Toeplitz form.
INSTANTIATE_TEST_SUITE_P(Windows, StreamRecomputation,
                         ::testing::Values(recompute_case{30, 5, 200, 900}, recompute_case{260, 5, 560, 700},
                                           recompute_case{260, 5, 560, 700, 0}, recompute_case{30, 5, 200, 900, 1}),
                         [](const auto &info) {
                           const int r = info.param.route;
                           return "L" + std::to_string(info.param.L) + (r == 0 ? "_triangle" : r == 1 ? "_toeplitz" : "");
                         });

// reset forgets everything: the same values give the same results, bit for bit.
TEST(Stream, ResetIsAsNew) {
  const std::vector<double> x = generated(0, 500), y = generated(1, 500);
  tovrel_stream *a, *b;
  ASSERT_EQ(tovrel_stream_create(20, 4, 100, nullptr, &a, nullptr), TOVREL_OK);
  ASSERT_EQ(tovrel_stream_create(20, 4, 100, nullptr, &b, nullptr), TOVREL_OK);
  tovrel_stream_extend(a, y.data(), y.size(), nullptr, nullptr);
  ASSERT_EQ(tovrel_stream_reset(a, nullptr), TOVREL_OK);
  EXPECT_EQ(tovrel_stream_count(a), 0u);
  EXPECT_EQ(tovrel_stream_singular_values(a, std::vector<double>(4).data(), nullptr), TOVREL_ERR_STATE);
  tovrel_stream_extend(a, x.data(), x.size(), nullptr, nullptr);
  tovrel_stream_extend(b, x.data(), x.size(), nullptr, nullptr);
  EXPECT_EQ(sigmas(a, 4), sigmas(b, 4));
  EXPECT_EQ(tovrel_stream_count(a), 500u);
  tovrel_stream_destroy(a);
  tovrel_stream_destroy(b);
}

// A ready stream's pushes allocate nothing through operator new (the
// library's containers); its dense steps use Eigen on fixed-size storage.
// By C's triangle (the default at this window), and by its Toeplitz form
// with recomputations among the pushes.
TEST(Stream, PushAllocatesNothing) {
  const std::vector<double> x = generated(1, 800);
  for (int route : {-1, 1}) {
    tovrel_stream_options o;
    tovrel_stream_options_init(&o);
    if (route == 1) o.recompute_every = 50;
    tovrel_stream *s;
    tovrel::analysis::stream_force_products(route);
    const int created = tovrel_stream_create(40, 6, 300, &o, &s, nullptr);
    tovrel::analysis::stream_force_products(-1);
    ASSERT_EQ(created, TOVREL_OK);
    ASSERT_EQ(tovrel_stream_extend(s, x.data(), 300, nullptr, nullptr), TOVREL_OK);
    tovrel_stream_stats before, after;
    tovrel_stream_stats_get(s, &before);
    const long at = news.load();
    for (std::size_t t = 300; t < x.size(); ++t) ASSERT_EQ(tovrel_stream_push(s, x[t], nullptr), TOVREL_OK);
    const long count = news.load() - at;
    tovrel_stream_stats_get(s, &after);
    // A fallback is a fresh decomposition, which may allocate; there was none.
    ASSERT_EQ(after.fallbacks, before.fallbacks);
    EXPECT_EQ(count, 0) << "route " << route;
    if (route == 1) EXPECT_GT(after.recomputations, before.recomputations);
    tovrel_stream_destroy(s);
  }
}

struct bad_create {
  const char *what;
  std::size_t window, rank, length;
  double tolerance;
  int code;
};

class StreamCreateErrors : public ::testing::TestWithParam<bad_create> {};

TEST_P(StreamCreateErrors, ReportCodeAndMessage) {
  const bad_create b = GetParam();
  tovrel_stream_options o;
  tovrel_stream_options_init(&o);
  o.tolerance = b.tolerance;
  tovrel_stream *s = reinterpret_cast<tovrel_stream *>(&o);  // must be reset to null
  tovrel_error err;
  EXPECT_EQ(tovrel_stream_create(b.window, b.rank, b.length, &o, &s, &err), b.code);
  EXPECT_EQ(err.code, b.code);
  EXPECT_EQ(s, nullptr);
  EXPECT_GT(std::strlen(err.message), 10u) << err.message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamCreateErrors,
    ::testing::Values(bad_create{"window_1", 1, 1, 100, 0, TOVREL_ERR_ARGUMENT},
                      bad_create{"window_length", 100, 1, 100, 0, TOVREL_ERR_ARGUMENT},
                      bad_create{"length_2", 2, 1, 2, 0, TOVREL_ERR_ARGUMENT},
                      bad_create{"rank_0", 10, 0, 100, 0, TOVREL_ERR_ARGUMENT},
                      bad_create{"rank_above_K", 90, 12, 100, 0, TOVREL_ERR_ARGUMENT},
                      bad_create{"tolerance_nan", 10, 2, 100, NAN, TOVREL_ERR_ARGUMENT},
                      bad_create{"tolerance_negative", 10, 2, 100, -1e-3, TOVREL_ERR_ARGUMENT},
                      bad_create{"tolerance_one", 10, 2, 100, 1.0, TOVREL_ERR_ARGUMENT},
                      bad_create{"window_absurd", std::size_t(1) << 40, 1, std::size_t(1) << 41, 0,
                                 TOVREL_ERR_MEMORY},
                      bad_create{"length_absurd", 10, 1, std::size_t(1) << 60, 0, TOVREL_ERR_MEMORY},
                      bad_create{"length_max", 10, 1, SIZE_MAX, 0, TOVREL_ERR_MEMORY}),
    [](const auto &info) { return std::string(info.param.what); });

// Refused values and queries leave the stream as it was.
TEST(Stream, BadInputLeavesHandleUsable) {
  const std::vector<double> x = generated(1, 300);
  tovrel_stream *s;
  tovrel_error err;
  ASSERT_EQ(tovrel_stream_create(20, 4, 100, nullptr, &s, &err), TOVREL_OK);
  std::vector<double> with_nan(x.begin(), x.begin() + 150);
  with_nan[120] = NAN;
  std::size_t pushed = 99;
  EXPECT_EQ(tovrel_stream_extend(s, with_nan.data(), with_nan.size(), &pushed, &err), TOVREL_ERR_NONFINITE);
  EXPECT_EQ(pushed, 120u);
  EXPECT_EQ(tovrel_stream_count(s), 120u);
  const auto before = sigmas(s, 4);
  for (double bad : {NAN, INFINITY, -INFINITY}) {
    EXPECT_EQ(tovrel_stream_push(s, bad, &err), TOVREL_ERR_NONFINITE);
    EXPECT_NE(std::string(err.message).find("finite"), std::string::npos) << err.message;
  }
  EXPECT_EQ(tovrel_stream_push(s, 1e300, &err), TOVREL_ERR_ARGUMENT);
  EXPECT_NE(std::string(err.message).find("too large"), std::string::npos) << err.message;
  EXPECT_EQ(tovrel_stream_count(s), 120u);
  EXPECT_EQ(sigmas(s, 4), before);

  // Groups out of range, null buffers: nothing written.
  std::vector<double> out(100, -7.0);
  const std::size_t idx[] = {0, 4}, sizes[] = {2};
  EXPECT_EQ(tovrel_stream_reconstruct(s, idx, sizes, 1, out.data(), &err), TOVREL_ERR_ARGUMENT);
  EXPECT_NE(std::string(err.message).find("component 4"), std::string::npos) << err.message;
  EXPECT_EQ(tovrel_stream_last(s, idx, sizes, 1, out.data(), &err), TOVREL_ERR_ARGUMENT);
  EXPECT_EQ(tovrel_stream_reconstruct(s, nullptr, sizes, 1, out.data(), &err), TOVREL_ERR_ARGUMENT);
  EXPECT_EQ(tovrel_stream_singular_values(s, nullptr, &err), TOVREL_ERR_ARGUMENT);
  EXPECT_EQ(out, std::vector<double>(100, -7.0));
  EXPECT_EQ(tovrel_stream_push(nullptr, 1.0, &err), TOVREL_ERR_ARGUMENT);
  EXPECT_EQ(tovrel_stream_count(nullptr), 0u);

  // Still usable: the rest of the series as if nothing had happened.
  ASSERT_EQ(tovrel_stream_extend(s, x.data() + 120, 180, nullptr, &err), TOVREL_OK);
  tovrel_stream *t;
  ASSERT_EQ(tovrel_stream_create(20, 4, 100, nullptr, &t, &err), TOVREL_OK);
  ASSERT_EQ(tovrel_stream_extend(t, x.data(), 300, nullptr, &err), TOVREL_OK);
  EXPECT_EQ(sigmas(s, 4), sigmas(t, 4));
  tovrel_stream_destroy(s);
  tovrel_stream_destroy(t);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOVREL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOVREL_TEST_SANITIZED 1
#endif
#endif

// A destroyed handle is recognised (its first word is cleared and then the
// allocator's): a best-effort check, which the sanitizers make themselves.
TEST(Stream, UseAfterDestroyIsRefused) {
#ifdef TOVREL_TEST_SANITIZED
  GTEST_SKIP() << "the sanitizer reports the read of freed memory itself";
#else
  tovrel_stream *s;
  ASSERT_EQ(tovrel_stream_create(10, 2, 50, nullptr, &s, nullptr), TOVREL_OK);
  tovrel_stream_destroy(s);
  tovrel_error err;
  EXPECT_EQ(tovrel_stream_push(s, 1.0, &err), TOVREL_ERR_STATE);
  EXPECT_NE(std::string(err.message).find("not a live handle"), std::string::npos) << err.message;
#endif
}

// A constant series (one non-zero triple) and zeros (none) are answered
// without fallbacks or NaN.
TEST(Stream, DegenerateSeries) {
  for (double level : {0.0, 3.5}) {
    tovrel_stream *s;
    ASSERT_EQ(tovrel_stream_create(10, 3, 60, nullptr, &s, nullptr), TOVREL_OK);
    for (int t = 0; t < 200; ++t) ASSERT_EQ(tovrel_stream_push(s, level, nullptr), TOVREL_OK);
    const auto sv = sigmas(s, 3);
    EXPECT_NEAR(sv[0], level * std::sqrt(10.0 * 51.0), 1e-12 * (1 + level));
    EXPECT_LE(sv[1], 1e-9 * sv[0]);
    std::vector<double> rec(60);
    const std::size_t idx[] = {0}, size = 1;
    ASSERT_EQ(tovrel_stream_reconstruct(s, idx, &size, 1, rec.data(), nullptr), TOVREL_OK);
    for (double v : rec) EXPECT_NEAR(v, level, 1e-12 * (1 + level));
    tovrel_stream_stats st;
    tovrel_stream_stats_get(s, &st);
    EXPECT_EQ(st.fallbacks, 0u);
    tovrel_stream_destroy(s);
  }
}

// A window of zeros with one spike: C is a projector of rank up to L, every
// residual exactly 0, and as the spike leaves the leading values must still
// be found (the stream lost one a push there: nothing carried the missing
// directions into its basis). And intermittent series (mostly zeros).
// The largest difference of the stream's k singular values from the dense
// SVD's of the same trailing values after every push of x (once N are in),
// relative to the larger of sigma_0 and `scale`; windows of zeros skipped.
double worst_against_dense(const std::vector<double> &x, std::size_t L, std::size_t k, std::size_t N,
                           double scale = 0.0) {
  tovrel_stream *s;
  EXPECT_EQ(tovrel_stream_create(L, k, N, nullptr, &s, nullptr), TOVREL_OK);
  double worst = 0.0;
  for (std::size_t t = 0; t < x.size(); ++t) {
    EXPECT_EQ(tovrel_stream_push(s, x[t], nullptr), TOVREL_OK);
    if (t + 1 < N) continue;
    const auto sv = sigmas(s, k);
    const reference r = dense_svd(x.data() + t + 1 - N, N, L);
    const double top = std::max(r.sigma(0), scale);
    if (top == 0.0) continue;
    for (std::size_t i = 0; i < k; ++i) worst = std::max(worst, std::fabs(sv[i] - r.sigma(i)) / top);
  }
  tovrel_stream_destroy(s);
  return worst;
}

TEST(Stream, SpikeInZeros) {
  for (const double spike : {1e-3, 1.0, 1e26}) {
    std::vector<double> x(100, 0.0);
    x[45] = spike;
    EXPECT_LE(worst_against_dense(x, 10, 3, 40, spike), 1e-9) << "spike " << spike;
  }
  // Two spikes 26 apart, L = 10, k = 5: m = 9 of the 10 dimensions tracked,
  // no room in the basis for the new directions.
  std::vector<double> two(120, 0.0);
  for (std::size_t t = 5; t < two.size(); t += 26) two[t] = -1e57;
  EXPECT_LE(worst_against_dense(two, 10, 5, 38), 1e-9);
  // An outlier of 0.5 in values near 1e-31, and the pushes after it has
  // left: C's downdate by it leaves a rounding far above the window's own
  // values (the fuzz corpus's stream_outlier_leaves is a window where that
  // gave sigma_0 200 times too large, until the next recomputation).
  for (const std::size_t L : {7, 24}) {
    std::vector<double> small(200);
    for (std::size_t t = 0; t < small.size(); ++t) small[t] = 1e-31 * std::sin(0.7 * static_cast<double>(t)) + 3e-31;
    small[60] = -0.5;
    EXPECT_LE(worst_against_dense(small, L, 2, 3 * L), 1e-9) << "L " << L;
  }
  // Values of 2e-14 and 5e-16 passing through a window that then holds
  // only one of 1.5e-18: no lagged vector that leaves is large against
  // what stays, but together the pushes left a rounding in C that put
  // sigma_0 2.7e-9 of itself off.
  std::vector<double> passing(20, 0.0);
  passing[1] = 2.23e-14, passing[3] = 4.65e-16, passing[8] = 1.53e-18;
  EXPECT_LE(worst_against_dense(passing, 4, 1, 5), 1e-9);
  // A large value leaving a window that then holds far smaller ones, which
  // lay below the rounding of the tracked space while it was in: a spike
  // of 128 after one of 1e49 (L = 10, K = 3, k = 3, no guards), and values
  // near 1e-23 after ones of 1.3e-18, each gave a leading value as 0.
  std::vector<double> hidden(18, 0.0);
  hidden[4] = 1.02e49, hidden[14] = -128;
  EXPECT_LE(worst_against_dense(hidden, 10, 3, 12), 1e-9);
  std::vector<double> below(60, 0.0);
  below[3] = below[42] = -1.3e-18, below[7] = below[46] = -1.9e-23, below[27] = 3e-42;
  EXPECT_LE(worst_against_dense(below, 9, 2, 10), 1e-9);
  // Pairs of spikes repeating along a window of zeros: the leading values
  // come in clusters within 1e-4 of each other or closer, which a push's
  // rank-two change reorders. A pair of spikes of -30 every 130 values
  // (L = 164, k = 4) lost a pair of leading values (sigma_3 1.2e-7 sigma_0
  // low), one of -118 and -128 every 178 (L = 232, k = 5) the third member
  // of a cluster of three (4.2e-9 sigma_0), every residual below its target.
  struct spikes_case {
    std::size_t n, first, apart, period, L, k, N;
    double a, b;
  };
  for (const spikes_case c : {spikes_case{347, 25, 12, 130, 164, 4, 290, -30, -30},
                              spikes_case{403, 6, 10, 178, 232, 5, 314, -118, -128}}) {
    std::vector<double> x(c.n, 0.0);
    for (std::size_t t = c.first; t + c.apart < c.n; t += c.period) x[t] = c.a, x[t + c.apart] = c.b;
    EXPECT_LE(worst_against_dense(x, c.L, c.k, c.N), 1e-9) << "L " << c.L;
  }
  std::mt19937 g(3);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> sparse(640);
  for (double &v : sparse) v = u(g) < 0.02 ? std::floor(1 + 10 * u(g)) : 0.0;
  EXPECT_LE(worst_against_dense(sparse, 10, 3, 40), 1e-9);
}

// Values near 1e-162, whose squares (C's entries) are subnormal: outside the
// stream's accuracy, but its singular values stay finite and ordered (the
// projected matrix's scaling by a power of two once overflowed there, and
// every push gave inf).
TEST(Stream, ValuesWhoseSquaresUnderflow) {
  std::vector<double> x(60);
  for (std::size_t t = 0; t < x.size(); ++t) x[t] = -1.18e-162 * (1 + 0.5 * std::sin(0.9 * static_cast<double>(t)));
  for (std::size_t t = 0; t < x.size(); t += 7) x[t] = -3.5e-307;
  tovrel_stream *s;
  ASSERT_EQ(tovrel_stream_create(9, 2, 10, nullptr, &s, nullptr), TOVREL_OK);
  for (std::size_t t = 0; t < x.size(); ++t) {
    ASSERT_EQ(tovrel_stream_push(s, x[t], nullptr), TOVREL_OK);
    if (t + 1 < 10) continue;
    const auto sv = sigmas(s, 2);
    EXPECT_TRUE(std::isfinite(sv[0]) && std::isfinite(sv[1]) && sv[0] >= sv[1] && sv[1] >= 0) << "push " << t;
  }
  tovrel_stream_destroy(s);
}

// Series of lower rank than k, and singular values far below sigma_0 but
// not at rounding level: after every push of the last 60, within 1e-9
// sigma_0 of the dense SVD of the same trailing values (the square root of
// C's eigenvalue alone is 1e-8 sigma_0 off at rounding level, and about
// 2e-9 sigma_0 at 1e-5 sigma_0).
TEST(Stream, SmallSingularValues) {
  struct small_case {
    std::size_t L, N, k;
    double second;  // the amplitude of a second sine pair (0: rank 2)
  };
  for (const small_case c : {small_case{8, 32, 4, 0.0}, small_case{24, 96, 4, 0.0}, small_case{100, 400, 4, 0.0},
                             small_case{24, 96, 4, 1e-5}, small_case{100, 400, 6, 1e-5}, small_case{40, 200, 5, 1e-3}}) {
    SCOPED_TRACE(testing::Message() << "L " << c.L << " N " << c.N << " k " << c.k << " second " << c.second);
    tovrel_stream *s;
    ASSERT_EQ(tovrel_stream_create(c.L, c.k, c.N, nullptr, &s, nullptr), TOVREL_OK);
    std::vector<double> x;
    double worst = 0.0;
    for (std::size_t t = 0; t < c.N + 60; ++t) {
      const double tt = static_cast<double>(t);
      x.push_back(3 * std::sin(0.37 * tt) + c.second * std::cos(1.91 * tt + 0.4));
      ASSERT_EQ(tovrel_stream_push(s, x.back(), nullptr), TOVREL_OK);
      if (x.size() < c.N) continue;
      const auto sv = sigmas(s, c.k);
      const reference r = dense_svd(x.data() + x.size() - c.N, c.N, c.L);
      for (std::size_t i = 0; i < c.k; ++i) worst = std::max(worst, std::fabs(sv[i] - r.sigma(i)) / r.sigma(0));
    }
    EXPECT_LE(worst, 1e-9);
    tovrel_stream_destroy(s);
  }
}

}  // namespace

namespace {

// Forecasts of a group match those of a fresh decomposition of the same
// trailing values, by both methods; a bad group or method is refused.
TEST(Stream, ForecastMatchesFreshDecomposition) {
  const std::vector<double> x = generated(1, 700);
  const std::size_t N = 240, L = 36, k = 6;
  tovrel_stream *s;
  tovrel_error err;
  ASSERT_EQ(tovrel_stream_create(L, k, N, nullptr, &s, &err), TOVREL_OK);
  ASSERT_EQ(tovrel_stream_extend(s, x.data(), x.size(), nullptr, &err), TOVREL_OK);
  tovrel_options o;
  tovrel_options_init(&o);
  o.rank = k;
  tovrel_ssa *d;
  ASSERT_EQ(tovrel_ssa_create(x.data() + x.size() - N, N, L, &o, &d, &err), TOVREL_OK) << err.message;
  const std::size_t group[] = {0, 1, 2};
  for (int method : {TOVREL_FORECAST_RECURRENT, TOVREL_FORECAST_VECTOR}) {
    std::vector<double> a(24), b(24);
    ASSERT_EQ(tovrel_stream_forecast(s, group, 3, 24, method, a.data(), &err), TOVREL_OK) << err.message;
    ASSERT_EQ(tovrel_ssa_forecast(d, group, 3, 24, method, b.data(), &err), TOVREL_OK) << err.message;
    for (int t = 0; t < 24; ++t) EXPECT_NEAR(a[t], b[t], 1e-8 * 20) << "method " << method << " step " << t;
  }
  std::vector<double> out(5, -7.0);
  const std::size_t twice[] = {1, 1};
  EXPECT_EQ(tovrel_stream_forecast(s, twice, 2, 5, 0, out.data(), &err), TOVREL_ERR_ARGUMENT);
  EXPECT_EQ(tovrel_stream_forecast(s, group, 0, 5, 0, out.data(), &err), TOVREL_ERR_ARGUMENT);
  EXPECT_EQ(tovrel_stream_forecast(s, group, 3, 5, 7, out.data(), &err), TOVREL_ERR_ARGUMENT);
  EXPECT_EQ(out, std::vector<double>(5, -7.0));
  tovrel_ssa_destroy(d);
  tovrel_stream_destroy(s);
}

}  // namespace
