// Real transforms of a power-of-two length M, written here because the
// packaged permissive FFTs do not do this fast enough (measured in
// bench/README.md: Eigen's FFT module, the only one packaged for double
// precision under a permissive licence, took 3 to 4 times numpy's time at
// 2^17 .. 2^20 values).
//
// A real transform of M values is a complex one of N = M / 2 values
// z[k] = x[2k] + i x[2k+1], then a pass that separates the spectra of the
// even and odd values, E and O, and joins them: X[k] = E[k] + W^k O[k],
// W = e^{-2 pi i / M}.
//
// The complex transform is Stockham's autosort radix-4 (a final radix-2 pass
// when log2 of the length is odd), out of place between two buffers, no bit
// reversal, with the real and imaginary parts in separate arrays so that each
// pass is unit-stride arithmetic on doubles that the compiler vectorises.
// Twiddle factors are tabulated per pass.
//
// Each such pass reads and writes the whole array, so beyond the caches the
// passes are bound by memory. From N = 2^SPLIT_LOG up the transform is four
// steps instead (Bailey's): with N = R C and n = C n1 + n2, k = k1 + R k2,
//   X[k1 + R k2] = sum_n2 W_C^(n2 k2) W_N^(n2 k1) sum_n1 W_R^(n1 k1) x[C n1 + n2],
// (1) the transforms of length R down the columns, B columns at a time (a
// block that stays in the cache; the B columns are B interleaved transforms,
// which are the same Stockham passes at a stride B times larger), times the
// twiddles W_N^(n2 k1), written back in place; (2) the transforms of length C
// along the rows, G rows at a time, written transposed to their place k1 +
// R k2. Two passes over memory instead of log4 N.
#include "fft.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "error.h"

