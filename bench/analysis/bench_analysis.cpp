// The analysis library's decomposition timed on the four benchmark sizes,
// one size per process so that the peak resident memory is that size's.
//
//   tovrel_bench_analysis SIZE DIR [--method truncated|dense|auto] [--reps R]
//   tovrel_bench_analysis crossover
//   tovrel_bench_analysis gram
//   tovrel_bench_analysis small
//   tovrel_bench_analysis fft
//   tovrel_bench_analysis fft-lengths
//   tovrel_bench_analysis fft-kinds
//   tovrel_bench_analysis block-pass
//   tovrel_bench_analysis gram-steps
//
// SIZE is 0 .. 3: (n, L, k) = (1000, 200, 20), (1e4, 2500, 50),
// (1e5, 1000, 20), (1e6, 1e5, 10), on the index walk of bench/common.h.
// Each run is one call of decompose() with that method (default truncated)
// and rank k. Writes into DIR the series (s<SIZE>.x.f64) and the triples
// (s<SIZE>.<method>.sigma.f64, .U.f64, .V.f64) as raw little-endian doubles
// for bench/analysis/anchors.py, and appends one line to DIR/tovrel.csv: the
// size, the method asked for and the one that ran, the best time of R runs
// (default 5, 2 at the largest size), the process's peak RSS. Where the
// truncated method ran, prints what its Lanczos iteration did (the Gram
// products and Gram-Schmidt passes, lanczos_counts) in one more call.
//
// `crossover` times both methods over a grid of (n, L, k) and prints them
// beside choose_method's pick: the measurements behind its cost model.
// `gram` times one Gram product of the shorter side by each route (hankel.h)
// over a grid of (n, L), beside the route that the cost model picks: the
// measurements behind that model's constants.
// `small` times the truncated method's small eigenproblems alone (the
// tests' values and last rows, the Ritz pairs) on the Lanczos tridiagonals
// of the four sizes.
// `fft` times a forward and an inverse real transform of 2^10 .. 2^21 values
// and of the lengths of threes and fives the products and the averaging take,
// the library's and Eigen's FFT module's (its default backend), per
// transform, and the library's per value and level (n log2 n): the
// measurement behind writing one (anchors.py fft times numpy's and scipy's on
// the powers of two). `fft-lengths` times every length from 1000 to 24000
// beside fft_time's model of it (fft.h), which the model was fitted to.
// `fft-kinds` times the kinds of transform the products take (the real one
// whole and of a zero second half, the inverse whole and cut, the complex
// one whole and of a zero second half) apart, at five lengths.
// `block-pass` times what a step of block Lanczos of width 2 would change
// at n = 10^4 (the Gram-Schmidt passes of two vectors at once, the Gram
// product of two vectors): block_lanczos_counts.py's experiment.
// `gram-steps` times the truncated method's two transform products at n =
// 10^4, L = 2500 apart (a Toeplitz Gram product, a pair of short-to-long
// products).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common.h"
#include <unsupported/Eigen/FFT>

#include "core.h"
#include "fft.h"
#include "hankel.h"
#include "truncated.h"

namespace {

struct size_case {
  std::size_t n, L, k;
};
constexpr size_case SIZES[] = {{1000, 200, 20}, {10000, 2500, 50}, {100000, 1000, 20}, {1000000, 100000, 10}};

template <class Vec>
void write(const std::string &path, const Vec &v) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(v.data(), sizeof(double), v.size(), f) != v.size()) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  std::fclose(f);
}

