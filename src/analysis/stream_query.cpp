// Queries of the streaming decomposition: singular values, eigenvectors,
// reconstructions of groups and their last values, over the trailing N values.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core.h"
#include "error.h"
#include "forecast.h"
#include "stream.h"
#include "stream_kernels.h"

namespace tovrel::analysis {
namespace {

namespace sk = stream_kernels;

// Tracked vector i with the header's sign: its entry of largest absolute
// value (the first such) positive.
void signed_vector(const stream_state &s, std::size_t i, double *out) {
  const double *q = s.basis[s.cur].data() + i * s.L;
  std::size_t top = 0;
  for (std::size_t t = 1; t < s.L; ++t)
    if (std::abs(q[t]) > std::abs(q[top])) top = t;
  const double sign = q[top] < 0.0 ? -1.0 : 1.0;
  for (std::size_t t = 0; t < s.L; ++t) out[t] = sign * q[t];
}

// The k singular values, leading first. sqrt(theta_i) carries C's rounding
// (at most the residual floor f sigma_0^2, f = 16 sqrt(L) eps, in theta_i)
// as f sigma_0^2 / (2 sigma_i): within 5e-10 sigma_0 (half the accuracy the
// stream keeps) while sigma_i >= 1e9 f sigma_0 (3.5e-5 sigma_0 at L = 100,
// 1.1e-4 at L = 1000; the tenth of an exchange-rate walk's at
// (1000, 100, 10) is 1.7e-4). Below that, and at C's rounding level, where
// the square root is that of the rounding (a series of lower rank than k:
// a pure sine with k = 4 gave sigma_2, sigma_3 of 1e-8 sigma_0 where the
// exact ones are 0), sigma_i is ||X^T u_i|| (O(L K) each, at the query),
// reported as 0 at rounding level as the dense method does
// (16 (L + sqrt K) eps sigma_0); the values kept non-increasing.
void singular_values(const stream_state &s, double *out) {
  const double t0 = std::max(s.theta[0], 0.0), sigma0 = std::sqrt(t0);
  const double rounding = 16.0 * (static_cast<double>(s.L) + std::sqrt(static_cast<double>(s.K))) *
                          std::numeric_limits<double>::epsilon() * sigma0;
  const double *w = stream_window(s);
  for (std::size_t i = 0; i < s.k; ++i) {
    const double t = std::max(s.theta[i], 0.0);
    if (std::sqrt(t) >= 1e9 * s.floor_factor * sigma0) {
      out[i] = std::sqrt(t);
    } else {
      const double *u = s.basis[s.cur].data() + i * s.L;
      double sum = 0.0;
      for (std::size_t j = 0; j < s.K; ++j) {
        const double d = sk::dot(w + j, u, s.L);
        sum += d * d;
      }
      const double sigma = std::sqrt(sum);
      out[i] = sigma <= rounding ? 0.0 : sigma;
    }
    if (i && out[i] > out[i - 1]) out[i] = out[i - 1];
  }
}

// Checks the groups (see the header's Layout) and gives the total count of indices.
std::size_t check_groups(const stream_state &s, const std::size_t *indices, const std::size_t *sizes,
                         std::size_t ngroups) {
  if (ngroups && !sizes) fail(TOVREL_ERR_ARGUMENT, "sizes is null with %zu groups", ngroups);
  std::size_t total = 0;
  for (std::size_t g = 0; g < ngroups; ++g) {
    if (sizes[g] > s.k) fail(TOVREL_ERR_ARGUMENT, "group %zu has %zu indices, more than the rank %zu", g, sizes[g], s.k);
    total += sizes[g];
  }
  if (total && !indices) fail(TOVREL_ERR_ARGUMENT, "indices is null with %zu indices in the groups", total);
  for (std::size_t c = 0; c < total; ++c)
    if (indices[c] >= s.k) fail(TOVREL_ERR_ARGUMENT, "component %zu is not below the rank %zu", indices[c], s.k);
  return total;
}

// The state of a ready stream whose groups and output buffer are valid.
const stream_state &ready_for_groups(const tovrel_stream *stream, const std::size_t *indices,
                                     const std::size_t *sizes, std::size_t ngroups, const double *out) {
  const stream_state &s = stream_ready_state(stream);
  check_groups(s, indices, sizes, ngroups);
  if (ngroups && !out) fail(TOVREL_ERR_ARGUMENT, "out is null");
  return s;
}

// The stream's present decomposition as the rest of the library takes it:
// the trailing values, sigma, U with the header's signs, and V = X^T U / sigma
// (zero where sigma is).
decomposition as_decomposition(const stream_state &s) {
  decomposition d;
  d.n = s.N, d.L = s.L, d.K = s.K, d.rank = s.k;
  const double *w = stream_window(s);
  d.x.assign(w, w + s.N);
  d.sigma.resize(s.k);
  d.U.resize(s.L * s.k);
  d.V.assign(s.K * s.k, 0.0);
  singular_values(s, d.sigma.data());
  for (std::size_t i = 0; i < s.k; ++i) {
    signed_vector(s, i, d.U.data() + i * s.L);
    if (d.sigma[i] > 0.0)
      for (std::size_t j = 0; j < s.K; ++j) d.V[i * s.K + j] = sk::dot(w + j, d.U.data() + i * s.L, s.L) / d.sigma[i];
  }
  d.norm2 = stream_trace(s);
  return d;
}

}  // namespace
}  // namespace tovrel::analysis

