// Dense kernels of the streaming decomposition (see stream_kernels.h).
#include "stream_kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tovrel::analysis::stream_kernels {

double dot(const double *a, const double *b, std::size_t n) {
#if defined(__SSE2__)
  // Four partial sums in two vector registers.
  __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 = _mm_add_pd(s0, _mm_mul_pd(_mm_loadu_pd(a + i), _mm_loadu_pd(b + i)));
    s1 = _mm_add_pd(s1, _mm_mul_pd(_mm_loadu_pd(a + i + 2), _mm_loadu_pd(b + i + 2)));
  }
  double lanes[2];
  _mm_storeu_pd(lanes, _mm_add_pd(s0, s1));
  double sum = lanes[0] + lanes[1];
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
#else
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
  }
  for (; i < n; ++i) s0 += a[i] * b[i];
  return (s0 + s1) + (s2 + s3);
#endif
}

void axpy(double alpha, const double *x, double *y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) y[i] += alpha * x[i];
}

namespace {

// Y[j, t] = c . X[:, t] for the e columns of X: one read of column c (C is
// symmetric, so its column j is its row j), up to four dot products at once.
inline void column_dots(const double *c, std::size_t L, std::size_t j, const double *X, std::size_t ldx,
                        double *Y, std::size_t e) {
  std::size_t t = 0;
#if defined(__SSE2__)
  for (; t + 4 <= e; t += 4) {
    const double *x0 = X + t * ldx, *x1 = x0 + ldx, *x2 = x1 + ldx, *x3 = x2 + ldx;
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(), s3 = _mm_setzero_pd();
    std::size_t i = 0;
    for (; i + 2 <= L; i += 2) {
      const __m128d ci = _mm_loadu_pd(c + i);
      s0 = _mm_add_pd(s0, _mm_mul_pd(ci, _mm_loadu_pd(x0 + i)));
      s1 = _mm_add_pd(s1, _mm_mul_pd(ci, _mm_loadu_pd(x1 + i)));
      s2 = _mm_add_pd(s2, _mm_mul_pd(ci, _mm_loadu_pd(x2 + i)));
      s3 = _mm_add_pd(s3, _mm_mul_pd(ci, _mm_loadu_pd(x3 + i)));
    }
    double l0[2], l1[2], l2[2], l3[2];
    _mm_storeu_pd(l0, s0), _mm_storeu_pd(l1, s1), _mm_storeu_pd(l2, s2), _mm_storeu_pd(l3, s3);
    double y0 = l0[0] + l0[1], y1 = l1[0] + l1[1], y2 = l2[0] + l2[1], y3 = l3[0] + l3[1];
    for (; i < L; ++i) y0 += c[i] * x0[i], y1 += c[i] * x1[i], y2 += c[i] * x2[i], y3 += c[i] * x3[i];
    Y[j + t * ldx] = y0, Y[j + (t + 1) * ldx] = y1, Y[j + (t + 2) * ldx] = y2, Y[j + (t + 3) * ldx] = y3;
  }
#endif
  for (; t < e; ++t) Y[j + t * ldx] = dot(c, X + t * ldx, L);
}

}  // namespace

void rank2_update_product(double *C, std::size_t L, const double *a, const double *b,
                          const double *X, std::size_t ldx, double *Y, std::size_t e) {
  for (std::size_t j = 0; j < L; ++j) {
    double *c = C + j * L;
    const double aj = a[j], bj = b[j];
    for (std::size_t i = 0; i < L; ++i) c[i] += b[i] * bj - a[i] * aj;
    column_dots(c, L, j, X, ldx, Y, e);
  }
}

void product(const double *C, std::size_t L, const double *X, std::size_t ldx, double *Y,
             std::size_t e) {
  for (std::size_t j = 0; j < L; ++j) column_dots(C + j * L, L, j, X, ldx, Y, e);
}

void multiply(const double *A, std::size_t rows, std::size_t lda, const double *B, std::size_t s,
              std::size_t ldb, std::size_t c, double *Y, std::size_t ldy) {
  // Four columns of Y at a time: each column of A is read once for four.
  std::size_t t = 0;
  for (; t + 4 <= c; t += 4) {
    double *y0 = Y + t * ldy, *y1 = y0 + ldy, *y2 = y1 + ldy, *y3 = y2 + ldy;
    const double *b0 = B + t * ldb, *b1 = b0 + ldb, *b2 = b1 + ldb, *b3 = b2 + ldb;
    for (std::size_t i = 0; i < rows; ++i) y0[i] = y1[i] = y2[i] = y3[i] = 0.0;
    for (std::size_t j = 0; j < s; ++j) {
      const double *a = A + j * lda;
      const double c0 = b0[j], c1 = b1[j], c2 = b2[j], c3 = b3[j];
      for (std::size_t i = 0; i < rows; ++i) {
        const double ai = a[i];
        y0[i] += ai * c0;
        y1[i] += ai * c1;
        y2[i] += ai * c2;
        y3[i] += ai * c3;
      }
    }
  }
  for (; t < c; ++t) {
    double *y = Y + t * ldy;
    std::fill(y, y + rows, 0.0);
    const double *bt = B + t * ldb;
    for (std::size_t j = 0; j < s; ++j) axpy(bt[j], A + j * lda, y, rows);
  }
}

