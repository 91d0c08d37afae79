// Dense kernels of the streaming decomposition (see stream_kernels.h).
#include "stream_kernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include <cblas.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tovrel::analysis::stream_kernels {

namespace {

// The baseline dot: SSE2 where it is there.
double dot_baseline(const double *a, const double *b, std::size_t n) {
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

}  // namespace

void axpy(double alpha, const double *x, double *y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) y[i] += alpha * x[i];
}

void largest(const double *d, std::size_t n, std::size_t m, std::size_t *order) {
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  for (std::size_t j = 0; j < m && j < n; ++j) {
    std::size_t best = j;
    for (std::size_t i = j + 1; i < n; ++i)
      if (d[order[i]] > d[order[best]]) best = i;
    std::swap(order[j], order[best]);
  }
}

namespace {

// Four doubles: GCC's vector extension, one AVX register where compiled for
// AVX2 and two SSE2 registers otherwise.
typedef double v4 __attribute__((vector_size(32)));
#if defined(__GNUC__) && !defined(__clang__)
// The helpers below are always inlined, so that no v4 crosses a call; and
// gcc cannot see that the loops over G set every entry of the v4 arrays.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

inline __attribute__((always_inline)) v4 load4(const double *p) {
  v4 r;
  __builtin_memcpy(&r, p, sizeof r);
  return r;
}

inline __attribute__((always_inline)) void store4(double *p, v4 v) { __builtin_memcpy(p, &v, sizeof v); }

inline __attribute__((always_inline)) double sum4(v4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }

// Column j of C's upper triangle (rows 0..j) += b b_j - a a_j.
inline __attribute__((always_inline)) void update_column(double *C, std::size_t L, const double *a,
                                                         const double *b, std::size_t j) {
  double *c = C + j * L;
  const double aj = a[j], bj = b[j];
  for (std::size_t i = 0; i <= j; ++i) c[i] += b[i] * bj - a[i] * aj;
}

// Column j (and j + 1 when `two`) of the pass below: rows 0..j-1 by vectors
// and a scalar tail, then the corner rows j (and j + 1).
template <bool update, int G, bool two>
inline __attribute__((always_inline)) void symmetric_columns(double *C, std::size_t L, const double *a,
                                                             const double *b, const double *const *x,
                                                             double *const *y, std::size_t j) {
    if (update) {
      update_column(C, L, a, b, j);
      if (two) update_column(C, L, a, b, j + 1);
    }
    const double *c0 = C + j * L, *c1 = two ? c0 + L : c0;
    v4 s0[G], s1[G], xj0[G], xj1[G];
    double p[G], q[G];
    for (int u = 0; u < G; ++u) {
      p[u] = x[u][j], q[u] = two ? x[u][j + 1] : 0.0;
      s0[u] = v4{0, 0, 0, 0}, s1[u] = v4{0, 0, 0, 0};
      xj0[u] = v4{p[u], p[u], p[u], p[u]}, xj1[u] = v4{q[u], q[u], q[u], q[u]};
    }
    std::size_t i = 0;
    for (; i + 4 <= j; i += 4) {
      const v4 u0 = load4(c0 + i), u1 = two ? load4(c1 + i) : u0;
      for (int u = 0; u < G; ++u) {
        const v4 xi = load4(x[u] + i);
        s0[u] += u0 * xi;
        v4 yi = load4(y[u] + i) + u0 * xj0[u];
        if (two) {
          s1[u] += u1 * xi;
          yi += u1 * xj1[u];
        }
        store4(y[u] + i, yi);
      }
    }
    double d0[G], d1[G];
    for (int u = 0; u < G; ++u) d0[u] = sum4(s0[u]), d1[u] = two ? sum4(s1[u]) : 0.0;
    for (; i < j; ++i) {
      const double u0 = c0[i], u1 = two ? c1[i] : 0.0;
      for (int u = 0; u < G; ++u) {
        d0[u] += u0 * x[u][i];
        y[u][i] += u0 * p[u];
        if (two) {
          d1[u] += u1 * x[u][i];
          y[u][i] += u1 * q[u];
        }
      }
    }
    // The corner: c_jj, and with two columns c_j,j+1 and c_j+1,j+1.
    for (int u = 0; u < G; ++u) {
      y[u][j] += d0[u] + c0[j] * p[u];
      if (two) {
        y[u][j] += c1[j] * q[u];
        y[u][j + 1] += d1[u] + c1[j] * p[u] + c1[j + 1] * q[u];
      }
    }
}

// One pass over the upper triangle of C (column j, rows 0..j) for G (1 to
// 3) columns of X, two columns of C at a time: entry c_ij (i < j) adds
// c_ij x_i to y_j and c_ij x_j to y_i, so that each entry is read once for
// the G columns, and each x and y vector loaded serves two entries. With
// `update`, the two columns first gain b b_j - a a_j (while they are in the
// cache for the pass). Y must be zero on entry.
template <bool update, int G>
inline __attribute__((always_inline)) void symmetric_pass(double *C, std::size_t L, const double *a,
                                                          const double *b, const double *X, std::size_t ldx,
                                                          double *Y) {
  const double *x[G];
  double *y[G];
  for (int u = 0; u < G; ++u) x[u] = X + u * ldx, y[u] = Y + u * ldx;
  std::size_t j = 0;
  for (; j + 2 <= L; j += 2) symmetric_columns<update, G, true>(C, L, a, b, x, y, j);
  if (j < L) symmetric_columns<update, G, false>(C, L, a, b, x, y, j);
}

// Y = C X for the e columns of X from the upper triangle of C, X's columns
// three at a time; with `update`, C += b b^T - a a^T on the first pass (or
// on its own when e is 0).
template <bool update>
inline __attribute__((always_inline)) void product_body(double *C, std::size_t L, const double *a,
                                                        const double *b, const double *X, std::size_t ldx,
                                                        double *Y, std::size_t e) {
  for (std::size_t t = 0; t < e; ++t) std::fill(Y + t * ldx, Y + t * ldx + L, 0.0);
  if (update && e == 0) {
    for (std::size_t j = 0; j < L; ++j) update_column(C, L, a, b, j);
    return;
  }
  for (std::size_t t = 0; t < e; t += 3) {
    const std::size_t g = std::min<std::size_t>(3, e - t);
    const double *xt = X + t * ldx;
    double *yt = Y + t * ldx;
    if (update && t == 0) {
      if (g == 3) symmetric_pass<true, 3>(C, L, a, b, xt, ldx, yt);
      else if (g == 2) symmetric_pass<true, 2>(C, L, a, b, xt, ldx, yt);
      else symmetric_pass<true, 1>(C, L, a, b, xt, ldx, yt);
    } else {
      if (g == 3) symmetric_pass<false, 3>(C, L, a, b, xt, ldx, yt);
      else if (g == 2) symmetric_pass<false, 2>(C, L, a, b, xt, ldx, yt);
      else symmetric_pass<false, 1>(C, L, a, b, xt, ldx, yt);
    }
  }
}

// Y = A B for columns j..j+G-1 of Y (G from 1 to 4; A rows x s, B s x G from column j on, both with their
// leading dimensions): eight rows at a time in two vectors per column, then
// four, then one; the sum over k in order, as a plain loop would take it.
template <int G>
inline __attribute__((always_inline)) void multiply_columns(const double *A, std::size_t rows, std::size_t lda,
                                                            const double *B, std::size_t s, std::size_t ldb,
                                                            double *Y, std::size_t ldy) {
  std::size_t i = 0;
  for (; i + 8 <= rows; i += 8) {
    v4 lo[G], hi[G];
    for (int u = 0; u < G; ++u) lo[u] = v4{0, 0, 0, 0}, hi[u] = v4{0, 0, 0, 0};
    for (std::size_t k = 0; k < s; ++k) {
      const v4 a0 = load4(A + k * lda + i), a1 = load4(A + k * lda + i + 4);
      for (int u = 0; u < G; ++u) {
        const double bk = B[k + u * ldb];
        const v4 bb = v4{bk, bk, bk, bk};
        lo[u] += a0 * bb;
        hi[u] += a1 * bb;
      }
    }
    for (int u = 0; u < G; ++u) store4(Y + u * ldy + i, lo[u]), store4(Y + u * ldy + i + 4, hi[u]);
  }
  for (; i + 4 <= rows; i += 4) {
    v4 acc[G];
    for (int u = 0; u < G; ++u) acc[u] = v4{0, 0, 0, 0};
    for (std::size_t k = 0; k < s; ++k) {
      const v4 a0 = load4(A + k * lda + i);
      for (int u = 0; u < G; ++u) {
        const double bk = B[k + u * ldb];
        acc[u] += a0 * v4{bk, bk, bk, bk};
      }
    }
    for (int u = 0; u < G; ++u) store4(Y + u * ldy + i, acc[u]);
  }
  for (; i < rows; ++i)
    for (int u = 0; u < G; ++u) {
      double sum = 0.0;
      for (std::size_t k = 0; k < s; ++k) sum += A[i + k * lda] * B[k + u * ldb];
      Y[i + u * ldy] = sum;
    }
}

// Y = A B, four columns of Y at a time.
inline __attribute__((always_inline)) void multiply_body(const double *A, std::size_t rows, std::size_t lda,
                                                         const double *B, std::size_t s, std::size_t ldb,
                                                         std::size_t c, double *Y, std::size_t ldy) {
  for (std::size_t j = 0; j < c; j += 4) {
    const std::size_t g = std::min<std::size_t>(4, c - j);
    const double *b = B + j * ldb;
    double *y = Y + j * ldy;
    if (g == 4) multiply_columns<4>(A, rows, lda, b, s, ldb, y, ldy);
    else if (g == 3) multiply_columns<3>(A, rows, lda, b, s, ldb, y, ldy);
    else if (g == 2) multiply_columns<2>(A, rows, lda, b, s, ldb, y, ldy);
    else multiply_columns<1>(A, rows, lda, b, s, ldb, y, ldy);
  }
}

// Y = A^T B for columns i..i+P-1 of A and j..j+Q-1 of B (P, Q from 1 to 3;
// A and B offset to them): every entry a sum over the rows, four partial
// sums in a vector, then the rows left over.
template <int P, int Q>
inline __attribute__((always_inline)) void transposed_block(const double *A, std::size_t rows, std::size_t lda,
                                                            const double *B, std::size_t ldb, double *Y,
                                                            std::size_t ldy) {
  v4 acc[P][Q];
  for (int p = 0; p < P; ++p)
    for (int q = 0; q < Q; ++q) acc[p][q] = v4{0, 0, 0, 0};
  std::size_t t = 0;
  for (; t + 4 <= rows; t += 4) {
    v4 a[P], b[Q];
    for (int p = 0; p < P; ++p) a[p] = load4(A + p * lda + t);
    for (int q = 0; q < Q; ++q) b[q] = load4(B + q * ldb + t);
    for (int p = 0; p < P; ++p)
      for (int q = 0; q < Q; ++q) acc[p][q] += a[p] * b[q];
  }
  for (int p = 0; p < P; ++p)
    for (int q = 0; q < Q; ++q) {
      double sum = sum4(acc[p][q]);
      for (std::size_t r = t; r < rows; ++r) sum += A[p * lda + r] * B[q * ldb + r];
      Y[p + q * ldy] = sum;
    }
}

template <int P>
inline __attribute__((always_inline)) void transposed_rows(const double *A, std::size_t rows, std::size_t lda,
                                                           const double *B, std::size_t ldb, std::size_t c,
                                                           double *Y, std::size_t ldy) {
  for (std::size_t j = 0; j < c; j += 3) {
    const std::size_t g = std::min<std::size_t>(3, c - j);
    if (g == 3) transposed_block<P, 3>(A, rows, lda, B + j * ldb, ldb, Y + j * ldy, ldy);
    else if (g == 2) transposed_block<P, 2>(A, rows, lda, B + j * ldb, ldb, Y + j * ldy, ldy);
    else transposed_block<P, 1>(A, rows, lda, B + j * ldb, ldb, Y + j * ldy, ldy);
  }
}

// Y = A^T B, in blocks of three columns of A by three of B.
inline __attribute__((always_inline)) void transposed_body(const double *A, std::size_t rows, std::size_t lda,
                                                           std::size_t s, const double *B, std::size_t ldb,
                                                           std::size_t c, double *Y, std::size_t ldy) {
  for (std::size_t i = 0; i < s; i += 3) {
    const std::size_t g = std::min<std::size_t>(3, s - i);
    if (g == 3) transposed_rows<3>(A + i * lda, rows, lda, B, ldb, c, Y + i, ldy);
    else if (g == 2) transposed_rows<2>(A + i * lda, rows, lda, B, ldb, c, Y + i, ldy);
    else transposed_rows<1>(A + i * lda, rows, lda, B, ldb, c, Y + i, ldy);
  }
}

// a . b and y += alpha x over n entries, by vectors of four and a tail.
inline __attribute__((always_inline)) double vdot(const double *a, const double *b, std::size_t n) {
  v4 acc = v4{0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) acc += load4(a + i) * load4(b + i);
  double sum = sum4(acc);
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

inline __attribute__((always_inline)) void vaxpy(double alpha, const double *x, double *y, std::size_t n) {
  const v4 va = v4{alpha, alpha, alpha, alpha};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) store4(y + i, load4(y + i) + va * load4(x + i));
  for (; i < n; ++i) y[i] += alpha * x[i];
}

// A = Q T Q^T by Householder reflections (Golub and Van Loan, Algorithm
// 8.3.1) on A's lower triangle (n x n, leading dimension lda; overwritten:
// column k below row k + 1 keeps reflector k), T's diagonal in d and
// off-diagonal in e, and Q formed in Q (leading dimension ldq) by
// accumulating the reflectors from the last: H_k = I - tau_k v_k v_k^T with
// v_k zero above row k + 1 and one there. p: n entries of scratch.
inline __attribute__((always_inline)) void reduce_body(double *A, std::size_t n, std::size_t lda, double *d, double *e,
                                                       double *tau, double *p) {
  for (std::size_t k = 0; k + 2 < n; ++k) {
    const std::size_t r = n - k - 1;
    double *x = A + k * lda + k + 1;          // column k below the diagonal
    double *S = A + (k + 1) * lda + k + 1;    // the trailing block
    d[k] = A[k + k * lda];
    const double sigma = vdot(x + 1, x + 1, r - 1), x0 = x[0];
    if (sigma == 0.0) {
      tau[k] = 0.0, e[k] = x0;
      continue;
    }
    const double mu = std::sqrt(x0 * x0 + sigma), alpha = x0 > 0.0 ? -mu : mu, v0 = x0 - alpha;
    const double t = 2.0 * v0 * v0 / (sigma + v0 * v0), inv = 1.0 / v0;
    x[0] = 1.0;
    for (std::size_t i = 1; i < r; ++i) x[i] *= inv;
    tau[k] = t, e[k] = alpha;
    std::fill(p, p + r, 0.0);
    // p = t S v from S's lower triangle, then p -= (t/2)(p . v) v, then
    // S -= v p^T + p v^T on the lower triangle.
    for (std::size_t j = 0; j < r; ++j) {
      // Column j below the diagonal read once for both: p_j += c . x and
      // p += t x_j c.
      const double *c = S + j * lda;
      const double txj = t * x[j];
      const v4 vt = v4{txj, txj, txj, txj};
      v4 acc = v4{0, 0, 0, 0};
      std::size_t i = j + 1;
      for (; i + 4 <= r; i += 4) {
        const v4 ci = load4(c + i);
        acc += ci * load4(x + i);
        store4(p + i, load4(p + i) + vt * ci);
      }
      double sum = sum4(acc);
      for (; i < r; ++i) sum += c[i] * x[i], p[i] += txj * c[i];
      p[j] += t * (c[j] * x[j] + sum);
    }
    vaxpy(-0.5 * t * vdot(p, x, r), x, p, r);
    for (std::size_t j = 0; j < r; ++j) {
      double *c = S + j * lda;
      const double pj = p[j], xj = x[j];
      const v4 vp = v4{pj, pj, pj, pj}, vx = v4{xj, xj, xj, xj};
      std::size_t i = j;
      for (; i + 4 <= r; i += 4) store4(c + i, load4(c + i) - (load4(x + i) * vp + load4(p + i) * vx));
      for (; i < r; ++i) c[i] -= x[i] * pj + p[i] * xj;
    }
  }
  if (n >= 2) d[n - 2] = A[(n - 2) * (lda + 1)], e[n - 2] = A[(n - 2) * lda + n - 1];
  d[n - 1] = A[(n - 1) * (lda + 1)];
  if (n >= 2) tau[n - 2] = 0.0;
}

// p[i0 .. i0 + 4 G) = sum over j in [j0, n) of tv[j] W[i][j], W column-major
// with leading dimension np: the G vectors of sums in registers, the
// columns in order (each value summed as vaxpy column by column would).
template <int G>
inline __attribute__((always_inline)) void column_sums(const double *W, std::size_t np, std::size_t j0,
                                                       std::size_t n, const double *tv, std::size_t i0, double *p) {
  v4 acc[G];
  for (int g = 0; g < G; ++g) acc[g] = v4{0, 0, 0, 0};
  for (std::size_t j = j0; j < n; ++j) {
    const double c = tv[j];
    const v4 vc = v4{c, c, c, c};
    const double *col = W + j * np + i0;
    for (int g = 0; g < G; ++g) acc[g] += vc * load4(col + 4 * g);
  }
  for (int g = 0; g < G; ++g) store4(p + i0 + 4 * g, acc[g]);
}

// reduce_body's reduction on both triangles of W, a copy of A (n x n)
// with leading dimension np = n rounded up to four and zeros in the rows
// and columns past n: the product t S v and the update S -= v p^T + p v^T
// are whole columns of vector loops that start at a multiple of four and
// run to np without a scalar remainder, and t S v sums its columns in
// registers instead of through p in memory (at n = 29, the stream's usual
// projected order, 4.0 us against 5.4 us for those loops on the columns
// from row k + 1 with their remainders). The vectors v (one at row k + 1) and p are zero
// outside rows k + 1 .. n - 1, so that the update leaves the rows above the
// trailing block, and the padding, as they were. Reflector k is kept in
// W's column k from row k + 1 on. v, p and w (the weights t v_j): np
// entries each.
inline __attribute__((always_inline)) void reduce_padded_body(double *W, std::size_t n, std::size_t np, double *d,
                                                              double *e, double *tau, double *v, double *p,
                                                              double *w) {
  for (std::size_t k = 0; k + 2 < n; ++k) {
    const std::size_t k1 = k + 1, lo = k1 / 4 * 4;
    double *x = W + k * np;  // column k: the trailing block's column from row k1
    d[k] = x[k];
    const double x0 = x[k1];
    double s0 = 0.0, s1 = 0.0;
    std::size_t i = k1 + 1;
    for (; i + 2 <= n; i += 2) s0 += x[i] * x[i], s1 += x[i + 1] * x[i + 1];
    if (i < n) s0 += x[i] * x[i];
    const double sigma = s0 + s1;
    if (sigma == 0.0) {
      tau[k] = 0.0, e[k] = x0;
      continue;
    }
    const double mu = std::sqrt(x0 * x0 + sigma), alpha = x0 > 0.0 ? -mu : mu, v0 = x0 - alpha;
    const double t = 2.0 * v0 * v0 / (sigma + v0 * v0), inv = 1.0 / v0;
    x[k1] = 1.0;
    for (std::size_t i = k1 + 1; i < n; ++i) x[i] *= inv;
    tau[k] = t, e[k] = alpha;
    std::fill(v + lo, v + np, 0.0);
    for (std::size_t i = k1; i < n; ++i) v[i] = x[i], w[i] = t * x[i];
    // p = t S v over rows lo .. np, 32 rows at a time, then the rest.
    std::size_t i0 = lo;
    for (; i0 + 32 <= np; i0 += 32) column_sums<8>(W, np, k1, n, w, i0, p);
    switch ((np - i0) / 4) {
      case 7: column_sums<7>(W, np, k1, n, w, i0, p); break;
      case 6: column_sums<6>(W, np, k1, n, w, i0, p); break;
      case 5: column_sums<5>(W, np, k1, n, w, i0, p); break;
      case 4: column_sums<4>(W, np, k1, n, w, i0, p); break;
      case 3: column_sums<3>(W, np, k1, n, w, i0, p); break;
      case 2: column_sums<2>(W, np, k1, n, w, i0, p); break;
      case 1: column_sums<1>(W, np, k1, n, w, i0, p); break;
      default: break;
    }
    for (std::size_t i = lo; i < k1; ++i) p[i] = 0.0;  // rows above the block
    // p -= (t/2)(p . v) v, then S -= v p^T + p v^T over rows lo .. np.
    v4 acc = v4{0, 0, 0, 0};
    for (std::size_t i = lo; i < np; i += 4) acc += load4(p + i) * load4(v + i);
    const double c = -0.5 * t * sum4(acc);
    const v4 vc = v4{c, c, c, c};
    for (std::size_t i = lo; i < np; i += 4) store4(p + i, load4(p + i) + vc * load4(v + i));
    for (std::size_t j = k1; j < n; ++j) {
      double *col = W + j * np;
      const double pj = p[j], vj = v[j];
      const v4 vp = v4{pj, pj, pj, pj}, vv = v4{vj, vj, vj, vj};
      for (std::size_t i = lo; i < np; i += 4)
        store4(col + i, load4(col + i) - (load4(v + i) * vp + load4(p + i) * vv));
    }
  }
  if (n >= 2) d[n - 2] = W[(n - 2) * (np + 1)], e[n - 2] = W[(n - 2) * np + n - 1];
  d[n - 1] = W[(n - 1) * (np + 1)];
  if (n >= 2) tau[n - 2] = 0.0;
}

inline __attribute__((always_inline)) void tridiagonalise_body(double *A, std::size_t n, std::size_t lda, double *d,
                                                               double *e, double *tau, double *p, double *Q,
                                                               std::size_t ldq) {
  reduce_body(A, n, lda, d, e, tau, p);
  // Q = H_0 ... H_{n-3}: from the identity, H_k applied to rows and columns
  // k + 1.. (the columns before are those of the identity there).
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < n; ++i) Q[i + j * ldq] = i == j ? 1.0 : 0.0;
  for (std::size_t k = n >= 3 ? n - 2 : 0; k-- > 0;) {
    if (tau[k] == 0.0) continue;
    const double *v = A + k * lda + k + 1;
    const std::size_t r = n - k - 1;
    for (std::size_t j = k + 1; j < n; ++j) {
      double *q = Q + j * ldq + k + 1;
      vaxpy(-tau[k] * vdot(v, q, r), v, q, r);
    }
  }
}

