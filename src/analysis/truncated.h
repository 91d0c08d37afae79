// The truncated method: the leading singular triples of the trajectory
// matrix by thick-restart Lanczos on Hankel products, without forming the
// trajectory or the lag-covariance matrix; and the choice between it and
// the dense method.
#pragma once

#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <cstddef>
#include <vector>

#include "core.h"
#include "hankel.h"

namespace tovrel::analysis {

// The leading `rank` triples (1 <= rank <= min(L, K)) of the trajectory
// matrix of window L of x; the arguments are checked by decompose(). Fills
// sigma, U and V of out (the sizes, the series, norm2 and the signs are
// decompose()'s). Each triple meets ||X V_i - sigma_i U_i|| <= tol sigma_0
// (tol = options.tolerance, 0 meaning 1e-12) with X^T U_i = sigma_i V_i
// (L <= K; the roles swap for L > K), where rounding allows it: see
// truncated.cpp. Throws TOVREL_ERR_CONVERGENCE after options.max_iterations
// restarts, TOVREL_ERR_CANCELLED when the progress callback says so.
// `route` is how the Gram products are taken (hankel.h): the cheapest, or
// one named route (the tests run each).
// `counts`, when given, receives what the Lanczos iteration did.
struct lanczos_counts {
  std::size_t products = 0;  // Gram products
  std::size_t passes = 0;    // full Gram-Schmidt passes, the DGKS second ones included
};
void truncated_triples(const double *x, std::size_t n, std::size_t L, std::size_t rank,
                       const tovrel_options &options, decomposition &out,
                       gram_route route = gram_route::cheapest, lanczos_counts *counts = nullptr);

// One classical Gram-Schmidt pass of the truncated method against the
// first c columns of the p x c column-major Q: h = Q^T w0 and w = w0 - Q h
// (w holds w0 on entry; w0 and w do not overlap), Q read once, eight
// columns at a time. gram_schmidt_pass_two_sweeps is the same pass as two
// sweeps of Q (all the dots, then all the subtractions; w in and out), the
// same operations in the same order: the two agree bit for bit.
void gram_schmidt_pass(const double *Q, std::size_t p, std::size_t c, const double *w0, double *h, double *w);
void gram_schmidt_pass_two_sweeps(const double *Q, std::size_t p, std::size_t c, double *h, double *w);

// The eigenvalues of the symmetric tridiagonal matrix T (diagonal d, n
// values; off-diagonal e, n - 1) into d, in no order, and z (n values)
// multiplied on the right by T's eigenvector matrix: with z the last row of
// an orthogonal Q, z becomes the last row of the eigenvectors of Q T Q^T,
// in the order of d. Implicit QR steps with the Wilkinson shift (Golub and
// Van Loan, Algorithm 8.3.2), the rotations applied to the one row z only:
// O(n^2) where the eigenvectors cost O(n^3); the truncated method's tests of
// convergence need no more. An off-diagonal value at most eps ||T|| (||T||
// bounded by max |d| + 2 max |e|) counts as zero, which moves the
// eigenvalues by at most that. e is overwritten. false when 30 n steps were
// not enough (the caller then solves in full).
bool tridiagonal_values_last_row(Eigen::VectorXd &d, Eigen::VectorXd &e, Eigen::VectorXd &z);

// The eigenvalues (non-increasing, into theta) and eigenvectors (S's
// columns, in that order) of the symmetric tridiagonal matrix with
// diagonal d and off-diagonal e, or of the symmetric matrix A: Eigen's
// solver (es, reused so as not to allocate), and LAPACK's where Eigen's QR
// steps do not converge (see truncated.cpp). TOVREL_ERR_INTERNAL if neither
// does.
void projected_pairs(Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> &es, const Eigen::VectorXd &d,
                     const Eigen::VectorXd &e, Eigen::VectorXd &theta, Eigen::MatrixXd &S);
void projected_pairs(Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> &es, const Eigen::Ref<const Eigen::MatrixXd> &A,
                     Eigen::VectorXd &theta, Eigen::MatrixXd &S);

// The leading c eigenpairs (theta non-increasing, S's c columns in that
// order) of the symmetric tridiagonal matrix with diagonal d and
// off-diagonal e, or of the symmetric matrix A (both triangles read): the
// streaming kernels' leading_pairs on the matrix scaled by a power of two,
// the vectors checked for orthonormality (projected.cpp). Where that fails,
// projected_pairs (all b pairs into theta and S; the first c are the same
// pairs) with s.es, and false. s holds the scratch between calls.
struct projected_solver {
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es;
  std::vector<double> a;
  vectors work;  // scratch: leading_pairs writes every value before it reads it
  std::vector<std::size_t> order;
};
bool leading_projected_pairs(projected_solver &s, const Eigen::VectorXd &d, const Eigen::VectorXd &e, std::size_t c,
                             Eigen::VectorXd &theta, Eigen::MatrixXd &S);
bool leading_projected_pairs(projected_solver &s, const Eigen::Ref<const Eigen::MatrixXd> &A, std::size_t c,
                             Eigen::VectorXd &theta, Eigen::MatrixXd &S);

// 2^-e with 2^(e-1) <= amax < 2^e: amax times it is in [1/2, 1), exactly
// (the projected problems are solved so scaled); 2^1021 for an amax below
// 2^-1021 (a subnormal one then lands below 1/2, where 2^-e would not be
// finite); 1 for a zero or non-finite amax (the input is then taken as it
// is: a non-finite one fails later).
double power_of_two_scale(double amax);

// Whether the columns of Z (n x c) are orthonormal to about n eps:
// Z^T (Z g) = g within 64 n eps |g| for a fixed pseudo-random g (a loss of
// orthogonality delta moves Z^T Z g by about delta / sqrt(c) of |g|).
// O(n c); the dense method checks MRRR's eigenvectors by it too.
bool orthonormal_columns(const Eigen::Ref<const Eigen::MatrixXd> &Z);

// The cheaper method for these sizes by the measured cost model of
// truncated.cpp: TOVREL_METHOD_DENSE or TOVREL_METHOD_TRUNCATED. rank 0
// (every triple) is always dense.
int choose_method(std::size_t n, std::size_t L, std::size_t rank);

}  // namespace tovrel::analysis
