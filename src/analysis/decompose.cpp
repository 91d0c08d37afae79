// decompose(): the checks of the arguments, the choice of the method, and
// what every method shares (the copy of the series, ||X||_F^2, the signs).
//
// A triple whose singular value is at rounding level (for the dense method
// sigma_i <= 16 (m + sqrt(max(L, K))) eps sigma_0, m = min(L, K)) is reported
// with sigma_i = 0, and the vector that
// a method finds by a product with X (V_i for the dense method when L <= K,
// U_i when L > K) is then 0: X has no direction there to give it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "core.h"
#include "dense.h"
#include "error.h"
#include "truncated.h"

namespace tovrel::analysis {

namespace {

constexpr std::size_t size_max = std::numeric_limits<std::size_t>::max();

// Throws TOVREL_ERR_MEMORY unless a * b doubles fit in memory's address range.
void check_doubles(std::size_t a, std::size_t b, const char *what) {
  if (a != 0 && b > size_max / sizeof(double) / a)
    fail(TOVREL_ERR_MEMORY, "the %s (%zu x %zu values) is too large", what, a, b);
}

void check_series(const double *x, std::size_t n, std::size_t L) {
  if (!x && n) fail(TOVREL_ERR_ARGUMENT, "the series is a null pointer");
  if (n < 3) fail(TOVREL_ERR_ARGUMENT, "the series has %zu values; at least 3 are needed", n);
  if (L < 2 || L > n - 1)
    fail(TOVREL_ERR_ARGUMENT, "window %zu is out of range: it must be from 2 to n - 1 = %zu", L, n - 1);
  for (std::size_t t = 0; t < n; ++t)
    if (!std::isfinite(x[t]))
      fail(TOVREL_ERR_NONFINITE, "the series holds %s at index %zu", std::isnan(x[t]) ? "NaN" : "an infinity", t);
}

// The method that runs for a checked request: AUTO takes the cheaper by
// choose_method's cost model (truncated.cpp).
int resolve_method(const tovrel_options &o, std::size_t L, std::size_t K) {
  switch (o.method) {
    case TOVREL_METHOD_AUTO: return choose_method(L + K - 1, L, o.rank);
    case TOVREL_METHOD_DENSE: return TOVREL_METHOD_DENSE;
    case TOVREL_METHOD_TRUNCATED:
      if (o.rank == 0) fail(TOVREL_ERR_ARGUMENT, "the truncated method needs a rank of 1 or more (rank 0 means every triple)");
      return TOVREL_METHOD_TRUNCATED;
    default: fail(TOVREL_ERR_ARGUMENT, "method %d is not one of AUTO (0), DENSE (1), TRUNCATED (2)", o.method);
  }
}

// Each U_i with its entry of largest absolute value positive (the first on a
// tie), V_i following; by V_i when U_i is zero. (The truncated method gives
// its triples signed so already when U is its short side, and decompose()
// does not call this then.)
void fix_signs(decomposition &d) {
  for (std::size_t c = 0; c < d.rank; ++c) {
    double *u = d.U.data() + c * d.L, *v = d.V.data() + c * d.K;
    double lead = dominant(u, d.L);
    if (lead == 0.0) lead = dominant(v, d.K);
    if (lead < 0.0) {
      for (std::size_t i = 0; i < d.L; ++i) u[i] = -u[i];
      for (std::size_t j = 0; j < d.K; ++j) v[j] = -v[j];
    }
  }
}

}  // namespace

// The largest magnitude of each block of 256 values first, reductions the
// compiler vectorises, then the first value of it within the first block
// that holds it (the scan with its comparison carried from value to value
// took 2.5 % of the truncated method's time at n = 10^4, L = 2500, k = 50;
// over all the values after the reduction, still 0.9 %).
double dominant(const double *a, std::size_t len) {
  constexpr std::size_t block = 256;
  double top = 0.0;
  std::size_t at = 0;
  for (std::size_t b = 0; b < len; b += block) {
    const std::size_t end = std::min(len, b + block);
    double m = 0.0;
    for (std::size_t i = b; i < end; ++i) m = std::max(m, std::fabs(a[i]));
    if (m > top) top = m, at = b;
  }
  if (top == 0.0) return 0.0;
  for (std::size_t i = at; i < len; ++i)
    if (std::fabs(a[i]) == top) return a[i];
  return 0.0;
}

void *allocate_large(std::size_t bytes) {
#if defined(__linux__)
  constexpr std::size_t huge = std::size_t{2} << 20;
  if (bytes > size_max - huge) throw std::bad_alloc();
  const std::size_t rounded = (bytes + huge - 1) / huge * huge;
  void *p = std::aligned_alloc(huge, rounded);
  if (!p) throw std::bad_alloc();
  // Advice only: where the kernel takes none, the block is as any other.
  madvise(p, rounded, MADV_HUGEPAGE);
  return p;
#else
  return ::operator new(bytes);
#endif
}

void free_large(void *p) noexcept {
#if defined(__linux__)
  std::free(p);
#else
  ::operator delete(p);
#endif
}

void report_progress(tovrel_progress_fn progress, void *user, double fraction) {
  if (progress && progress(fraction, user) != 0) fail(TOVREL_ERR_CANCELLED, "cancelled by the progress callback");
}

void decompose(const double *x, std::size_t n, std::size_t L, const tovrel_options *options,
               decomposition &out) {
  tovrel_options o;
  tovrel_options_init(&o);
  if (options) o = *options;
  check_series(x, n, L);
  const std::size_t K = n - L + 1, m = std::min(L, K);
  if (o.rank > m)
    fail(TOVREL_ERR_ARGUMENT, "rank %zu is larger than min(L, K) = %zu (window %zu, %zu values)", o.rank, m, L, n);
  if (!(o.tolerance >= 0.0) || !std::isfinite(o.tolerance))
    fail(TOVREL_ERR_ARGUMENT, "tolerance %g must be a finite value of 0 or more", o.tolerance);
  const int method = resolve_method(o, L, K);
  const std::size_t rank = o.rank ? o.rank : m;
  if (method == TOVREL_METHOD_DENSE) check_doubles(m, m, "lag-covariance matrix");
  check_doubles(std::max(L, K), rank, "singular vectors");

  decomposition d;
  d.n = n;
  d.L = L;
  d.K = K;
  d.rank = rank;
  d.method = method;
  d.x.assign(x, x + n);
  // The methods see the series scaled by a power of two (exactly) to a
  // largest |value| in [0.5, 1), so that no square overflows or underflows.
  double top = 0.0;
  for (std::size_t t = 0; t < n; ++t) top = std::max(top, std::fabs(x[t]));
  int exponent = 0;
  if (top > 0.0) std::frexp(top, &exponent);
  // (Times 2^-exponent, a normal double here, is the same rounding as
  // ldexp's and a vector loop; ldexp itself only for extreme exponents.)
  std::vector<double> scaled(n);
  if (exponent >= -1000 && exponent <= 1000) {
    const double f = std::ldexp(1.0, -exponent);
    for (std::size_t t = 0; t < n; ++t) scaled[t] = x[t] * f;
  } else {
    for (std::size_t t = 0; t < n; ++t) scaled[t] = std::ldexp(x[t], -exponent);
  }
  double norm2 = 0.0;
  {
    // (The weights are freed before the methods run: at n = 10^6 they are
    // 8 MB of the peak.)
    const std::vector<double> w = wcorr_weights(n, L);
    for (std::size_t t = 0; t < n; ++t) norm2 += w[t] * scaled[t] * scaled[t];
  }
  d.norm2 = std::ldexp(norm2, 2 * exponent);
  if (!std::isfinite(d.norm2))
    fail(TOVREL_ERR_ARGUMENT, "the series is too large: ||X||_F^2 overflows (largest |x| = %g)", top);
  report_progress(o.progress, o.progress_user, 0.0);
  if (method == TOVREL_METHOD_TRUNCATED) truncated_triples(scaled.data(), n, L, rank, o, d);
  else dense_triples(scaled.data(), n, L, rank, o, d);
  for (double &sigma : d.sigma) sigma = std::ldexp(sigma, exponent);
  // (The truncated method signs its triples itself when U is its short
  // side: a scan of U would change nothing there.)
  if (!(method == TOVREL_METHOD_TRUNCATED && L <= K)) fix_signs(d);
  report_progress(o.progress, o.progress_user, 1.0);
  out = std::move(d);
}

}  // namespace tovrel::analysis
