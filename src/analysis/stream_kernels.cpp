// Dense kernels of the streaming decomposition (see stream_kernels.h).
#include "stream_kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <cblas.h>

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

// Four doubles: GCC's vector extension, one AVX register where compiled for
// AVX2 and two SSE2 registers otherwise.
typedef double v4 __attribute__((vector_size(32)));
#if defined(__GNUC__) && !defined(__clang__)
// The helpers below are always inlined, so that no v4 crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

inline __attribute__((always_inline)) v4 load4(const double *p) {
  v4 r;
  __builtin_memcpy(&r, p, sizeof r);
  return r;
}

inline __attribute__((always_inline)) void store4(double *p, v4 v) { __builtin_memcpy(p, &v, sizeof v); }

inline __attribute__((always_inline)) double sum4(v4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }

// Y = C X for the e columns of X, reading only the upper triangle of C
// (column j, rows 0..j): its entry c_ij (i < j) adds c_ij x_i to y_j and
// c_ij x_j to y_i, so that each entry is read once for up to four columns of
// X. With `update`, the entry first gains b_i b_j - a_i a_j.
template <bool update>
inline __attribute__((always_inline)) void product_body(double *C, std::size_t L, const double *a,
                                                        const double *b, const double *X, std::size_t ldx,
                                                        double *Y, std::size_t e) {
  for (std::size_t t = 0; t < e; ++t) std::fill(Y + t * ldx, Y + t * ldx + L, 0.0);
  for (std::size_t j = 0; j < L; ++j) {
    double *c = C + j * L;
    const double aj = update ? a[j] : 0.0, bj = update ? b[j] : 0.0;
    const v4 va = {aj, aj, aj, aj}, vb = {bj, bj, bj, bj};
    // Columns of X four at a time (the last group may have fewer; then the
    // missing ones point at the first and their sums are dropped).
    for (std::size_t t = 0; t < e || (update && t == 0); t += 4) {
      const std::size_t g = e > t ? std::min<std::size_t>(4, e - t) : 0;
      const double *x[4];
      double *y[4];
      for (std::size_t u = 0; u < 4; ++u) {
        const std::size_t col = t + (u < g ? u : 0);
        x[u] = X + col * ldx, y[u] = Y + col * ldx;
      }
      const bool write = update && t == 0;  // the update is made on the first group's pass
      double xj[4] = {0, 0, 0, 0};
      for (std::size_t u = 0; u < g; ++u) xj[u] = x[u][j];
      const v4 xj0 = {xj[0], xj[0], xj[0], xj[0]}, xj1 = {xj[1], xj[1], xj[1], xj[1]},
               xj2 = {xj[2], xj[2], xj[2], xj[2]}, xj3 = {xj[3], xj[3], xj[3], xj[3]};
      v4 s0 = {0, 0, 0, 0}, s1 = s0, s2 = s0, s3 = s0;
      std::size_t i = 0;
      for (; i + 4 <= j; i += 4) {
        v4 ci = load4(c + i);
        if (write) {
          ci += load4(b + i) * vb - load4(a + i) * va;
          store4(c + i, ci);
        }
        if (g) {
          s0 += ci * load4(x[0] + i), s1 += ci * load4(x[1] + i);
          s2 += ci * load4(x[2] + i), s3 += ci * load4(x[3] + i);
          store4(y[0] + i, load4(y[0] + i) + ci * xj0);
          if (g > 1) store4(y[1] + i, load4(y[1] + i) + ci * xj1);
          if (g > 2) store4(y[2] + i, load4(y[2] + i) + ci * xj2);
          if (g > 3) store4(y[3] + i, load4(y[3] + i) + ci * xj3);
        }
      }
      double d[4] = {sum4(s0), sum4(s1), sum4(s2), sum4(s3)};
      for (; i <= j; ++i) {
        double ci = c[i];
        if (write) c[i] = ci = ci + b[i] * bj - a[i] * aj;
        for (std::size_t u = 0; u < g; ++u) {
          d[u] += ci * x[u][i];
          if (i < j) y[u][i] += ci * xj[u];
        }
      }
      for (std::size_t u = 0; u < g; ++u) y[u][j] += d[u];
    }
  }
}

