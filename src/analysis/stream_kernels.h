// Dense kernels of the streaming decomposition: plain loops and BLAS calls
// (OpenBLAS's, one thread in the benchmarks) on buffers the caller owns, so
// that a push allocates nothing. Matrices are column-major with a leading
// dimension (the distance between columns).
#pragma once

#include <cstddef>

namespace tovrel::analysis::stream_kernels {

double dot(const double *a, const double *b, std::size_t n);
// y += alpha * x
void axpy(double alpha, const double *x, double *y, std::size_t n);

// order[0..m) = the indices of the m largest of d[0..n), largest first
// (selection: m passes over the n values); order: n entries.
void largest(const double *d, std::size_t n, std::size_t m, std::size_t *order);

// The lag-covariance C (L x L, symmetric) is read and updated in its upper
// triangle only (column j, rows 0..j); the lower triangle is left as it was.

// C += b b^T - a a^T, and then Y = C X for the e columns of X (L x e,
// leading dimension ldx; Y likewise), in one pass over C's upper triangle.
// e may be 0.
void rank2_update_product(double *C, std::size_t L, const double *a, const double *b,
                          const double *X, std::size_t ldx, double *Y, std::size_t e);

// The two products above are compiled for the baseline and for AVX2 with
// FMA, the latter taken where the processor has them. force_baseline(true)
// makes every later call take the baseline (for the tests of both); returns
// whether the AVX2 version is now taken.
bool force_baseline(bool on);

// Y = C X for e columns, from C's upper triangle.
void product(const double *C, std::size_t L, const double *X, std::size_t ldx, double *Y,
             std::size_t e);

// C's upper triangle += alpha A A^T for A (L x p, leading dimension L).
void symmetric_update(double *C, std::size_t L, const double *A, std::size_t p, double alpha);

// Y (rows x c) = A (rows x s, leading dimension lda) * B (s x c, leading
// dimension ldb), Y with leading dimension ldy. Vector loops (eight rows by
// four columns of Y at a time), compiled for the baseline and for AVX2 with
// FMA, as the products: at the basis's shapes (L x 20..40 times 20..40 x m)
// faster than a BLAS call, which packs its operands first.
void multiply(const double *A, std::size_t rows, std::size_t lda, const double *B, std::size_t s,
              std::size_t ldb, std::size_t c, double *Y, std::size_t ldy);

// Y (s x c, leading dimension ldy) = A^T B for A (rows x s, leading
// dimension lda) and B (rows x c, leading dimension ldb). Vector loops
// (three by three entries of Y at a time), compiled as multiply().
void multiply_transposed(const double *A, std::size_t rows, std::size_t lda, std::size_t s, const double *B,
                         std::size_t ldb, std::size_t c, double *Y, std::size_t ldy);

// y (rows) += alpha A x for A (rows x s, leading dimension lda).
void multiply_add(const double *A, std::size_t rows, std::size_t lda, std::size_t s, const double *x,
                  double alpha, double *y);

// A = Q T Q^T for the symmetric n x n matrix A (its lower triangle read,
// leading dimension lda; overwritten) by Householder reflections: T's
// diagonal in d (n), its off-diagonal in e (n - 1), Q (n x n, leading
// dimension ldq) formed. tau and p: n entries of scratch each. Compiled for
// the baseline and for AVX2 with FMA, as the products.
void tridiagonalise(double *A, std::size_t n, std::size_t lda, double *d, double *e, double *tau, double *p, double *Q,
                    std::size_t ldq);

// The eigenvalues and eigenvectors of the symmetric tridiagonal matrix with
// diagonal d and off-diagonal e (order n, entries at most 1 in size, as
// after scaling by the largest; both overwritten, the eigenvalues
// in d in no particular order) by the implicit QR iteration with Wilkinson
// shifts, every rotation applied to the columns of Z (n x n, leading
// dimension ldz): with the reduction's Q on entry, column i is then the
// eigenvector of d[i]. Returns false if it does not converge within 30 n
// steps. Compiled for the baseline and for AVX2 with FMA, as the products.
bool tridiagonal_qr(double *d, double *e, std::size_t n, double *Z, std::size_t ldz);

// The m largest eigenvalues (non-increasing, in values) and their
// eigenvectors (the columns of Z, n x m, leading dimension ldz) of the
// symmetric n x n matrix A (both triangles read, leading dimension lda;
// not changed), entries at most 1 in size: tridiagonalise's reduction on
// both triangles of a copy padded to a multiple of four rows (in work)
// and without Q formed, tridiagonal_qr's iteration without
// vectors (two sweeps at once where the block is long enough, the rotations
// in rational form, and recorded: at most leading_pairs_capacity(n)
// entries), then the m unit vectors of the values taken back through the
// rotations and the reflectors: O(n^2 m) instead of O(n^3) for the vectors.
// work: leading_pairs_work(n, m) entries, order: n. Returns false if the
// iteration does not converge within 30 n sweeps or its rotations do not
// fit. Compiled for the baseline and for AVX2 with FMA, as the products.
bool leading_pairs(double *A, std::size_t n, std::size_t lda, std::size_t m, double *values, double *Z,
                   std::size_t ldz, double *work, std::size_t *order);
std::size_t leading_pairs_capacity(std::size_t n);
std::size_t leading_pairs_work(std::size_t n, std::size_t m);

// The eigenvalues of the symmetric tridiagonal matrix with diagonal d and
// off-diagonal e (order n, entries at most 1 in size; both overwritten, the
// eigenvalues in d in no particular order) and the row z (n values) of its
// eigenvector matrix: each rotation of the iteration turns z as it turns the
// matrix's columns, so z = e_n on entry gives the last components of the
// eigenvectors. leading_pairs's iteration (two sweeps at once on blocks of
// 7 or more rows), an off-diagonal entry taken as zero when at most
// `small`. Returns false if it does not converge within 30 n sweeps.
// Compiled for the baseline and for AVX2 with FMA, as the products.
bool tridiagonal_values_row(double *d, double *e, std::size_t n, double *z, double small);

// Eigenvalues and eigenvectors of the symmetric s x s matrix A (leading
// dimension ld; overwritten) by cyclic Jacobi rotations: values[0..s)
// non-increasing, their vectors the columns of Z (s x s, leading dimension
// ld). order: s entries of scratch. Jacobi rotations keep small eigenvalues
// accurate relative to their size and converge in few sweeps on the nearly
// diagonal matrices of a warm-started iteration.
void jacobi_eigen(double *A, std::size_t s, std::size_t ld, double *values, double *Z,
                  double *scratch, std::size_t *order);

// Orthogonalises column v (n values) against the c orthonormal columns of B
// (leading dimension ldb), twice (classical Gram-Schmidt with
// reorthogonalisation; `passes` of them), and scales it to unit length.
// h: c entries of scratch (the coefficients B^T v). Returns its norm before
// scaling, relative to its norm on entry (0 for a zero column).
double orthonormalise(double *v, std::size_t n, const double *B, std::size_t ldb, std::size_t c,
                      double *h, int passes = 2);

}  // namespace tovrel::analysis::stream_kernels