void jacobi_eigen(double *A, std::size_t s, std::size_t ld, double *values, double *Z,
                  double *scratch, std::size_t *order) {
  const double eps = std::numeric_limits<double>::epsilon();
  for (std::size_t j = 0; j < s; ++j)
    for (std::size_t i = 0; i < s; ++i) Z[i + j * ld] = i == j ? 1.0 : 0.0;
  // Rotations leave fill-in of a rounding of the entries they touch: below
  // eps times the largest diagonal entry, an off-diagonal entry is that
  // rounding (it moves no eigenvalue by more than eps^2 of the largest).
  double top = 0.0;
  for (std::size_t i = 0; i < s; ++i) top = std::max(top, std::abs(A[i + i * ld]));
  const double small = std::max(eps * top, std::numeric_limits<double>::min());
  for (int sweep = 0; sweep < 60; ++sweep) {
    bool rotated = false;
    for (std::size_t p = 0; p + 1 < s; ++p) {
      for (std::size_t q = p + 1; q < s; ++q) {
        const double apq = A[p + q * ld];
        const double app = A[p + p * ld], aqq = A[q + q * ld];
        // Negligible against both diagonal entries: rotating would change
        // neither eigenvalue by more than a rounding of its own size.
        if (std::abs(apq) <= small || std::abs(apq) <= eps * std::sqrt(std::abs(app) * std::abs(aqq)))
          continue;
        rotated = true;
        const double tau = (aqq - app) / (2.0 * apq);
        const double t = std::abs(tau) > 1e150 ? 0.5 / tau
                                               : (tau >= 0 ? 1.0 : -1.0) /
                                                     (std::abs(tau) + std::sqrt(1.0 + tau * tau));
        const double c = 1.0 / std::sqrt(1.0 + t * t), sn = t * c;
        // A <- J^T A J with J the rotation in the (p, q) plane.
        for (std::size_t k = 0; k < s; ++k) {
          const double akp = A[k + p * ld], akq = A[k + q * ld];
          A[k + p * ld] = c * akp - sn * akq;
          A[k + q * ld] = sn * akp + c * akq;
        }
        for (std::size_t k = 0; k < s; ++k) {
          const double apk = A[p + k * ld], aqk = A[q + k * ld];
          A[p + k * ld] = c * apk - sn * aqk;
          A[q + k * ld] = sn * apk + c * aqk;
        }
        A[p + p * ld] = app - t * apq;
        A[q + q * ld] = aqq + t * apq;
        A[p + q * ld] = A[q + p * ld] = 0.0;
        for (std::size_t k = 0; k < s; ++k) {
          const double zkp = Z[k + p * ld], zkq = Z[k + q * ld];
          Z[k + p * ld] = c * zkp - sn * zkq;
          Z[k + q * ld] = sn * zkp + c * zkq;
        }
      }
    }
    if (!rotated) break;
  }
  // Non-increasing order: the columns of Z are permuted through scratch.
  // (Insertion sort: s is small, and std::stable_sort may allocate.)
  for (std::size_t i = 0; i < s; ++i) {
    std::size_t j = i;
    for (; j > 0 && A[order[j - 1] + order[j - 1] * ld] < A[i + i * ld]; --j) order[j] = order[j - 1];
    order[j] = i;
  }
  for (std::size_t i = 0; i < s; ++i) values[i] = A[order[i] + order[i] * ld];
  for (std::size_t k = 0; k < s; ++k) {
    for (std::size_t i = 0; i < s; ++i) scratch[i] = Z[k + order[i] * ld];
    for (std::size_t i = 0; i < s; ++i) Z[k + i * ld] = scratch[i];
  }
}

double orthonormalise(double *v, std::size_t n, const double *B, std::size_t ldb, std::size_t c,
                      int passes) {
  const double before = std::sqrt(dot(v, v, n));
  if (!(before > 0.0)) return 0.0;
  for (int pass = 0; pass < passes; ++pass)
    for (std::size_t j = 0; j < c; ++j) axpy(-dot(B + j * ldb, v, n), B + j * ldb, v, n);
  const double after = std::sqrt(dot(v, v, n));
  if (!(after > 0.0)) return 0.0;
  const double inv = 1.0 / after;
  for (std::size_t i = 0; i < n; ++i) v[i] *= inv;
  return after / before;
}

}  // namespace tovrel::analysis::stream_kernels