// Columns p and p + 1 of Z (n rows): (z_p, z_p+1) <- (c z_p + s z_p+1,
// -s z_p + c z_p+1).
inline __attribute__((always_inline)) void rotate_columns(double *zp, double *zq, std::size_t n, double c,
                                                          double s) {
  const v4 vc = v4{c, c, c, c}, vs = v4{s, s, s, s};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const v4 a = load4(zp + i), b = load4(zq + i);
    store4(zp + i, vc * a + vs * b);
    store4(zq + i, vc * b - vs * a);
  }
  for (; i < n; ++i) {
    const double a = zp[i], b = zq[i];
    zp[i] = c * a + s * b;
    zq[i] = c * b - s * a;
  }
}

// The implicit symmetric QR iteration with Wilkinson shifts (Golub and Van
// Loan, Algorithm 8.3.2 with deflation) on the tridiagonal matrix with
// diagonal d and off-diagonal e (order n; both overwritten), each rotation
// also applied to the columns of Z (n x n, leading dimension ldz; Q of the
// reduction on entry, the eigenvectors on return, column i with d[i]).
// For a matrix scaled to entries at most 1 in size: an off-diagonal entry
// at most eps sqrt(|d_i| + |d_i+1|) is taken as zero (the test of Eigen's
// solver; it moves no eigenvalue by more than eps^2 in square). Returns false
// after 30 n steps without convergence.
// sqrt(x^2 + z^2), by std::hypot (slow, but without overflow or
// underflow) only where the plain sum could lose range.
inline __attribute__((always_inline)) double norm2(double x, double z) {
  const double r = std::sqrt(x * x + z * z);
  return r > 1e-150 && r < 1e150 ? r : std::hypot(x, z);
}

