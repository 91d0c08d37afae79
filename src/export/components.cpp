/*
 * Computes the requested components and copies each to its slot in out. Requests are reduced to
 * distinct clamped numbers, whose eigenvalues are searched together; then each distinct eigenvalue
 * gets one vector and one reconstruction. The frame's buffers are reused from one reconstruction
 * to the next, so out holds the finished results that later components copy.
 */
#include "export/components.h"

#include <cstring>

#include "export/fpenv.h"
#include "export/frame.h"
#include "ssa/ssa.h"
#include "tovrel.h"

namespace tovrel {
namespace {

// Unlike ==, this tells +0.0 from -0.0 and matches a NaN with an identical NaN.
bool samebits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

int clampcomp(int h) { return h > MAXCOMP - 1 ? MAXCOMP - 1 : h; }

components_status run(const double *series, int n, int window, const int *components, int count, double *out,
                      stage_fn stage, void *user) {
  const int L = window > MAXWINDOW ? MAXWINDOW : window;
  // The distinct component numbers, in the order first asked for.
  int hs[MAXCOMP], m = 0;
  for (int c = 0; c < count; ++c) {
    const int h = clampcomp(components[c]);
    bool seen = false;
    for (int j = 0; j < m && !seen; ++j) seen = hs[j] == h;
    if (!seen) hs[m++] = h;
  }
  if (m == 0) return components_status::done;

  // Rough shares of the work, for the progress told to the caller.
  const double K = n - L + 1.0, dL = L;
  // With n = 100, L = 10 and m = 1, K is 91, w_embed 5005 and total about 17259, so the first
  // report is about 0.29.
  const double w_embed = K * dL * (dL + 1.0) / 2.0, w_values = 30.0 * m * dL * dL * dL / 3.0,
               w_vector = dL * dL * dL / 3.0 + 2.0 * K * dL + n, total = w_embed + w_values + m * w_vector;
  const auto tell = [&](double done) { return !stage || stage(done / total, user); };

  frame f;
  if (!frame_setup(f, series, n, L, m)) return components_status::no_memory;
  if (!tell(w_embed)) {
    frame_release(f);
    return components_status::stopped;
  }
  int ks[MAXCOMP];
  double lambdas[MAXCOMP];
  // Ranks count from the smallest eigenvalue: with L = 10, component 0 becomes rank 10, the
  // largest.
  for (int j = 0; j < m; ++j) ks[j] = L - hs[j];
  solver_values(f.eig, ks, m, lambdas);
  if (!tell(w_embed + w_values)) {
    frame_release(f);
    return components_status::stopped;
  }
  // Components whose eigenvalues have the same bits share the vector and the
  // reconstruction, as in the sum of a range.
  for (int j = 0; j < m; ++j) {
    int same = j;
    for (int e = 0; e < j && same == j; ++e)
      if (samebits(lambdas[e], lambdas[j])) same = e;
    if (same == j) {
      solver_vector(f.eig, lambdas[j], f.vecs->rowptr[j]);
      reconstruct(f.rev, n, L, f.K, f.vecs->rowptr[j], f.pc, f.comp);
    }
    // Fills every slot that asked for this number: for components 2, 0, 2, the pass for hs[0] = 2
    // writes slots 0 and 2.
    for (int c = 0; c < count; ++c) {
      const int h = clampcomp(components[c]);
      if (h != hs[j]) continue;
      double *dest = out + static_cast<std::size_t>(c) * static_cast<std::size_t>(n);
      if (same == j) {
        for (int t = 0; t < n; ++t) dest[t] = f.comp[n - 1 - t];
      } else {
        // Written already for the component it shares its eigenvalue with.
        int first = 0;
        while (clampcomp(components[first]) != hs[same]) ++first;
        std::memmove(dest, out + static_cast<std::size_t>(first) * static_cast<std::size_t>(n),
                     static_cast<std::size_t>(n) * sizeof(double));
      }
    }
    // The answer is ignored here because out already holds values; the last pass reports total /
    // total = 1.
    tell(w_embed + w_values + (j + 1) * w_vector);
  }
  frame_release(f);
  return components_status::done;
}

}  // namespace

components_status several_components(const double *series, int n, int window, const int *components, int count,
                                     double *out, stage_fn stage, void *user) {
  fpenv env;
  fpenv_enter(env);
  components_status s;
  // Catching everything here lets fpenv_leave run even when the work throws.
  try {
    s = run(series, n, window, components, count, out, stage, user);
  } catch (...) {
    s = components_status::no_memory;
  }
  fpenv_leave(env);
  return s;
}

}  // namespace tovrel
