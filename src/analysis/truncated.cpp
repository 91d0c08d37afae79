// The truncated method: thick-restart Lanczos (Wu and Simon, 2000) with full
// reorthogonalisation (classical Gram-Schmidt with the DGKS correction) on
// the Gram matrix of the shorter side of X: A = X X^T (L x L) when L <= K,
// A = X^T X (K x K) otherwise. Each product A q is hankel::gram by its
// cheapest route (hankel.cpp: the explicit matrix for p up to about 390,
// then transforms of about 2 p values, O(p log p) whatever n, or the two
// Hankel products where those are cheaper); the basis holds m vectors
// of p = min(L, K) values, m about 2 rank + 16, so memory is O(rank n).
//
// A cycle extends the basis to m vectors; the Ritz pairs (theta_i, y_i) of
// the projected matrix H = Q^T A Q have residuals ||A y_i - theta_i y_i|| =
// beta |s_{m,i}|. A pair is converged when that is at most
// tol sigma_0 max(sigma_i, floor sigma_0), sigma_i = sqrt(theta_i): then
// with u_i = y_i and v_i = X^T u_i / sigma_i, ||X v_i - sigma_i u_i|| =
// ||A u_i - theta_i u_i|| / sigma_i <= tol sigma_0 and X^T u_i = sigma_i v_i.
// The floor, floor = 16 eps / tol, keeps the test within what rounding
// allows: A's products err by a few eps sigma_0^2, so a triple far below
// sigma_0 (sigma_i < floor sigma_0, about 1.8e-3 sigma_0 at tol = 1e-12) is
// held to a Gram residual of 16 eps sigma_0^2 instead. The restart keeps the
// leading k + (m - k) / 2 Ritz vectors and the residual vector.
//
// Singular values are taken as ||X^T u_i|| (not sqrt(theta_i)), accurate to
// rounding relative to sigma_0 even for small sigma_i. A triple at rounding
// level (sigma_i <= 16 (p + sqrt(P)) eps sigma_0, P = max(L, K)) gets
// sigma_i = 0 and a zero vector on the long side, as the dense method does.
#include "truncated.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include <cblas.h>
#include <lapacke.h>

#include "error.h"
#include "hankel.h"
#include "single_blas.h"
#include "stream_kernels.h"