// Eigen's deflation test on e[from .. end): an off-diagonal entry is taken
// as zero when (e / eps)^2 <= |d_i| + |d_i+1| (or it is below the smallest
// normal number).
inline __attribute__((always_inline)) void deflate(const double *d, double *e, std::size_t from, std::size_t end) {
  const double eps = std::numeric_limits<double>::epsilon(), zero = std::numeric_limits<double>::min();
  for (std::size_t i = from; i < end; ++i) {
    const double scaled = e[i] / eps;  // at most 1 / eps: its square is finite
    if (std::abs(e[i]) <= zero || scaled * scaled <= std::abs(d[i]) + std::abs(d[i + 1])) e[i] = 0.0;
  }
}

// The rotation (c, s) of rows k, k + 1 of the unreduced block start..end
// taking (x, z) to (r, 0), applied to d and e; (x, z) become the new
// bulge's at (k + 2, k).
inline __attribute__((always_inline)) void plain_rotation(double *d, double *e, std::size_t start, std::size_t end,
                                                          std::size_t k, double &x, double &z, double &c,
                                                          double &s) {
  const double r = norm2(x, z);
  const double inv = r > 0.0 ? 1.0 / r : 0.0;
  c = r > 0.0 ? x * inv : 1.0, s = z * inv;
  if (k > start) e[k - 1] = r;  // the bulge below it is gone
  const double a0 = d[k], a1 = d[k + 1], ek = e[k];
  d[k] = c * c * a0 + 2.0 * c * s * ek + s * s * a1;
  d[k + 1] = s * s * a0 - 2.0 * c * s * ek + c * c * a1;
  e[k] = c * s * (a1 - a0) + (c * c - s * s) * ek;
  if (k + 1 < end) {
    x = e[k];
    z = s * e[k + 1];
    e[k + 1] *= c;
  }
}

