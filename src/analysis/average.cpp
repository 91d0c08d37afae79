// Diagonal averaging and the w-correlation weights.
#include <algorithm>
#include <vector>

#include "core.h"
#include "error.h"

namespace tovrel::analysis {

void diagonal_average(const double *a, std::size_t L, const double *b, std::size_t K,
                      std::size_t r, double *out) {
  const std::size_t n = L + K - 1;
  std::fill(out, out + n, 0.0);
  for (std::size_t c = 0; c < r; ++c) {
    const double *u = a + c * L, *v = b + c * K;
    for (std::size_t i = 0; i < L; ++i)
      for (std::size_t j = 0; j < K; ++j) out[i + j] += u[i] * v[j];
  }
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