namespace tovrel::analysis {

bool tridiagonal_values_last_row(Eigen::VectorXd &d, Eigen::VectorXd &e, Eigen::VectorXd &z) {
  const Eigen::Index n = d.size();
  if (n < 2) return true;
  const double eps = std::numeric_limits<double>::epsilon();
  // Scaled by a power of two to entries below 1 (exact: the same rotations
  // to the bit wherever no value is subnormal), as the streaming kernels'
  // iteration wants (its rotations in rational form: products of the third
  // degree in the entries); the values scaled back at the end. An
  // off-diagonal entry is taken as zero at eps times the matrix's size (the
  // values are for a test of convergence, not for their own accuracy). Two
  // sweeps at once on the longer blocks: 1.4-1.8 times as fast at the
  // truncated method's test sizes, 62 to 92 at n = 10^4, L = 2500, k = 50,
  // as one sweep at a time, whose every rotation waited for the last.
  const double scale = power_of_two_scale(std::max(d.cwiseAbs().maxCoeff(), e.cwiseAbs().maxCoeff()));
  d *= scale;
  e *= scale;
  const double small = eps * (d.cwiseAbs().maxCoeff() + 2 * e.cwiseAbs().maxCoeff());
  if (!stream_kernels::tridiagonal_values_row(d.data(), e.data(), static_cast<std::size_t>(n), z.data(), small))
    return false;
  d /= scale;
  return true;
}

namespace {

constexpr double EPS = std::numeric_limits<double>::epsilon();
constexpr double DEFAULT_TOLERANCE = 1e-12;
constexpr std::size_t DEFAULT_RESTARTS = 1000;

using matrix = Eigen::MatrixXd;
using vector = Eigen::VectorXd;

// The two halves of a Gram-Schmidt pass against the first c columns of the
// p x c column-major Q: h = Q^T w, then w -= Q h. Eigen's products took
// 1.2 times as long here (n = 10^4, L = 2500, k = 50, where the basis of
// 2.3 MB is out of the core's own cache and the passes are bound by
// reading it); OpenBLAS's dgemv as long as these, but it runs on its own
// threads unless told otherwise, which the library does not ask. Four
// columns at a time, four values of each at once (GCC's vectors: two SSE2
// halves in the baseline build, one AVX2 register in the other). The
// truncated method runs them as one sweep (pass_body, below).
#if defined(__GNUC__)
// (GCC warns that passing these by value differs between AVX and SSE code;
// every function that does is inlined into one compiled one way.)
#pragma GCC diagnostic ignored "-Wpsabi"
typedef double v4 __attribute__((vector_size(32)));

inline v4 load4(const double *a) {
  v4 v;
  std::memcpy(&v, a, sizeof v);
  return v;
}

inline double sum4(v4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }

// The dots of G consecutive columns at once, one chain of vector additions
// per column (each column summed alike whatever G), eight rows a step (two
// additions on each chain, in the rows' order: the same sums as four rows
// a step; the baseline build's pass took 0.8 times as long so, the AVX2
// build's the same, bench/README.md). Inlined always, so that the AVX2
// functions below compile it for AVX2.
template <std::size_t G>
__attribute__((always_inline)) inline void dots_group(const double *Q, std::size_t p, const double *w, double *h) {
  v4 s[G];
  for (std::size_t u = 0; u < G; ++u) s[u] = v4{0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 8 <= p; i += 8) {
    const v4 x = load4(w + i), y = load4(w + i + 4);
#pragma GCC unroll 8
    for (std::size_t u = 0; u < G; ++u) s[u] += load4(Q + u * p + i) * x;
#pragma GCC unroll 8
    for (std::size_t u = 0; u < G; ++u) s[u] += load4(Q + u * p + i + 4) * y;
  }
  if (i + 4 <= p) {
    const v4 x = load4(w + i);
#pragma GCC unroll 8
    for (std::size_t u = 0; u < G; ++u) s[u] += load4(Q + u * p + i) * x;
    i += 4;
  }
  double t[G];
  for (std::size_t u = 0; u < G; ++u) t[u] = sum4(s[u]);
  for (; i < p; ++i)
    for (std::size_t u = 0; u < G; ++u) t[u] += Q[u * p + i] * w[i];
  for (std::size_t u = 0; u < G; ++u) h[u] = t[u];
}

inline void dots_body(const double *Q, std::size_t p, std::size_t c, const double *w, double *h) {
  std::size_t j = 0;
  for (; j + 4 <= c; j += 4) dots_group<4>(Q + j * p, p, w, h + j);
  for (; j < c; ++j) {
    const double *q = Q + j * p;
    v4 s = {0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 4 <= p; i += 4) s += load4(q + i) * load4(w + i);
    double t = sum4(s);
    for (; i < p; ++i) t += q[i] * w[i];
    h[j] = t;
  }
}
#else
inline void dots_body(const double *Q, std::size_t p, std::size_t c, const double *w, double *h) {
  for (std::size_t j = 0; j < c; ++j) {
    double t = 0;
    for (std::size_t i = 0; i < p; ++i) t += Q[j * p + i] * w[i];
    h[j] = t;
  }
}
#endif

inline void subtract_body(const double *Q, std::size_t p, std::size_t c, const double *h, double *w) {
  std::size_t j = 0;
  for (; j + 4 <= c; j += 4) {
    const double h0 = h[j], h1 = h[j + 1], h2 = h[j + 2], h3 = h[j + 3];
    const double *q0 = Q + j * p, *q1 = q0 + p, *q2 = q1 + p, *q3 = q2 + p;
    for (std::size_t i = 0; i < p; ++i) w[i] -= (q0[i] * h0 + q1[i] * h1) + (q2[i] * h2 + q3[i] * h3);
  }
  for (; j < c; ++j) {
    const double hj = h[j], *q = Q + j * p;
    for (std::size_t i = 0; i < p; ++i) w[i] -= q[i] * hj;
  }
}

// Subtracts G consecutive columns (G a multiple of four) times t from w,
// each four as subtract_body subtracts them, the rows from the last to the
// first: each value of w gets the same operations in the same order as
// from the first row on, and the rows the group's dots read last are the
// ones still in the core's first-level cache.
#if defined(__GNUC__)
// (GCC 12 warns that hv may be used uninitialized where it inlines this
// into pass_avx2; every element is set before the loops.)
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <std::size_t G>
__attribute__((always_inline)) inline void subtract_group_backward(const double *Q, std::size_t p, const double *t,
                                                                   double *w) {
  v4 hv[G];
  for (std::size_t u = 0; u < G; ++u) hv[u] = v4{t[u], t[u], t[u], t[u]};
  const std::size_t m = p - p % 4;
  for (std::size_t i = p; i > m;) {
    --i;
    for (std::size_t g = 0; g < G; g += 4)
      w[i] -= (Q[g * p + i] * t[g] + Q[(g + 1) * p + i] * t[g + 1]) +
              (Q[(g + 2) * p + i] * t[g + 2] + Q[(g + 3) * p + i] * t[g + 3]);
  }
  for (std::size_t i = m; i >= 4;) {
    i -= 4;
    v4 y = load4(w + i);
#pragma GCC unroll 2
    for (std::size_t g = 0; g < G; g += 4)
      y -= (load4(Q + g * p + i) * hv[g] + load4(Q + (g + 1) * p + i) * hv[g + 1]) +
           (load4(Q + (g + 2) * p + i) * hv[g + 2] + load4(Q + (g + 3) * p + i) * hv[g + 3]);
    std::memcpy(w + i, &y, sizeof y);
  }
}
#pragma GCC diagnostic pop
#endif

// One pass in one sweep of Q: w = w0 - Q h, h = Q^T w0, eight columns at a
// time, each group's dots from w0 and then its subtraction from w while the
// group's columns are in the core's cache (160 KB at p = 2500), the
// subtraction from the last row back, so that it begins on the rows the
// dots left in the first-level cache. The same operations in the same
// order as dots_body then subtract_body, so the same values bit for bit;
// Q is read once instead of twice (at n = 10^4, L = 2500, k = 50 the basis,
// up to 1.8 MB, is outside the core's own cache). The 92 passes of one
// decomposition, alone: 2.2-2.3 ms in one sweep, 2.5-2.8 ms in two, 2.5 ms
// in one sweep of four columns at a time (the sixth round); the subtraction
// backward about 2 % less (at p = 10^3, where nearly half a group's rows
// are still in the first level, the decomposition about 5 % less), the
// dots eight rows a step 0.8 times the baseline build's pass. The pass is
// bound by its loads: with the basis in the second level (p = 256) it takes
// 0.16 ns a column and row, the rate at which the core takes in loads from
// its first level, at p = 2500 0.23; no reordering tried here brought the
// second nearer the first. Fusing a group's subtraction with the
// next group's dots, which are independent of it, did not pay (1-14 % slower:
// eight coefficients and eight sums do not fit in sixteen vector registers,
// and four and four read w and w0 twice as often), nor did prefetching the
// next group's columns or those ahead in the dots (as fast at best, up to
// 27 % slower; the eleventh round in bench/README.md).
#if defined(__GNUC__)
// (Inlined always, so that pass_avx2 compiles it for AVX2: GCC would not
// inline a body this long by itself.)
__attribute__((always_inline))
#endif
inline void pass_body(const double *Q, std::size_t p, std::size_t c, const double *w0, double *h, double *w) {
  std::size_t j = 0;
#if defined(__GNUC__)
  // Eight columns at a time: eight chains of additions instead of four
  // hide their latency, and w0 and w are read once for eight columns. Each
  // column's dot is summed as dots_body sums it, and the two groups of four
  // are subtracted one after the other as subtract_body subtracts them.
  for (; j + 8 <= c; j += 8) {
    dots_group<8>(Q + j * p, p, w0, h + j);
    subtract_group_backward<8>(Q + j * p, p, h + j, w);
  }
  if (j + 4 <= c) {
    dots_group<4>(Q + j * p, p, w0, h + j);
    subtract_group_backward<4>(Q + j * p, p, h + j, w);
    j += 4;
  }
#endif
  // The rest (fewer than four columns, or all of them without GCC's
  // vectors) in the core's cache between the two sweeps.
  dots_body(Q + j * p, p, c - j, w0, h + j);
  subtract_body(Q + j * p, p, c - j, h + j, w);
}


// The Lanczos step's vector operations around the pass, each one loop over
// p values instead of Eigen's two or three (compiled for the baseline, SSE2):
//   recurrence_dot:  w -= b u, then v^T w (alpha) from the updated w;
//   recurrence_copy: w -= b u, w0 = w (the pass's input), then w^T w;
//   copy_squares:    w0 = w (unless w0 is null), then w^T w (no recurrence:
//                    a cycle's first step, the DGKS second pass, the norm
//                    after the pass);
//   scale_into:      y = s w.
// Two chains of vector additions per sum, each summed alike whatever p.
#if defined(__GNUC__)
// One loop for both recurrences: `copy` says which.
template <bool copy>
__attribute__((always_inline)) inline double recurrence_body(double *w, const double *u, double b, const double *v,
                                                             double *w0, std::size_t p) {
  const v4 bv = {b, b, b, b};
  v4 s0 = {0, 0, 0, 0}, s1 = s0;
  std::size_t i = 0;
  for (; i + 8 <= p; i += 8) {
    const v4 y0 = load4(w + i) - load4(u + i) * bv, y1 = load4(w + i + 4) - load4(u + i + 4) * bv;
    std::memcpy(w + i, &y0, sizeof y0);
    std::memcpy(w + i + 4, &y1, sizeof y1);
    if (copy) {
      std::memcpy(w0 + i, &y0, sizeof y0);
      std::memcpy(w0 + i + 4, &y1, sizeof y1);
      s0 += y0 * y0;
      s1 += y1 * y1;
    } else {
      s0 += load4(v + i) * y0;
      s1 += load4(v + i + 4) * y1;
    }
  }
  double t = sum4(s0 + s1);
  for (; i < p; ++i) {
    w[i] -= u[i] * b;
    if (copy) w0[i] = w[i];
    t += (copy ? w[i] : v[i]) * w[i];
  }
  return t;
}

__attribute__((always_inline)) inline double copy_squares_body(const double *w, double *w0, std::size_t p) {
  v4 s0 = {0, 0, 0, 0}, s1 = s0;
  std::size_t i = 0;
  for (; i + 8 <= p; i += 8) {
    const v4 y0 = load4(w + i), y1 = load4(w + i + 4);
    if (w0) {
      std::memcpy(w0 + i, &y0, sizeof y0);
      std::memcpy(w0 + i + 4, &y1, sizeof y1);
    }
    s0 += y0 * y0;
    s1 += y1 * y1;
  }
  double t = sum4(s0 + s1);
  for (; i < p; ++i) {
    if (w0) w0[i] = w[i];
    t += w[i] * w[i];
  }
  return t;
}

__attribute__((always_inline)) inline void scale_into_body(const double *w, double s, double *y, std::size_t p) {
  const v4 sv = {s, s, s, s};
  std::size_t i = 0;
  for (; i + 4 <= p; i += 4) {
    const v4 z = load4(w + i) * sv;
    std::memcpy(y + i, &z, sizeof z);
  }
  for (; i < p; ++i) y[i] = w[i] * s;
}
#else
template <bool copy>
inline double recurrence_body(double *w, const double *u, double b, const double *v, double *w0, std::size_t p) {
  double t = 0;
  for (std::size_t i = 0; i < p; ++i) {
    w[i] -= u[i] * b;
    if (copy) w0[i] = w[i];
    t += (copy ? w[i] : v[i]) * w[i];
  }
  return t;
}
inline double copy_squares_body(const double *w, double *w0, std::size_t p) {
  double t = 0;
  for (std::size_t i = 0; i < p; ++i) {
    if (w0) w0[i] = w[i];
    t += w[i] * w[i];
  }
  return t;
}
inline void scale_into_body(const double *w, double s, double *y, std::size_t p) {
  for (std::size_t i = 0; i < p; ++i) y[i] = w[i] * s;
}
#endif

#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
__attribute__((target("avx2"))) void pass_avx2(const double *Q, std::size_t p, std::size_t c, const double *w0,
                                               double *h, double *w) {
  pass_body(Q, p, c, w0, h, w);
}
__attribute__((target("avx2"))) void dots_avx2(const double *Q, std::size_t p, std::size_t c, const double *w,
                                               double *h) {
  dots_body(Q, p, c, w, h);
}
__attribute__((target("avx2"))) void subtract_avx2(const double *Q, std::size_t p, std::size_t c, const double *h,
                                                   double *w) {
  subtract_body(Q, p, c, h, w);
}
__attribute__((target("avx2"))) double recurrence_dot_avx2(double *w, const double *u, double b, const double *v,
                                                          std::size_t p) {
  return recurrence_body<false>(w, u, b, v, nullptr, p);
}
__attribute__((target("avx2"))) double recurrence_copy_avx2(double *w, const double *u, double b, double *w0,
                                                           std::size_t p) {
  return recurrence_body<true>(w, u, b, nullptr, w0, p);
}
__attribute__((target("avx2"))) double copy_squares_avx2(const double *w, double *w0, std::size_t p) {
  return copy_squares_body(w, w0, p);
}
__attribute__((target("avx2"))) void scale_into_avx2(const double *w, double s, double *y, std::size_t p) {
  scale_into_body(w, s, y, p);
}
const bool columns_have_avx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
void column_dots(const double *Q, std::size_t p, std::size_t c, const double *w, double *h) {
  if (columns_have_avx2) return dots_avx2(Q, p, c, w, h);
  dots_body(Q, p, c, w, h);
}
void subtract_columns(const double *Q, std::size_t p, std::size_t c, const double *h, double *w) {
  if (columns_have_avx2) return subtract_avx2(Q, p, c, h, w);
  subtract_body(Q, p, c, h, w);
}
void pass_columns(const double *Q, std::size_t p, std::size_t c, const double *w0, double *h, double *w) {
  if (columns_have_avx2) return pass_avx2(Q, p, c, w0, h, w);
  pass_body(Q, p, c, w0, h, w);
}
double recurrence_dot(double *w, const double *u, double b, const double *v, std::size_t p) {
  if (columns_have_avx2) return recurrence_dot_avx2(w, u, b, v, p);
  return recurrence_body<false>(w, u, b, v, nullptr, p);
}
double recurrence_copy(double *w, const double *u, double b, double *w0, std::size_t p) {
  if (columns_have_avx2) return recurrence_copy_avx2(w, u, b, w0, p);
  return recurrence_body<true>(w, u, b, nullptr, w0, p);
}
double copy_squares(const double *w, double *w0, std::size_t p) {
  if (columns_have_avx2) return copy_squares_avx2(w, w0, p);
  return copy_squares_body(w, w0, p);
}
void scale_into(const double *w, double s, double *y, std::size_t p) {
  if (columns_have_avx2) return scale_into_avx2(w, s, y, p);
  scale_into_body(w, s, y, p);
}
#else
void column_dots(const double *Q, std::size_t p, std::size_t c, const double *w, double *h) {
  dots_body(Q, p, c, w, h);
}
void subtract_columns(const double *Q, std::size_t p, std::size_t c, const double *h, double *w) {
  subtract_body(Q, p, c, h, w);
}
void pass_columns(const double *Q, std::size_t p, std::size_t c, const double *w0, double *h, double *w) {
  pass_body(Q, p, c, w0, h, w);
}
double recurrence_dot(double *w, const double *u, double b, const double *v, std::size_t p) {
  return recurrence_body<false>(w, u, b, v, nullptr, p);
}
double recurrence_copy(double *w, const double *u, double b, double *w0, std::size_t p) {
  return recurrence_body<true>(w, u, b, nullptr, w0, p);
}
double copy_squares(const double *w, double *w0, std::size_t p) { return copy_squares_body(w, w0, p); }
void scale_into(const double *w, double s, double *y, std::size_t p) { scale_into_body(w, s, y, p); }
#endif

// The first c columns of Q S, S's first b rows and c columns: the Ritz
// vectors of the first b basis vectors. By the BLAS (held to one thread,
// single_blas.h): Eigen's product, compiled for the baseline processor, took
// 2.9-3.7 ms at p = 2500, b = 92, c = 50 against 1.15-1.22 ms (timed alone),
// and the decomposition at n = 10^4, L = 2500, k = 50 went from 18.8 to
// 17.2 ms (bench/README.md); the streaming kernels' multiply() 1.10 ms
// against dgemm's 0.71 ms (best of 50, five rounds).
// Y (rows of Q x c, leading dimension Q's rows) = the first b columns of Q
// times the first c columns of S.
void basis_times(const Eigen::Ref<const matrix> &Q, const matrix &S, std::size_t b, std::size_t c, double *Y) {
  const single_threaded_blas blas;
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(Q.rows()), static_cast<int>(c),
              static_cast<int>(b), 1.0, Q.data(), static_cast<int>(Q.rows()), S.data(), static_cast<int>(S.rows()), 0.0,
              Y, static_cast<int>(Q.rows()));
}
matrix basis_times(const Eigen::Ref<const matrix> &Q, const matrix &S, std::size_t b, std::size_t c) {
  matrix Y(Q.rows(), static_cast<Eigen::Index>(c));
  basis_times(Q, S, b, c, Y.data());
  return Y;
}

// LAPACK's symmetric solvers where Eigen's QR steps did not converge: theta
// non-increasing and S's columns in that order, or TOVREL_ERR_INTERNAL.
// LAPACK gives the values w ascending with their vectors in S.
void largest_first(lapack_int info, const vector &w, matrix &S, vector &theta) {
  if (info != 0) fail(TOVREL_ERR_INTERNAL, "the projected eigenproblem failed");
  theta = w.reverse();
  S = S.rowwise().reverse().eval();
}

void lapack_tridiagonal_pairs(vector d, vector e, vector &theta, matrix &S) {
  const auto n = static_cast<lapack_int>(d.size());
  S.resize(n, n);
  const lapack_int info = LAPACKE_dstev(LAPACK_COL_MAJOR, 'V', n, d.data(), e.data(), S.data(), n);
  largest_first(info, d, S, theta);
}

void lapack_symmetric_pairs(const Eigen::Ref<const matrix> &A, vector &theta, matrix &S) {
  const auto n = static_cast<lapack_int>(A.rows());
  vector w(n);
  S = A;
  const lapack_int info = LAPACKE_dsyev(LAPACK_COL_MAJOR, 'V', 'L', n, S.data(), n, w.data());
  largest_first(info, w, S, theta);
}

}  // namespace