inline __attribute__((always_inline)) bool tridiagonal_qr_body(double *d, double *e, std::size_t n, double *Z,
                                                               std::size_t ldz) {
  std::size_t end = n - 1, steps = 0;
  while (end > 0) {
    deflate(d, e, 0, end);
    while (end > 0 && e[end - 1] == 0.0) --end;
    if (end == 0) break;
    if (++steps > 30 * n) return false;
    std::size_t start = end - 1;
    while (start > 0 && e[start - 1] != 0.0) --start;
    // The shift: the eigenvalue of the trailing 2 x 2 block nearer d[end].
    const double t = 0.5 * (d[end - 1] - d[end]), b = e[end - 1];
    const double h = norm2(t, b);
    const double mu = d[end] - b * (b / (t + (t >= 0.0 ? h : -h)));
    double x = d[start] - mu, z = e[start];
    for (std::size_t k = start; k < end; ++k) {
      double c, s;
      plain_rotation(d, e, start, end, k, x, z, c, s);
      rotate_columns(Z + k * ldz, Z + (k + 1) * ldz, n, c, s);
    }
  }
  return true;
}

// One sweep of the QR iteration in flight over the unreduced block
// start..end: (x, z) the entries the next rotation takes to (r, 0).
struct sweep {
  // a0 and ek: d[k] and e[k] as the sweep's last rotation left them, kept
  // in registers (read back from memory, they put a store and a load on the
  // chain from one rotation to the next: about a tenth of the iteration).
  double x, z, a0, ek;
};

