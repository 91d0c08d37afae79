// Embedding of a series and reconstruction of one component.
//
// rev holds the series in reversed order (rev[t] = series[n - 1 - t]); the
// trajectory matrix is never stored: its element (l, j) is rev[l + j].
#pragma once

#include "matrix/matrix.h"

namespace tovrel {

// Fills the leading L x L block of cov with the lag-covariance
// cov[i][j] = sum over l = 0 .. K-1 of rev[i + l] * rev[j + l], each sum
// taken in ascending l from +0.0 (NaN everywhere when its scratch copy of
// the series cannot be allocated). Returns K = n - L + 1.
int embed(const double *rev, int n, int L, matrix &cov);

// Reconstructs the component of unit eigenvector u (L values): its principal
// component into pc (K values), then the diagonal average of the elementary
// matrix u * pc^T into comp (n values, in the order of rev).
void reconstruct(const double *rev, int n, int L, int K, const double *u, double *pc, double *comp);

}  // namespace tovrel