void gram_schmidt_pass(const double *Q, std::size_t p, std::size_t c, const double *w0, double *h, double *w) {
  pass_columns(Q, p, c, w0, h, w);
}

void gram_schmidt_pass_two_sweeps(const double *Q, std::size_t p, std::size_t c, double *h, double *w) {
  column_dots(Q, p, c, w, h);
  subtract_columns(Q, p, c, h, w);
}

// Eigen 3.4's QR steps (computeFromTridiagonal works on the matrix as it
// comes, unscaled, and counts an off-diagonal value as zero only when
// (e / eps)^2 <= |d_i| + |d_i+1|) can run out of their 30 n iterations on an
// ordinary matrix with a cluster of eigenvalues near zero, as a series of
// lower rank than the Krylov basis gives (the case in truncated_test.cpp,
// found by the fuzz target); LAPACK's dstev (QL or QR steps by the end the
// larger values are at, on each block scaled) solves it.
void projected_pairs(Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> &es, const Eigen::VectorXd &d,
                     const Eigen::VectorXd &e, Eigen::VectorXd &theta, Eigen::MatrixXd &S) {
  es.computeFromTridiagonal(d, e, Eigen::ComputeEigenvectors);
  if (es.info() == Eigen::Success) {
    theta = es.eigenvalues().reverse();
    S = es.eigenvectors().rowwise().reverse();
    return;
  }
  lapack_tridiagonal_pairs(d, e, theta, S);
}