// The sweep's rotation of rows k, k + 1 (tridiagonal_qr_body's), its (c, s)
// written to cs. With w = x^2 + z^2 the new entries are rational in x, z and
// 1 / w (c^2 = x^2 / w, c s = x z / w, s^2 = z^2 / w), and the next z is
// z e_k+1 / sqrt(w) with 1 / sqrt(w) = sqrt(w) / w: the square root and the
// division run side by side, and the chain from one rotation to the next is
// one of them and a few products, about half of the square root, division
// and products after one another of the plain form. Where w could lose
// range (sqrt(w) outside 1e-140 .. 1e140) the plain form, with std::hypot.
inline __attribute__((always_inline)) void sweep_step(double *d, double *e, std::size_t start, std::size_t end,
                                                      std::size_t k, sweep &q, double *cs) {
  const double x = q.x, z = q.z, xx = x * x, zz = z * z, w = xx + zz;
  if (w > 1e-280 && w < 1e280) {
    const double iw = 1.0 / w, r = std::sqrt(w), rho = r * iw, c = x * rho, s = z * rho, xz = x * z;
    if (k > start) e[k - 1] = r;
    const double a0 = q.a0, a1 = d[k + 1], ek = q.ek;
    d[k] = (xx * a0 + 2.0 * xz * ek + zz * a1) * iw;
    const double dn = (zz * a0 - 2.0 * xz * ek + xx * a1) * iw;
    const double en = (xz * (a1 - a0) + (xx - zz) * ek) * iw;
    d[k + 1] = dn, e[k] = en;
    cs[0] = c, cs[1] = s;
    if (k + 1 < end) {
      const double next = e[k + 1];
      q.x = en;
      q.z = (z * next) * rho;
      q.ek = next * c;
      q.a0 = dn;
      e[k + 1] = q.ek;
    }
    return;
  }
  plain_rotation(d, e, start, end, k, q.x, q.z, cs[0], cs[1]);
  if (k + 1 < end) q.a0 = d[k + 1], q.ek = e[k + 1];
}