// Compiled twice on x86-64 Linux and macOS: for the baseline and for AVX2
// with FMA, taken when the processor has them. Not on Windows, where GCC
// does not align the stack for AVX spills.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define TOVREL_STREAM_AVX2 1
template <bool update>
__attribute__((target("avx2,fma"))) void product_avx2(double *C, std::size_t L, const double *a, const double *b,
                                                      const double *X, std::size_t ldx, double *Y, std::size_t e) {
  product_body<update>(C, L, a, b, X, ldx, Y, e);
}
bool has_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
  }();
  return yes;
}
#endif

template <bool update>
void product_any(double *C, std::size_t L, const double *a, const double *b, const double *X, std::size_t ldx,
                 double *Y, std::size_t e) {
#ifdef TOVREL_STREAM_AVX2
  if (has_avx2()) return product_avx2<update>(C, L, a, b, X, ldx, Y, e);
#endif
  product_body<update>(C, L, a, b, X, ldx, Y, e);
}

}  // namespace

void rank2_update_product(double *C, std::size_t L, const double *a, const double *b,
                          const double *X, std::size_t ldx, double *Y, std::size_t e) {
  product_any<true>(C, L, a, b, X, ldx, Y, e);
}

void product(const double *C, std::size_t L, const double *X, std::size_t ldx, double *Y,
             std::size_t e) {
  product_any<false>(const_cast<double *>(C), L, nullptr, nullptr, X, ldx, Y, e);
}

void multiply(const double *A, std::size_t rows, std::size_t lda, const double *B, std::size_t s,
              std::size_t ldb, std::size_t c, double *Y, std::size_t ldy) {
  if (!rows || !c) return;
  if (!s) {
    for (std::size_t t = 0; t < c; ++t) std::fill(Y + t * ldy, Y + t * ldy + rows, 0.0);
    return;
  }
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(rows), static_cast<int>(c),
              static_cast<int>(s), 1.0, A, static_cast<int>(lda), B, static_cast<int>(ldb), 0.0, Y,
              static_cast<int>(ldy));
}

void multiply_transposed(const double *A, std::size_t rows, std::size_t lda, std::size_t s, const double *B,
                         std::size_t ldb, std::size_t c, double *Y, std::size_t ldy) {
  if (!s || !c) return;
  cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, static_cast<int>(s), static_cast<int>(c),
              static_cast<int>(rows), 1.0, A, static_cast<int>(lda), B, static_cast<int>(ldb), 0.0, Y,
              static_cast<int>(ldy));
}

void multiply_add(const double *A, std::size_t rows, std::size_t lda, std::size_t s, const double *x,
                  double alpha, double *y) {
  if (!rows || !s) return;
  cblas_dgemv(CblasColMajor, CblasNoTrans, static_cast<int>(rows), static_cast<int>(s), alpha, A,
              static_cast<int>(lda), x, 1, 1.0, y, 1);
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
                      double *h, int passes) {
  const double before = std::sqrt(dot(v, v, n));
  if (!(before > 0.0)) return 0.0;
  if (c)
    for (int pass = 0; pass < passes; ++pass) {
      // h = B^T v, then v -= B h.
      cblas_dgemv(CblasColMajor, CblasTrans, static_cast<int>(n), static_cast<int>(c), 1.0, B,
                  static_cast<int>(ldb), v, 1, 0.0, h, 1);
      cblas_dgemv(CblasColMajor, CblasNoTrans, static_cast<int>(n), static_cast<int>(c), -1.0, B,
                  static_cast<int>(ldb), h, 1, 1.0, v, 1);
    }
  const double after = std::sqrt(dot(v, v, n));
  if (!(after > 0.0)) return 0.0;
  const double inv = 1.0 / after;
  for (std::size_t i = 0; i < n; ++i) v[i] *= inv;
  return after / before;
}

}  // namespace tovrel::analysis::stream_kernels
