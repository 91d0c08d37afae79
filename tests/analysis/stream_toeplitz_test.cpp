// The streaming decomposition's products with the lag-covariance C through
// its Toeplitz form (stream.h, toeplitz_product in hankel.h): after many
// pushes, against C v from long-double sums over the same trailing values;
// the choice between the two routes; and bad input on a stream of this route.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "stream.h"
#include "tovrel_analysis.h"

namespace ta = tovrel::analysis;

namespace {

// A stream created with the products forced to one route.
tovrel_stream *create(std::size_t L, std::size_t k, std::size_t N, const tovrel_stream_options *o, int route,
                      tovrel_error *err, int *code) {
  tovrel_stream *s = nullptr;
  ta::stream_force_products(route);
  *code = tovrel_stream_create(L, k, N, o, &s, err);
  ta::stream_force_products(-1);
  return s;
}

struct product_case {
  const char *name;
  int kind;  // 0: noise, 1: a level of 1e4 plus a walk of steps in [-1, 1), 2: an exchange-rate walk near 1.1
  std::size_t N, L, pushes, recompute_every;
};

std::vector<double> series(int kind, std::size_t n) {
  std::mt19937_64 g(31 + kind);
  std::normal_distribution<double> nd;
  std::uniform_real_distribution<double> step(-1.0, 1.0);
  std::vector<double> x(n);
  double p = kind == 1 ? 1e4 : 1.1;
  for (std::size_t t = 0; t < n; ++t) {
    if (kind == 0) x[t] = nd(g);
    else if (kind == 1) x[t] = (p += step(g));
    else x[t] = (p += 5e-4 * nd(g));
  }
  return x;
}

class StreamToeplitzProduct : public ::testing::TestWithParam<product_case> {};

// Every 20 pushes, y = C v for two random v by the stream's Toeplitz product
// against X (X^T v) in long double over the trailing values w. The product's
// rounding (hankel.cpp's header): its four transforms of Mg values each err
// by about eps log2(Mg) times the norm of what they transform, so
//   |y - C v| <= 4 eps log2(Mg) (S_t + (S_a + S_b)^2) |v|,
// S_t = sum_{|d|<L} |c[d]| bounding T's circulant, S_a and S_b the sums of
// |w| over the head and tail that make L_a and L_b; and C's first row c
// errs, from its correlation of transforms of Mc values at the last
// recomputation, by about eps log2(Mc) |w| |w[0 .. K)| in each value, so T
// by (2L - 1) times that (the pushes' updates in long double add far less).
TEST_P(StreamToeplitzProduct, MatchesLongDoubleSums) {
  const product_case c = GetParam();
  const std::size_t N = c.N, L = c.L, K = N - L + 1, k = 4;
  const std::vector<double> x = series(c.kind, N + c.pushes);
  tovrel_stream_options o;
  tovrel_stream_options_init(&o);
  o.recompute_every = c.recompute_every;
  tovrel_error err;
  int code;
  tovrel_stream *h = create(L, k, N, &o, 1, &err, &code);
  ASSERT_EQ(code, TOVREL_OK) << err.message;
  ASSERT_TRUE(h->s.toeplitz);
  const double eps = std::numeric_limits<double>::epsilon();
  const double Mg = static_cast<double>(ta::toeplitz_length(L)), Mc = static_cast<double>(h->s.corr_buf.size());
  std::mt19937_64 g(5);
  std::normal_distribution<double> nd;
  std::vector<double> v(L), y(L);
  std::vector<long double> xv(K);
  double worst = 0.0;
  std::size_t checks = 0;
  for (std::size_t t = 0; t < x.size(); ++t) {
    ASSERT_EQ(tovrel_stream_push(h, x[t], &err), TOVREL_OK) << err.message;
    if (t + 1 < N || (t + 1 - N) % 20 != 0) continue;
    const double *w = x.data() + t + 1 - N;
    ASSERT_EQ(ta::stream_window(h->s)[0], w[0]);
    long double st = 0, sa = 0, sb = 0, nw = 0, nu = 0;
    for (std::size_t d = 0; d < L; ++d) {
      long double cd = 0;
      for (std::size_t l = 0; l < K; ++l) cd += static_cast<long double>(w[l]) * w[d + l];
      st += (d ? 2 : 1) * std::fabs(cd);
    }
    for (std::size_t s = 1; s < L; ++s) sa += std::fabs(w[s + K - 1]), sb += std::fabs(w[s - 1]);
    for (std::size_t i = 0; i < N; ++i) nw += static_cast<long double>(w[i]) * w[i];
    for (std::size_t i = 0; i < K; ++i) nu += static_cast<long double>(w[i]) * w[i];
    const double first_row_error = eps * std::log2(Mc) * std::sqrt(static_cast<double>(nw * nu));
    for (int r = 0; r < 2; ++r) {
      long double nv = 0;
      for (double &e : v) e = nd(g), nv += static_cast<long double>(e) * e;
      h->s.tp->apply(v.data(), y.data());
      for (std::size_t j = 0; j < K; ++j) {
        long double sum = 0;
        for (std::size_t i = 0; i < L; ++i) sum += static_cast<long double>(w[i + j]) * v[i];
        xv[j] = sum;
      }
      long double e2 = 0;
      for (std::size_t i = 0; i < L; ++i) {
        long double sum = 0;
        for (std::size_t j = 0; j < K; ++j) sum += static_cast<long double>(w[i + j]) * xv[j];
        const long double diff = static_cast<long double>(y[i]) - sum;
        e2 += diff * diff;
      }
      const double norm_v = std::sqrt(static_cast<double>(nv));
      const double bound = 4 * eps * std::log2(Mg) * static_cast<double>(st + (sa + sb) * (sa + sb)) * norm_v +
                           static_cast<double>(2 * L - 1) * first_row_error * norm_v;
      const double error = std::sqrt(static_cast<double>(e2));
      EXPECT_LE(error, bound) << "push " << t + 1 - N << " vector " << r;
      worst = std::max(worst, error / bound);
      ++checks;
    }
  }
  tovrel_stream_stats st;
  tovrel_stream_stats_get(h, &st);
  EXPECT_GT(checks, 10u);
  EXPECT_EQ(st.recomputations, c.pushes / c.recompute_every);
  std::printf("%s: %zu checks, largest error %.2e of its bound, %llu recomputations\n", c.name, checks, worst,
              static_cast<unsigned long long>(st.recomputations));
  tovrel_stream_destroy(h);
}

// Windows around where the cost model changes routes (stream.cpp), odd and
// even, L = K, L > K, and a run past a recomputation.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamToeplitzProduct,
    ::testing::Values(product_case{"noise_200", 0, 1500, 200, 400, 1024},
                      product_case{"noise_231", 0, 1200, 231, 400, 1024},
                      product_case{"level_256", 1, 2000, 256, 400, 1024},
                      product_case{"level_257", 1, 1000, 257, 400, 150},
                      product_case{"fx_240_square", 2, 479, 240, 400, 1024},
                      product_case{"noise_233_square", 0, 465, 233, 400, 1024},
                      product_case{"level_300_wide", 1, 400, 300, 400, 1024},
                      product_case{"fx_64_long_run", 2, 500, 64, 1500, 1024}),
    [](const auto &info) { return std::string(info.param.name); });