// The QR iteration of tridiagonal_qr_body without vectors, each sweep
// recorded in rot as (start, len, c_0, s_0, .., c_len-1, s_len-1, len) for
// its rotations of rows start + i, start + i + 1 (at most `capacity`
// entries; their number in used). On a block of 7 or more rows two sweeps
// run at once, three rotations apart, with the two eigenvalues of the
// trailing 2 x 2 block as shifts (the Wilkinson shift first): the same
// operations as the two sweeps one after the other, in an order that lets
// the processor overlap the two chains of dependent square roots and
// divisions. (An off-diagonal entry taken as zero when at most eps times the
// largest, besides Eigen's test, saved a sixth of the rotations, but the
// stream's singular values then differed from a fresh decomposition's by
// up to 1.2e-11 sigma_0 instead of 4.2e-13.)
// Returns false after 30 n sweeps without convergence, or when the
// rotations do not fit.
// ROW: nothing recorded; each rotation is applied to the row z of the
// eigenvector matrix instead (z[k], z[k + 1] as rotate_columns turns
// columns k, k + 1; the two sweeps' rotations touch disjoint entries of z
// when they run three apart, so z ends as after the sweeps one by one),
// and an off-diagonal entry is taken as zero when at most `small`.
template <bool ROW = false>
inline __attribute__((always_inline)) bool recorded_qr(double *d, double *e, std::size_t n, double *rot,
                                                       std::size_t capacity, std::size_t &used,
                                                       double *z = nullptr, double small = 0.0) {
  used = 0;
  // Only the block a sweep went over has changed: the deflation test looks
  // there (from `from` on) after the first time.
  std::size_t end = n - 1, steps = 0, from = 0;
  double cs1[2], cs2[2];
  // The rotation of sweep `q` at row k, its (c, s) written to cs (the record,
  // or with ROW cs1 or cs2), then (ROW) its turn of z.
  auto step = [&](std::size_t start, std::size_t k, sweep &q, double *cs) {
    sweep_step(d, e, start, end, k, q, cs);
    if constexpr (ROW) {
      const double a = z[k], b = z[k + 1];
      z[k] = cs[0] * a + cs[1] * b;
      z[k + 1] = cs[0] * b - cs[1] * a;
    }
  };
  while (end > 0) {
    if constexpr (ROW) {
      for (std::size_t i = from; i < end; ++i)
        if (std::abs(e[i]) <= small) e[i] = 0.0;
    } else {
      deflate(d, e, from, end);
    }
    while (end > 0 && e[end - 1] == 0.0) --end;
    if (end == 0) break;
    std::size_t start = end - 1;
    while (start > 0 && e[start - 1] != 0.0) --start;
    from = start;
    const std::size_t len = end - start, sweeps = len >= 7 ? 2 : 1, size = 2 * len + 3;
    steps += sweeps;
    if (steps > 30 * n || (!ROW && used + sweeps * size > capacity)) return false;
    // The shifts: the eigenvalues of the trailing 2 x 2 block, the one
    // nearer d[end] first.
    const double t = 0.5 * (d[end - 1] - d[end]), b = e[end - 1];
    const double h = norm2(t, b), den = t + (t >= 0.0 ? h : -h);
    const double mu = d[end] - b * (b / den);
    double *first = ROW ? nullptr : rot + used, *second = ROW ? nullptr : first + size;
    if constexpr (!ROW) {
      for (double *w : {first, second}) {
        w[0] = static_cast<double>(start), w[1] = w[size - 1] = static_cast<double>(len);
        if (sweeps == 1) break;
      }
      used += sweeps * size;
    }
    sweep one{d[start] - mu, e[start], d[start], e[start]};
    if (sweeps == 1) {
      for (std::size_t i = 0; i < len; ++i) step(start, start + i, one, ROW ? cs1 : first + 2 + 2 * i);
      continue;
    }
    const double nu = d[end - 1] + b * (b / den);
    sweep two{0.0, 0.0, 0.0, 0.0};
    // The second sweep three rotations behind the first: its rotation at
    // row j needs the first sweep's results up to row j + 3, and the two
    // touch disjoint entries.
    for (std::size_t i = 0; i < len + 3; ++i) {
      if (i < len) step(start, start + i, one, ROW ? cs1 : first + 2 + 2 * i);
      if (i >= 3) {
        if (i == 3) two = sweep{d[start] - nu, e[start], d[start], e[start]};
        step(start, start + i - 3, two, ROW ? cs2 : second + 2 + 2 * (i - 3));
      }
    }
  }
  return true;
}

// Rotation i of a recorded sweep (its (c, s) at cs[2 i]) taken back: row
// start + i + 1 of Y stored, final, and v (row start + i + 1 before, carried
// in registers) becomes the new row start + i.
template <int G>
inline __attribute__((always_inline)) void back_rotation(double *Y, std::size_t mp, std::size_t start, std::size_t i,
                                                         const double *cs, v4 *v) {
  const double c = cs[2 * i], s = cs[2 * i + 1];
  const v4 vc = v4{c, c, c, c}, vs = v4{s, s, s, s};
  double *y = Y + (start + i) * mp;
  for (int g = 0; g < G; ++g) {
    const v4 u = load4(y + 4 * g);
    store4(y + mp + 4 * g, vs * u + vc * v[g]);
    v[g] = vc * u - vs * v[g];
  }
}

// Rows start..start+len of Y (rows of mp entries, 4 G columns from Y on)
// taken back through one recorded sweep, its last rotation first: rows
// k, k + 1 become (c y_k - s y_k+1, s y_k + c y_k+1). Row k + 1 is final
// after rotation k, so that the row carried from one rotation to the next
// stays in registers.
template <int G>
inline __attribute__((always_inline)) void sweep_back(double *Y, std::size_t mp, std::size_t start, std::size_t len,
                                                      const double *cs) {
  v4 v[G];
  for (int g = 0; g < G; ++g) v[g] = load4(Y + (start + len) * mp + 4 * g);
  for (std::size_t i = len; i-- > 0;) back_rotation<G>(Y, mp, start, i, cs, v);
  for (int g = 0; g < G; ++g) store4(Y + start * mp + 4 * g, v[g]);
}

// Two recorded sweeps over the same rows start..start+len taken back as
// sweep_back does, csA's first: each rotation of a sweep waits for the
// one before it (the carried row), so the two run interleaved, B's
// rotation i after A's rotation i - 2 (when A has left rows i.. final), and
// the processor overlaps the two chains. The same operations, in the same
// order for each row, as sweep_back for A and then for B.
template <int G>
inline __attribute__((always_inline)) void sweep_back_pair(double *Y, std::size_t mp, std::size_t start,
                                                           std::size_t len, const double *csA, const double *csB) {
  v4 va[G], vb[G];
  for (int g = 0; g < G; ++g) va[g] = load4(Y + (start + len) * mp + 4 * g);
  // t: A's rotation (while t >= 0); B's is t + 2.
  for (std::ptrdiff_t t = static_cast<std::ptrdiff_t>(len) - 1; t >= -2; --t) {
    if (t >= 0) {
      back_rotation<G>(Y, mp, start, static_cast<std::size_t>(t), csA, va);
      if (t == 0)
        for (int g = 0; g < G; ++g) store4(Y + start * mp + 4 * g, va[g]);
    }
    const std::ptrdiff_t i = t + 2;
    if (i < static_cast<std::ptrdiff_t>(len)) {
      if (i == static_cast<std::ptrdiff_t>(len) - 1)
        for (int g = 0; g < G; ++g) vb[g] = load4(Y + (start + len) * mp + 4 * g);
      back_rotation<G>(Y, mp, start, static_cast<std::size_t>(i), csB, vb);
    }
  }
  for (int g = 0; g < G; ++g) store4(Y + start * mp + 4 * g, vb[g]);
}

// Rows 0..r of Y (rows of mp entries, 4 G columns from Y on) times
// I - tau v v^T: the G vectors of v^T Y in registers, then the update.
template <int G>
inline __attribute__((always_inline)) void reflect(double *Y, std::size_t mp, const double *v, std::size_t r,
                                                   double tau) {
  v4 t[G];
  for (int g = 0; g < G; ++g) t[g] = v4{0, 0, 0, 0};
  for (std::size_t q = 0; q < r; ++q) {
    const v4 vq = v4{v[q], v[q], v[q], v[q]};
    for (int g = 0; g < G; ++g) t[g] += vq * load4(Y + q * mp + 4 * g);
  }
  const v4 vt = v4{-tau, -tau, -tau, -tau};
  for (int g = 0; g < G; ++g) t[g] *= vt;
  for (std::size_t q = 0; q < r; ++q) {
    const v4 vq = v4{v[q], v[q], v[q], v[q]};
    for (int g = 0; g < G; ++g) store4(Y + q * mp + 4 * g, load4(Y + q * mp + 4 * g) + vq * t[g]);
  }
}

