// The elimination kernel, written once over a vector type of TOVREL_VW
// doubles and compiled once per instruction set (elim_generic.cpp,
// elim_avx2.cpp). Only separate multiplies and subtracts: every lane does
// exactly what the scalar loop does to its element.
#include <cstring>

#include "dispatch/dispatch.h"

namespace tovrel {
namespace TOVREL_ISA {

namespace {

constexpr int VW = TOVREL_VW;  // doubles per vector
constexpr int CV = TOVREL_COLVECS;  // vectors per register tile row
constexpr int CB = CV * VW;         // columns per register tile
constexpr int R = TOVREL_ROWS;  // rows per register tile
static_assert(R <= ELIMROWS, "the storage holds ELIMROWS rows");
static_assert(8 % CB == 0, "tiles must divide the padded row length, a multiple of 8");
typedef double vec __attribute__((vector_size(VW * sizeof(double))));

inline vec load(const double *p) { return *reinterpret_cast<const vec *>(p); }
inline void store(double *p, vec v) { *reinterpret_cast<vec *>(p) = v; }

// Whether the pivots seen so far settle every threshold of the query.
inline bool settled(const elimquery *q, int n, int neg, int nonneg) {
  if (!q) return false;
  const int most = n - nonneg;  // the count can still reach this
  for (int j = 0; j < q->nks; ++j) {
    const int k = q->ks[j];
    if (k > neg && k <= most) return false;
  }
  return true;
}

// Row update over whole vectors from the one holding column `from`: the
// columns before `from` in that vector are dead, so updating them is harmless.
inline void axpy(double *row, const double *piv, double f, int from, int np) {
  for (int l = from - from % VW; l < np; l += VW) store(row + l, load(row + l) - f * load(piv + l));
}

}  // namespace

elimresult eliminate(const double *const *a, double x, elimspace &s, const elimquery *q) {
  const int n = s.n, np = s.np;
  double *const u = s.u, *const fm = s.f;
  int neg = 0, nonneg = 0;
  if (settled(q, n, 0, 0)) return {ELIM_DECIDED, 0, 0};

  for (int r0 = 0; r0 < n; r0 += R) {
    const int rows = n - r0 < R ? n - r0 : R;
    // The group is eliminated in place, in its own rows of u. A last group
    // short of R rows runs on zeros in the spare rows below (u has ELIMROWS
    // of them), whose results are never used.
    double *const g = u + static_cast<std::size_t>(r0) * np;
    for (int p = 0; p < rows; ++p) {
      std::memcpy(g + p * np, a[r0 + p], static_cast<std::size_t>(n) * sizeof(double));
      std::memset(g + p * np + n, 0, static_cast<std::size_t>(np - n) * sizeof(double));
      g[p * np + r0 + p] = g[p * np + r0 + p] - x;
    }
    for (int p = rows; p < R; ++p) std::memset(g + p * np, 0, static_cast<std::size_t>(np) * sizeof(double));

    // Updates from the pivots of earlier groups, one column tile at a time.
    for (int c = 0; c < np; c += CB) {
      const int iend = c < r0 ? c : r0;
      vec acc[R][CV];
      for (int p = 0; p < R; ++p)
        for (int v = 0; v < CV; ++v) acc[p][v] = load(g + p * np + c + v * VW);
      for (int i = 0; i < iend; ++i) {
        vec uv[CV];
        for (int v = 0; v < CV; ++v) uv[v] = load(u + i * np + c + v * VW);
        for (int p = 0; p < R; ++p) {
          const double f = fm[i * R + p];
          for (int v = 0; v < CV; ++v) acc[p][v] = acc[p][v] - f * uv[v];
        }
      }
      // Pivots inside this tile: their multipliers are known only now, one
      // after the other. The tile stays in registers, so each multiplier
      // reads its lane without a trip through memory.
      const int iin = c + CB < r0 ? c + CB : r0;
#pragma GCC unroll 8
      for (int j = 0; j < CB; ++j) {
        const int i = c + j;
        if (i >= iin) break;
        const double pivot = u[i * np + i];
        // Vectors whose columns all lie at or left of this pivot are dead.
        const int live = (j + 1) / VW;
        vec uv[CV];
        for (int v = live; v < CV; ++v) uv[v] = load(u + i * np + c + v * VW);
        for (int p = 0; p < R; ++p) {
          const double f = acc[p][j / VW][j % VW] / pivot;
          fm[i * R + p] = f;
          for (int v = live; v < CV; ++v) acc[p][v] = acc[p][v] - f * uv[v];
        }
      }
      for (int p = 0; p < R; ++p)
        for (int v = 0; v < CV; ++v) store(g + p * np + c + v * VW, acc[p][v]);
    }

    // The group's own pivots, in order, each applied to the rows below it.
    for (int p = 0; p < rows; ++p) {
      const int i = r0 + p;
      double *prow = g + p * np;
      const double pivot = prow[i];
      if (i < n - 1 && zeropivot(pivot)) return {ELIM_ZEROPIVOT, neg, nonneg};
      if (pivot >= 0.0)
        ++nonneg;
      else
        ++neg;
      if (settled(q, n, neg, nonneg)) return {ELIM_DECIDED, neg, nonneg};
      for (int p2 = p + 1; p2 < rows; ++p2) {
        double *row = g + p2 * np;
        axpy(row, prow, row[i] / pivot, i + 1, np);
      }
    }
  }
  return {ELIM_DONE, neg, nonneg};
}

}  // namespace TOVREL_ISA
}  // namespace tovrel