// The cost model: at (1000, 100, 10) the products go by C's triangle, at the
// two larger benchmark windows by the Toeplitz form.
TEST(StreamToeplitz, RouteByCost) {
  EXPECT_FALSE(ta::stream_toeplitz_products(100, 901));
  EXPECT_TRUE(ta::stream_toeplitz_products(500, 4501));
  EXPECT_TRUE(ta::stream_toeplitz_products(1000, 99001));
  tovrel_stream *s;
  ASSERT_EQ(tovrel_stream_create(100, 10, 1000, nullptr, &s, nullptr), TOVREL_OK);
  EXPECT_FALSE(s->s.toeplitz);
  EXPECT_EQ(s->s.C.size(), 100u * 100u);
  tovrel_stream_destroy(s);
  ASSERT_EQ(tovrel_stream_create(500, 20, 5000, nullptr, &s, nullptr), TOVREL_OK);
  EXPECT_TRUE(s->s.toeplitz);
  EXPECT_TRUE(s->s.C.empty());  // C is not kept
  tovrel_stream_destroy(s);
}

// Refused values leave a stream of the Toeplitz route as it was, and it goes
// on as one that never saw them; absurd sizes are refused as by the other.
TEST(StreamToeplitz, BadInputLeavesHandleUsable) {
  const std::size_t L = 250, N = 600, k = 4;
  const std::vector<double> x = series(1, 800);
  tovrel_error err;
  int code;
  tovrel_stream *s = create(L, k, N, nullptr, 1, &err, &code);
  ASSERT_EQ(code, TOVREL_OK) << err.message;
  std::vector<double> with_nan(x.begin(), x.begin() + 700);
  with_nan[650] = NAN;
  std::size_t pushed = 0;
  EXPECT_EQ(tovrel_stream_extend(s, with_nan.data(), with_nan.size(), &pushed, &err), TOVREL_ERR_NONFINITE);
  EXPECT_EQ(pushed, 650u);
  std::vector<double> before(k), after(k);
  ASSERT_EQ(tovrel_stream_singular_values(s, before.data(), &err), TOVREL_OK);
  for (double bad : {NAN, INFINITY, -INFINITY}) EXPECT_EQ(tovrel_stream_push(s, bad, &err), TOVREL_ERR_NONFINITE);
  EXPECT_EQ(tovrel_stream_push(s, 1e300, &err), TOVREL_ERR_ARGUMENT);
  EXPECT_EQ(tovrel_stream_count(s), 650u);
  ASSERT_EQ(tovrel_stream_singular_values(s, after.data(), &err), TOVREL_OK);
  EXPECT_EQ(after, before);
  ASSERT_EQ(tovrel_stream_extend(s, x.data() + 650, 150, nullptr, &err), TOVREL_OK);
  tovrel_stream *t = create(L, k, N, nullptr, 1, &err, &code);
  ASSERT_EQ(code, TOVREL_OK);
  ASSERT_EQ(tovrel_stream_extend(t, x.data(), 800, nullptr, &err), TOVREL_OK);
  ASSERT_EQ(tovrel_stream_singular_values(s, before.data(), &err), TOVREL_OK);
  ASSERT_EQ(tovrel_stream_singular_values(t, after.data(), &err), TOVREL_OK);
  EXPECT_EQ(after, before);
  tovrel_stream_destroy(s);
  tovrel_stream_destroy(t);
  for (std::size_t shift : {40, 60}) {
    tovrel_stream *u = create(shift == 40 ? std::size_t(1) << 40 : 10, 1, std::size_t(1) << (shift + 1), nullptr, 1,
                              &err, &code);
    EXPECT_EQ(code, TOVREL_ERR_MEMORY) << err.message;
    EXPECT_EQ(u, nullptr);
  }
}

}  // namespace
