// The real transforms against long-double references: a plain DFT (every sum
// written out) for the shorter lengths, and for the longer ones a recursive
// transform in long double that is itself checked against the plain DFT.
// Every length class the transform takes is covered (the radix mixes, the
// lengths split into columns and rows, odd halves), on both the processor's
// passes and the generic ones, forward, inverse and the round trip.
//
// The bound: a transform by levels of butterflies and tabulated twiddles
// errs, in the 2-norm of the whole output, by at most about log2(n) eta of
// the output's norm, eta = mu + gamma_4 (sqrt 2 + mu) ~ 4 eps with twiddles
// good to mu ~ eps (Higham, Accuracy and Stability of Numerical Algorithms,
// section 24.1). The real transform adds one level (the pass that separates
// the even and odd spectra) and the inverse's scaling one rounding: the rms
// error per output is held to 4 eps (log2 n + 2) times the rms of the exact
// output (by Parseval, ||x||_2 for the forward transform).
#include "fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "error.h"
#include "series_csv.h"

namespace ta = tovrel::analysis;

namespace {

constexpr double EPS = std::numeric_limits<double>::epsilon();
using lcplx = std::complex<long double>;
const long double TWO_PI_L = 6.283185307179586476925286766559005768L;

// e^{sign 2 pi i e / n}
lcplx root(std::size_t e, std::size_t n, int sign) {
  const long double a = TWO_PI_L * static_cast<long double>(e % n) / static_cast<long double>(n);
  return {std::cos(a), sign * std::sin(a)};
}

// X[k] = sum_t x[t] e^{sign 2 pi i k t / n}, every term.
std::vector<lcplx> plain_dft(const std::vector<lcplx> &x, int sign) {
  const std::size_t n = x.size();
  std::vector<lcplx> w(n), X(n);
  for (std::size_t e = 0; e < n; ++e) w[e] = root(e, n, sign);
  for (std::size_t k = 0; k < n; ++k) {
    lcplx s = 0;
    for (std::size_t t = 0; t < n; ++t) s += x[t] * w[(k * t) % n];
    X[k] = s;
  }
  return X;
}

// The same by decimation in time on the smallest prime factor p of n:
// X[k] = sum_r w_n^(r k) S_r[k mod n/p], S_r the transform of x[r], x[r + p], ...
// (w: the roots of the top length N, at stride N / n).
void recursive_dft(const lcplx *x, std::size_t stride, std::size_t n, const std::vector<lcplx> &w,
                   lcplx *X) {
  const std::size_t N = w.size();
  std::size_t p = 2;
  while (p * p <= n && n % p != 0) ++p;
  if (p * p > n) p = n;
  if (p == n) {
    for (std::size_t k = 0; k < n; ++k) {
      lcplx s = 0;
      for (std::size_t t = 0; t < n; ++t) s += x[t * stride] * w[(k * t % n) * (N / n)];
      X[k] = s;
    }
    return;
  }
  const std::size_t m = n / p;
  std::vector<lcplx> S(n);
  for (std::size_t r = 0; r < p; ++r) recursive_dft(x + r * stride, stride * p, m, w, S.data() + r * m);
  for (std::size_t k = 0; k < n; ++k) {
    lcplx s = 0;
    for (std::size_t r = 0; r < p; ++r) s += w[(r * k % n) * (N / n)] * S[r * m + k % m];
    X[k] = s;
  }
}

std::vector<lcplx> reference_dft(const std::vector<lcplx> &x, int sign) {
  if (x.size() <= 2048) return plain_dft(x, sign);
  std::vector<lcplx> w(x.size()), X(x.size());
  for (std::size_t e = 0; e < x.size(); ++e) w[e] = root(e, x.size(), sign);
  recursive_dft(x.data(), 1, x.size(), w, X.data());
  return X;
}

TEST(FftReference, RecursiveMatchesPlainDft) {
  for (std::size_t n : {1u, 2u, 7u, 12u, 30u, 49u, 64u, 97u, 360u, 1000u, 1331u}) {
    std::vector<lcplx> x(n);
    const auto u = tovrel_test::uniform(2 * n, 3);
    for (std::size_t t = 0; t < n; ++t) x[t] = lcplx(u[2 * t], u[2 * t + 1]);
    std::vector<lcplx> w(n), X(n);
    for (std::size_t e = 0; e < n; ++e) w[e] = root(e, n, -1);
    recursive_dft(x.data(), 1, n, w, X.data());
    const auto Y = plain_dft(x, -1);
    for (std::size_t k = 0; k < n; ++k) ASSERT_LT(std::abs(X[k] - Y[k]), 1e-15L * n) << "n " << n << " k " << k;
  }
}

// rms over the full spectrum of (a - b), given its first n/2 + 1 values.
double spectrum_rms(const std::vector<ta::cplx> &a, const std::vector<lcplx> &b, std::size_t n) {
  long double s = 0;
  for (std::size_t k = 0; k <= n / 2; ++k) {
    const long double dr = a[k].real() - b[k].real(), di = a[k].imag() - b[k].imag();
    s += (k == 0 || 2 * k == n ? 1 : 2) * (dr * dr + di * di);
  }
  return static_cast<double>(std::sqrt(s / n));
}

template <class A, class B>
double series_rms(const A &a, const B &b, std::size_t n) {
  long double s = 0;
  for (std::size_t t = 0; t < n; ++t) {
    const long double d = static_cast<long double>(a[t]) - static_cast<long double>(b[t]);
    s += d * d;
  }
  return static_cast<double>(std::sqrt(s / n));
}

double bound(std::size_t n) { return 4 * EPS * (std::log2(static_cast<double>(n)) + 2); }

// The series a transform is tried on.
std::vector<double> input(const std::string &name, std::size_t n) {
  if (name == "co2") {
    auto x = tovrel_test::co2();
    std::vector<double> y(n);
    for (std::size_t t = 0; t < n; ++t) y[t] = x[t % x.size()];
    return y;
  }
  return tovrel_test::series(name, n);
}

struct fft_case {
  std::size_t n;
  bool generic;      // the generic passes even where the processor has AVX2
  bool split = false;  // four steps (columns, then rows) whatever the length
};

std::string case_name(const fft_case &c) {
  return std::to_string(c.n) + (c.generic ? "_generic" : "") + (c.split ? "_split" : "");
}

void PrintTo(const fft_case &c, std::ostream *os) { *os << case_name(c); }

class RealFftAgainstReference : public ::testing::TestWithParam<fft_case> {
 protected:
  void SetUp() override {
    ta::fft_force_generic(GetParam().generic);
    ta::fft_split_from(GetParam().split ? 1 : 0);
  }
  void TearDown() override {
    ta::fft_force_generic(false);
    ta::fft_split_from(0);
  }
};

TEST_P(RealFftAgainstReference, ForwardInverseAndRoundTrip) {
  const std::size_t n = GetParam().n;
  ta::real_fft fft(n);
  for (const char *name : {"uniform", "walk", "co2"}) {
    SCOPED_TRACE(name);
    const auto x = input(name, n);
    std::vector<lcplx> xl(x.begin(), x.end());
    const auto X = reference_dft(xl, -1);
    std::vector<ta::cplx> F(n / 2 + 1);
    fft.forward(x.data(), F.data());
    const double xrms = series_rms(x, std::vector<double>(n, 0.0), n);
    const double ef = spectrum_rms(F, X, n) / (xrms * std::sqrt(static_cast<double>(n)));
    EXPECT_LE(ef, bound(n)) << "forward";
    RecordProperty(std::string("forward_") + name, std::to_string(ef / EPS));

    std::vector<double> y(n);
    fft.inverse(F.data(), y.data());
    const double er = series_rms(y, x, n) / xrms;
    EXPECT_LE(er, 2 * bound(n)) << "round trip";
    RecordProperty(std::string("round_trip_") + name, std::to_string(er / EPS));
  }
  // The inverse of a random Hermitian spectrum (real at 0 and, n even, at n/2).
  const auto u = tovrel_test::uniform(n + 2, 11);
  std::vector<ta::cplx> H(n / 2 + 1);
  std::vector<lcplx> full(n);
  for (std::size_t k = 0; k <= n / 2; ++k) {
    H[k] = ta::cplx(u[2 * k], k == 0 || 2 * k == n ? 0.0 : u[2 * k + 1]);
    full[k] = H[k];
    if (k > 0) full[n - k] = std::conj(full[k]);
  }
  const auto z = reference_dft(full, 1);
  std::vector<long double> want(n);
  for (std::size_t t = 0; t < n; ++t) want[t] = z[t].real() / n;
  std::vector<double> y(n);
  fft.inverse(H.data(), y.data());
  const double wrms = series_rms(want, std::vector<double>(n, 0.0), n);
  const double ei = series_rms(y, want, n) / wrms;
  EXPECT_LE(ei, bound(n)) << "inverse";
  RecordProperty("inverse", std::to_string(ei / EPS));

  // The inverse cut to its first count values: the same values as the whole
  // one, none written past them (an odd count, an even one).
  for (std::size_t count : {n / 2 + 1, n / 2, std::size_t{1}}) {
    std::vector<double> head(n, NAN);
    fft.inverse(H.data(), head.data(), count);
    for (std::size_t t = 0; t < n; ++t) {
      if (t < count)
        ASSERT_EQ(head[t], y[t]) << "count " << count << " t " << t;
      else
        ASSERT_TRUE(std::isnan(head[t])) << "count " << count << " t " << t;
    }
  }

  // The forward transform of an input whose second half is zero, by the
  // pass that skips it: the second half of the array it is given is NaN, so
  // a value read from there shows.
  const auto h = tovrel_test::uniform(n, 5);
  std::vector<double> xh(n, NAN);
  std::vector<lcplx> xhl(n, 0.0L);
  for (std::size_t t = 0; t < n / 2; ++t) xhl[t] = xh[t] = h[t];
  const auto XH = reference_dft(xhl, -1);
  std::vector<ta::cplx> FH(n / 2 + 1);
  fft.forward_half(xh.data(), FH.data());
  std::vector<double> hz(xh.begin(), xh.begin() + static_cast<std::ptrdiff_t>(n / 2));
  hz.resize(n, 0.0);
  const double hrms = series_rms(hz, std::vector<double>(n, 0.0), n);
  const double eh = spectrum_rms(FH, XH, n) / (hrms * std::sqrt(static_cast<double>(n)));
  EXPECT_LE(eh, bound(n)) << "forward, half zero";
  RecordProperty("forward_half", std::to_string(eh / EPS));
}

// Lengths M = 2 N: every power of two to 2^20; N with threes and fives, odd
// ones among them (3, 5, 15, 45, 243, 625, 3375, 6075); and the lengths the
// decomposition's products take at n = 1e5, L = 1000 and at n = 1e6, L = 1e5
// (3000, 6912, 300000, and 1e6 for the averaging).
std::vector<fft_case> fft_cases() {
  std::vector<fft_case> c;
  for (std::size_t n = 4; n <= (std::size_t{1} << 20); n *= 2) c.push_back({n, false});
  for (std::size_t half : {3u, 5u, 6u, 10u, 12u, 15u, 20u, 30u, 45u, 60u, 75u, 120u, 243u, 360u, 625u, 1125u,
                           1500u, 2250u, 3375u, 3456u, 4050u, 4374u, 5000u, 6075u, 9375u, 20480u, 50000u,
                           150000u, 500000u})
    c.push_back({2 * half, false});
  for (std::size_t n : {4u, 6u, 8u, 30u, 64u, 90u, 2048u, 2250u, 8192u, 12150u, 65536u, 100000u})
    c.push_back({n, true});
  // The four steps, which the transform takes by itself only from 2^22
  // values: rows and columns of powers of two, of odd lengths, of mixes, with
  // the last block or group narrower.
  for (std::size_t n : {4u, 8u, 30u, 120u, 8192u, 8748u, 12150u, 40960u, 65536u, 300000u, 1000000u})
    c.push_back({n, false, true});
  for (std::size_t n : {120u, 8192u, 12150u, 100000u}) c.push_back({n, true, true});
  return c;
}

INSTANTIATE_TEST_SUITE_P(Lengths, RealFftAgainstReference, ::testing::ValuesIn(fft_cases()),
                         [](const ::testing::TestParamInfo<fft_case> &i) { return case_name(i.param); });

// Lengths whose first pass of radix 4 (m = N / 4 butterflies, four at a time
// in the lanes) ends with m % 4 butterflies one at a time, and whose real
// split (pairs k, N - k, four at a time) ends with fewer than four: none, one
// group and one, several and two, several and three; on both builds.
std::vector<fft_case> lane_tail_cases() {
  std::vector<fft_case> c;
  for (std::size_t n : {24u, 40u, 240u, 1080u})
    for (bool generic : {false, true}) c.push_back({n, generic});
  return c;
}

INSTANTIATE_TEST_SUITE_P(LaneTails, RealFftAgainstReference, ::testing::ValuesIn(lane_tail_cases()),
                         [](const ::testing::TestParamInfo<fft_case> &i) { return case_name(i.param); });

// The complex transform (the Toeplitz Gram product's two cut correlations)
// against the long-double reference, of a whole input and of one whose
// second half is zero (NaN in the arrays there, so that a value read from
// them shows); the bound as for the real transform, less its extra level.
class ComplexFftAgainstReference : public ::testing::TestWithParam<fft_case> {
 protected:
  void SetUp() override { ta::fft_force_generic(GetParam().generic); }
  void TearDown() override { ta::fft_force_generic(false); }
};

TEST_P(ComplexFftAgainstReference, WholeAndHalfZeroInputs) {
  const std::size_t n = GetParam().n;
  ta::complex_fft fft(n);
  ASSERT_EQ(fft.n, n);
  const auto u = tovrel_test::uniform(2 * n, 17);
  for (bool half : {false, true}) {
    SCOPED_TRACE(half ? "half zero" : "whole");
    std::vector<lcplx> xl(n, 0.0L);
    long double norm2 = 0;
    for (std::size_t t = 0; t < n; ++t) {
      const bool zero = half && 2 * t >= n;
      fft.re()[t] = zero ? NAN : u[2 * t];
      fft.im()[t] = zero ? NAN : u[2 * t + 1];
      if (!zero) xl[t] = lcplx(u[2 * t], u[2 * t + 1]);
      norm2 += std::norm(xl[t]);
    }
    const auto X = reference_dft(xl, -1);
    const double *re = nullptr, *im = nullptr;
    fft.forward(half, re, im);
    long double e2 = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const long double dr = re[k] - X[k].real(), di = im[k] - X[k].imag();
      e2 += dr * dr + di * di;
    }
    // rms error per output over the rms of the exact output (sqrt(n) times
    // the input's, by Parseval).
    const double e = static_cast<double>(std::sqrt(e2 / norm2)) / std::sqrt(static_cast<double>(n));
    EXPECT_LE(e, 4 * EPS * (std::log2(static_cast<double>(n)) + 1));
    RecordProperty(half ? "half" : "whole", std::to_string(e / EPS));
  }
}