void projected_pairs(Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> &es, const Eigen::Ref<const Eigen::MatrixXd> &A,
                     Eigen::VectorXd &theta, Eigen::MatrixXd &S) {
  es.compute(A);
  if (es.info() == Eigen::Success) {
    theta = es.eigenvalues().reverse();
    S = es.eigenvectors().rowwise().reverse();
    return;
  }
  lapack_symmetric_pairs(A, theta, S);
}

namespace {

// Column j of Q: a random unit vector orthogonal to columns 0 .. j-1.
void random_column(Eigen::Ref<matrix> Q, Eigen::Index j, std::mt19937_64 &gen) {
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  for (Eigen::Index i = 0; i < Q.rows(); ++i) Q(i, j) = d(gen);
  for (int pass = 0; pass < 2 && j > 0; ++pass) {
    const vector h = Q.leftCols(j).transpose() * Q.col(j);
    Q.col(j).noalias() -= Q.leftCols(j) * h;
  }
  Q.col(j).normalize();
}

// The Lanczos basis's size for k triples of order p: m vectors and the next.
std::size_t basis_size(std::size_t p, std::size_t k) { return std::min(p, 2 * k + 16); }

// The leading k Ritz vectors of the Gram matrix of h's shorter side,
// converged as the header of this file says, into Y (p x k, column-major;
// sized here). The basis, p x (basis_size + 1) values, is in `storage`
// when that is given (memory the caller writes afterwards: every column is
// written here before it is read), else in memory of its own.
void lanczos(const hankel &h, std::size_t k, double tol, std::size_t max_restarts, const tovrel_options &options,
             lanczos_counts &counts, vectors &Y, double *storage) {
  const double floor = 16.0 * EPS / tol;
  const std::size_t p = std::min(h.L, h.K), m = basis_size(p, k);
  const std::size_t keep = std::min(m - 1, k + (m - k) / 2);
  const auto P = static_cast<Eigen::Index>(p);

  vectors own;
  if (!storage) {
    own.resize(p * (m + 1));
    storage = own.data();
  }
  Eigen::Map<matrix> Q(storage, P, static_cast<Eigen::Index>(m + 1));
  matrix H = matrix::Zero(static_cast<Eigen::Index>(m + 1), static_cast<Eigen::Index>(m + 1));
  std::mt19937_64 gen(0x55a7e5c0ffeeULL);
  random_column(Q, 0, gen);
  vector w(P), w0(P), theta, hc(static_cast<Eigen::Index>(m + 1)), h2(static_cast<Eigen::Index>(m + 1));
  matrix S;
  double anorm = 0.0, beta = 0.0, done = 0.0;
  std::size_t products = 0;

  // The leading Ritz pairs of the first b basis vectors (theta descending,
  // S; the k of the result, or the restart's keep at the end of a cycle:
  // leading_projected_pairs, projected.cpp, the full solver its fallback),
  // and how many of the leading k have converged. In the first cycle
  // (`tridiagonal`) H is tridiagonal but for the coefficients that the full
  // reorthogonalisation adds off the three diagonals, a few eps ||A|| each
  // (it removes only rounding there, see below); the pairs are then those
  // of the tridiagonal part as it stands (QR steps on it, with no
  // reduction to it), as ARPACK's are. That moves the Ritz values and the
  // last components of their vectors by about sqrt(b) eps ||A||, the
  // rounding that the tolerance's floor (16 eps sigma_0^2) allows for.
  // Later cycles start from an arrowhead: the dense form. (The leading 50
  // of 92 pairs at n = 10^4, L = 2500 took 154 us, all 92 by Eigen's QR
  // steps 515 us: `tovrel_bench_analysis small`, bench/README.md. Measured
  // at n = 1000, L = 200, k = 20, best of 10 to 20: 0.70-0.75 ms with the
  // dense reductions, 0.66-0.70 ms without the tests' ones, 0.63-0.65 ms
  // without the Ritz pairs' either.)
  projected_solver solver;
  auto ritz = [&](std::size_t b, bool tridiagonal) {
    const auto B = static_cast<Eigen::Index>(b);
    // The pairs that may be used: the k of the result, and at the end of a
    // cycle the restart's `keep` (fewer than k when the basis is all of the
    // space, m = p = k).
    const std::size_t wanted = b == m ? std::max(k, keep) : k;
    if (tridiagonal) {
      const vector d = H.diagonal().head(B), e = H.diagonal(-1).head(B - 1);
      leading_projected_pairs(solver, d, e, wanted, theta, S);
    } else {
      leading_projected_pairs(solver, H.topLeftCorner(B, B), wanted, theta, S);
    }
    const double sigma0 = std::sqrt(std::max(theta(0), 0.0));
    std::size_t converged = 0;
    for (Eigen::Index i = 0; i < static_cast<Eigen::Index>(k); ++i) {
      const double sigma = std::sqrt(std::max(theta(i), 0.0));
      if (beta * std::fabs(S(B - 1, i)) <= tol * sigma0 * std::max(sigma, floor * sigma0)) ++converged;
    }
    return converged;
  };

  // The same count from the Ritz values and the last components of their
  // vectors only (tridiagonal_values_last_row): most tests find fewer than k
  // converged, and need no vectors. Falls back to ritz() should the QR
  // steps not converge. In the first cycle on the tridiagonal part, as
  // ritz() is.
  vector dv, ev, zv;
  auto converged_count = [&](std::size_t b, bool tridiagonal) {
    const auto B = static_cast<Eigen::Index>(b);
    if (tridiagonal) {
      dv = H.diagonal().head(B);
      ev = H.diagonal(-1).head(B - 1);
      zv = vector::Unit(B, B - 1);
    } else {
      const Eigen::Tridiagonalization<matrix> tri(H.topLeftCorner(B, B));
      dv = tri.diagonal();
      ev = tri.subDiagonal();
      zv = vector::Unit(B, B - 1);
      zv = tri.matrixQ().transpose() * zv;
    }
    if (!tridiagonal_values_last_row(dv, ev, zv)) return ritz(b, tridiagonal);
    std::vector<Eigen::Index> order(b);
    std::iota(order.begin(), order.end(), Eigen::Index{0});
    std::sort(order.begin(), order.end(), [&](Eigen::Index a, Eigen::Index c) { return dv(a) > dv(c); });
    const double sigma0 = std::sqrt(std::max(dv(order[0]), 0.0));
    std::size_t converged = 0;
    for (std::size_t i = 0; i < k; ++i) {
      const double sigma = std::sqrt(std::max(dv(order[i]), 0.0));
      if (beta * std::fabs(zv(order[i])) <= tol * sigma0 * std::max(sigma, floor * sigma0)) ++converged;
    }
    return converged;
  };

  // Convergence is tested by values and last components (the vectors when
  // all k pass) at most every `every` steps once the basis holds k + 2
  // vectors, and at the end of each cycle (the vectors, for the restart).
  // Between two tests that found more converged, the next comes sooner as
  // the expected rest of the work shrinks: with r steps estimated to go (the
  // pairs left times the steps that each took since the last test) and a
  // test costing c products, testing every s steps costs about r c / s
  // tests plus s / 2 products past convergence, least at s = sqrt(2 r c).
  // The costs are the model's: a product its Gram product (gram_product_cost,
  // at 0.35 ns a multiply-add as the products measured) and its
  // reorthogonalisation (2 p b multiply-adds at 0.15 ns), a test
  // 15 ns b^2 + 5 us (both measured at n = 10^3 .. 10^4, b = 26 .. 98). At
  // n = 10^4, L = 2500, k = 50 that found all 50 at 92 products instead of
  // 98, with six tests instead of four; at n = 1000 (a test there costs
  // two or three products) it tests as before.
  const std::size_t every = std::max<std::size_t>(2, k / 4);
  const double gram_seconds = 0.35e-9 * gram_product_cost(h.n, h.L);
  auto next_interval = [&](std::size_t b, std::size_t c, std::size_t b0, std::size_t c0) {
    if (b0 == 0 || c <= c0) return every;
    const double B = static_cast<double>(b);
    const double rest = static_cast<double>(k - c) * static_cast<double>(b - b0) / static_cast<double>(c - c0);
    const double product = gram_seconds + 0.15e-9 * 2.0 * static_cast<double>(p) * B;
    const double test = 15e-9 * B * B + 5e-6;
    const double s = std::round(std::sqrt(2.0 * rest * test / product));
    return static_cast<std::size_t>(std::clamp(s, 1.0, static_cast<double>(every)));
  };
  std::size_t j0 = 0, built = 0;
  for (std::size_t restart = 0;; ++restart) {
    std::size_t converged = 0;
    // The first test of the cycle where the fixed cadence puts it; the last
    // test's size and count (0: none yet in this cycle).
    std::size_t next_test = std::max(k + 2, j0 + 1), last_b = 0, last_c = 0;
    while ((next_test - k) % every) ++next_test;
    for (std::size_t j = j0; j < m && !built; ++j) {
      const auto J = static_cast<Eigen::Index>(j);
      h.gram(Q.col(J).data(), w.data(), 1);
      // Progress after every product, so that long work reports and can be
      // cancelled: the share of the leading k converged at the last test,
      // and at least 1 - e^(-products / m), never going back.
      ++products;
      done = std::max(done, 1.0 - std::exp(-static_cast<double>(products) / static_cast<double>(m)));
      report_progress(options.progress, options.progress_user, 0.95 * done);
      // First the three-term recurrence: w -= beta_{j-1} q_{j-1} (its
      // coefficient is H(j-1, j), known), then w -= alpha q_j, alpha =
      // q_j^T w; past the first vector of a cycle that is all of A q_j in
      // exact arithmetic but its component beta_j q_{j+1}. Then classical
      // Gram-Schmidt against the whole basis with the DGKS correction
      // (Daniel, Gragg, Kaufman and Stewart, 1976; as ARPACK does): a second
      // pass only when the first left less than 1/sqrt(2) of w's norm, which
      // is when its rounding can leave w short of orthogonal to working
      // precision (otherwise it is within about sqrt(2) eps of it). Without
      // the recurrence first the full pass removes alpha q_j and
      // beta_{j-1} q_{j-1} itself and, as beta_j is mostly the smaller, the
      // second pass ran at nearly every step (96 of 98 at n = 10^4,
      // L = 2500, k = 50); after it the full pass removes only rounding and
      // the second is rare (none at all in the four benchmark sizes). Each
      // full pass reads the basis once (gram_schmidt_pass); at p = 10^5 the
      // basis (30 MB) is out of the cache and a pass saved is most of a Gram
      // product's time.
      // The recurrence, the copy for the pass and the norms are fused loops
      // (the step's vector work outside the pass, 91 steps at p = 2500 timed
      // alone: 0.49 ms by Eigen's operations, 0.24 ms so), the coefficients
      // in vectors held across the steps. Every step takes the full pass:
      // partial reorthogonalisation (Simon's estimates of the loss of
      // orthogonality, a pass only where they pass sqrt(eps)) skipped 2 of
      // 92 at n = 10^4, L = 2500, k = 50: the Gram matrices of series with a
      // level are graded (||A|| / beta_j up to 10^8), and one step
      // without a pass took the measured loss from 4e-11 to 2e-5
      // (bench/README.md, the seventh round).
      hc.head(J + 1).setZero();
      double before;
      if (J > static_cast<Eigen::Index>(j0)) {
        hc(J - 1) = H(J - 1, J);
        hc(J) = recurrence_dot(w.data(), Q.col(J - 1).data(), hc(J - 1), Q.col(J).data(), p);
        before = std::sqrt(recurrence_copy(w.data(), Q.col(J).data(), hc(J), w0.data(), p));
      } else {
        before = std::sqrt(copy_squares(w.data(), w0.data(), p));
      }
      for (int pass = 0; pass < 2; ++pass) {
        if (pass) copy_squares(w.data(), w0.data(), p);
        pass_columns(Q.data(), p, j + 1, w0.data(), h2.data(), w.data());
        ++counts.passes;
        hc.head(J + 1) += h2.head(J + 1);
        beta = std::sqrt(copy_squares(w.data(), nullptr, p));
        if (beta >= M_SQRT1_2 * before) break;
        before = beta;
      }
      for (Eigen::Index i = 0; i <= J; ++i) H(i, J) = H(J, i) = hc(i);
      anorm = std::max(anorm, std::fabs(hc(J)) + beta);
      const std::size_t b = j + 1;
      if (b == p) {  // the basis spans the whole space: A is exact on it
        beta = 0.0;
        converged = ritz(b, restart == 0);
        built = b;
        break;
      }
      bool fresh = false;
      if (beta <= 8.0 * EPS * anorm) {
        // An invariant subspace: go on in a fresh direction, coupled by 0
        // (and look further before testing convergence).
        random_column(Q, J + 1, gen);
        beta = 0.0;
        fresh = true;
      } else {
        // Times 1 / beta (within an ulp of each quotient): the divisions,
        // one at a time in the baseline build, were a third of lanczos's
        // own time at n = 10^4, L = 2500, k = 50.
        scale_into(w.data(), 1.0 / beta, Q.col(J + 1).data(), p);
      }
      H(J + 1, J) = H(J, J + 1) = beta;
      if (b == m) {
        converged = ritz(b, restart == 0);
        if (converged == k) built = b;
      } else if (!fresh && b >= next_test) {
        converged = converged_count(b, restart == 0);
        if (converged == k) converged = ritz(b, restart == 0);
        if (converged == k) built = b;
        next_test = b + next_interval(b, converged, last_b, last_c);
        last_b = b;
        last_c = converged;
      }
    }
    done = std::max(done, static_cast<double>(converged) / static_cast<double>(k));
    if (built) break;
    if (restart + 1 >= max_restarts)
      fail(TOVREL_ERR_CONVERGENCE,
           "the truncated method left %zu of %zu triples short of tolerance %g after %zu restarts",
           k - converged, k, tol, max_restarts);

    // Thick restart from the Ritz pairs of the full basis.
    const auto B = static_cast<Eigen::Index>(m), C = static_cast<Eigen::Index>(keep);
    const matrix Y = basis_times(Q, S, m, keep);
    Q.leftCols(C) = Y;
    Q.col(C) = Q.col(B);
    H.setZero();
    for (Eigen::Index i = 0; i < C; ++i) {
      H(i, i) = theta(i);
      H(C, i) = H(i, C) = beta * S(B - 1, i);
    }
    j0 = keep;
  }

  counts.products = products;
  Y.resize(p * k);
  basis_times(Q, S, built, k, Y.data());
}

}  // namespace