double best_time(const std::vector<double> &x, std::size_t L, std::size_t k, int method, int reps) {
  tovrel_options o{};
  o.method = method;
  o.rank = k;
  double best = 1e300;
  for (int r = 0; r < reps; ++r) {
    tovrel::analysis::decomposition d;
    const auto t0 = std::chrono::steady_clock::now();
    tovrel::analysis::decompose(x.data(), x.size(), L, &o, d);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

int crossover() {
  std::printf("%8s %7s %6s %12s %12s %8s %8s\n", "n", "L", "k", "dense s", "truncated s", "faster", "chosen");
  for (std::size_t n : {300, 1000, 3000, 10000}) {
    const auto x = tovrel_bench::walk(tovrel_bench::WALKS[1], static_cast<int>(n));
    for (std::size_t L : {10, 30, 100, 300, 1000, 3000}) {
      if (2 * L > n) continue;
      for (std::size_t k : {std::size_t{5}, std::size_t{20}, L / 4, L / 2, L}) {
        if (k > L || (k == 20 && L < 80) || (k == L / 4 && k <= 20)) continue;
        const int reps = n * L > 1000000 ? 1 : 5;
        const double td = best_time(x, L, k, TOVREL_METHOD_DENSE, reps);
        const double tt = best_time(x, L, k, TOVREL_METHOD_TRUNCATED, reps);
        const int chosen = tovrel::analysis::choose_method(n, L, k);
        std::printf("%8zu %7zu %6zu %12.6f %12.6f %8s %8s\n", n, L, k, td, tt, td < tt ? "dense" : "trunc",
                    chosen == TOVREL_METHOD_DENSE ? "dense" : "trunc");
        std::fflush(stdout);
      }
    }
  }
  return 0;
}

int gram() {
  namespace ta = tovrel::analysis;
  constexpr std::pair<std::size_t, std::size_t> GRID[] = {
      {1000, 50},    {1000, 100},   {1000, 200},     {2000, 300},    {2000, 400},     {4000, 512},
      {10000, 1000}, {10000, 2500}, {100000, 200},   {100000, 1000}, {20000, 5000},   {100000, 20000},
      {1000000, 100000}};
  std::printf("%8s %7s %7s %12s %12s %12s %9s\n", "n", "L", "p", "pair us", "toeplitz us", "matrix us", "chosen");
  for (const auto &[n, L] : GRID) {
    const auto x = tovrel_bench::walk(tovrel_bench::WALKS[1], static_cast<int>(n));
    const std::size_t p = std::min(L, n - L + 1);
    std::vector<double> q(p, 0.5), y(p);
    double us[3] = {0, 0, 0};
    int i = 0;
    for (ta::gram_route r : {ta::gram_route::pair, ta::gram_route::toeplitz, ta::gram_route::matrix}) {
      const int slot = i++;
      if (r == ta::gram_route::matrix && p > ta::GRAM_MATRIX_MAX) continue;
      const ta::hankel h(x.data(), n, L, r);
      const int reps = static_cast<int>(std::max<std::size_t>(3, 2000000 / (n + p * p)));
      double best = 1e300;
      for (int t = 0; t < 5; ++t) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int j = 0; j < reps; ++j) h.gram(q.data(), y.data(), 1);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps);
      }
      us[slot] = best * 1e6;
    }
    const ta::gram_route chosen = ta::hankel(x.data(), n, L).route;
    char matrix[32] = "-";
    if (us[2] > 0) std::snprintf(matrix, sizeof matrix, "%.1f", us[2]);
    std::printf("%8zu %7zu %7zu %12.1f %12.1f %12s %9s\n", n, L, p, us[0], us[1], matrix,
                chosen == ta::gram_route::pair ? "pair" : chosen == ta::gram_route::toeplitz ? "toeplitz" : "matrix");
    std::fflush(stdout);
  }
  return 0;
}

