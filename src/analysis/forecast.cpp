// Forecasting a group's reconstruction: the linear recurrence and the
// continuation of lagged vectors, both from the group's eigenvectors P.
//
// With pi the last row of P (r values), nu^2 = |pi|^2 and P' the first L - 1
// rows of P, the recurrence coefficients are R = P' pi / (1 - nu^2):
//   recurrent: y[t] = sum_{j < L-1} R[j] y[t - L + 1 + j];
//   vector:    each lagged vector z (L values) is followed by
//              (Pi z'', R^T z'') with z'' = z[1 .. L-1] and
//              Pi = P' P'^T + (1 - nu^2) R R^T (the projector onto the span
//              of P'), and the continued vectors are diagonally averaged.
// Pi is applied in its factored form: O(L r) per vector, never L^2.
#include "forecast.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "average.h"
#include "core.h"
#include "error.h"

namespace tovrel::analysis {

namespace {

struct recurrence {
  std::vector<double> R;  // L - 1 coefficients
  double nu2 = 0.0;
};

recurrence make_recurrence(const double *P, std::size_t L, std::size_t r) {
  if (L < 2) fail(TOVREL_ERR_ARGUMENT, "a forecast needs a window of at least 2, not %zu", L);
  if (r == 0) fail(TOVREL_ERR_ARGUMENT, "a forecast needs a group of at least one component");
  recurrence rec;
  for (std::size_t c = 0; c < r; ++c) rec.nu2 += P[c * L + L - 1] * P[c * L + L - 1];
  if (!(rec.nu2 < 1.0 - 1e-9))
    fail(TOVREL_ERR_UNDEFINED,
         "the group's eigenvectors end in a vertical direction (nu^2 = %.17g, 1 - 1e-9 at most): "
         "no recurrence continues it",
         rec.nu2);
  rec.R.assign(L - 1, 0.0);
  for (std::size_t c = 0; c < r; ++c) {
    const double pi = P[c * L + L - 1];
    for (std::size_t i = 0; i + 1 < L; ++i) rec.R[i] += pi * P[c * L + i];
  }
  for (double &v : rec.R) v /= 1.0 - rec.nu2;
  return rec;
}

void check_series(std::size_t L, std::size_t n, std::size_t need, const double *y, double *out,
                  std::size_t steps) {
  if (n < need)
    fail(TOVREL_ERR_ARGUMENT, "a forecast with window %zu needs at least %zu values, not %zu", L,
         need, n);
  if (!y || (steps && !out)) fail(TOVREL_ERR_ARGUMENT, "a null series or output");
}

}  // namespace

void recurrent_forecast(const double *P, std::size_t L, std::size_t r, const double *y,
                        std::size_t n, std::size_t steps, double *out) {
  const recurrence rec = make_recurrence(P, L, r);
  check_series(L, n, L - 1, y, out, steps);
  // The last L - 1 known values, then the forecasts.
  std::vector<double> z(y + n - (L - 1), y + n);
  z.resize(L - 1 + steps);
  for (std::size_t s = 0; s < steps; ++s) {
    const double *w = z.data() + s;
    double v = 0.0;
    for (std::size_t j = 0; j + 1 < L; ++j) v += rec.R[j] * w[j];
    z[L - 1 + s] = v;
    out[s] = v;
  }
}

void vector_forecast(const double *P, std::size_t L, std::size_t r, const double *y,
                     std::size_t n, std::size_t steps, double *out) {
  const recurrence rec = make_recurrence(P, L, r);
  check_series(L, n, L, y, out, steps);
  // Every continued vector lies in the span of P: (Pi z'', R^T z'') = P b
  // with b = A P'^T z'' and A = (P'^T P')^{-1} = I + pi pi^T / (1 - nu^2).
  // So vector s is P a_s with a_1 = A P'^T z_0'' (z_0: the last lagged
  // vector of y) and a_s = M a_{s-1}, M = A P'^T P'' (P'': P without its
  // first row): O(L r^2) once, then O(r^2) per vector.
  std::vector<double> A(r * r), G(r * r, 0.0), M(r * r, 0.0), b(r, 0.0);
  std::vector<double> pi(r);
  for (std::size_t c = 0; c < r; ++c) pi[c] = P[c * L + L - 1];
  for (std::size_t c = 0; c < r; ++c)
    for (std::size_t e = 0; e < r; ++e) A[c * r + e] = (c == e ? 1.0 : 0.0) + pi[c] * pi[e] / (1.0 - rec.nu2);
  const double *z0 = y + n - L;
  for (std::size_t c = 0; c < r; ++c) {
    const double *p = P + c * L;
    for (std::size_t i = 0; i + 1 < L; ++i) b[c] += p[i] * z0[i + 1];
    for (std::size_t e = 0; e < r; ++e) {
      const double *q = P + e * L + 1;
      double v = 0.0;
      for (std::size_t i = 0; i + 1 < L; ++i) v += p[i] * q[i];
      G[c * r + e] = v;  // (P'^T P'')[c][e]
    }
  }
  for (std::size_t c = 0; c < r; ++c)
    for (std::size_t e = 0; e < r; ++e)
      for (std::size_t k = 0; k < r; ++k) M[c * r + e] += A[c * r + k] * G[k * r + e];
  // a_s for s = 1 .. steps + L - 1, row s - 1 of `a`.
  const std::size_t count = steps + L - 1;
  std::vector<double> a(count * r, 0.0);
  for (std::size_t c = 0; c < r; ++c)
    for (std::size_t k = 0; k < r; ++k) a[c] += A[c * r + k] * b[k];
  for (std::size_t s = 1; s < count; ++s)
    for (std::size_t c = 0; c < r; ++c) {
      double v = 0.0;
      for (std::size_t k = 0; k < r; ++k) v += M[c * r + k] * a[(s - 1) * r + k];
      a[s * r + c] = v;
    }
  // Forecast k (at n + k) is the mean of entry L + k - s of vectors
  // s = k + 1 .. k + L.
  for (std::size_t k = 0; k < steps; ++k) {
    double v = 0.0;
    for (std::size_t s = k + 1; s <= k + L; ++s) {
      const double *as = a.data() + (s - 1) * r;
      for (std::size_t c = 0; c < r; ++c) v += P[c * L + L + k - s] * as[c];
    }
    out[k] = v / static_cast<double>(L);
  }
}

void backward_recurrent_forecast(const double *P, std::size_t L, std::size_t r, const double *y,
                                 std::size_t n, std::size_t steps, double *out) {
  // Reversing the series reverses each lagged vector: the eigenvectors of
  // the reversed series are P with its rows in reverse order.
  std::vector<double> Q(L * r), rev(y, y + std::min(n, L));
  for (std::size_t c = 0; c < r; ++c)
    for (std::size_t i = 0; i < L; ++i) Q[c * L + i] = P[c * L + L - 1 - i];
  std::reverse(rev.begin(), rev.end());
  recurrent_forecast(Q.data(), L, r, rev.data(), rev.size(), steps, out);
}

void reconstruct_range(const decomposition &d, const std::size_t *indices, std::size_t count,
                       std::size_t first, std::size_t m, double *out) {
  const std::size_t n = d.n, L = d.L, K = d.K;
  if (first > n || m > n - first) fail(TOVREL_ERR_ARGUMENT, "positions beyond the series");
  for (std::size_t c = 0; c < count; ++c)
    if (indices[c] >= d.rank)
      fail(TOVREL_ERR_ARGUMENT, "component %zu is not below the rank %zu", indices[c], d.rank);
  if (m == 0) return;
  // y[t] = sum over i + j = t of sum_c U[i][c] sigma_c V[j][c], divided by
  // the count of terms. For t in [first, first + m) the terms use only
  // V[j0 .. j1], j0 = max(0, first - (L - 1)), j1 = min(K - 1, first + m - 1),
  // so the span is the sums first - j0 .. of U times that block of sigma V:
  // O(r (L + m) log) by transforms, not a full reconstruction.
  const std::size_t j0 = first > L - 1 ? first - (L - 1) : 0;
  const std::size_t j1 = std::min(K - 1, first + m - 1);
  const std::size_t jn = j1 - j0 + 1;
  std::vector<double> a(L * count), b(jn * count);
  for (std::size_t c = 0; c < count; ++c) {
    const double *u = d.U.data() + indices[c] * L, *v = d.V.data() + indices[c] * K;
    const double sigma = d.sigma[indices[c]];
    std::copy(u, u + L, a.begin() + c * L);
    for (std::size_t j = 0; j < jn; ++j) b[c * jn + j] = sigma * v[j0 + j];
  }
  antidiagonal_sums_span(a.data(), L, b.data(), jn, count, first - j0, m, out);
  const std::size_t lo = std::min(L, K);
  for (std::size_t t = first; t < first + m; ++t)
    out[t - first] /= static_cast<double>(std::min({t + 1, lo, n - t}));
}

void forecast_group(const decomposition &d, const std::size_t *indices, std::size_t count,
                    std::size_t steps, int method, double *out) {
  if (count == 0 || !indices) fail(TOVREL_ERR_ARGUMENT, "the group to forecast is empty");
  if (method != TOVREL_FORECAST_RECURRENT && method != TOVREL_FORECAST_VECTOR)
    fail(TOVREL_ERR_ARGUMENT, "unknown forecast method %d (0: recurrent, 1: vector)", method);
  std::vector<char> seen(d.rank, 0);
  std::vector<double> P(d.L * count);
  for (std::size_t c = 0; c < count; ++c) {
    const std::size_t i = indices[c];
    if (i >= d.rank) fail(TOVREL_ERR_ARGUMENT, "component %zu is not below the rank %zu", i, d.rank);
    if (seen[i]) fail(TOVREL_ERR_ARGUMENT, "component %zu is twice in the group", i);
    seen[i] = 1;
    std::copy(d.U.begin() + i * d.L, d.U.begin() + (i + 1) * d.L, P.begin() + c * d.L);
  }
  const std::size_t m = method == TOVREL_FORECAST_VECTOR ? d.L : d.L - 1;
  std::vector<double> y(m);
  reconstruct_range(d, indices, count, d.n - m, m, y.data());
  if (method == TOVREL_FORECAST_VECTOR)
    vector_forecast(P.data(), d.L, count, y.data(), m, steps, out);
  else
    recurrent_forecast(P.data(), d.L, count, y.data(), m, steps, out);
}

}  // namespace tovrel::analysis

extern "C" {

TOVREL_ANALYSIS_API int tovrel_ssa_forecast(const tovrel_ssa *ssa, const size_t *indices,
                                            size_t count, size_t steps, int method, double *out,
                                            tovrel_error *err) {
  using namespace tovrel::analysis;
  return guard(err, [&] {
    if (!ssa) fail(TOVREL_ERR_ARGUMENT, "the decomposition handle is null");
    if (steps && !out) fail(TOVREL_ERR_ARGUMENT, "the output buffer is null");
    std::vector<double> f(steps);
    forecast_group(ssa->d, indices, count, steps, method, f.data());
    for (double v : f)
      if (!std::isfinite(v))
        fail(TOVREL_ERR_UNDEFINED, "the forecast overflows after %zu steps", steps);
    std::copy(f.begin(), f.end(), out);
  });
}
}