namespace tovrel::analysis {

std::size_t fft_size(std::size_t at_least) {
  std::size_t n = 4;
  while (n < at_least) n *= 2;
  return n;
}

namespace {

#if defined(__GNUC__)
#define TOVREL_INLINE inline __attribute__((always_inline))
#define TOVREL_RESTRICT __restrict__
#define TOVREL_IVDEP _Pragma("GCC ivdep")
#else
#define TOVREL_IVDEP
#define TOVREL_INLINE inline
#define TOVREL_RESTRICT
#endif

constexpr double TWO_PI = 6.283185307179586476925286766559;
constexpr unsigned SPLIT_LOG = 12;  // four steps from N = 2^12 complex values
constexpr std::size_t B = 8;        // columns per block of step (1)
constexpr std::size_t G = 8;        // rows per group of step (2)

// One radix-4 pass of a transform of n values at stride s (Stockham):
// for p < m = n / 4 and q < s, with a..d = x[q + s (p + j m)], j = 0..3,
//   y[q + s (4p + 0)] = (a + c) + (b + d)
//   y[q + s (4p + 1)] = w^p   ((a - c) - i (b - d))
//   y[q + s (4p + 2)] = w^2p  ((a + c) - (b + d))
//   y[q + s (4p + 3)] = w^3p  ((a - c) + i (b - d)),  w = e^{-2 pi i / n}.
struct stage {
  std::size_t n;
  std::vector<double> w;  // six rows of m: w^p, w^2p, w^3p, real and imaginary
};

// The passes of a complex transform of length n.
struct stockham {
  std::size_t n = 0;
  std::vector<stage> stages;
  bool last_radix2 = false;
};

stockham make_stockham(std::size_t N) {
  stockham st;
  st.n = N;
  std::size_t n = N;
  for (; n >= 4; n /= 4) {
    stage ps{n, std::vector<double>(6 * (n / 4))};
    const std::size_t m = n / 4;
    for (std::size_t p = 0; p < m; ++p)
      for (std::size_t j = 1; j <= 3; ++j) {
        const double a = -TWO_PI * static_cast<double>((j * p) % n) / static_cast<double>(n);
        ps.w[(2 * (j - 1)) * m + p] = std::cos(a);
        ps.w[(2 * (j - 1) + 1) * m + p] = std::sin(a);
      }
    st.stages.push_back(std::move(ps));
  }
  st.last_radix2 = n == 2;
  return st;
}

#if defined(__GNUC__)
// Four doubles as one value: GCC and Clang make AVX2 instructions of it in the
// functions compiled for AVX2, pairs of SSE2 ones elsewhere.
typedef double v4 __attribute__((vector_size(32)));
typedef long long v4i __attribute__((vector_size(32)));
TOVREL_INLINE v4 ld(const double *p) {
  v4 r;
  std::memcpy(&r, p, sizeof r);
  return r;
}
TOVREL_INLINE void st(double *p, v4 v) { std::memcpy(p, &v, sizeof v); }
TOVREL_INLINE v4 splat(double x) { return v4{x, x, x, x}; }
#if defined(__clang__)
#define TOVREL_SHUFFLE(a, b, i, j, k, l) __builtin_shufflevector(a, b, i, j, k, l)
#else
#define TOVREL_SHUFFLE(a, b, i, j, k, l) __builtin_shuffle(a, b, v4i{i, j, k, l})
#endif
// Rows a..d of a 4 x 4 block to its columns.
TOVREL_INLINE void transpose4(v4 &a, v4 &b, v4 &c, v4 &d) {
  const v4 t0 = TOVREL_SHUFFLE(a, b, 0, 4, 2, 6), t1 = TOVREL_SHUFFLE(a, b, 1, 5, 3, 7);
  const v4 t2 = TOVREL_SHUFFLE(c, d, 0, 4, 2, 6), t3 = TOVREL_SHUFFLE(c, d, 1, 5, 3, 7);
  a = TOVREL_SHUFFLE(t0, t2, 0, 1, 4, 5);
  b = TOVREL_SHUFFLE(t1, t3, 0, 1, 4, 5);
  c = TOVREL_SHUFFLE(t0, t2, 2, 3, 6, 7);
  d = TOVREL_SHUFFLE(t1, t3, 2, 3, 6, 7);
}
#define TOVREL_FFT_VECTOR 1
#endif

// The butterfly of one radix-4 pass on scalars or on four lanes at once.
template <class T>
TOVREL_INLINE void butterfly4(T ar, T ai, T br, T bi, T cr, T ci, T dr, T di, T w1r, T w1i, T w2r, T w2i, T w3r,
                              T w3i, T *yr, T *yi) {
  const T apcr = ar + cr, apci = ai + ci, amcr = ar - cr, amci = ai - ci;
  const T bpdr = br + dr, bpdi = bi + di, bmdr = br - dr, bmdi = bi - di;
  const T t1r = amcr + bmdi, t1i = amci - bmdr;  // (a - c) - i (b - d)
  const T t2r = apcr - bpdr, t2i = apci - bpdi;
  const T t3r = amcr - bmdi, t3i = amci + bmdr;  // (a - c) + i (b - d)
  yr[0] = apcr + bpdr;
  yi[0] = apci + bpdi;
  yr[1] = w1r * t1r - w1i * t1i;
  yi[1] = w1r * t1i + w1i * t1r;
  yr[2] = w2r * t2r - w2i * t2i;
  yi[2] = w2r * t2i + w2i * t2r;
  yr[3] = w3r * t3r - w3i * t3i;
  yi[3] = w3r * t3i + w3i * t3r;
}

TOVREL_INLINE void radix4_body(const stage &ps, std::size_t s, const double *TOVREL_RESTRICT xr,
                               const double *TOVREL_RESTRICT xi, double *TOVREL_RESTRICT yr,
                               double *TOVREL_RESTRICT yi) {
  const std::size_t m = ps.n / 4;
  const double *TOVREL_RESTRICT W = ps.w.data();
  std::size_t p0 = 0;
  if (s == 1) {
    // The first pass: one butterfly per p, so four values of p go in the
    // lanes, and the four outputs of each are transposed into place.
#ifdef TOVREL_FFT_VECTOR
    for (; p0 + 4 <= m; p0 += 4) {
      const std::size_t p = p0;
      v4 or_[4], oi[4];
      butterfly4(ld(xr + p), ld(xi + p), ld(xr + p + m), ld(xi + p + m), ld(xr + p + 2 * m), ld(xi + p + 2 * m),
                 ld(xr + p + 3 * m), ld(xi + p + 3 * m), ld(W + p), ld(W + m + p), ld(W + 2 * m + p),
                 ld(W + 3 * m + p), ld(W + 4 * m + p), ld(W + 5 * m + p), or_, oi);
      transpose4(or_[0], or_[1], or_[2], or_[3]);
      transpose4(oi[0], oi[1], oi[2], oi[3]);
      for (int j = 0; j < 4; ++j) {
        st(yr + 4 * p + 4 * j, or_[j]);
        st(yi + 4 * p + 4 * j, oi[j]);
      }
    }
#endif
    for (std::size_t p = p0; p < m; ++p)
      butterfly4(xr[p], xi[p], xr[p + m], xi[p + m], xr[p + 2 * m], xi[p + 2 * m], xr[p + 3 * m], xi[p + 3 * m], W[p],
                 W[m + p], W[2 * m + p], W[3 * m + p], W[4 * m + p], W[5 * m + p], yr + 4 * p, yi + 4 * p);
    return;
  }
  for (std::size_t p = 0; p < m; ++p) {
    const double w1r = W[p], w1i = W[m + p], w2r = W[2 * m + p], w2i = W[3 * m + p];
    const double w3r = W[4 * m + p], w3i = W[5 * m + p];
    const double *a_r = xr + s * p, *a_i = xi + s * p;
    double *y_r = yr + s * 4 * p, *y_i = yi + s * 4 * p;
    const std::size_t j = s * m;
    std::size_t q = 0;
#ifdef TOVREL_FFT_VECTOR
    const v4 v1r = splat(w1r), v1i = splat(w1i), v2r = splat(w2r), v2i = splat(w2i), v3r = splat(w3r),
             v3i = splat(w3i);
    for (; q + 4 <= s; q += 4) {
      v4 or_[4], oi[4];
      butterfly4(ld(a_r + q), ld(a_i + q), ld(a_r + j + q), ld(a_i + j + q), ld(a_r + 2 * j + q),
                 ld(a_i + 2 * j + q), ld(a_r + 3 * j + q), ld(a_i + 3 * j + q), v1r, v1i, v2r, v2i, v3r, v3i, or_,
                 oi);
      for (int k = 0; k < 4; ++k) {
        st(y_r + k * s + q, or_[k]);
        st(y_i + k * s + q, oi[k]);
      }
    }
#endif
    for (; q < s; ++q) {
      double or_[4], oi[4];
      butterfly4(a_r[q], a_i[q], a_r[j + q], a_i[j + q], a_r[2 * j + q], a_i[2 * j + q], a_r[3 * j + q],
                 a_i[3 * j + q], w1r, w1i, w2r, w2i, w3r, w3i, or_, oi);
      for (int k = 0; k < 4; ++k) {
        y_r[k * s + q] = or_[k];
        y_i[k * s + q] = oi[k];
      }
    }
  }
}

// The last pass when log2 n is odd: n = 2 at stride s.
TOVREL_INLINE void radix2_body(std::size_t s, const double *TOVREL_RESTRICT xr, const double *TOVREL_RESTRICT xi,
                               double *TOVREL_RESTRICT yr, double *TOVREL_RESTRICT yi) {
  std::size_t q = 0;
#ifdef TOVREL_FFT_VECTOR
  for (; q + 4 <= s; q += 4) {
    const v4 ar = ld(xr + q), ai = ld(xi + q), br = ld(xr + q + s), bi = ld(xi + q + s);
    st(yr + q, ar + br);
    st(yi + q, ai + bi);
    st(yr + q + s, ar - br);
    st(yi + q + s, ai - bi);
  }
#endif
  for (; q < s; ++q) {
    const double ar = xr[q], ai = xi[q], br = xr[q + s], bi = xi[q + s];
    yr[q] = ar + br;
    yi[q] = ai + bi;
    yr[q + s] = ar - br;
    yi[q + s] = ai - bi;
  }
}

// The transforms of s0 interleaved sequences x[b + s0 t], b < s0, t < n,
// between x and y; true when the result ended in y.
TOVREL_INLINE bool run_body(const stockham &st, std::size_t s0, double *xr, double *xi, double *yr, double *yi) {
  bool in_y = false;
  std::size_t s = s0;
  for (const stage &ps : st.stages) {
    radix4_body(ps, s, xr, xi, yr, yi);
    std::swap(xr, yr);
    std::swap(xi, yi);
    in_y = !in_y;
    s *= 4;
  }
  if (st.last_radix2) {
    radix2_body(s, xr, xi, yr, yi);
    in_y = !in_y;
  }
  return in_y;
}

std::atomic<bool> force_generic{false};

// Doubles from a 64-byte boundary.
struct aligned {
  std::vector<double> v;
  double *p = nullptr;
  // skew: 64-byte lines past the boundary, so that buffers of the same size
  // do not all start at the same offset in a page (loads that look like
  // they depend on stores 4 KB away stall).
  void resize(std::size_t n, std::size_t skew) {
    v.assign(n + 8 * (skew + 1), 0.0);
    const auto a = reinterpret_cast<std::uintptr_t>(v.data());
    p = v.data() + ((64 - a % 64) % 64) / sizeof(double) + 8 * skew;
  }
};

}  // namespace

struct real_fft_impl {
  std::size_t M = 0, N = 0;
  bool split = false;
  std::size_t R = 0, C = 0;     // N = R C when split
  stockham whole, col, row;     // length N; when split, R and C
  std::vector<double> lr, li;   // W_N^(b k1), k1 < R, b < B, at [k1 B + b]
  unsigned h = 0;               // W_N^e = hi[e >> h] lo[e & (2^h - 1)]
  std::vector<double> hr, hi, lor, loi;
  std::vector<double> wr, wi;   // W^k, k = 0 .. N / 2
  // (ar, ai): the input of the complex transform, rows of C values P apart
  // (P = C + 8 when split, against cache conflicts between rows); the
  // others: the output and the scratch of the passes.
  std::size_t P = 0;
  aligned ar, ai, br, bi, tr, ti, ur, ui;
  void (*forward_fn)(real_fft_impl &, const double *, cplx *) = nullptr;
  void (*inverse_fn)(real_fft_impl &, const cplx *, double *) = nullptr;

