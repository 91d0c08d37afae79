#include "ssa/ssa.h"

namespace tovrel {

int embed(const double *rev, int n, int L, matrix &cov) {
  const int K = n - L + 1;
  for (int i = 0; i < L; ++i) {
    for (int j = 0; j < L; ++j) {
      double sum = 0.0;
      for (int l = 0; l < K; ++l) sum = sum + rev[i + l] * rev[l + j];
      cov.rowptr[i][j] = sum;
    }
  }
  return K;
}

void reconstruct(const double *rev, int n, int L, int K, const double *u, double *pc, double *comp) {
  // Projection of every lagged vector rev[l .. l + L - 1] on u.
  for (int l = 0; l < K; ++l) {
    double sum = 0.0;
    for (int j = 0; j < L; ++j) sum = sum + rev[l + j] * u[j];
    pc[l] = sum;
  }
  // Diagonal averaging of the elementary matrix elem[i][j] = u[i] * pc[j],
  // walking each anti-diagonal along the shorter side.
  const bool tall = L > K;
  const int P = tall ? K : L;
  const int Q = tall ? L : K;
  for (int t = 0; t < n; ++t) {
    const int a0 = t < Q - 1 ? 0 : t - Q + 1;
    const int a1 = t < P - 1 ? t : P - 1;
    double sum = 0.0;
    for (int a = a0; a <= a1; ++a) sum = sum + (tall ? u[t - a] * pc[a] : u[a] * pc[t - a]);
    comp[t] = sum / (a1 - a0 + 1);
  }
}

}  // namespace tovrel
