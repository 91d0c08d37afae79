// The embedding and reconstruction kernels, written once over a vector type
// of TOVREL_VW doubles and compiled once per instruction set. Every output
// value is its own ordered sum; vectors run across independent sums (across
// columns of cov, across lags, across time), never along one.
#include <cstring>

#include "dispatch/dispatch.h"

namespace tovrel {
namespace TOVREL_ISA {

namespace {

constexpr int VW = TOVREL_VW;
typedef double vec __attribute__((vector_size(VW * sizeof(double))));

inline vec loadu(const double *p) {
  vec v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void storeu(double *p, vec v) { std::memcpy(p, &v, sizeof v); }
inline vec splat(double x) { return vec{} + x; }

}  // namespace

void embed(const double *rev, int n, int L, double *const *cov) {
  const int K = n - L + 1;
  // A tile of RI rows by CV vectors of columns.
  constexpr int RI = TOVREL_EMBEDROWS, CV = TOVREL_EMBEDVECS, CJ = CV * VW;
  static_assert(RI <= REVPAD + 1 && CJ <= REVPAD + 1, "a tile reads at most REVPAD values past the series");
  for (int i0 = 0; i0 < L; i0 += RI) {
    for (int j0 = i0 - i0 % CJ; j0 < L; j0 += CJ) {
      vec acc[RI][CV];
      for (int p = 0; p < RI; ++p)
        for (int v = 0; v < CV; ++v) acc[p][v] = splat(0.0);
      const double *ri = rev + i0, *rj = rev + j0;
      for (int l = 0; l < K; ++l) {
        vec b[CV];
        for (int v = 0; v < CV; ++v) b[v] = loadu(rj + l + v * VW);
        for (int p = 0; p < RI; ++p) {
          const double a = ri[l + p];
          for (int v = 0; v < CV; ++v) acc[p][v] = acc[p][v] + a * b[v];
        }
      }
      // Keep the upper triangle and mirror it: cov[j][i] is the same ordered
      // sum of the same products.
      double tile[RI][CJ];
      for (int p = 0; p < RI; ++p)
        for (int v = 0; v < CV; ++v) storeu(tile[p] + v * VW, acc[p][v]);
      for (int p = 0; p < RI && i0 + p < L; ++p)
        for (int q = 0; q < CJ && j0 + q < L; ++q) {
          const int i = i0 + p, j = j0 + q;
          if (j >= i) cov[i][j] = cov[j][i] = tile[p][q];
        }
    }
  }
}

void project(const double *rev, int L, int K, const double *u, double *pc) {
  constexpr int B = 4;  // vectors of lags per pass
  int l0 = 0;
  for (; l0 + B * VW <= K; l0 += B * VW) {
    vec acc[B];
    for (int b = 0; b < B; ++b) acc[b] = splat(0.0);
    for (int j = 0; j < L; ++j) {
      const double w = u[j];
      for (int b = 0; b < B; ++b) acc[b] = acc[b] + loadu(rev + l0 + b * VW + j) * w;
    }
    for (int b = 0; b < B; ++b) storeu(pc + l0 + b * VW, acc[b]);
  }
  for (; l0 < K; ++l0) {
    double sum = 0.0;
    for (int j = 0; j < L; ++j) sum = sum + rev[l0 + j] * u[j];
    pc[l0] = sum;
  }
}

void average(const double *u, const double *pc, int n, int L, int K, double *comp) {
  // Anti-diagonal t of the elementary matrix u pc^T, walked along its shorter
  // side a: x[a] * y[t - a], with x the shorter factor.
  const bool tall = L > K;
  const int P = tall ? K : L, Q = tall ? L : K;
  const double *x = tall ? pc : u;  // indexed by a
  const double *y = tall ? u : pc;  // indexed by t - a
  auto scalar = [&](int t) {
    const int a0 = t < Q - 1 ? 0 : t - Q + 1;
    const int a1 = t < P - 1 ? t : P - 1;
    double sum = 0.0;
    for (int a = a0; a <= a1; ++a) sum = sum + (tall ? y[t - a] * x[a] : x[a] * y[t - a]);
    comp[t] = sum / (a1 - a0 + 1);
  };
  int t = 0;
  for (; t < P - 1; ++t) scalar(t);
  // Full anti-diagonals: every t adds a = 0 .. P-1 and divides by P.
  const vec divisor = splat(static_cast<double>(P));
  for (; t + VW <= Q - 1; t += VW) {
    vec acc = splat(0.0);
    for (int a = 0; a < P; ++a) acc = acc + (tall ? loadu(y + t - a) * x[a] : x[a] * loadu(y + t - a));
    storeu(comp + t, acc / divisor);
  }
  for (; t < n; ++t) scalar(t);
}

}  // namespace TOVREL_ISA
}  // namespace tovrel
