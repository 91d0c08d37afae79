/*
 * Passes the work to the active kernels, adding the padding that embedding needs and chaining the
 * two steps of a reconstruction.
 */
#include "ssa/ssa.h"

#include <cmath>
#include <cstring>

#include "dispatch/dispatch.h"

namespace tovrel {

int embed(const double *rev, int n, int L, matrix &cov) {
  // The kernel reads a little past the series; give it a padded copy.
  double *padded = static_cast<double *>(allocate(static_cast<std::size_t>(n) + REVPAD, sizeof(double)));
  if (padded) {
    std::memcpy(padded, rev, static_cast<std::size_t>(n) * sizeof(double));
    std::memset(padded + n, 0, REVPAD * sizeof(double));
    active_kernels().embed(padded, n, L, cov.rowptr);
    release(padded);
  } else {
    // The return value is K either way, so only these NaNs reveal the failure.
    for (int i = 0; i < L; ++i)
      for (int j = 0; j < L; ++j) cov.rowptr[i][j] = NAN;
  }
  return n - L + 1;
}

void reconstruct(const double *rev, int n, int L, int K, const double *u, double *pc, double *comp) {
  // Projection must run first, since averaging reads the pc it fills.
  const kernels &k = active_kernels();
  k.project(rev, L, K, u, pc);
  k.average(u, pc, n, L, K, comp);
}

}  // namespace tovrel
