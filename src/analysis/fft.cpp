// Real transforms of a power-of-two length M, written here because the
// packaged permissive FFTs do not do this fast enough (measured in
// bench/README.md: Eigen's FFT module, the only one packaged for double
// precision under a permissive licence, took 3 to 4 times numpy's time at
// 2^17 .. 2^20 values).
//
// A real transform of M values is a complex one of N = M / 2 values
// z[k] = x[2k] + i x[2k+1], then a pass that separates the spectra of the
// even and odd values, E and O, and joins them: X[k] = E[k] + W^k O[k],
// W = e^{-2 pi i / M}. The complex transform is Stockham's autosort
// radix-4 (a final radix-2 pass when log2 N is odd), out of place between
// two buffers, no bit reversal, with the real and imaginary parts in
// separate arrays so that each pass is unit-stride arithmetic on doubles
// that the compiler vectorises. Twiddle factors are tabulated per pass.
#include "fft.h"

#include <cmath>
#include <vector>

#include "error.h"

namespace tovrel::analysis {

std::size_t fft_size(std::size_t at_least) {
  std::size_t n = 4;
  while (n < at_least) n *= 2;
  return n;
}

namespace {

// One radix-4 pass of a transform of n values at stride s (Stockham):
// for p < m = n / 4 and q < s, with a..d = x[q + s (p + j m)], j = 0..3,
//   y[q + s (4p + 0)] = (a + c) + (b + d)
//   y[q + s (4p + 1)] = w^p   ((a - c) - i (b - d))
//   y[q + s (4p + 2)] = w^2p  ((a + c) - (b + d))
//   y[q + s (4p + 3)] = w^3p  ((a - c) + i (b - d)),  w = e^{-2 pi i / n}.
struct pass {
  std::size_t n, s;
  std::vector<double> w;  // six rows of m: w^p, w^2p, w^3p, real and imaginary
};

#if defined(__GNUC__)
#define TOVREL_INLINE inline __attribute__((always_inline))
#define TOVREL_RESTRICT __restrict__
#else
#define TOVREL_INLINE inline
#define TOVREL_RESTRICT
#endif

TOVREL_INLINE void radix4_body(const pass &ps, const double *xr, const double *xi, double *yr,
                               double *yi) {
  const std::size_t s = ps.s, m = ps.n / 4;
  const double *TOVREL_RESTRICT W = ps.w.data();
  if (s == 1) {
    // The first pass: one butterfly per p, so the loop over p is the one to
    // vectorise (contiguous loads, stores interleaved by 4).
    const double *TOVREL_RESTRICT ar = xr, *TOVREL_RESTRICT ai = xi;
    for (std::size_t p = 0; p < m; ++p) {
      const double apcr = ar[p] + ar[p + 2 * m], apci = ai[p] + ai[p + 2 * m];
      const double amcr = ar[p] - ar[p + 2 * m], amci = ai[p] - ai[p + 2 * m];
      const double bpdr = ar[p + m] + ar[p + 3 * m], bpdi = ai[p + m] + ai[p + 3 * m];
      const double bmdr = ar[p + m] - ar[p + 3 * m], bmdi = ai[p + m] - ai[p + 3 * m];
      const double t1r = amcr + bmdi, t1i = amci - bmdr;
      const double t2r = apcr - bpdr, t2i = apci - bpdi;
      const double t3r = amcr - bmdi, t3i = amci + bmdr;
      const double w1r = W[p], w1i = W[m + p], w2r = W[2 * m + p], w2i = W[3 * m + p];
      const double w3r = W[4 * m + p], w3i = W[5 * m + p];
      yr[4 * p] = apcr + bpdr;
      yi[4 * p] = apci + bpdi;
      yr[4 * p + 1] = w1r * t1r - w1i * t1i;
      yi[4 * p + 1] = w1r * t1i + w1i * t1r;
      yr[4 * p + 2] = w2r * t2r - w2i * t2i;
      yi[4 * p + 2] = w2r * t2i + w2i * t2r;
      yr[4 * p + 3] = w3r * t3r - w3i * t3i;
      yi[4 * p + 3] = w3r * t3i + w3i * t3r;
    }
    return;
  }
  for (std::size_t p = 0; p < m; ++p) {
    const double w1r = W[p], w1i = W[m + p], w2r = W[2 * m + p], w2i = W[3 * m + p];
    const double w3r = W[4 * m + p], w3i = W[5 * m + p];
    const double *TOVREL_RESTRICT ar = xr + s * p, *TOVREL_RESTRICT ai = xi + s * p;
    const double *TOVREL_RESTRICT br = ar + s * m, *TOVREL_RESTRICT bi = ai + s * m;
    const double *TOVREL_RESTRICT cr = br + s * m, *TOVREL_RESTRICT ci = bi + s * m;
    const double *TOVREL_RESTRICT dr = cr + s * m, *TOVREL_RESTRICT di = ci + s * m;
    double *TOVREL_RESTRICT y0r = yr + s * 4 * p, *TOVREL_RESTRICT y0i = yi + s * 4 * p;
    double *TOVREL_RESTRICT y1r = y0r + s, *TOVREL_RESTRICT y1i = y0i + s;
    double *TOVREL_RESTRICT y2r = y1r + s, *TOVREL_RESTRICT y2i = y1i + s;
    double *TOVREL_RESTRICT y3r = y2r + s, *TOVREL_RESTRICT y3i = y2i + s;
    for (std::size_t q = 0; q < s; ++q) {
      const double apcr = ar[q] + cr[q], apci = ai[q] + ci[q];
      const double amcr = ar[q] - cr[q], amci = ai[q] - ci[q];
      const double bpdr = br[q] + dr[q], bpdi = bi[q] + di[q];
      const double bmdr = br[q] - dr[q], bmdi = bi[q] - di[q];
      y0r[q] = apcr + bpdr;
      y0i[q] = apci + bpdi;
      const double t1r = amcr + bmdi, t1i = amci - bmdr;  // (a - c) - i (b - d)
      const double t2r = apcr - bpdr, t2i = apci - bpdi;
      const double t3r = amcr - bmdi, t3i = amci + bmdr;  // (a - c) + i (b - d)
      y1r[q] = w1r * t1r - w1i * t1i;
      y1i[q] = w1r * t1i + w1i * t1r;
      y2r[q] = w2r * t2r - w2i * t2i;
      y2i[q] = w2r * t2i + w2i * t2r;
      y3r[q] = w3r * t3r - w3i * t3i;
      y3i[q] = w3r * t3i + w3i * t3r;
    }
  }
}

// The passes compiled twice on x86-64 Linux and macOS: for the baseline and
// for AVX2, taken when the processor has it (twice as many doubles per
// instruction). Not on Windows, where GCC does not align the stack for
// AVX spills.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define TOVREL_FFT_AVX2 1
__attribute__((target("avx2"))) void radix4_avx2(const pass &ps, const double *xr, const double *xi,
                                                 double *yr, double *yi) {
  radix4_body(ps, xr, xi, yr, yi);
}
bool has_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}
#endif

void radix4(const pass &ps, const double *xr, const double *xi, double *yr, double *yi) {
#ifdef TOVREL_FFT_AVX2
  if (has_avx2()) return radix4_avx2(ps, xr, xi, yr, yi);
#endif
  radix4_body(ps, xr, xi, yr, yi);
}

// The last pass when log2 N is odd: n = 2, stride s = N / 2.
void radix2(std::size_t s, const double *xr, const double *xi, double *yr, double *yi) {
  for (std::size_t q = 0; q < s; ++q) {
    const double ar = xr[q], ai = xi[q], br = xr[q + s], bi = xi[q + s];
    yr[q] = ar + br;
    yi[q] = ai + bi;
    yr[q + s] = ar - br;
    yi[q + s] = ai - bi;
  }
}

constexpr double TWO_PI = 6.283185307179586476925286766559;

}  // namespace

