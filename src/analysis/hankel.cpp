// Hankel products and convolutions.
//
// X v and X^T u are correlations with x. With p = min(L, K) the shorter
// side and P = max(L, K) the longer, both products are done by blocks of B
// values of the longer side: block b covers [t0, t0 + B), t0 = b B, and its
// segment s_b = x[t0 .. t0 + B + p - 1) holds every value that the p x B
// slice of X (or X^T) at t0 uses. With transforms F of a length M >= B + p - 1
// nothing wraps around, and
//   short side to long (u of p values): y[t0 + tau] = IFFT(F(s_b) . conj(F(u)))[tau],
//   long side to short (w of P values): y[i] = IFFT(sum_b F(s_b) . conj(F(w_b)))[i],
// w_b = w[t0 .. t0 + B). F(s_b) is kept for every block (about 8 P M / B
// bytes); a product costs 1 + nb transforms of length M, nb = ceil(P / B).
// One block (M >= n) is the plain product by transforms of the whole series;
// more, shorter ones cost about as many values but stay in the cache, which
// makes them faster (measured: bench/README.md). M is chosen to minimise
// (1 + nb) M log2(M).
//
// Direct sums cost L K multiply-adds a product; the transforms about
// FFT_COST per value and level, (1 + nb) M log2(M) / 2 of them (measured:
// the crossover is where the two are equal within 20 %). The cheaper runs.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "error.h"
#include "fft.h"
#include "hankel.h"

namespace tovrel::analysis {

namespace {

// Multiply-adds of a direct sum worth one value-level of a transform.
constexpr double FFT_COST = 1.3;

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

std::size_t block_count(std::size_t P, std::size_t p, std::size_t M) {
  const std::size_t B = M - p + 1;
  return (P + B - 1) / B;
}

double transform_cost(std::size_t count, std::size_t M) {
  return static_cast<double>(count) * static_cast<double>(M) * std::log2(static_cast<double>(M));
}

// The cheapest block transform length: M = fft_size(c p), c = 2, 3, 4.5, ...,
// up to the length of the whole series.
std::size_t block_length(std::size_t n, std::size_t p, std::size_t P) {
  std::size_t best = 0;
  double best_cost = 0;
  for (double c = 2;; c *= 1.5) {
    const std::size_t M = fft_size(std::min(static_cast<std::size_t>(c * static_cast<double>(p)), n));
    const double cost = transform_cost(1 + block_count(P, p, M), M);
    if (best == 0 || cost < best_cost) {
      best = M;
      best_cost = cost;
    }
    if (M >= n) break;
  }
  return best;
}

}  // namespace

struct hankel_plan {
  std::vector<double> x;
  std::size_t p = 0, P = 0;
  bool by_fft = false;
  std::size_t M = 0, B = 0, nb = 0, h = 0;  // block length, values, count; M / 2 + 1
  real_fft fft{4};
  std::vector<cplx> fs, fu, spec;  // fs: nb spectra of h values
  std::vector<double> buf, scratch;

  void prepare() {
    M = block_length(x.size(), p, P);
    B = M - p + 1;
    nb = block_count(P, p, M);
    h = M / 2 + 1;
    fft = real_fft(M);
    fs.resize(nb * h);
    fu.resize(h);
    spec.resize(h);
    buf.resize(M);
    for (std::size_t b = 0; b < nb; ++b) {
      const std::size_t t0 = b * B, len = std::min(B, P - t0) + p - 1;
      std::fill(buf.begin(), buf.end(), 0.0);
      std::copy(x.begin() + static_cast<std::ptrdiff_t>(t0), x.begin() + static_cast<std::ptrdiff_t>(t0 + len),
                buf.begin());
      fft.forward(buf.data(), fs.data() + b * h);
    }
  }

  // y (P values) from u (p values).
  void short_to_long(const double *u, double *y) {
    if (!by_fft) return correlate_direct(x.data(), u, p, y, P);
    std::fill(buf.begin(), buf.end(), 0.0);
    std::copy(u, u + p, buf.begin());
    fft.forward(buf.data(), fu.data());
    for (std::size_t b = 0; b < nb; ++b) {
      const cplx *f = fs.data() + b * h;
      for (std::size_t k = 0; k < h; ++k) spec[k] = f[k] * std::conj(fu[k]);
      fft.inverse(spec.data(), buf.data());
      const std::size_t t0 = b * B;
      std::copy(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(std::min(B, P - t0)), y + t0);
    }
  }

  // y (p values) from w (P values).
  void long_to_short(const double *w, double *y) {
    if (!by_fft) return correlate_direct(x.data(), w, P, y, p);
    std::fill(fu.begin(), fu.end(), cplx(0.0, 0.0));
    for (std::size_t b = 0; b < nb; ++b) {
      const std::size_t t0 = b * B, Bb = std::min(B, P - t0);
      std::copy(w + t0, w + t0 + Bb, buf.begin());
      std::fill(buf.begin() + static_cast<std::ptrdiff_t>(Bb), buf.end(), 0.0);
      fft.forward(buf.data(), spec.data());
      const cplx *f = fs.data() + b * h;
      for (std::size_t k = 0; k < h; ++k) fu[k] += f[k] * std::conj(spec[k]);
    }
    fft.inverse(fu.data(), buf.data());
    std::copy(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(p), y);
  }
};

hankel::hankel(const double *x_, std::size_t n_, std::size_t L_) : n(n_), L(L_) {
  if (L < 1 || L > n) fail(TOVREL_ERR_ARGUMENT, "window %zu is not within 1 .. %zu", L, n);
  K = n - L + 1;
  plan = std::make_shared<hankel_plan>();
  hankel_plan &q = *plan;
  q.x.assign(x_, x_ + n);
  q.p = std::min(L, K);
  q.P = std::max(L, K);
  q.by_fft = static_cast<double>(L) * static_cast<double>(K) > hankel_product_cost(n, L);
  if (q.by_fft) q.prepare();
}

double hankel_product_cost(std::size_t n, std::size_t L) {
  const std::size_t K = n - L + 1, p = std::min(L, K), P = std::max(L, K), M = block_length(n, p, P);
  const double fft = FFT_COST / 2 * transform_cost(1 + block_count(P, p, M), M);
  return std::min(fft, static_cast<double>(L) * static_cast<double>(K));
}

void hankel::apply(const double *v, double *y, std::size_t m) const {
  for (std::size_t c = 0; c < m; ++c) {
    if (L <= K) plan->long_to_short(v + c * K, y + c * L);
    else plan->short_to_long(v + c * K, y + c * L);
  }
}

void hankel::apply_t(const double *u, double *y, std::size_t m) const {
  for (std::size_t c = 0; c < m; ++c) {
    if (L <= K) plan->short_to_long(u + c * L, y + c * K);
    else plan->long_to_short(u + c * L, y + c * K);
  }
}

void hankel::gram(const double *q, double *y, std::size_t m) const {
  const std::size_t p = plan->p;
  plan->scratch.resize(plan->P);
  for (std::size_t c = 0; c < m; ++c) {
    plan->short_to_long(q + c * p, plan->scratch.data());
    plan->long_to_short(plan->scratch.data(), y + c * p);
  }
}

void convolve(const double *a, std::size_t na, const double *b, std::size_t nb, double *out) {
  if (na == 0 || nb == 0) return;
  const std::size_t nout = na + nb - 1, nf = fft_size(nout);
  if (static_cast<double>(na) * static_cast<double>(nb) <= 1.5 * FFT_COST * transform_cost(1, nf)) {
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