  explicit real_fft_impl(std::size_t M_);
};

namespace {

TOVREL_INLINE void twiddle_at(const real_fft_impl &f, std::size_t k, double &c, double &s) {
  if (k <= f.N / 2) {
    c = f.wr[k];
    s = f.wi[k];
  } else {  // W^k = -conj(W^(N - k))
    c = -f.wr[f.N - k];
    s = f.wi[f.N - k];
  }
}

// Step (1) of the four: the columns of (ar, ai), rows P apart, in place.
TOVREL_INLINE void columns_body(real_fft_impl &f) {
  const std::size_t R = f.R, C = f.C, P = f.P;
  double *TOVREL_RESTRICT ar = f.ar.p, *TOVREL_RESTRICT ai = f.ai.p;
  double *tr = f.tr.p, *ti = f.ti.p, *ur = f.ur.p, *ui = f.ui.p;
  const std::size_t mask = (std::size_t{1} << f.h) - 1;
  for (std::size_t c = 0; c < C; c += B) {
    for (std::size_t n1 = 0; n1 < R; ++n1)
      for (std::size_t b = 0; b < B; ++b) {
        tr[n1 * B + b] = ar[n1 * P + c + b];
        ti[n1 * B + b] = ai[n1 * P + c + b];
      }
    const bool in_u = run_body(f.col, B, tr, ti, ur, ui);
    const double *TOVREL_RESTRICT sr = in_u ? ur : tr, *TOVREL_RESTRICT si = in_u ? ui : ti;
    const double *TOVREL_RESTRICT lr = f.lr.data(), *TOVREL_RESTRICT li = f.li.data();
    for (std::size_t k1 = 0; k1 < R; ++k1) {
      const std::size_t e = c * k1, e1 = e >> f.h, e0 = e & mask;
      const double gr = f.hr[e1] * f.lor[e0] - f.hi[e1] * f.loi[e0];
      const double gi = f.hr[e1] * f.loi[e0] + f.hi[e1] * f.lor[e0];
      double *TOVREL_RESTRICT dr = ar + k1 * P + c, *TOVREL_RESTRICT di = ai + k1 * P + c;
      for (std::size_t b = 0; b < B; ++b) {
        const double wr = gr * lr[k1 * B + b] - gi * li[k1 * B + b];
        const double wi = gr * li[k1 * B + b] + gi * lr[k1 * B + b];
        const double vr = sr[k1 * B + b], vi = si[k1 * B + b];
        dr[b] = vr * wr - vi * wi;
        di[b] = vr * wi + vi * wr;
      }
    }
  }
}

// Step (2): the rows of (ar, ai), written to their place k1 + R k2: into
// (br, bi), or, when out is given, as out[2k] = scale Re, out[2k+1] =
// -scale Im (the end of an inverse transform).
TOVREL_INLINE void rows_body(real_fft_impl &f, double *out, double scale) {
  const std::size_t R = f.R, C = f.C, P = f.P;
  double *ar = f.ar.p, *ai = f.ai.p;
  double *TOVREL_RESTRICT br = f.br.p, *TOVREL_RESTRICT bi = f.bi.p;
  for (std::size_t k0 = 0; k0 < R; k0 += G) {
    const double *res_r[G], *res_i[G];
    for (std::size_t g = 0; g < G; ++g) {
      double *xr = ar + (k0 + g) * P, *xi = ai + (k0 + g) * P;
      double *yr = f.tr.p + g * C, *yi = f.ti.p + g * C;
      const bool in_y = run_body(f.row, 1, xr, xi, yr, yi);
      res_r[g] = in_y ? yr : xr;
      res_i[g] = in_y ? yi : xi;
    }
    if (out) {
      for (std::size_t k2 = 0; k2 < C; ++k2) {
        double *TOVREL_RESTRICT o = out + 2 * (k0 + R * k2);
        for (std::size_t g = 0; g < G; ++g) {
          o[2 * g] = res_r[g][k2] * scale;
          o[2 * g + 1] = -res_i[g][k2] * scale;
        }
      }
    } else {
      for (std::size_t k2 = 0; k2 < C; ++k2)
        for (std::size_t g = 0; g < G; ++g) {
          br[k0 + g + R * k2] = res_r[g][k2];
          bi[k0 + g + R * k2] = res_i[g][k2];
        }
    }
  }
}

TOVREL_INLINE void forward_body(real_fft_impl &f, const double *in, cplx *out) {
  const std::size_t N = f.N;
  const double *zr, *zi;
  double *TOVREL_RESTRICT ar = f.ar.p, *TOVREL_RESTRICT ai = f.ai.p;
  for (std::size_t r = 0; r < N / f.C; ++r)
    for (std::size_t k = 0; k < f.C; ++k) {
      ar[r * f.P + k] = in[2 * (r * f.C + k)];
      ai[r * f.P + k] = in[2 * (r * f.C + k) + 1];
    }
  if (f.split) {
    columns_body(f);
    rows_body(f, nullptr, 1.0);
    zr = f.br.p;
    zi = f.bi.p;
  } else {
    const bool in_b = run_body(f.whole, 1, f.ar.p, f.ai.p, f.br.p, f.bi.p);
    zr = in_b ? f.br.p : f.ar.p;
    zi = in_b ? f.bi.p : f.ai.p;
  }
  // E = (Z[k] + conj Z[N-k]) / 2, O = (Z[k] - conj Z[N-k]) / (2 i),
  // X[k] = E + W^k O and X[N-k] = conj E + W^(N-k) conj O, W^(N-k) = -conj W^k.
  double *TOVREL_RESTRICT o = reinterpret_cast<double *>(out);
  o[0] = zr[0] + zi[0];
  o[1] = 0.0;
  o[2 * N] = zr[0] - zi[0];
  o[2 * N + 1] = 0.0;
  const double *TOVREL_RESTRICT wr = f.wr.data(), *TOVREL_RESTRICT wi = f.wi.data();
  o[N] = zr[N / 2];  // X[N/2] = E - i O, both real there
  o[N + 1] = -zi[N / 2];
  for (std::size_t k = 1; k < N / 2; ++k) {
    const std::size_t j = N - k;
    const double er = 0.5 * (zr[k] + zr[j]), ei = 0.5 * (zi[k] - zi[j]);
    const double or_ = 0.5 * (zi[k] + zi[j]), oi = -0.5 * (zr[k] - zr[j]);
    const double c = wr[k], s = wi[k];
    const double pr = c * or_ - s * oi, pi = c * oi + s * or_;
    o[2 * k] = er + pr;
    o[2 * k + 1] = ei + pi;
    o[2 * j] = er - pr;
    o[2 * j + 1] = pi - ei;
  }
}

TOVREL_INLINE void inverse_body(real_fft_impl &f, const cplx *in, double *out) {
  // Z[k] = E[k] + i O[k], E = (X[k] + conj X[N-k]) / 2,
  // O = (X[k] - conj X[N-k]) W^-k / 2; conjugated, for a forward transform.
  const std::size_t N = f.N;
  double *TOVREL_RESTRICT ar = f.ar.p, *TOVREL_RESTRICT ai = f.ai.p;
  for (std::size_t r = 0; r < N / f.C; ++r)
    for (std::size_t kk = 0; kk < f.C; ++kk) {
      const std::size_t k = r * f.C + kk;
      const cplx a = in[k], b = in[N - k];
      const double er = 0.5 * (a.real() + b.real()), ei = 0.5 * (a.imag() - b.imag());
      const double dr = 0.5 * (a.real() - b.real()), di = 0.5 * (a.imag() + b.imag());
      double c, s;
      twiddle_at(f, k, c, s);
      const double or_ = dr * c + di * s, oi = di * c - dr * s;  // times conj(W^k)
      ar[r * f.P + kk] = er - oi;
      ai[r * f.P + kk] = -(ei + or_);
    }
  const double scale = 1.0 / static_cast<double>(N);
  if (f.split) {
    columns_body(f);
    rows_body(f, out, scale);
    return;
  }
  const bool in_b = run_body(f.whole, 1, f.ar.p, f.ai.p, f.br.p, f.bi.p);
  const double *TOVREL_RESTRICT zr = in_b ? f.br.p : f.ar.p, *TOVREL_RESTRICT zi = in_b ? f.bi.p : f.ai.p;
  for (std::size_t k = 0; k < N; ++k) {
    out[2 * k] = zr[k] * scale;
    out[2 * k + 1] = -zi[k] * scale;
  }
}

void forward_generic(real_fft_impl &f, const double *in, cplx *out) { forward_body(f, in, out); }
void inverse_generic(real_fft_impl &f, const cplx *in, double *out) { inverse_body(f, in, out); }

// The whole transform compiled a second time on x86-64 Linux and macOS for
// AVX2, taken when the processor has it (twice as many doubles per
// instruction). Not on Windows, where GCC does not align the stack for AVX
// spills.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define TOVREL_FFT_AVX2 1
__attribute__((target("avx2"))) void forward_avx2(real_fft_impl &f, const double *in, cplx *out) {
  forward_body(f, in, out);
}
__attribute__((target("avx2"))) void inverse_avx2(real_fft_impl &f, const cplx *in, double *out) {
  inverse_body(f, in, out);
}
bool has_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}
#else
bool has_avx2() { return false; }
#endif

// W_n^e for e < n by its angle.
void unit_root(std::size_t e, std::size_t n, double &c, double &s) {
  const double a = -TWO_PI * static_cast<double>(e) / static_cast<double>(n);
  c = std::cos(a);
  s = std::sin(a);
}

}  // namespace