struct real_fft_impl {
  std::size_t M = 0, N = 0;
  std::vector<pass> passes;
  bool last_radix2 = false;
  std::vector<double> wr, wi;  // W^k, k = 0 .. N / 2
  std::vector<double> ar, ai, br, bi;

  explicit real_fft_impl(std::size_t M_) : M(M_), N(M_ / 2) {
    std::size_t n = N, s = 1;
    for (; n >= 4; n /= 4, s *= 4) {
      pass ps{n, s, std::vector<double>(6 * (n / 4))};
      const std::size_t m = n / 4;
      for (std::size_t p = 0; p < m; ++p)
        for (std::size_t j = 1; j <= 3; ++j) {
          const double a = -TWO_PI * static_cast<double>((j * p) % n) / static_cast<double>(n);
          ps.w[(2 * (j - 1)) * m + p] = std::cos(a);
          ps.w[(2 * (j - 1) + 1) * m + p] = std::sin(a);
        }
      passes.push_back(std::move(ps));
    }
    last_radix2 = n == 2;
    wr.resize(N / 2 + 1);
    wi.resize(N / 2 + 1);
    for (std::size_t k = 0; k <= N / 2; ++k) {
      const double a = -TWO_PI * static_cast<double>(k) / static_cast<double>(M);
      wr[k] = std::cos(a);
      wi[k] = std::sin(a);
    }
    ar.resize(N);
    ai.resize(N);
    br.resize(N);
    bi.resize(N);
  }

