/*
 * Allocates the workspaces, then reverses the series into a zero-padded buffer that the embedding
 * kernel reads directly; a failed setup and a finished export share one release path.
 */
#include "export/frame.h"

#include <cstring>

#include "dispatch/dispatch.h"

namespace tovrel {

bool frame_setup(frame &f, const double *series, int n, int L, int ncomp) {
  f.n = n;
  f.L = L;
  f.K = n - L + 1;
  const std::size_t un = static_cast<std::size_t>(n);
  f.cov = matrix::create(L, L);
  f.rev = static_cast<double *>(allocate(un + REVPAD, sizeof(double)));
  f.vecs = matrix::create(ncomp, L);
  f.pc = static_cast<double *>(allocate(static_cast<std::size_t>(f.K), sizeof(double)));
  f.comp = static_cast<double *>(allocate(un, sizeof(double)));
  // Must come before the test below: a failed allocation skips solver_open, yet frame_release
  // still hands f.eig to solver_close.
  f.eig = solver{};
  if (!f.cov || !f.rev || !f.vecs || !f.pc || !f.comp || !solver_open(f.eig, *f.cov, L)) {
    frame_release(f);
    return false;
  }
  for (int i = 0; i < n; ++i) f.rev[i] = series[n - 1 - i];
  std::memset(f.rev + n, 0, REVPAD * sizeof(double));
  active_kernels().embed(f.rev, n, L, f.cov->rowptr);
  return true;
}

void frame_release(frame &f) {
  solver_close(f.eig);
  matrix::destroy(f.cov);
  release(f.rev);
  matrix::destroy(f.vecs);
  release(f.pc);
  release(f.comp);
  f.cov = f.vecs = nullptr;
  f.rev = f.pc = f.comp = nullptr;
}

}  // namespace tovrel