// forward_conj_product: the transform of conj(h) z, the product formed by
// the first pass, against the long-double reference of the product and
// against the unfused composition (the product written out in double, then
// forward); h Hermitian from its first n/2 + 1 values (h[0], h[n/2] real),
// z given apart (NaN in the object's arrays, so that a value read from them
// shows) and in the object's own arrays.
TEST_P(ComplexFftAgainstReference, ConjProductInput) {
  const std::size_t n = GetParam().n;
  ta::complex_fft fft(n);
  const auto u = tovrel_test::uniform(2 * n + n + 2, 23);
  std::vector<ta::cplx> h(n / 2 + 1);
  for (std::size_t k = 0; k <= n / 2; ++k) h[k] = {u[2 * n + 2 * k], k == 0 || 2 * k == n ? 0.0 : u[2 * n + 2 * k + 1]};
  std::vector<double> zr(n), zi(n), pr(n), pi(n);
  std::vector<lcplx> xl(n);
  long double norm2 = 0;
  for (std::size_t t = 0; t < n; ++t) {
    zr[t] = u[2 * t], zi[t] = u[2 * t + 1];
    const ta::cplx ht = 2 * t <= n ? std::conj(h[t]) : h[n - t];  // conj(h[t])
    pr[t] = ht.real() * zr[t] - ht.imag() * zi[t];
    pi[t] = ht.real() * zi[t] + ht.imag() * zr[t];
    xl[t] = lcplx(ht.real(), ht.imag()) * lcplx(zr[t], zi[t]);
    norm2 += std::norm(xl[t]);
  }
  const auto X = reference_dft(xl, -1);
  const double *re = nullptr, *im = nullptr;
  std::copy(pr.begin(), pr.end(), fft.re());
  std::copy(pi.begin(), pi.end(), fft.im());
  fft.forward(false, re, im);
  const std::vector<double> ur(re, re + n), ui(im, im + n);
  const double bound = 4 * EPS * (std::log2(static_cast<double>(n)) + 2);
  for (bool own : {false, true}) {
    SCOPED_TRACE(own ? "z in the object's arrays" : "z apart");
    for (std::size_t t = 0; t < n; ++t) {
      fft.re()[t] = own ? zr[t] : NAN;
      fft.im()[t] = own ? zi[t] : NAN;
    }
    if (own)
      fft.forward_conj_product(h.data(), fft.re(), fft.im(), re, im);
    else
      fft.forward_conj_product(h.data(), zr.data(), zi.data(), re, im);
    long double e2 = 0, d2 = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const long double dr = re[k] - X[k].real(), di = im[k] - X[k].imag();
      e2 += dr * dr + di * di;
      const long double fr = re[k] - ur[k], fi = im[k] - ui[k];
      d2 += fr * fr + fi * fi;
    }
    // rms error per output over the rms of the exact output; the product's
    // rounding is one more level.
    const double e = static_cast<double>(std::sqrt(e2 / norm2)) / std::sqrt(static_cast<double>(n));
    const double d = static_cast<double>(std::sqrt(d2 / norm2)) / std::sqrt(static_cast<double>(n));
    EXPECT_LE(e, bound);
    EXPECT_LE(d, 2 * bound);
    if (own) {
      // z stays in the object's arrays, for a transform by another h.
      std::size_t kept = 0;
      for (std::size_t t = 0; t < n; ++t) kept += fft.re()[t] == zr[t] && fft.im()[t] == zi[t];
      EXPECT_EQ(kept, n);
    }
  }
}

