// Diagonal averaging and the w-correlation weights. The antidiagonal sums of
// sum_c a_c b_c^T are convolutions: directly for short series, by transforms
// for long ones.
#include <algorithm>
#include <cmath>
#include <vector>

#include "average.h"
#include "core.h"
#include "error.h"
#include "fft.h"

namespace tovrel::analysis {

namespace {
constexpr double average_fft_cost = 8.0;
}  // namespace

namespace {

// out[t] = sum over i + j = t of sum_c a_c[i] b_c[j], directly.
void antidiagonal_sums_direct(const double *a, std::size_t L, const double *b, std::size_t K,
                              std::size_t r, double *out) {
  for (std::size_t c = 0; c < r; ++c) {
    const double *u = a + c * L, *v = b + c * K;
    for (std::size_t i = 0; i < L; ++i) {
      const double ui = u[i];
      double *o = out + i;
      for (std::size_t j = 0; j < K; ++j) o[j] += ui * v[j];
    }
  }
}

// The same by transforms of a length nf: the products of the transforms of
// a_c and b_c summed over c, and one inverse transform, which holds at s the
// sums s, s + nf, s + 2 nf, ... of the linear ones. Sums s0 .. s0 + m - 1 are
// free of the others when nf >= s0 + m and nf >= L + K - 1 - s0 (no linear
// sum beyond s wraps onto s), and nf >= max(L, K) holds the inputs.
void antidiagonal_sums_fft(const double *a, std::size_t L, const double *b, std::size_t K,
                           std::size_t r, std::size_t nf, std::size_t s0, std::size_t m,
                           double *out) {
  real_fft fft(nf);
  std::vector<double> buf(nf, 0.0);
  std::vector<cplx> fa(nf / 2 + 1), fb(nf / 2 + 1), sum(nf / 2 + 1, cplx(0.0, 0.0));
  for (std::size_t c = 0; c < r; ++c) {
    std::copy(a + c * L, a + (c + 1) * L, buf.begin());
    std::fill(buf.begin() + static_cast<std::ptrdiff_t>(L), buf.end(), 0.0);
    fft.forward(buf.data(), fa.data());
    std::copy(b + c * K, b + (c + 1) * K, buf.begin());
    std::fill(buf.begin() + static_cast<std::ptrdiff_t>(K), buf.end(), 0.0);
    fft.forward(buf.data(), fb.data());
    for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += fa[k] * fb[k];
  }
  fft.inverse(sum.data(), buf.data());
  std::copy(buf.begin() + static_cast<std::ptrdiff_t>(s0),
            buf.begin() + static_cast<std::ptrdiff_t>(s0 + m), out);
}

// The transform length for sums s0 .. s0 + m - 1 (see antidiagonal_sums_fft).
std::size_t span_fft_size(std::size_t L, std::size_t K, std::size_t s0, std::size_t m) {
  return fft_size(std::max({s0 + m, L + K - 1 - s0, L, K}));
}

}  // namespace

void antidiagonal_sums(const double *a, std::size_t L, const double *b, std::size_t K, std::size_t r,
                       bool by_fft, double *out) {
  std::fill(out, out + L + K - 1, 0.0);
  if (r == 0) return;
  if (by_fft)
    antidiagonal_sums_fft(a, L, b, K, r, fft_size(L + K - 1), 0, L + K - 1, out);
  else
    antidiagonal_sums_direct(a, L, b, K, r, out);
}

void antidiagonal_sums_span(const double *a, std::size_t L, const double *b, std::size_t K,
                            std::size_t r, std::size_t s0, std::size_t m, double *out) {
  if (m == 0) return;
  // The direct sums cost one multiply-add per term and triple; the transforms
  // the same rule as diagonal_average_by_fft.
  double terms = 0.0;
  for (std::size_t s = s0; s < s0 + m; ++s)
    terms += static_cast<double>(std::min({s + 1, L, K, L + K - 1 - s}));
  const std::size_t nf = span_fft_size(L, K, s0, m);
  const double fft_cost = average_fft_cost * static_cast<double>(nf) * std::log2(static_cast<double>(nf));
  if (r > 0 && terms > fft_cost) {
    antidiagonal_sums_fft(a, L, b, K, r, nf, s0, m, out);
    return;
  }
  std::fill(out, out + m, 0.0);
  for (std::size_t c = 0; c < r; ++c) {
    const double *u = a + c * L, *v = b + c * K;
    for (std::size_t s = s0; s < s0 + m; ++s) {
      const std::size_t i0 = s + 1 > K ? s + 1 - K : 0, i1 = std::min(L - 1, s);
      double acc = 0.0;
      for (std::size_t i = i0; i <= i1; ++i) acc += u[i] * v[s - i];
      out[s - s0] += acc;
    }
  }
}

bool diagonal_average_by_fft(std::size_t L, std::size_t K) {
  // Per triple, the direct sums cost L K multiply-adds and the transforms two
  // forward ones of length nf; they cross where L K is about
  // average_fft_cost nf log2(nf) (measured: see average.h).
  const double nf = static_cast<double>(fft_size(L + K - 1));
  return static_cast<double>(L) * static_cast<double>(K) > average_fft_cost * nf * std::log2(nf);
}

void diagonal_average(const double *a, std::size_t L, const double *b, std::size_t K,
                      std::size_t r, double *out) {
  const std::size_t n = L + K - 1;
  antidiagonal_sums(a, L, b, K, r, diagonal_average_by_fft(L, K), out);
  const std::size_t lo = std::min(L, K);
  for (std::size_t t = 0; t < n; ++t)
    out[t] /= static_cast<double>(std::min({t + 1, lo, n - t}));
}

std::vector<double> wcorr_weights(std::size_t n, std::size_t L) {
  const std::size_t K = n - L + 1, lo = std::min(L, K);
  std::vector<double> w(n);
  for (std::size_t t = 0; t < n; ++t) w[t] = static_cast<double>(std::min({t + 1, lo, n - t}));
  return w;
}

void reconstruct_group(const decomposition &d, const std::size_t *indices, std::size_t count,
                       double *out) {
  std::vector<double> a(d.L * count), b(d.K * count);
  for (std::size_t c = 0; c < count; ++c) {
    const std::size_t i = indices[c];
    if (i >= d.rank) fail(TOVREL_ERR_ARGUMENT, "component %zu is not below the rank %zu", i, d.rank);
    std::copy(d.U.begin() + i * d.L, d.U.begin() + (i + 1) * d.L, a.begin() + c * d.L);
    for (std::size_t j = 0; j < d.K; ++j) b[c * d.K + j] = d.sigma[i] * d.V[i * d.K + j];
  }
  diagonal_average(a.data(), d.L, b.data(), d.K, count, out);
}

}  // namespace tovrel::analysis
