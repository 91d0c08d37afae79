// Hankel products and convolutions. X v is the correlation
// (X v)[i] = sum_j x[i + j] v[j], i < L: with F the real transform of a length
// nf >= n, it is IFFT(F(x) . conj(F(v)))[i], since i + j <= n - 1 < nf never
// wraps around. X^T u is the same with u of L values and K outputs. F(x) is
// kept once per hankel; each product costs one forward and one inverse
// transform.
//
// Direct sums cost about L K multiply-adds a product; the transforms about
// FFT_COST nf log2(nf) of them (measured with bench/analysis: see
// bench/README.md). The cheaper one runs.
#include <algorithm>
#include <cmath>
#include <vector>

#include "error.h"
#include "fft.h"
#include "hankel.h"

namespace tovrel::analysis {

namespace {

// Multiply-adds of a direct sum worth one unit of nf log2(nf) of a product by
// transforms (two real transforms and the pointwise product).
constexpr double FFT_COST = 3.0;

double fft_cost(std::size_t nf) {
  return FFT_COST * static_cast<double>(nf) * std::log2(static_cast<double>(nf));
}

// y[i] = sum_{j < nv} a[i + j] v[j], i < ny.
void correlate_direct(const double *a, const double *v, std::size_t nv, double *y,
                      std::size_t ny) {
  for (std::size_t i = 0; i < ny; ++i) {
    const double *ai = a + i;
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t j = 0;
    for (; j + 4 <= nv; j += 4) {
      s0 += ai[j] * v[j];
      s1 += ai[j + 1] * v[j + 1];
      s2 += ai[j + 2] * v[j + 2];
      s3 += ai[j + 3] * v[j + 3];
    }
    for (; j < nv; ++j) s0 += ai[j] * v[j];
    y[i] = (s0 + s1) + (s2 + s3);
  }
}

}  // namespace

struct hankel_plan {
  std::vector<double> x;
  bool by_fft = false;
  real_fft fft{4};
  std::vector<cplx> fx, spec;
  std::vector<double> buf;

  // y = the first ny values of the correlation of x with v (nv values).
  void correlate(const double *v, std::size_t nv, double *y, std::size_t ny) {
    if (!by_fft) return correlate_direct(x.data(), v, nv, y, ny);
    std::copy(v, v + nv, buf.begin());
    std::fill(buf.begin() + static_cast<std::ptrdiff_t>(nv), buf.end(), 0.0);
    fft.forward(buf.data(), spec.data());
    for (std::size_t k = 0; k < spec.size(); ++k) spec[k] = fx[k] * std::conj(spec[k]);
    fft.inverse(spec.data(), buf.data());
    std::copy(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(ny), y);
  }
};

hankel::hankel(const double *x_, std::size_t n_, std::size_t L_) : n(n_), L(L_) {
  if (L < 1 || L > n) fail(TOVREL_ERR_ARGUMENT, "window %zu is not within 1 .. %zu", L, n);
  K = n - L + 1;
  plan = std::make_shared<hankel_plan>();
  plan->x.assign(x_, x_ + n);
  const std::size_t nf = fft_size(n);
  plan->by_fft = static_cast<double>(L) * static_cast<double>(K) > fft_cost(nf);
  if (plan->by_fft) {
    plan->fft = real_fft(nf);
    plan->buf.assign(nf, 0.0);
    plan->spec.resize(nf / 2 + 1);
    plan->fx.resize(nf / 2 + 1);
    std::copy(x_, x_ + n, plan->buf.begin());
    plan->fft.forward(plan->buf.data(), plan->fx.data());
  }
}

void hankel::apply(const double *v, double *y, std::size_t m) const {
  for (std::size_t c = 0; c < m; ++c) plan->correlate(v + c * K, K, y + c * L, L);
}

void hankel::apply_t(const double *u, double *y, std::size_t m) const {
  for (std::size_t c = 0; c < m; ++c) plan->correlate(u + c * L, L, y + c * K, K);
}

void convolve(const double *a, std::size_t na, const double *b, std::size_t nb, double *out) {
  if (na == 0 || nb == 0) return;
  const std::size_t nout = na + nb - 1, nf = fft_size(nout);
  if (static_cast<double>(na) * static_cast<double>(nb) <= 1.5 * fft_cost(nf)) {
    std::fill(out, out + nout, 0.0);
    for (std::size_t i = 0; i < na; ++i)
      for (std::size_t j = 0; j < nb; ++j) out[i + j] += a[i] * b[j];
    return;
  }
  real_fft fft(nf);
  std::vector<double> buf(nf, 0.0);
  std::vector<cplx> fa(nf / 2 + 1), fb(nf / 2 + 1);
  std::copy(a, a + na, buf.begin());
  fft.forward(buf.data(), fa.data());
  std::fill(buf.begin(), buf.end(), 0.0);
  std::copy(b, b + nb, buf.begin());
  fft.forward(buf.data(), fb.data());
  for (std::size_t k = 0; k < fa.size(); ++k) fa[k] *= fb[k];
  fft.inverse(fa.data(), buf.data());
  std::copy(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(nout), out);
}

}  // namespace tovrel::analysis