// Every radix mix, first passes whose butterflies end with one to three one
// at a time (n / 4 = 1, 2, 3, 5, 6, 15, 25), the Toeplitz route's lengths
// at p = 200, 1000, 2500 and 5000; on both builds.
std::vector<fft_case> complex_cases() {
  std::vector<fft_case> c;
  for (std::size_t n : {4u, 8u, 12u, 20u, 24u, 60u, 100u, 400u, 2048u, 2160u, 5120u, 10240u})
    for (bool generic : {false, true}) c.push_back({n, generic});
  return c;
}

INSTANTIATE_TEST_SUITE_P(Lengths, ComplexFftAgainstReference, ::testing::ValuesIn(complex_cases()),
                         [](const ::testing::TestParamInfo<fft_case> &i) { return case_name(i.param); });

TEST(ComplexFft, RefusesLengthsItDoesNotTake) {
  for (std::size_t n : {0u, 1u, 2u, 6u, 14u, 28u, 44u, 10002u}) EXPECT_THROW(ta::complex_fft{n}, ta::error) << n;
}

TEST(RealFft, RefusesLengthsItDoesNotTake) {
  for (std::size_t n : {0u, 1u, 2u, 3u, 5u, 14u, 22u, 26u, 1002u, 8194u, 2000014u})
    EXPECT_THROW(ta::real_fft{n}, ta::error) << n;
}

