#include "eigen/bound.h"

#include <cmath>

namespace tovrel {

namespace {

// Powers of two, exact as written.
constexpr double TWO390 = 0x1p390;
constexpr double TINYWEIGHT = 0x1p-100;  // the smallest weight used
constexpr double SUMFLOOR = 0x1p-1000;   // covers the underflow of the weighted sums
constexpr double ROWFLOOR = 0x1p-300;    // keeps every multiplier far from overflow
constexpr double SUMSLACK = 1.0 + 0x1p-40;
constexpr double DIVSLACK = 1.0 + 0x1p-48;
constexpr int MAXPOWERSTEPS = 40;

// y[r] = sum over l of |a[l][r]| v[l], without the term l = r when
// offdiagonal: for a symmetric A the r-th weighted row sum. Rows are added
// whole, so the loops run across r, each y[r] taking its terms in increasing l.
void weightedsums(const double *const *a, int n, const double *v, double *y, bool offdiagonal) {
  for (int r = 0; r < n; ++r) y[r] = 0.0;
  for (int l = 0; l < n; ++l) {
    const double *row = a[l];
    const double vl = v[l];
    for (int r = 0; r < l; ++r) y[r] = y[r] + std::fabs(row[r]) * vl;
    if (!offdiagonal) y[l] = y[l] + std::fabs(row[l]) * vl;
    for (int r = l + 1; r < n; ++r) y[r] = y[r] + std::fabs(row[r]) * vl;
  }
}

}  // namespace

bool dominance_thresholds(const double *const *a, int n, double *t, double *scratch) {
  if (n < 1 || n > 200) return false;
  for (int r = 0; r < n; ++r)
    for (int l = 0; l <= r; ++l) {
      const double e = a[r][l];
      if (!(std::fabs(e) <= TWO390) || !(e == a[l][r])) return false;
    }

  // Weights: the power iteration on |A| from the vector of ones, which for a
  // matrix of one sign tends to its Perron vector and makes the weighted
  // dominance as tight as the largest eigenvalue allows. Any positive weights
  // are valid; these only decide how many counts are known.
  double *v = scratch, *y = scratch + n;
  for (int r = 0; r < n; ++r) v[r] = 1.0;
  for (int step = 0; step < MAXPOWERSTEPS; ++step) {
    weightedsums(a, n, v, y, false);
    double top = 0.0, hi = 0.0, lo = INFINITY;
    for (int r = 0; r < n; ++r) {
      if (y[r] > top) top = y[r];
      const double q = y[r] / v[r];
      if (q > hi) hi = q;
      if (q < lo) lo = q;
    }
    if (!(top > 0.0)) break;
    for (int r = 0; r < n; ++r) {
      const double w = y[r] / top;
      v[r] = w > TINYWEIGHT ? w : TINYWEIGHT;
    }
    // The spread of the row ratios brackets the Perron root: stop once it is
    // far below the margin that the thresholds add anyway.
    if (hi - lo <= hi * 0x1p-46) break;
  }

  // The off-diagonal weighted sums c_r, then upper bounds of them: a sum of
  // m <= 200 rounded nonnegative products is at most (computed + m 2^-1075)
  // / (1 - u)^m, which the floor and the slack below cover with room to spare.
  weightedsums(a, n, v, y, true);
  // The lemma asks |w_rr| v_r - c_r > theta (|w_rr| v_r + c_r + 2^-620), with
  // theta = (1 + u)^(3(n-1)) - 1 < 3 n u; n 2^-44 is over 170 times that.
  const double margin = static_cast<double>(n) * 0x1p-44;
  const double grow = 1.0 + 3.0 * margin;  // exact: a multiple of 2^-52 below 2
  for (int r = 0; r < n; ++r) {
    const double c = (y[r] + SUMFLOOR) * SUMSLACK;
    t[r] = (c + ROWFLOOR) * grow / v[r] * DIVSLACK;
  }
  return true;
}

int dominance_count(const double *const *a, int n, const double *t, double x) {
  if (!(std::fabs(x) <= TWO390)) return -1;
  int negative = 0;
  for (int r = 0; r < n; ++r) {
    const double w = a[r][r] - x;
    if (!(std::fabs(w) >= t[r])) return -1;
    negative += w < 0.0;
  }
  return negative;
}

}  // namespace tovrel
