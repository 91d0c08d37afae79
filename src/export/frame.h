// The call frame that both exports share: workspaces, reversal, embedding.
#pragma once

#include "eigen/solver.h"
#include "matrix/matrix.h"

namespace tovrel {

struct frame {
  int n;          // series length
  int L;          // window after its clamp
  int K;          // number of lagged vectors, n - L + 1
  matrix *cov;    // L x L lag-covariance
  double *rev;    // the series, reversed
  matrix *vecs;   // one unit eigenvector (L values) per wanted component
  double *pc;     // K values: the principal component being reconstructed
  double *comp;   // n values: the component being reconstructed, reversed
  solver eig;
};

// Creates the workspaces for `ncomp` components, reverses the series and
// embeds it. The caller keeps 1 <= L <= n, L <= MAXWINDOW, 1 <= ncomp <= MAXCOMP.
// false (with everything released) when the workspaces cannot be allocated.
bool frame_setup(frame &f, const double *series, int n, int L, int ncomp);
void frame_release(frame &f);

}  // namespace tovrel