  // The forward complex transform of (ar, ai); returns where it ended up
  // (a or b).
  bool transform() {
    double *xr = ar.data(), *xi = ai.data(), *yr = br.data(), *yi = bi.data();
    bool in_a = true;
    for (const pass &ps : passes) {
      radix4(ps, xr, xi, yr, yi);
      std::swap(xr, yr);
      std::swap(xi, yi);
      in_a = !in_a;
    }
    if (last_radix2) {
      radix2(N / 2, xr, xi, yr, yi);
      in_a = !in_a;
    }
    return in_a;
  }

  // W^k for 0 <= k <= N: by symmetry from the table to N / 2.
  void twiddle(std::size_t k, double &c, double &s) const {
    if (k <= N / 2) {
      c = wr[k];
      s = wi[k];
    } else {  // W^k = -conj(W^(N - k))
      c = -wr[N - k];
      s = wi[N - k];
    }
  }

  void forward(const double *in, cplx *out) {
    for (std::size_t k = 0; k < N; ++k) {
      ar[k] = in[2 * k];
      ai[k] = in[2 * k + 1];
    }
    const bool in_a = transform();
    const double *zr = in_a ? ar.data() : br.data(), *zi = in_a ? ai.data() : bi.data();
    for (std::size_t k = 0; k <= N; ++k) {
      const std::size_t k1 = k == N ? 0 : k, k2 = k == 0 ? 0 : N - k;
      // E = (Z[k] + conj Z[N-k]) / 2, O = (Z[k] - conj Z[N-k]) / (2 i).
      const double er = 0.5 * (zr[k1] + zr[k2]), ei = 0.5 * (zi[k1] - zi[k2]);
      const double or_ = 0.5 * (zi[k1] + zi[k2]), oi = -0.5 * (zr[k1] - zr[k2]);
      double c, s;
      twiddle(k, c, s);
      out[k] = cplx(er + c * or_ - s * oi, ei + c * oi + s * or_);
    }
  }

  void inverse(const cplx *in, double *out) {
    // Z[k] = E[k] + i O[k], E = (X[k] + conj X[N-k]) / 2,
    // O = (X[k] - conj X[N-k]) W^-k / 2; conjugated, for a forward transform.
    for (std::size_t k = 0; k < N; ++k) {
      const cplx a = in[k], b = in[N - k];
      const double er = 0.5 * (a.real() + b.real()), ei = 0.5 * (a.imag() - b.imag());
      const double dr = 0.5 * (a.real() - b.real()), di = 0.5 * (a.imag() + b.imag());
      double c, s;
      twiddle(k, c, s);
      const double or_ = dr * c + di * s, oi = di * c - dr * s;  // times conj(W^k)
      ar[k] = er - oi;
      ai[k] = -(ei + or_);
    }
    const bool in_a = transform();
    const double *zr = in_a ? ar.data() : br.data(), *zi = in_a ? ai.data() : bi.data();
    const double scale = 1.0 / static_cast<double>(N);
    for (std::size_t k = 0; k < N; ++k) {
      out[2 * k] = zr[k] * scale;
      out[2 * k + 1] = -zi[k] * scale;
    }
  }
};

real_fft::real_fft(std::size_t n_) : n(n_) {
  if (n < 4 || (n & (n - 1)) != 0) fail(TOVREL_ERR_INTERNAL, "no real transform of length %zu", n);
  impl = std::make_unique<real_fft_impl>(n);
}
real_fft::~real_fft() = default;
real_fft::real_fft(real_fft &&) noexcept = default;
real_fft &real_fft::operator=(real_fft &&) noexcept = default;

void real_fft::forward(const double *in, cplx *out) { impl->forward(in, out); }

void real_fft::inverse(const cplx *in, double *out) { impl->inverse(in, out); }

}  // namespace tovrel::analysis