inline __attribute__((always_inline)) bool values_row_body(double *d, double *e, std::size_t n, double *z,
                                                           double small) {
  std::size_t used = 0;
  return recorded_qr<true>(d, e, n, nullptr, 0, used, z, small);
}

// The m leading eigenpairs of A (see leading_pairs in the header): the
// reduction with its reflectors kept, the QR iteration with its rotations
// recorded, the m largest values selected, and their vectors formed from
// the unit vectors: Y = E (n x m, rows of mp entries, mp = m rounded up to
// four) taken back through the sweeps, the last first, then through the
// reflectors H_{n-3} .. H_0, every step a vector loop along Y's rows.
inline __attribute__((always_inline)) bool leading_pairs_body(double *A, std::size_t n, std::size_t lda,
                                                              std::size_t m, double *values, double *Z,
                                                              std::size_t ldz, double *work, std::size_t *order) {
  const std::size_t mp = (m + 3) / 4 * 4, np = (n + 3) / 4 * 4, capacity = leading_pairs_capacity(n);
  double *d = work, *e = d + n, *tau = e + n, *Y = tau + n, *rot = Y + n * mp, *W = rot + capacity,
         *v = W + np * np, *p = v + np, *w = p + np;
  // A copied into W, padded with zeros.
  for (std::size_t j = 0; j < np; ++j) {
    double *col = W + j * np;
    if (j < n) {
      std::memcpy(col, A + j * lda, n * sizeof(double));
      std::fill(col + n, col + np, 0.0);
    } else {
      std::fill(col, col + np, 0.0);
    }
  }
  reduce_padded_body(W, n, np, d, e, tau, v, p, w);
  std::size_t used = 0;
  if (n >= 2 && !recorded_qr(d, e, n, rot, capacity, used)) return false;
  largest(d, n, m, order);
  for (std::size_t j = 0; j < m; ++j) values[j] = d[order[j]];
  std::fill(Y, Y + n * mp, 0.0);
  for (std::size_t j = 0; j < m; ++j) Y[order[j] * mp + j] = 1.0;
  while (used > 0) {
    const std::size_t len = static_cast<std::size_t>(rot[used - 1]);
    used -= 2 * len + 3;
    const std::size_t start = static_cast<std::size_t>(rot[used]);
    const double *cs = rot + used + 2;
    std::size_t g = 0;
    // The sweep before over the same rows (the other of two sweeps run at
    // once, or the next single sweep on a short block): both at once.
    if (used >= 2 * len + 3 && static_cast<std::size_t>(rot[used - 1]) == len &&
        static_cast<std::size_t>(rot[used - (2 * len + 3)]) == start) {
      used -= 2 * len + 3;
      const double *before = rot + used + 2;
      for (; g + 16 <= mp; g += 16) sweep_back_pair<4>(Y + g, mp, start, len, cs, before);
      if (mp - g == 12) sweep_back_pair<3>(Y + g, mp, start, len, cs, before);
      else if (mp - g == 8) sweep_back_pair<2>(Y + g, mp, start, len, cs, before);
      else if (mp - g == 4) sweep_back_pair<1>(Y + g, mp, start, len, cs, before);
      continue;
    }
    for (; g + 16 <= mp; g += 16) sweep_back<4>(Y + g, mp, start, len, cs);
    if (mp - g == 12) sweep_back<3>(Y + g, mp, start, len, cs);
    else if (mp - g == 8) sweep_back<2>(Y + g, mp, start, len, cs);
    else if (mp - g == 4) sweep_back<1>(Y + g, mp, start, len, cs);
  }
  // Z = H_0 ... H_{n-3} Y: H_k = I - tau_k v v^T on rows k + 1.., v in W's
  // column k from row k + 1 (one there).
  for (std::size_t k = n >= 3 ? n - 2 : 0; k-- > 0;) {
    if (tau[k] == 0.0) continue;
    const double *v = W + k * np + k + 1;
    double *Yk = Y + (k + 1) * mp;
    const std::size_t r = n - k - 1;
    std::size_t g = 0;
    for (; g + 16 <= mp; g += 16) reflect<4>(Yk + g, mp, v, r, tau[k]);
    if (mp - g == 12) reflect<3>(Yk + g, mp, v, r, tau[k]);
    else if (mp - g == 8) reflect<2>(Yk + g, mp, v, r, tau[k]);
    else if (mp - g == 4) reflect<1>(Yk + g, mp, v, r, tau[k]);
  }
  for (std::size_t j = 0; j < m; ++j)
    for (std::size_t i = 0; i < n; ++i) Z[i + j * ldz] = Y[i * mp + j];
  return true;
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
__attribute__((target("avx2,fma"))) void multiply_avx2(const double *A, std::size_t rows, std::size_t lda,
                                                       const double *B, std::size_t s, std::size_t ldb, std::size_t c,
                                                       double *Y, std::size_t ldy) {
  multiply_body(A, rows, lda, B, s, ldb, c, Y, ldy);
}
__attribute__((target("avx2,fma"))) void transposed_avx2(const double *A, std::size_t rows, std::size_t lda,
                                                         std::size_t s, const double *B, std::size_t ldb,
                                                         std::size_t c, double *Y, std::size_t ldy) {
  transposed_body(A, rows, lda, s, B, ldb, c, Y, ldy);
}
__attribute__((target("avx2,fma"))) bool tridiagonal_qr_avx2(double *d, double *e, std::size_t n, double *Z,
                                                             std::size_t ldz) {
  return tridiagonal_qr_body(d, e, n, Z, ldz);
}
__attribute__((target("avx2,fma"))) void tridiagonalise_avx2(double *A, std::size_t n, std::size_t lda, double *d,
                                                             double *e, double *tau, double *p, double *Q,
                                                             std::size_t ldq) {
  tridiagonalise_body(A, n, lda, d, e, tau, p, Q, ldq);
}
__attribute__((target("avx2,fma"))) bool values_row_avx2(double *d, double *e, std::size_t n, double *z,
                                                         double small) {
  return values_row_body(d, e, n, z, small);
}
__attribute__((target("avx2,fma"))) bool leading_pairs_avx2(double *A, std::size_t n, std::size_t lda, std::size_t m,
                                                            double *values, double *Z, std::size_t ldz, double *work,
                                                            std::size_t *order) {
  return leading_pairs_body(A, n, lda, m, values, Z, ldz, work, order);
}
// Sixteen partial sums in four vectors: the four chains of additions a
// quarter as long as the baseline's two (at L = 100, about 30 cycles a dot
// against 100; a push takes some 60 dots).
// (A body of its own, always inlined, as the other kernels': clang refuses a
// v4 returned by a helper straight into a function built for AVX.)
inline __attribute__((always_inline)) double dot16_body(const double *a, const double *b, std::size_t n) {
  v4 s0 = v4{0, 0, 0, 0}, s1 = s0, s2 = s0, s3 = s0;
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    s0 += load4(a + i) * load4(b + i);
    s1 += load4(a + i + 4) * load4(b + i + 4);
    s2 += load4(a + i + 8) * load4(b + i + 8);
    s3 += load4(a + i + 12) * load4(b + i + 12);
  }
  for (; i + 4 <= n; i += 4) s0 += load4(a + i) * load4(b + i);
  double sum = sum4((s0 + s1) + (s2 + s3));
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}
__attribute__((target("avx2,fma"))) double dot_avx2(const double *a, const double *b, std::size_t n) {
  return dot16_body(a, b, n);
}
bool has_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
  }();
  return yes;
}
#endif