using namespace tovrel::analysis;

extern "C" {

TOVREL_ANALYSIS_API int tovrel_stream_singular_values(const tovrel_stream *stream, double *out,
                                                      tovrel_error *err) {
  return guard(err, [&] {
    const stream_state &s = stream_ready_state(stream);
    if (!out) fail(TOVREL_ERR_ARGUMENT, "out is null");
    singular_values(s, out);
  });
}

TOVREL_ANALYSIS_API int tovrel_stream_eigenvectors(const tovrel_stream *stream, double *out,
                                                   tovrel_error *err) {
  return guard(err, [&] {
    const stream_state &s = stream_ready_state(stream);
    if (!out) fail(TOVREL_ERR_ARGUMENT, "out is null");
    for (std::size_t i = 0; i < s.k; ++i) signed_vector(s, i, out + i * s.L);
  });
}

TOVREL_ANALYSIS_API int tovrel_stream_reconstruct(const tovrel_stream *stream, const size_t *indices,
                                                  const size_t *sizes, size_t ngroups, double *out,
                                                  tovrel_error *err) {
  return guard(err, [&] {
    const stream_state &s = ready_for_groups(stream, indices, sizes, ngroups, out);
    const std::size_t L = s.L, K = s.K;
    const double *w = stream_window(s);
    std::size_t largest = 0;
    for (std::size_t g = 0; g < ngroups; ++g) largest = std::max(largest, sizes[g]);
    std::vector<double> a(L * largest), b(K * largest);
    for (std::size_t g = 0, start = 0; g < ngroups; start += sizes[g], ++g) {
      // sigma_i V_i = X^T U_i: no division, so a zero sigma needs no care.
      for (std::size_t c = 0; c < sizes[g]; ++c) {
        const double *u = s.basis[s.cur].data() + indices[start + c] * L;
        std::copy(u, u + L, a.begin() + c * L);
        for (std::size_t j = 0; j < K; ++j) b[c * K + j] = sk::dot(w + j, u, L);
      }
      diagonal_average(a.data(), L, b.data(), K, sizes[g], out + g * s.N);
    }
  });
}

TOVREL_ANALYSIS_API int tovrel_stream_last(const tovrel_stream *stream, const size_t *indices,
                                           const size_t *sizes, size_t ngroups, double *out,
                                           tovrel_error *err) {
  return guard(err, [&] {
    const stream_state &s = ready_for_groups(stream, indices, sizes, ngroups, out);
    // The last antidiagonal has one term: U_i[L-1] times (X^T U_i)[K-1].
    const std::size_t L = s.L;
    const double *last = stream_window(s) + (s.K - 1);
    for (std::size_t g = 0, start = 0; g < ngroups; start += sizes[g], ++g) {
      double sum = 0.0;
      for (std::size_t c = 0; c < sizes[g]; ++c) {
        const double *u = s.basis[s.cur].data() + indices[start + c] * L;
        sum += u[L - 1] * sk::dot(last, u, L);
      }
      out[g] = sum;
    }
  });
}

TOVREL_ANALYSIS_API int tovrel_stream_forecast(const tovrel_stream *stream, const size_t *indices,
                                               size_t count, size_t steps, int method, double *out,
                                               tovrel_error *err) {
  return guard(err, [&] {
    const stream_state &s = stream_ready_state(stream);
    if (steps && !out) fail(TOVREL_ERR_ARGUMENT, "out is null");
    std::vector<double> f(steps);
    forecast_group(as_decomposition(s), indices, count, steps, method, f.data());
    for (double v : f)
      if (!std::isfinite(v)) fail(TOVREL_ERR_UNDEFINED, "the forecast overflows within %zu steps", steps);
    std::copy(f.begin(), f.end(), out);
  });
}

}  // extern "C"
