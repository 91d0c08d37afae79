#include "eigen/bound.h"

#include <cmath>
#include <initializer_list>

namespace tovrel {

namespace {

// Powers of two, exact as written.
constexpr double TWO390 = 0x1p390;
constexpr double TINYWEIGHT = 0x1p-100;  // the smallest weight of the power steps
constexpr double SUMFLOOR = 0x1p-1000;   // covers the underflow of any sum or product below
constexpr double ROWFLOOR = 0x1p-300;    // keeps every multiplier far from overflow
constexpr double ZFLOOR = 0x1p-620;      // the lemma's Z
constexpr double SUMSLACK = 1.0 + 0x1p-40;
constexpr double QUADSLACK = 0x1p-43;
constexpr double DIVSLACK = 1.0 + 0x1p-48;
constexpr double UP = 1.0 + 0x1p-50;
constexpr double DOWN = 1.0 - 0x1p-50;
constexpr double LASTWEIGHT = 0x1p-4;  // the last weight of the second set, relative to the first
constexpr int MAXPOWERSTEPS = 40;

// Upper bounds of a sum, product or quotient of nonnegative doubles, and
// lower bounds of a difference (when a > b >= 0), a product and a quotient:
// each operation rounds by at most a factor 1 + u, and the factor 1 -+ 2^-50
// covers two such roundings. The floor covers underflow.
inline double up(double x) { return (x + SUMFLOOR) * UP; }
inline double addup(double a, double b) { return up(a + b); }
inline double mulup(double a, double b) { return up(a * b); }
inline double divup(double a, double b) { return up(a / b); }
inline double sublo(double a, double b) { return (a - b) * DOWN; }

// y[r] = sum over l of |a[l][r]| v[l]: for a symmetric A, |A| v. Rows are
// added whole, so the loop runs across r, each y[r] taking its terms in
// increasing l.
void absproduct(const double *const *a, int n, const double *v, double *y) {
  for (int r = 0; r < n; ++r) y[r] = 0.0;
  for (int l = 0; l < n; ++l) {
    const double *row = a[l];
    const double vl = v[l];
    for (int r = 0; r < n; ++r) y[r] = y[r] + std::fabs(row[r]) * vl;
  }
}

// In one pass over a symmetric A, the off-diagonal weighted sums of every
// row r, each taking its terms in increasing l: c[r] = sum over l != r of
// |a_rl| v_l, c2[r] the same with the last weight vlast in place of
// v[n-1] (the two share every term but that one), and s[r] = sum over l != r
// of a_rl v_l.
void offdiagonalsums(const double *const *a, int n, const double *v, double vlast, double *c, double *c2,
                     double *s) {
  for (int r = 0; r < n; ++r) c[r] = s[r] = 0.0;
  for (int l = 0; l < n - 1; ++l) {
    const double *row = a[l];
    const double vl = v[l];
    for (int r = 0; r < l; ++r) {
      c[r] = c[r] + std::fabs(row[r]) * vl;
      s[r] = s[r] + row[r] * vl;
    }
    for (int r = l + 1; r < n; ++r) {
      c[r] = c[r] + std::fabs(row[r]) * vl;
      s[r] = s[r] + row[r] * vl;
    }
  }
  const double *row = a[n - 1];
  const double vl = v[n - 1];
  for (int r = 0; r < n - 1; ++r) {
    c2[r] = c[r] + std::fabs(row[r]) * vlast;
    c[r] = c[r] + std::fabs(row[r]) * vl;
    s[r] = s[r] + row[r] * vl;
  }
  c2[n - 1] = c[n - 1];
}

// Upper bounds of the exact off-diagonal weighted sums, in place: a sum of
// m <= 200 rounded nonnegative products is at most (computed + m 2^-1075)
// / (1 - u)^m, which the floor and the slack cover with room to spare.
void sumbounds(int n, double *y) {
  for (int r = 0; r < n; ++r) y[r] = (y[r] + SUMFLOOR) * SUMSLACK;
}

// The thresholds of the dominance lemma for rows 0 .. m-1, from upper bounds
// c of their off-diagonal weighted sums with weights v: |w_rr| >= t_r makes
// |w_rr| v_r >= (c_r + 2^-300)(1 + 3M), M = n 2^-44 (over 170 times the
// lemma's theta_n; 1 + 3M is exact). The last factor covers four roundings.
void thresholds(int n, int m, const double *c, const double *v, double *t) {
  const double grow = 1.0 + 3.0 * (static_cast<double>(n) * 0x1p-44);
  for (int r = 0; r < m; ++r) t[r] = (c[r] + ROWFLOOR) * grow / v[r] * DIVSLACK;
}

}  // namespace

void countbounds_make(const double *const *a, int n, double *storage, countbounds &b) {
  b.n = n;
  b.above = b.below = false;
  if (n < 1 || n > 200) return;
  for (int r = 0; r < n; ++r)
    for (int l = 0; l <= r; ++l) {
      const double x = a[r][l];
      if (!(std::fabs(x) <= TWO390) || !(x == a[l][r])) return;
    }
  double *p = storage;
  for (double **array : {&b.t, &b.t2, &b.h, &b.e, &b.q, &b.v, &b.v2, &b.y}) {
    *array = p;
    p += n;
  }
  double *const v = b.v, *const y = b.y;

  // Weights: power steps on |A| from the vector of ones. For a matrix of one
  // sign they tend to its Perron vector, which makes the weighted dominance as
  // tight as the largest eigenvalue allows. Any positive weights are valid;
  // these only decide how many counts are known.
  for (int r = 0; r < n; ++r) v[r] = 1.0;
  for (int step = 0; step < MAXPOWERSTEPS; ++step) {
    absproduct(a, n, v, y);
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

  // The second set of weights: the first with the last one lowered, so that
  // rows 0 .. n-2 stay dominant a little below the largest eigenvalue.
  double *const v2 = b.v2;
  for (int r = 0; r < n; ++r) v2[r] = v[r];
  v2[n - 1] = v[n - 1] * LASTWEIGHT;
  double *const c2 = b.t2;  // made into the thresholds t2 in place below
  offdiagonalsums(a, n, v, v2[n - 1], y, c2, b.q);
  sumbounds(n, y);
  thresholds(n, n, y, v, b.t);
  b.above = true;
  if (n < 2) return;

  // The test vector v of the last pivot: sum over r != l of v_r a_rl v_l
  // (computed from b.q, the signed sums), within 2 gamma_n (below 2^-44) of
  // the sum of |terms|, which is at most the sum of v_r y_r (y: the bounds
  // just made).
  double quad = 0.0, quadabs = 0.0;
  for (int r = 0; r < n; ++r) quadabs = quadabs + v[r] * y[r];
  quadabs = (quadabs + SUMFLOOR) * SUMSLACK;
  for (int r = 0; r < n; ++r) quad = quad + v[r] * b.q[r];
  b.quadlo = sublo(quad, addup(quadabs * QUADSLACK, SUMFLOOR));
  for (int r = 0; r < n; ++r) b.q[r] = mulup(v[r], v[r]);
  b.last2 = b.q[n - 1];

  sumbounds(n, c2);
  b.colmax = 0.0;
  for (int r = 0; r < n - 1; ++r) {
    b.h[r] = divup(c2[r], v2[r]);
    b.e[r] = divup(addup(c2[r], ZFLOOR), v2[r]);
    const double col = divup(std::fabs(a[r][n - 1]), v2[r]);
    if (col > b.colmax) b.colmax = col;
  }
  b.cstar = c2[n - 1];
  thresholds(n, n - 1, c2, v2, b.t2);
  b.vstar = v2[n - 1];
  b.inv = divup(1.0, b.vstar);
  b.below = true;
}

int countbounds_count(const countbounds &b, const double *const *a, double x) {
  const int n = b.n;
  if (!b.above || !(std::fabs(x) <= TWO390)) return -1;
  int negative = 0;
  int r = 0;
  for (; r < n; ++r) {
    const double w = a[r][r] - x;
    if (!(std::fabs(w) >= b.t[r])) break;
    negative += w < 0.0;
  }
  if (r == n) return negative;
  if (!b.below) return -1;

  // Rows 0 .. n-2 dominant with negative diagonal entries (second weights):
  // pivots 0 .. n-2 are negative. Then the last pivot is the exact Schur
  // complement sigma of A - x I moved by at most err, and sigma >= v'Wv /
  // v_(n-1)^2 for the test vector v; both bounded below, every bound rounded
  // outward.
  const double margin = static_cast<double>(n) * 0x1p-44;
  double phi = 0.0, gap = INFINITY, diag = 0.0;
  for (r = 0; r < n - 1; ++r) {
    const double w = a[r][r] - x;
    if (!(w < 0.0) || !(-w >= b.t2[r])) return -1;
    const double aw = -w;
    const double load = aw + b.e[r];
    if (load > phi) phi = load;
    const double g = sublo((aw - b.h[r]) * DOWN, mulup(margin, load));
    if (g < gap) gap = g;
    diag = diag + b.q[r] * aw;
  }
  const double wlast = a[n - 1][n - 1] - x;
  if (wlast < 0.0) diag = diag + b.q[n - 1] * -wlast;
  if (!(gap > 0.0)) return -1;
  const double diagup = (diag + SUMFLOOR) * SUMSLACK;
  const double quad = sublo(b.quadlo, diagup);
  if (!(quad > 0.0)) return -1;
  const double sigma = quad / b.last2 * DOWN;

  const double phiup = mulup(margin, phi);
  const double rstar = addup(b.cstar, mulup(std::fabs(wlast), b.vstar));
  const double phistar = mulup(margin, addup(rstar, ZFLOOR));
  const double ratio = divup(phiup, gap);
  const double yb = divup(b.colmax, gap);
  const double spread = addup(b.inv, yb);
  const double ym = addup(yb, mulup(ratio, spread));
  const double err = addup(mulup(phistar, addup(b.inv, ym)), mulup(mulup(b.cstar, ratio), spread));
  return sigma > err ? n - 1 : -1;
}

}  // namespace tovrel
