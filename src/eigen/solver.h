// The eigen-solver with its work storage allocated once, for the many counts
// and vectors of one export call.
#pragma once

#include "eigen/eigen.h"

namespace tovrel {

struct solver {
  const matrix *a;  // the matrix; only its leading n x n block is read
  int n;
  matrix *work;     // n x n: the eliminated copy
  double *buffer;   // n doubles: the column exchange
};

// false (and nothing held) when the work storage cannot be allocated.
bool solver_open(solver &s, const matrix &a, int n);
void solver_close(solver &s);

double solver_count(solver &s, double x);
double solver_value(solver &s, int k);
void solver_vector(solver &s, double lambda, double *v);

}  // namespace tovrel