// fft_size: a length the transform takes, 4 or 8 times 2^a 3^b 5^c, and no
// shorter such one from at_least up.
TEST(FftSize, SmallestFastLengthAtLeast) {
  const auto fast = [](std::size_t m) {
    if (m == 4) return true;
    if (m % 8 != 0) return false;
    for (std::size_t r : {2, 3, 5})
      while (m % r == 0) m /= r;
    return m == 1;
  };
  for (std::size_t want : {0u, 1u, 4u, 5u, 7u, 9u, 13u, 17u, 97u, 1000u, 1999u, 4097u, 4501u, 8193u, 10001u,
                           199999u, 1000000u, 1000001u}) {
    const std::size_t n = ta::fft_size(want);
    EXPECT_GE(n, std::max<std::size_t>(want, 4));
    EXPECT_TRUE(fast(n)) << n;
    EXPECT_NO_THROW(ta::real_fft{n}) << n;
    for (std::size_t m = std::max<std::size_t>(want, 4); m < n; ++m)
      EXPECT_FALSE(fast(m)) << "fft_size(" << want << ") = " << n << " passes over " << m;
  }
  EXPECT_EQ(ta::fft_size(5), 8u);
  EXPECT_EQ(ta::fft_size(4097), 4320u);
  EXPECT_EQ(ta::fft_size(4501), 4608u);
  EXPECT_EQ(ta::fft_size(1000000), 1000000u);
}

