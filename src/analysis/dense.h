// The dense method: the lag-covariance matrix of the shorter side of the
// trajectory matrix and a symmetric eigensolver (LAPACK dsyevr).
#pragma once

#include <cstddef>

#include "core.h"

namespace tovrel::analysis {

// C = X X^T for the trajectory matrix X of window w of x (n values,
// K = n - w + 1 columns): w x w, column-major, both triangles filled.
// O(w n) operations: each column follows from the one before it,
// C[i+1][j+1] = C[i][j] + x[i+K] x[j+K] - x[i] x[j], and every
// `covariance_refresh` columns one is summed afresh, so that rounding does
// not build up along the window.
inline constexpr std::size_t covariance_refresh = 64;
void lag_covariance(const double *x, std::size_t n, std::size_t w, double *C);

// out = X^T a for the trajectory matrix X of window w of x (n values):
// a is w x m, out is (n - w + 1) x m, both column-major.
void trajectory_t_product(const double *x, std::size_t n, std::size_t w, const double *a,
                          std::size_t m, double *out);

// The `rank` largest eigenvalues of the symmetric m x m matrix C (both
// triangles held; C is overwritten), smallest of them first, into w,
// and their unit eigenvectors into Z (m x rank, column-major).
void symmetric_leading(double *C, std::size_t m, std::size_t rank, double *w, double *Z);

// The leading `rank` triples of the trajectory matrix of window L of x, by
// the dense method; the arguments are checked by decompose(). Fills sigma,
// U and V of out (the sizes, the series, norm2 and the sign convention are
// decompose()'s).
void dense_triples(const double *x, std::size_t n, std::size_t L, std::size_t rank,
                   const tovrel_options &options, decomposition &out);

}  // namespace tovrel::analysis