void fft_force_generic(bool on) { force_generic.store(on); }

bool fft_uses_avx2() { return has_avx2() && !force_generic.load(); }

real_fft_impl::real_fft_impl(std::size_t M_) : M(M_), N(M_ / 2) {
  unsigned lg = 0;
  while ((std::size_t{1} << lg) < N) ++lg;
  split = lg >= SPLIT_LOG;
  if (split) {
    R = std::size_t{1} << (lg / 2);
    C = N / R;
    col = make_stockham(R);
    row = make_stockham(C);
    lr.resize(R * B);
    li.resize(R * B);
    for (std::size_t k1 = 0; k1 < R; ++k1)
      for (std::size_t b = 0; b < B; ++b) unit_root(k1 * b, N, lr[k1 * B + b], li[k1 * B + b]);
    h = (lg + 1) / 2;
    hr.resize(N >> h);
    hi.resize(N >> h);
    for (std::size_t i = 0; i < (N >> h); ++i) unit_root(i << h, N, hr[i], hi[i]);
    lor.resize(std::size_t{1} << h);
    loi.resize(std::size_t{1} << h);
    for (std::size_t j = 0; j < (std::size_t{1} << h); ++j) unit_root(j, N, lor[j], loi[j]);
    P = C + 8;
    const std::size_t scratch = std::max(R * B, G * C);
    tr.resize(scratch, 9);
    ti.resize(scratch, 11);
    ur.resize(R * B, 13);
    ui.resize(R * B, 15);
  } else {
    whole = make_stockham(N);
    C = P = N;
  }
  wr.resize(N / 2 + 1);
  wi.resize(N / 2 + 1);
  for (std::size_t k = 0; k <= N / 2; ++k) unit_root(k, M, wr[k], wi[k]);
  ar.resize(N / C * P, 0);
  ai.resize(N / C * P, 2);
  br.resize(N, 5);
  bi.resize(N, 7);
  forward_fn = forward_generic;
  inverse_fn = inverse_generic;
#ifdef TOVREL_FFT_AVX2
  if (fft_uses_avx2()) {
    forward_fn = forward_avx2;
    inverse_fn = inverse_avx2;
  }
#endif
}

real_fft::real_fft(std::size_t n_) : n(n_) {
  if (n < 4 || (n & (n - 1)) != 0) fail(TOVREL_ERR_INTERNAL, "no real transform of length %zu", n);
  impl = std::make_unique<real_fft_impl>(n);
}
real_fft::~real_fft() = default;
real_fft::real_fft(real_fft &&) noexcept = default;
real_fft &real_fft::operator=(real_fft &&) noexcept = default;

void real_fft::forward(const double *in, cplx *out) { impl->forward_fn(*impl, in, out); }

void real_fft::inverse(const cplx *in, double *out) { impl->inverse_fn(*impl, in, out); }

}  // namespace tovrel::analysis