// fft_fast_size against a search of every length from at_least to twice it
// (up to 24576 values) by fft_time: the least modelled time, the smaller
// length on a tie, and fft_size itself above that range. fft_time by its
// passes, written out for a few lengths.
TEST(FftSize, FastLengthIsTheModelsCheapest) {
  EXPECT_DOUBLE_EQ(ta::fft_time(2048), 1024 * (5 * 0.44 + 1.03));               // 4^5
  EXPECT_DOUBLE_EQ(ta::fft_time(2000), 1000 * (0.44 + 0.48 + 3 * 0.64 + 1.03));  // 4 2 5^3
  EXPECT_DOUBLE_EQ(ta::fft_time(5184), 2592 * (2 * 0.44 + 0.48 + 4 * 0.45 + 1.03));  // 4^2 2 3^4
  for (std::size_t want : {1u, 4u, 9u, 97u, 399u, 1000u, 1999u, 2049u, 4999u, 7001u, 9999u, 12289u, 20000u, 24576u,
                           24577u, 30000u, 199999u, 1000001u}) {
    const std::size_t n = ta::fft_fast_size(want);
    std::size_t best = ta::fft_size(want);
    for (std::size_t m = best + 1; m <= std::min<std::size_t>(2 * std::max<std::size_t>(want, 2), 24576); ++m)
      if (m == ta::fft_size(m) && ta::fft_time(m) < ta::fft_time(best)) best = m;
    EXPECT_EQ(n, best) << want;
    EXPECT_GE(n, want);
    EXPECT_NO_THROW(ta::real_fft{n}) << n;
    if (ta::fft_size(want) > 24576) EXPECT_EQ(n, ta::fft_size(want)) << want;
  }
  EXPECT_EQ(ta::fft_fast_size(1999), 2048u);
  EXPECT_EQ(ta::fft_fast_size(4999), 5120u);
}

}  // namespace