void truncated_triples(const double *x, std::size_t n, std::size_t L, std::size_t rank,
                       const tovrel_options &options, decomposition &out, gram_route route,
                       lanczos_counts *counts) {
  const std::size_t K = n - L + 1, p = std::min(L, K), P = std::max(L, K), k = rank;
  if (k < 1 || k > p) fail(TOVREL_ERR_ARGUMENT, "rank %zu is not within 1 .. %zu", k, p);
  const double tol = options.tolerance > 0 ? options.tolerance : DEFAULT_TOLERANCE;
  const std::size_t max_restarts = options.max_iterations ? options.max_iterations : DEFAULT_RESTARTS;
  const hankel h(x, n, L, route);
  const bool left = L <= K;
  vectors &S_side = left ? out.U : out.V, &L_side = left ? out.V : out.U;
  // The long side is written only after the iteration: its memory holds
  // the Lanczos basis until then where it is large enough (at n = 10^6,
  // L = 10^5, k = 10 the basis is 30 MB of the side's 72: that much less
  // at the peak, and pages taken from the system once instead of twice).
  L_side.resize(P * k);  // every value written below
  {
    lanczos_counts local;
    if (counts) *counts = lanczos_counts{};
    const bool room = P * k >= p * (basis_size(p, k) + 1);
    lanczos(h, k, tol, max_restarts, options, counts ? *counts : local, S_side, room ? L_side.data() : nullptr);
  }
  // The long side by products of one column (two where the products go in
  // pairs) at a time, each column's norm sigma_i and its scaling by
  // sign / sigma_i taken while the column is still in the core's cache
  // instead of in two more passes over the whole side (P k values: 3 MB at
  // n = 10^4, L = 2500, k = 50, 72 MB at n = 10^6, L = 10^5, k = 10); then
  // the triples in order of sigma. When U is the short side its sign
  // convention (decompose's: the entry of largest magnitude positive) is
  // applied here, in the scaling of V by -1 / sigma_i, instead of negating
  // both vectors afterwards: the same values (negation is exact), one pass
  // over V fewer. Times 1 / sigma_i (within an ulp of each quotient): the
  // divisions, one at a time in the baseline build, took 2 % of the time at
  // n = 10^4, L = 2500. A column at rounding level (below) is zeroed after.
  std::vector<double> sigma(k), sign(k, 1.0);
  const std::size_t chunk = h.paired_products() ? 2 : 1;
  for (std::size_t c0 = 0; c0 < k; c0 += chunk) {
    const std::size_t m = std::min(chunk, k - c0);
    if (left) h.apply_t(S_side.data() + c0 * p, L_side.data() + c0 * P, m);
    else h.apply(S_side.data() + c0 * p, L_side.data() + c0 * P, m);
    for (std::size_t c = c0; c < c0 + m; ++c) {
      double *v = L_side.data() + c * P;
      sigma[c] = std::sqrt(copy_squares(v, nullptr, P));
      if (left) {
        double *u = S_side.data() + c * p;
        if (dominant(u, p) < 0.0) {
          for (std::size_t i = 0; i < p; ++i) u[i] = -u[i];
          sign[c] = -1.0;
        }
      }
      if (!(sigma[c] > 0.0)) continue;
      scale_into(v, sign[c] / sigma[c], v, P);
    }
  }
  std::vector<std::size_t> order(k);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sigma[a] > sigma[b]; });
  if (!std::is_sorted(order.begin(), order.end())) {
    const vectors s0 = S_side, l0 = L_side;
    for (std::size_t c = 0; c < k; ++c) {
      std::copy(s0.begin() + order[c] * p, s0.begin() + (order[c] + 1) * p, S_side.begin() + c * p);
      std::copy(l0.begin() + order[c] * P, l0.begin() + (order[c] + 1) * P, L_side.begin() + c * P);
    }
  }
  const double top = sigma[order[0]];
  const double rounding = 16.0 * (static_cast<double>(p) + std::sqrt(static_cast<double>(P))) * EPS * top;
  out.sigma.assign(k, 0.0);
  for (std::size_t c = 0; c < k; ++c) {
    const double s = sigma[order[c]];
    if (s <= rounding) {  // at rounding level
      double *v = L_side.data() + c * P;
      std::fill(v, v + P, sign[order[c]] * 0.0);
      continue;
    }
    out.sigma[c] = s;
  }
  report_progress(options.progress, options.progress_user, 0.95);
}

