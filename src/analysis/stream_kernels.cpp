// Dense kernels of the streaming decomposition (see stream_kernels.h).
#include "stream_kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovrel::analysis::stream_kernels {

double dot(const double *a, const double *b, std::size_t n) {
  // Four partial sums: the compiler keeps them in vector registers.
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
}

void axpy(double alpha, const double *x, double *y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) y[i] += alpha * x[i];
}

namespace {

// Y[:, t] += c * X[j, t] for the e columns: column c of C is read once.
inline void column_products(const double *c, std::size_t L, std::size_t j, const double *X,
                            std::size_t ldx, double *Y, std::size_t e) {
  std::size_t t = 0;
  for (; t + 2 <= e; t += 2) {
    const double x0 = X[j + t * ldx], x1 = X[j + (t + 1) * ldx];
    double *y0 = Y + t * ldx, *y1 = Y + (t + 1) * ldx;
    for (std::size_t i = 0; i < L; ++i) {
      y0[i] += c[i] * x0;
      y1[i] += c[i] * x1;
    }
  }
  for (; t < e; ++t) axpy(X[j + t * ldx], c, Y + t * ldx, L);
}

}  // namespace

void rank2_update_product(double *C, std::size_t L, const double *a, const double *b,
                          const double *X, std::size_t ldx, double *Y, std::size_t e) {
  for (std::size_t t = 0; t < e; ++t) std::fill(Y + t * ldx, Y + t * ldx + L, 0.0);
  for (std::size_t j = 0; j < L; ++j) {
    double *c = C + j * L;
    const double aj = a[j], bj = b[j];
    for (std::size_t i = 0; i < L; ++i) c[i] += b[i] * bj - a[i] * aj;
    column_products(c, L, j, X, ldx, Y, e);
  }
}

void product(const double *C, std::size_t L, const double *X, std::size_t ldx, double *Y,
             std::size_t e) {
  for (std::size_t t = 0; t < e; ++t) std::fill(Y + t * ldx, Y + t * ldx + L, 0.0);
  for (std::size_t j = 0; j < L; ++j) column_products(C + j * L, L, j, X, ldx, Y, e);
}

void multiply(const double *A, std::size_t rows, std::size_t lda, const double *B, std::size_t s,
              std::size_t ldb, std::size_t c, double *Y, std::size_t ldy) {
  for (std::size_t t = 0; t < c; ++t) {
    double *y = Y + t * ldy;
    std::fill(y, y + rows, 0.0);
    const double *bt = B + t * ldb;
    for (std::size_t j = 0; j < s; ++j)
      if (bt[j] != 0.0) axpy(bt[j], A + j * lda, y, rows);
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

double orthonormalise(double *v, std::size_t n, const double *B, std::size_t ldb, std::size_t c) {
  const double before = std::sqrt(dot(v, v, n));
  if (!(before > 0.0)) return 0.0;
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t j = 0; j < c; ++j) axpy(-dot(B + j * ldb, v, n), B + j * ldb, v, n);
  const double after = std::sqrt(dot(v, v, n));
  if (!(after > 0.0)) return 0.0;
  const double inv = 1.0 / after;
  for (std::size_t i = 0; i < n; ++i) v[i] *= inv;
  return after / before;
}

}  // namespace tovrel::analysis::stream_kernels
