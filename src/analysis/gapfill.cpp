// Filling missing values from the reconstruction of a group.
//
// The stretch from the first to the last known value is filled first: its
// gaps start as straight lines between their known neighbours; then, until
// the largest change of a filled value (relative to max |x| over the known
// values) is below the tolerance, the stretch is decomposed, the group is
// reconstructed and the gaps take the reconstruction's values. Missing
// values before the first and after the last known one are then forecast
// from the last decomposition by the group's recurrence, backward and
// forward.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core.h"
#include "error.h"
#include "forecast.h"
#include "single_blas.h"

namespace tovrel::analysis {

void gapfill(const double *x, std::size_t n, std::size_t L, const std::size_t *indices,
             std::size_t count, const tovrel_gapfill_options &o, double *out,
             tovrel_gapfill_info &info) {
  if (!x || !out) fail(TOVREL_ERR_ARGUMENT, "a null series or output");
  if (count == 0 || !indices) fail(TOVREL_ERR_ARGUMENT, "the group to fill from is empty");
  if (!(o.tolerance >= 0.0) || !std::isfinite(o.tolerance))
    fail(TOVREL_ERR_ARGUMENT, "the tolerance must be 0 (the default) or more, not %g", o.tolerance);
  const double tolerance = o.tolerance > 0 ? o.tolerance : 1e-9;
  const std::size_t max_iterations = o.max_iterations ? o.max_iterations : 1000;
  std::size_t top = 0;
  for (std::size_t c = 0; c < count; ++c) {
    top = std::max(top, indices[c]);
    for (std::size_t k = 0; k < c; ++k)
      if (indices[k] == indices[c]) fail(TOVREL_ERR_ARGUMENT, "component %zu is twice in the group", indices[c]);
  }
  const std::size_t rank = o.rank ? o.rank : top + 1;
  if (top >= rank) fail(TOVREL_ERR_ARGUMENT, "component %zu is not below the rank %zu", top, rank);

  std::vector<std::size_t> gaps;
  std::size_t first = n, last = 0;
  double scale = 0.0;
  for (std::size_t t = 0; t < n; ++t) {
    if (std::isnan(x[t])) continue;
    if (!std::isfinite(x[t])) fail(TOVREL_ERR_NONFINITE, "x[%zu] is infinite", t);
    first = std::min(first, t);
    last = t;
    scale = std::max(scale, std::fabs(x[t]));
  }
  info = tovrel_gapfill_info{};
  if (n == 0) fail(TOVREL_ERR_ARGUMENT, "the series is empty");
  if (first == n) fail(TOVREL_ERR_ARGUMENT, "every one of the %zu values is missing", n);
  const std::size_t m = last - first + 1;
  if (L < 2 || L + 1 > m)
    fail(TOVREL_ERR_ARGUMENT,
         "window %zu does not fit the %zu values from the first known one to the last (2 to %zu)", L,
         m, m > 2 ? m - 1 : 1);
  if (rank > std::min(L, m - L + 1))
    fail(TOVREL_ERR_ARGUMENT, "rank %zu exceeds min(L, K) = %zu", rank, std::min(L, m - L + 1));
  if (scale == 0.0) scale = 1.0;

  // The stretch, its gaps as lines between known neighbours.
  std::vector<double> z(x + first, x + last + 1);
  for (std::size_t t = 0, prev = 0; t < m; ++t) {
    if (std::isnan(z[t])) {
      gaps.push_back(t);
      continue;
    }
    for (std::size_t g = prev + 1; g < t; ++g)
      z[g] = z[prev] + (z[t] - z[prev]) * double(g - prev) / double(t - prev);
    prev = t;
  }
  info.missing = n - m + gaps.size();

  tovrel_options dopt;
  tovrel_options_init(&dopt);
  dopt.method = o.method;
  dopt.rank = rank;
  decomposition d;
  std::vector<double> y(m);
  const single_threaded_blas blas;
  double change = 0.0;
  std::size_t it = 0;
  do {
    decompose(z.data(), m, L, &dopt, d);
    ++it;
    if (gaps.empty()) break;
    reconstruct_group(d, indices, count, y.data());
    change = 0.0;
    for (std::size_t g : gaps) {
      change = std::max(change, std::fabs(y[g] - z[g]) / scale);
      z[g] = y[g];
    }
    if (!std::isfinite(change)) fail(TOVREL_ERR_CONVERGENCE, "the filled values diverge at iteration %zu", it);
    if (o.progress && o.progress(double(it) / double(max_iterations), o.progress_user))
      fail(TOVREL_ERR_CANCELLED, "cancelled by the progress callback at iteration %zu", it);
  } while (change >= tolerance && it < max_iterations);

  // Before the first and after the last known value: the recurrence.
  std::vector<double> head(first), tail(n - 1 - last);
  if (!head.empty() || !tail.empty()) {
    std::vector<double> P(L * count);
    for (std::size_t c = 0; c < count; ++c)
      std::copy(d.U.begin() + indices[c] * L, d.U.begin() + (indices[c] + 1) * L, P.begin() + c * L);
    if (!head.empty()) {
      reconstruct_range(d, indices, count, 0, L, y.data());
      backward_recurrent_forecast(P.data(), L, count, y.data(), L, head.size(), head.data());
    }
    if (!tail.empty()) {
      reconstruct_range(d, indices, count, m - (L - 1), L - 1, y.data());
      recurrent_forecast(P.data(), L, count, y.data(), L - 1, tail.size(), tail.data());
    }
    for (double v : head)
      if (!std::isfinite(v)) fail(TOVREL_ERR_UNDEFINED, "the backward forecast of the leading gap overflows");
    for (double v : tail)
      if (!std::isfinite(v)) fail(TOVREL_ERR_UNDEFINED, "the forecast of the trailing gap overflows");
  }
  for (std::size_t s = 0; s < head.size(); ++s) out[first - 1 - s] = head[s];
  std::copy(z.begin(), z.end(), out + first);
  std::copy(tail.begin(), tail.end(), out + last + 1);
  info.iterations = it;
  info.change = change;
  info.converged = change < tolerance;
}

}  // namespace tovrel::analysis

extern "C" {

TOVREL_ANALYSIS_API void tovrel_gapfill_options_init(tovrel_gapfill_options *options) {
  if (!options) return;
  *options = tovrel_gapfill_options{};
  options->tolerance = 1e-9;
  options->max_iterations = 1000;
  options->rank = 0;
  options->method = TOVREL_METHOD_AUTO;
}

TOVREL_ANALYSIS_API int tovrel_gapfill(const double *x, size_t n, size_t window,
                                       const size_t *indices, size_t count,
                                       const tovrel_gapfill_options *options, double *out,
                                       tovrel_gapfill_info *info, tovrel_error *err) {
  using namespace tovrel::analysis;
  return guard(err, [&] {
    if (!out) fail(TOVREL_ERR_ARGUMENT, "the output buffer is null");
    tovrel_gapfill_options o;
    tovrel_gapfill_options_init(&o);
    if (options) o = *options;
    std::vector<double> filled(n);
    tovrel_gapfill_info i{};
    gapfill(x, n, window, indices, count, o, filled.data(), i);
    std::copy(filled.begin(), filled.end(), out);
    if (info) *info = i;
  });
}
}