// Seconds of one call of f(), best of 5 rounds.
template <class F>
double per_call(F f, std::size_t n) {
  const int reps = static_cast<int>(std::max<std::size_t>(2, (std::size_t{1} << 21) / n));
  double best = 1e300;
  for (int r = 0; r < 5; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best / reps;
}

// Seconds per transform of f() (one forward and one inverse), best of 5.
template <class F>
double per_transform(F f, std::size_t n) {
  return per_call(f, n / 2) / 2;
}

void fft_row(std::size_t n) {
  std::vector<double> x = tovrel_bench::walk(tovrel_bench::WALKS[1], static_cast<int>(n)), y(n);
  std::vector<std::complex<double>> X(n / 2 + 1);
  tovrel::analysis::real_fft f(n);
  const double own = per_transform([&] { f.forward(x.data(), X.data()); f.inverse(X.data(), y.data()); }, n);
  Eigen::FFT<double> e;
  e.SetFlag(Eigen::FFT<double>::HalfSpectrum);
  const auto N = static_cast<Eigen::Index>(n);
  const double eig = per_transform([&] { e.fwd(X.data(), x.data(), N); e.inv(y.data(), X.data(), N); }, n);
  const double per_level = own * 1e9 / (static_cast<double>(n) * std::log2(static_cast<double>(n)));
  std::printf("%10zu %14.1f %14.1f %8.2f %10.3f\n", n, own * 1e6, eig * 1e6, eig / own, per_level);
  std::fflush(stdout);
}

int fft() {
  std::printf("%10s %14s %14s %8s %10s\n", "length", "library us", "Eigen FFT us", "ratio", "ns/(n lg n)");
  for (int lg = 10; lg <= 21; ++lg) fft_row(std::size_t{1} << lg);
  // The lengths of the decomposition's products and averaging at (n, L) =
  // (1e5, 1000) and (1e6, 1e5), and others of threes and fives.
  std::printf("other lengths\n");
  for (std::size_t n : {2000, 3000, 4500, 6750, 10240, 15360, 100000, 200000, 300000, 450000, 1000000, 1012500})
    fft_row(tovrel::analysis::fft_size(n));
  return 0;
}

// The kinds of transform the Gram and Hankel products take, apart, at the
// lengths of the decomposition's Toeplitz route and blocks: the real
// forward transform whole and of a zero second half (forward_half), the
// inverse whole and cut to its first half, the complex transform of n
// values whole and of a zero second half.
int fft_kinds() {
  std::printf("%8s %9s %9s %9s %9s %9s %9s   (us per transform)\n", "length", "forward", "fwd_half", "inverse",
              "inv_half", "complex", "cplx_half");
  for (std::size_t n : {2048, 5120, 10240, 20480, 200000}) {
    std::vector<double> x = tovrel_bench::walk(tovrel_bench::WALKS[1], static_cast<int>(n)), y(n);
    std::fill(x.begin() + static_cast<std::ptrdiff_t>(n / 2), x.end(), 0.0);
    std::vector<std::complex<double>> X(n / 2 + 1);
    tovrel::analysis::real_fft f(n);
    tovrel::analysis::complex_fft c(n);
    f.forward(x.data(), X.data());
    const double fw = per_call([&] { f.forward(x.data(), X.data()); }, n);
    const double fh = per_call([&] { f.forward_half(x.data(), X.data()); }, n);
    const double iv = per_call([&] { f.inverse(X.data(), y.data()); }, n);
    const double ih = per_call([&] { f.inverse(X.data(), y.data(), n / 2); }, n);
    const double *re = nullptr, *im = nullptr;
    const auto fill = [&] {
      std::copy(x.begin(), x.end(), c.re());
      std::copy(x.begin(), x.end(), c.im());
    };
    // One complex transform, whole or of a zero second half, less the copy in.
    const auto complex_time = [&](bool half) {
      return per_call(
                 [&] {
                   fill();
                   c.forward(half, re, im);
                 },
                 n) -
             per_call(fill, n);
    };
    const double cw = complex_time(false), ch = complex_time(true);
    std::printf("%8zu %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f\n", n, fw * 1e6, fh * 1e6, iv * 1e6, ih * 1e6, cw * 1e6,
                ch * 1e6);
    std::fflush(stdout);
  }
  return 0;
}

// Every length that the transform takes from 1000 to 24000 values: the
// library's time per transform (a forward and an inverse, best of 5), the
// passes, and fft_time's model of it; `*` marks fft_fast_size's pick for
// the lengths just above the previous one.
int fft_lengths() {
  namespace ta = tovrel::analysis;
  std::printf("%8s %6s %6s %6s %12s %10s %5s\n", "length", "twos", "threes", "fives", "library us", "model", "fast");
  for (std::size_t n = ta::fft_size(1000); n <= 24000; n = ta::fft_size(n + 1)) {
    std::vector<double> x = tovrel_bench::walk(tovrel_bench::WALKS[1], static_cast<int>(n)), y(n);
    std::vector<std::complex<double>> X(n / 2 + 1);
    ta::real_fft f(n);
    const double t = per_transform([&] { f.forward(x.data(), X.data()); f.inverse(X.data(), y.data()); }, n);
    std::size_t h = n / 2, e[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
      while (h % std::size_t{i == 0 ? 2u : i == 1 ? 3u : 5u} == 0) h /= i == 0 ? 2 : i == 1 ? 3 : 5, ++e[i];
    std::printf("%8zu %6zu %6zu %6zu %12.2f %10.0f %5s\n", n, e[0] + 1, e[1], e[2], t * 1e6, ta::fft_time(n),
                ta::fft_fast_size(n - 1) == n ? "*" : "");
    std::fflush(stdout);
  }
  return 0;
}

// The small eigenproblems of the truncated method alone, on the Lanczos
// tridiagonal of each benchmark size (Gram products by the cheapest route,
// full reorthogonalisation twice, from a fixed random start): the tests'
// values and last rows (tridiagonal_values_last_row) at the basis sizes
// where the benchmark's run tests, and the Ritz pairs at its last, the k
// leading (leading_projected_pairs) and all of them (projected_pairs), in
// microseconds, best of 200 runs each.
int small() {
  namespace ta = tovrel::analysis;
  // The sizes of the basis at the run's tests (the last: where all k pass).
  const std::vector<std::vector<std::size_t>> TESTS = {{25, 30, 35, 40, 45},
                                                       {62, 74, 80, 87, 92},
                                                       {25, 30, 33, 36, 40, 43, 45},
                                                       {12, 14, 15, 16, 18, 20, 21, 22, 24, 26}};
  std::printf("%8s %7s %4s %4s %14s %14s %14s\n", "n", "L", "k", "b", "tests us", "leading us", "all pairs us");
  auto best_us = [](auto &&f) {
    double best = 1e300;
    for (int r = 0; r < 200; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      f();
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best * 1e6;
  };
  for (int size = 0; size < 4; ++size) {
    const size_case c = SIZES[size];
    const auto x = tovrel_bench::walk(tovrel_bench::WALKS[1], static_cast<int>(c.n));
    const ta::hankel h(x.data(), c.n, c.L);
    const std::size_t p = std::min(c.L, c.n - c.L + 1), b = TESTS[size].back();
    const auto P = static_cast<Eigen::Index>(p), B = static_cast<Eigen::Index>(b);
    Eigen::MatrixXd Q(P, B);
    Eigen::VectorXd d(B), e(B), w(P);
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (Eigen::Index i = 0; i < P; ++i) Q(i, 0) = u(gen);
    Q.col(0).normalize();
    for (Eigen::Index j = 0; j < B; ++j) {
      h.gram(Q.col(j).data(), w.data(), 1);
      d(j) = Q.col(j).dot(w);
      for (int pass = 0; pass < 2; ++pass) w -= Q.leftCols(j + 1) * (Q.leftCols(j + 1).transpose() * w);
      e(j) = w.norm();
      if (j + 1 < B) Q.col(j + 1) = w / e(j);
    }
    double tests = 0;
    for (const std::size_t t : TESTS[size]) {
      const auto T = static_cast<Eigen::Index>(t);
      Eigen::VectorXd dv, ev, zv;
      tests += best_us([&] {
        dv = d.head(T), ev = e.head(T - 1), zv = Eigen::VectorXd::Unit(T, T - 1);
        if (!ta::tridiagonal_values_last_row(dv, ev, zv)) std::abort();
      });
    }
    const Eigen::VectorXd db = d, eb = e.head(B - 1);
    Eigen::VectorXd theta;
    Eigen::MatrixXd S;
    ta::projected_solver solver;
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es;
    const double leading = best_us([&] { ta::leading_projected_pairs(solver, db, eb, c.k, theta, S); });
    const double all = best_us([&] { ta::projected_pairs(es, db, eb, theta, S); });
    std::printf("%8zu %7zu %4zu %4zu %14.1f %14.1f %14.1f\n", c.n, c.L, c.k, b, tests, leading, all);
  }
  return 0;
}

// What a step of block Lanczos of width 2 would cost against two steps of
// the truncated method's one-vector iteration, at n = 10^4, L = 2500
// (bench/README.md, the ninth round): the 92 Gram-Schmidt passes of the
// one-vector run (gram_schmidt_pass against c = 1 .. 92 columns) and the 52
// passes of two vectors at once that 104 products of width 2 take (both
// vectors against c = 2, 4, .. 104 columns in one sweep, the kernel below),
// and one Gram product of one vector and of two (hankel::gram, m = 2); best
// of 60, microseconds. The two-vector pass is checked against two
// one-vector passes (the same sums in the same order: equal to the bit).
#if defined(__GNUC__) && defined(__x86_64__)
#pragma GCC diagnostic ignored "-Wpsabi"
typedef double pair_v4 __attribute__((vector_size(32)));
__attribute__((target("avx2"))) void two_vector_pass(const double *Q, std::size_t p, std::size_t c, const double *a0,
                                                    const double *b0, double *ha, double *hb, double *a,
                                                    double *b) {
  auto load = [](const double *v) {
    pair_v4 r;
    std::memcpy(&r, v, sizeof r);
    return r;
  };
  auto sum = [](pair_v4 v) { return (v[0] + v[1]) + (v[2] + v[3]); };
  std::size_t j = 0;
  // Four columns at a time: eight chains of sums (four columns, two vectors),
  // then both vectors' subtractions while the columns are in the cache.
  for (; j + 4 <= c && p % 4 == 0; j += 4) {
    const double *q[4] = {Q + j * p, Q + (j + 1) * p, Q + (j + 2) * p, Q + (j + 3) * p};
    pair_v4 sa[4] = {}, sb[4] = {};
    for (std::size_t i = 0; i < p; i += 4) {
      const pair_v4 x = load(a0 + i), y = load(b0 + i);
      for (int u = 0; u < 4; ++u) {
        const pair_v4 z = load(q[u] + i);
        sa[u] += z * x;
        sb[u] += z * y;
      }
    }
    pair_v4 fa[4], fb[4];
    for (int u = 0; u < 4; ++u) {
      ha[j + u] = sum(sa[u]), hb[j + u] = sum(sb[u]);
      fa[u] = pair_v4{0, 0, 0, 0} + ha[j + u], fb[u] = pair_v4{0, 0, 0, 0} + hb[j + u];
    }
    for (std::size_t i = 0; i < p; i += 4) {
      const pair_v4 z0 = load(q[0] + i), z1 = load(q[1] + i), z2 = load(q[2] + i), z3 = load(q[3] + i);
      pair_v4 x = load(a + i), y = load(b + i);
      x -= (z0 * fa[0] + z1 * fa[1]) + (z2 * fa[2] + z3 * fa[3]);
      y -= (z0 * fb[0] + z1 * fb[1]) + (z2 * fb[2] + z3 * fb[3]);
      std::memcpy(a + i, &x, sizeof x);
      std::memcpy(b + i, &y, sizeof y);
    }
  }
  for (; j < c; ++j) {
    const double *q = Q + j * p;
    double s = 0, t = 0;
    for (std::size_t i = 0; i < p; ++i) s += q[i] * a0[i], t += q[i] * b0[i];
    ha[j] = s, hb[j] = t;
    for (std::size_t i = 0; i < p; ++i) a[i] -= q[i] * s, b[i] -= q[i] * t;
  }
}

int block_pass() {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) {
    std::fprintf(stderr, "block-pass needs AVX2\n");
    return 2;
  }
  namespace ta = tovrel::analysis;
  const size_case c = SIZES[1];
  const std::size_t p = c.L, one = 92, two = 104;
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> Q(p * two), a0(p), b0(p), a(p), b(p), ha(two), hb(two);
  for (double &v : Q) v = u(gen);
  for (std::size_t i = 0; i < p; ++i) a0[i] = u(gen), b0[i] = u(gen);
  const auto x = tovrel_bench::walk(tovrel_bench::WALKS[1], static_cast<int>(c.n));
  const ta::hankel h(x.data(), c.n, c.L);
  std::vector<double> y(2 * p), q2(2 * p);
  std::copy(a0.begin(), a0.end(), q2.begin());
  std::copy(b0.begin(), b0.end(), q2.begin() + static_cast<std::ptrdiff_t>(p));
  double t1 = 1e300, t2 = 1e300, g1 = 1e300, g2 = 1e300, sink = 0;
  auto now = [] { return std::chrono::steady_clock::now(); };
  auto secs = [](auto d) { return std::chrono::duration<double>(d).count(); };
  for (int r = 0; r < 60; ++r) {
    auto s0 = now();
    for (std::size_t k = 1; k <= one; ++k) {
      a = a0;
      ta::gram_schmidt_pass(Q.data(), p, k, a0.data(), ha.data(), a.data());
      sink += a[1];
    }
    auto s1 = now();
    for (std::size_t k = 2; k <= two; k += 2) {
      a = a0, b = b0;
      two_vector_pass(Q.data(), p, k, a0.data(), b0.data(), ha.data(), hb.data(), a.data(), b.data());
      sink += a[1] + b[1];
    }
    auto s2 = now();
    h.gram(q2.data(), y.data(), 1);
    auto s3 = now();
    h.gram(q2.data(), y.data(), 2);
    auto s4 = now();
    t1 = std::min(t1, secs(s1 - s0)), t2 = std::min(t2, secs(s2 - s1));
    g1 = std::min(g1, secs(s3 - s2)), g2 = std::min(g2, secs(s4 - s3));
  }
  // The check: two one-vector passes against the two-vector one.
  std::vector<double> a1 = a0, b1 = b0, h1(two), h2(two);
  ta::gram_schmidt_pass(Q.data(), p, two, a0.data(), h1.data(), a1.data());
  ta::gram_schmidt_pass(Q.data(), p, two, b0.data(), h2.data(), b1.data());
  a = a0, b = b0;
  two_vector_pass(Q.data(), p, two, a0.data(), b0.data(), ha.data(), hb.data(), a.data(), b.data());
  double diff = 0;
  for (std::size_t i = 0; i < p; ++i) diff = std::max({diff, std::fabs(a[i] - a1[i]), std::fabs(b[i] - b1[i])});
  std::printf("p %zu: %zu one-vector passes %.1f us, %zu two-vector passes %.1f us (largest difference %.1e)\n", p,
              one, t1 * 1e6, two / 2, t2 * 1e6, diff + 0 * sink);
  std::printf("Gram product (%s route): one vector %.1f us, two vectors %.1f us\n",
              h.route == ta::gram_route::toeplitz ? "toeplitz" : h.route == ta::gram_route::pair ? "pair" : "matrix",
              g1 * 1e6, g2 * 1e6);
  return diff == 0 ? 0 : 1;
}
#else
int block_pass() {
  std::fprintf(stderr, "block-pass is written for x86-64 with GCC's vectors\n");
  return 2;
}
#endif

// The two kinds of transform product the truncated method takes at n =
// 10^4, L = 2500 apart: one Gram product by the Toeplitz route (hankel::
// gram) and one pair of short-to-long products (hankel::apply_t of two
// vectors, short_to_long_pair); the best and the median of 15 rounds of 200
// calls each, microseconds a call.
int gram_steps() {
  namespace ta = tovrel::analysis;
  const size_case c = SIZES[1];
  const auto x = tovrel_bench::walk(tovrel_bench::WALKS[1], static_cast<int>(c.n));
  const ta::hankel h(x.data(), c.n, c.L, ta::gram_route::toeplitz);
  const std::size_t p = h.L, K = h.K;
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> q(2 * p), y(2 * K);
  for (double &v : q) v = u(gen);
  const auto time = [](auto f) {
    std::vector<double> t;
    for (int r = 0; r < 15; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < 200; ++i) f();
      t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 200 * 1e6);
    }
    std::sort(t.begin(), t.end());
    return std::pair<double, double>(t.front(), t[t.size() / 2]);
  };
  const auto g = time([&] { h.gram(q.data(), y.data(), 1); });
  const auto a = time([&] { h.apply_t(q.data(), y.data(), 2); });
  std::printf("Gram product (toeplitz route): best %.2f us, median %.2f us\n", g.first, g.second);
  std::printf("pair of short-to-long products (%s): best %.2f us, median %.2f us\n",
              h.paired_products() ? "paired" : "single", a.first, a.second);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && !std::strcmp(argv[1], "crossover")) return crossover();
  if (argc == 2 && !std::strcmp(argv[1], "fft")) return fft();
  if (argc == 2 && !std::strcmp(argv[1], "gram")) return gram();
  if (argc == 2 && !std::strcmp(argv[1], "small")) return small();
  if (argc == 2 && !std::strcmp(argv[1], "fft-lengths")) return fft_lengths();
  if (argc == 2 && !std::strcmp(argv[1], "fft-kinds")) return fft_kinds();
  if (argc == 2 && !std::strcmp(argv[1], "block-pass")) return block_pass();
  if (argc == 2 && !std::strcmp(argv[1], "gram-steps")) return gram_steps();
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SIZE DIR [--reps R]\n", argv[0]);
    return 2;
  }
  const int size = std::atoi(argv[1]);
  if (size < 0 || size > 3) return 2;
  const std::string dir = argv[2];
  const size_case c = SIZES[size];
  int reps = size == 3 ? 2 : 5;
  std::string method = "truncated";
  double tolerance = 0;
  for (int a = 3; a + 1 < argc; ++a) {
    if (!std::strcmp(argv[a], "--reps")) reps = std::atoi(argv[a + 1]);
    if (!std::strcmp(argv[a], "--method")) method = argv[a + 1];
    if (!std::strcmp(argv[a], "--tolerance")) tolerance = std::atof(argv[a + 1]);
  }
  const int code = method == "dense" ? TOVREL_METHOD_DENSE
                   : method == "auto" ? TOVREL_METHOD_AUTO
                                      : TOVREL_METHOD_TRUNCATED;

  tovrel_bench::steadyheap();
  const auto x = tovrel_bench::walk(tovrel_bench::WALKS[1], static_cast<int>(c.n));
  tovrel_options o{};
  o.method = code;
  o.rank = c.k;
  o.tolerance = tolerance;
  tovrel::analysis::decomposition d;
  double best = 1e300;
  std::vector<double> times;
  for (int r = 0; r < reps; ++r) {
    tovrel::analysis::decomposition e;
    const auto t0 = std::chrono::steady_clock::now();
    tovrel::analysis::decompose(x.data(), c.n, c.L, &o, e);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (t < best) best = t;
    times.push_back(t);
    if (r == reps - 1) d = std::move(e);
  }
  std::sort(times.begin(), times.end());
  const double median = times.empty() ? 0.0 : times[times.size() / 2];
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  const double rss_mb = static_cast<double>(ru.ru_maxrss) / 1024.0;
  const std::string p = dir + "/s" + std::to_string(size), pm = p + "." + method;
  write(p + ".x.f64", x);
  write(pm + ".sigma.f64", d.sigma);
  write(pm + ".U.f64", d.U);
  write(pm + ".V.f64", d.V);
  const char *ran = d.method == TOVREL_METHOD_DENSE ? "dense" : "truncated";
  std::FILE *f = std::fopen((dir + "/tovrel.csv").c_str(), "a");
  if (f) {
    std::fprintf(f, "%d,%zu,%zu,%zu,%s,%s,%.6f,%d,%.1f\n", size, c.n, c.L, c.k, method.c_str(), ran, best,
                 reps, rss_mb);
    std::fclose(f);
  }
  std::printf("size %d  n %zu L %zu k %zu  tovrel %s (ran %s)  best of %d: %.5f s (median %.5f s)  peak RSS %.1f MB\n",
              size, c.n, c.L, c.k, method.c_str(), ran, reps, best, median, rss_mb);
  if (d.method == TOVREL_METHOD_TRUNCATED) {
    // What the Lanczos cycle did, by one more call (after the peak RSS was
    // read; the series unscaled, which scales every step by a power of two).
    tovrel::analysis::decomposition e;
    e.n = c.n;
    e.L = c.L;
    e.K = c.n - c.L + 1;
    tovrel::analysis::lanczos_counts n;
    tovrel::analysis::truncated_triples(x.data(), c.n, c.L, c.k, o, e, tovrel::analysis::gram_route::cheapest, &n);
    std::printf("  lanczos: %zu Gram products, %zu Gram-Schmidt passes\n", n.products, n.passes);
  }
  return 0;
}