// The cost model, in seconds of one thread, fitted to the times of both
// methods over n = 300 .. 10^4, L = 10 .. 3000, k = 5 .. L
// (tovrel_bench_analysis crossover, one OpenBLAS thread; each term's
// coefficient by a least-squares fit of the relative error with
// non-negative coefficients; bench/README.md):
//   dense:     9.2e-11 m^3 (tridiagonalisation) + 2.1e-10 k m^2 (eigenvectors)
//              + 1.3e-9 m n (lag-covariance), m = min(L, K), + the other side's
//              k vectors (below m = 128 a matrix product, 0.22 ns per
//              multiply-add, m max(L, K) of them a vector; above, one Hankel
//              product each at 1.56 ns per multiply-add) + 27 us;
//   truncated: s = min(m, 2k + 5) products with the Gram matrix (one Lanczos
//              cycle, stopped when converged: 26, 45 and 98 products were
//              counted at k = 10, 20 and 50 on the benchmark walks) of
//              gram_product_cost multiply-adds (the cheapest route, hankel.cpp)
//              at 0.26 ns each, k + 2 Hankel products (the first row of the
//              Gram matrix and the blocks' transforms, then the long side) at
//              0.78 ns a multiply-add; the reorthogonalisation, 2 m s^2
//              multiply-adds at 0.11 ns while the basis (8 m s bytes) is
//              within 8 MB, 0.27 ns beyond (memory-bound); the Ritz pairs, an
//              eigensolver of order s (0.086 ns s^3) and the basis times its
//              k vectors (0.19 ns m s k); + 36 us (the tests of convergence
//              took no measurable share of the fit).
// The two sides' rms relative errors over the grid are 27 % and 22 %; where
// the model picks the slower method, the two were within a factor of 1.6.
// So the dense method wins for short windows (m <= 30 or so, where its m^3
// is small and the products have no transforms to save) and when k is most
// of m at moderate m (m = 300 .. 1000, k = m); the truncated method wins for
// long windows and few triples, by far (m = 3000, k = 5: 2.9 s dense, 3 ms
// truncated; at n = 10^6, L = 10^5 the dense method's m^3 alone is a day).
int choose_method(std::size_t n, std::size_t L, std::size_t rank) {
  if (rank == 0) return TOVREL_METHOD_DENSE;
  const std::size_t K = n - L + 1;
  const double m = static_cast<double>(std::min(L, K)), P = static_cast<double>(std::max(L, K));
  const double k = static_cast<double>(rank), s = std::min(m, 2 * k + 5);
  const double hankel = hankel_product_cost(n, L);
  const double other = m < 128 ? 0.22e-9 * m * P * k : 1.56e-9 * k * hankel;
  const double dense =
      9.2e-11 * m * m * m + 2.1e-10 * k * m * m + 1.3e-9 * m * static_cast<double>(n) + other + 2.7e-5;
  const double reorth = 8 * m * s <= 8e6 ? 0.11e-9 : 0.27e-9;
  const double truncated = 0.26e-9 * s * gram_product_cost(n, L) + 0.78e-9 * (k + 2) * hankel +
                           reorth * 2 * m * s * s + 0.086e-9 * s * s * s + 0.19e-9 * m * s * k + 3.6e-5;
  // Below m = 20 the Hankel products' transforms are too short for their
  // cost to follow the model (measured: dense faster at every m = 10 when
  // the model was made, level with it since the faster transforms).
  if (m < 20) return TOVREL_METHOD_DENSE;
  return truncated < dense ? TOVREL_METHOD_TRUNCATED : TOVREL_METHOD_DENSE;
}

}  // namespace tovrel::analysis
