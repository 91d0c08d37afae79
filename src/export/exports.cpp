#include <cstring>
#include <limits>

#include "export/fpenv.h"
#include "export/frame.h"
#include "ssa/ssa.h"
#include "tovrel.h"

namespace tovrel {
namespace {

// The one signal that a host without an error channel can see.
void fillnan(double *out, int n) {
  for (int t = 0; t < n; ++t) out[t] = std::numeric_limits<double>::quiet_NaN();
}

int clampwindow(int window) { return window > MAXWINDOW ? MAXWINDOW : window; }

void runssapca(const double *series, int n, int window, int component, double *out) {
  if (!out || n < 1) return;
  const int L = clampwindow(window);
  if (!series || L < 1 || L > n || component < 0) return fillnan(out, n);
  if (component > MAXCOMP - 1) component = MAXCOMP - 1;

  frame f;
  if (!frame_setup(f, series, n, L, 1)) return fillnan(out, n);
  double *u = f.vecs->rowptr[0];
  const int k = L - component;
  double lambda;
  solver_values(f.eig, &k, 1, &lambda);
  solver_vector(f.eig, lambda, u);
  reconstruct(f.rev, n, L, f.K, u, f.pc, f.comp);
  for (int t = 0; t < n; ++t) out[t] = f.comp[n - 1 - t];
  frame_release(f);
}

void runfastsingular(const double *series, int n, int window, int first, int last, double *out) {
  if (!out || n < 1) return;
  const int L = clampwindow(window);
  if (last > MAXCOMP) last = MAXCOMP;
  // first < last is first <= c with c = last - 1, without forming last - 1.
  const bool nonempty = first < last;
  if (!series || L < 1 || L > n || (first < 0 && nonempty)) return fillnan(out, n);
  if (!nonempty) {
    for (int t = 0; t < n; ++t) out[t] = 0.0;
    return;
  }
  const int c = last - 1;

  frame f;
  if (!frame_setup(f, series, n, L, c - first + 1)) return fillnan(out, n);
  const int m = c - first + 1;
  int ks[MAXCOMP];
  double lambdas[MAXCOMP];
  for (int h = first; h <= c; ++h) ks[h - first] = L - h;
  solver_values(f.eig, ks, m, lambdas);
  // Components whose eigenvalues have the same bits have the same vector and
  // the same reconstruction: each distinct one is computed once.
  int same[MAXCOMP];
  for (int j = 0; j < m; ++j) {
    same[j] = j;
    for (int e = 0; e < j; ++e)
      if (std::memcmp(&lambdas[e], &lambdas[j], sizeof(double)) == 0) {
        same[j] = e;
        break;
      }
    if (same[j] == j) solver_vector(f.eig, lambdas[j], f.vecs->rowptr[j]);
  }
  // Every allocation is behind us and series is already copied, so out can
  // serve as the accumulator: each out[t] still sums from +0.0 in ascending h.
  for (int t = 0; t < n; ++t) out[t] = 0.0;
  for (int j = 0; j < m; ++j) {
    if (j == 0 || same[j] != same[j - 1])
      reconstruct(f.rev, n, L, f.K, f.vecs->rowptr[same[j]], f.pc, f.comp);
    for (int t = 0; t < n; ++t) out[t] = out[t] + f.comp[n - 1 - t];
  }
  frame_release(f);
}

}  // namespace
}  // namespace tovrel

extern "C" TOVREL_API void TOVREL_CALL ssapca(const double *series, int n, int window, int component,
                                              double *out) {
  tovrel::fpenv env;
  tovrel::fpenv_enter(env);
  try {
    tovrel::runssapca(series, n, window, component, out);
  } catch (...) {
    if (out && n >= 1) tovrel::fillnan(out, n);
  }
  tovrel::fpenv_leave(env);
}

extern "C" TOVREL_API void TOVREL_CALL fastsingular(const double *series, int n, int window, int first, int last,
                                                    double *out) {
  tovrel::fpenv env;
  tovrel::fpenv_enter(env);
  try {
    tovrel::runfastsingular(series, n, window, first, last, out);
  } catch (...) {
    if (out && n >= 1) tovrel::fillnan(out, n);
  }
  tovrel::fpenv_leave(env);
}
