// The eigen-solver with its work storage allocated once, for the many counts
// and vectors of one export call.
#pragma once

#include "eigen/bound.h"
#include "eigen/eigen.h"
#include "eigen/elim.h"

namespace tovrel {

struct solver {
  const matrix *a;  // the matrix; only its leading n x n block is read, and it
                    // must not change once the first bisection step is taken
  int n;
  matrix *work;     // n x n: the plain elimination, when a pivot is zero
  double *buffer;   // n doubles: its column exchange
  elimspace fast;   // the fast elimination
  void *fastblock;  // the allocation behind fast's arrays
  elimfn eliminate;
  double *boundstore;   // COUNTBOUNDS_PER_ROW * n doubles for bounds
  countbounds bounds;   // the counts known without elimination
  bool boundsmade;      // bounds are made at the first bisection step
};

// false (and nothing held) when the work storage cannot be allocated.
bool solver_open(solver &s, const matrix &a, int n);
void solver_close(solver &s);

// The number of negative pivots at shift x.
double solver_count(solver &s, double x);
// The eigenvalues of ranks ks[0 .. m-1] (each counted from the smallest) into
// lambdas. One bisection each; searches that reach the same bracket share
// their counts.
void solver_values(solver &s, const int *ks, int m, double *lambdas);
void solver_vector(solver &s, double lambda, double *v);

}  // namespace tovrel