std::atomic<bool> baseline_forced{false};

}  // namespace

double dot(const double *a, const double *b, std::size_t n) {
#ifdef TOVREL_STREAM_AVX2
  if (!baseline_forced.load(std::memory_order_relaxed) && has_avx2()) return dot_avx2(a, b, n);
#endif
  return dot_baseline(a, b, n);
}

namespace {

template <bool update>
void product_any(double *C, std::size_t L, const double *a, const double *b, const double *X, std::size_t ldx,
                 double *Y, std::size_t e) {
#ifdef TOVREL_STREAM_AVX2
  if (!baseline_forced.load(std::memory_order_relaxed) && has_avx2())
    return product_avx2<update>(C, L, a, b, X, ldx, Y, e);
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

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool force_baseline(bool on) {
  baseline_forced.store(on);
#ifdef TOVREL_STREAM_AVX2
  return !on && has_avx2();
#else
  return false;
#endif
}

void multiply(const double *A, std::size_t rows, std::size_t lda, const double *B, std::size_t s,
              std::size_t ldb, std::size_t c, double *Y, std::size_t ldy) {
#ifdef TOVREL_STREAM_AVX2
  if (!baseline_forced.load(std::memory_order_relaxed) && has_avx2())
    return multiply_avx2(A, rows, lda, B, s, ldb, c, Y, ldy);
#endif
  multiply_body(A, rows, lda, B, s, ldb, c, Y, ldy);
}

void symmetric_update(double *C, std::size_t L, const double *A, std::size_t p, double alpha) {
  if (!L || !p) return;
  cblas_dsyrk(CblasColMajor, CblasUpper, CblasNoTrans, static_cast<int>(L), static_cast<int>(p), alpha, A,
              static_cast<int>(L), 1.0, C, static_cast<int>(L));
}

void multiply_transposed(const double *A, std::size_t rows, std::size_t lda, std::size_t s, const double *B,
                         std::size_t ldb, std::size_t c, double *Y, std::size_t ldy) {
#ifdef TOVREL_STREAM_AVX2
  if (!baseline_forced.load(std::memory_order_relaxed) && has_avx2())
    return transposed_avx2(A, rows, lda, s, B, ldb, c, Y, ldy);
#endif
  transposed_body(A, rows, lda, s, B, ldb, c, Y, ldy);
}

void multiply_add(const double *A, std::size_t rows, std::size_t lda, std::size_t s, const double *x,
                  double alpha, double *y) {
  if (!rows || !s) return;
  cblas_dgemv(CblasColMajor, CblasNoTrans, static_cast<int>(rows), static_cast<int>(s), alpha, A,
              static_cast<int>(lda), x, 1, 1.0, y, 1);
}

void tridiagonalise(double *A, std::size_t n, std::size_t lda, double *d, double *e, double *tau, double *p, double *Q,
                    std::size_t ldq) {
  if (n == 0) return;
#ifdef TOVREL_STREAM_AVX2
  if (!baseline_forced.load(std::memory_order_relaxed) && has_avx2())
    return tridiagonalise_avx2(A, n, lda, d, e, tau, p, Q, ldq);
#endif
  tridiagonalise_body(A, n, lda, d, e, tau, p, Q, ldq);
}

bool tridiagonal_qr(double *d, double *e, std::size_t n, double *Z, std::size_t ldz) {
  if (n < 2) return true;
#ifdef TOVREL_STREAM_AVX2
  if (!baseline_forced.load(std::memory_order_relaxed) && has_avx2()) return tridiagonal_qr_avx2(d, e, n, Z, ldz);
#endif
  return tridiagonal_qr_body(d, e, n, Z, ldz);
}

// Room for the rotations of about 4 n^2 / (n / 2) = 8 n sweeps of n / 2
// rotations on average: the iteration takes about 1.5 to 2 sweeps an
// eigenvalue on these matrices.
std::size_t leading_pairs_capacity(std::size_t n) { return 8 * n * n + 64; }

std::size_t leading_pairs_work(std::size_t n, std::size_t m) {
  const std::size_t mp = (m + 3) / 4 * 4, np = (n + 3) / 4 * 4;
  return 3 * n + n * mp + leading_pairs_capacity(n) + np * np + 3 * np;
}

bool leading_pairs(double *A, std::size_t n, std::size_t lda, std::size_t m, double *values, double *Z,
                   std::size_t ldz, double *work, std::size_t *order) {
  if (n == 0 || m == 0) return true;
  m = std::min(m, n);
#ifdef TOVREL_STREAM_AVX2
  if (!baseline_forced.load(std::memory_order_relaxed) && has_avx2())
    return leading_pairs_avx2(A, n, lda, m, values, Z, ldz, work, order);
#endif
  return leading_pairs_body(A, n, lda, m, values, Z, ldz, work, order);
}

bool tridiagonal_values_row(double *d, double *e, std::size_t n, double *z, double small) {
  if (n < 2) return true;
#ifdef TOVREL_STREAM_AVX2
  if (!baseline_forced.load(std::memory_order_relaxed) && has_avx2()) return values_row_avx2(d, e, n, z, small);
#endif
  return values_row_body(d, e, n, z, small);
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
