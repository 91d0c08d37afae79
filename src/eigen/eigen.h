// Symmetric eigen-solver: eigenvalues by bisection on counts of negative
// pivots of a shifted elimination, eigenvectors by the same elimination and
// back substitution.
//
// A is read through its leading n x n block only and is never changed.
#pragma once

#include <cstdint>

#include "matrix/matrix.h"

namespace tovrel {

constexpr int MAXWINDOW = 200;
constexpr int MAXCOMP = 20;

// The shifted forward elimination, in place on w (at least n x n), with the
// zero-pivot column exchange through buffer (n doubles): every column of
// every row below the pivot is updated, in the plain right-looking order.
void shiftelim(matrix &w, double x, int n, double *buffer);

// Number of pivots of the elimination of A - x I that are not >= 0.0, as a
// double. NaN when its work storage cannot be allocated.
double negcount(const matrix &a, double x, int n);

// The k-th smallest eigenvalue (k from 1) of A's leading block, by bisection
// of [0, 10 * largest row sum]. NaN when work storage cannot be allocated.
double eigenvalue(const matrix &a, int k, int n);

// The unit vector of one inverse-iteration step at lambda, last entry
// positive, into v[0..n-1]. NaN in every entry when storage cannot be had.
void eigenvector(const matrix &a, double lambda, int n, double *v);

// The bisection's stopping integer: the width truncated toward zero to a
// signed 64-bit integer (NaN, infinities and magnitudes of 2^63 or more give
// -2^63), of which the low 32 bits are taken as a signed 32-bit integer.
int32_t stopinteger(double width);

}  // namespace tovrel
