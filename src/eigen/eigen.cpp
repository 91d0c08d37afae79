#include <cmath>
#include <cstring>

#include "eigen/eigen.h"
#include "eigen/solver.h"

namespace tovrel {

namespace {

// A pivot that compares equal to 0.0 (either sign) or is NaN.
inline bool zeropivot(double p) { return p == 0.0 || p != p; }

void loadwork(solver &s) {
  for (int i = 0; i < s.n; ++i)
    std::memcpy(s.work->rowptr[i], s.a->rowptr[i], static_cast<std::size_t>(s.n) * sizeof(double));
}

}  // namespace

void shiftelim(matrix &w, double x, int n, double *buffer) {
  double **W = w.rowptr;
  for (int i = 0; i < n; ++i) W[i][i] = W[i][i] - x;
  for (int i = 0; i < n - 1; ++i) {
    for (int r = i + 1; r < n; ++r) {
      if (zeropivot(W[i][i])) {
        for (int m = 0; m < n; ++m) {
          buffer[m] = W[m][i];
          W[m][i] = W[m][i + 1];
          W[m][i + 1] = buffer[m];
        }
      }
      const double f = W[r][i] / W[i][i];
      double *row = W[r];
      const double *piv = W[i];
      for (int l = 0; l < n; ++l) row[l] = row[l] - f * piv[l];
    }
  }
}

int32_t stopinteger(double width) {
  // Integer arithmetic on the bits, so that the conversion means the same on
  // every target (no cvttsd2si range quirks, no x87 helper on i686).
  uint64_t bits;
  std::memcpy(&bits, &width, sizeof bits);
  const int e = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
  if (e < 0) return 0;    // |width| < 1, zeros and subnormals
  if (e >= 63) return 0;  // |width| >= 2^63, infinities, NaN: -2^63, whose low half is 0
  const uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  const uint64_t mag = e <= 52 ? m >> (52 - e) : m << (e - 52);
  const uint64_t v = (bits >> 63) ? uint64_t{0} - mag : mag;
  const uint32_t low = static_cast<uint32_t>(v);
  return low >= 0x80000000u ? -static_cast<int32_t>(~low) - 1 : static_cast<int32_t>(low);
}

bool solver_open(solver &s, const matrix &a, int n) {
  s.a = &a;
  s.n = n < 0 ? 0 : n;
  s.work = matrix::create(s.n, s.n);
  s.buffer = static_cast<double *>(allocate(static_cast<std::size_t>(s.n), sizeof(double)));
  if (!s.work || !s.buffer) {
    solver_close(s);
    return false;
  }
  return true;
}

void solver_close(solver &s) {
  matrix::destroy(s.work);
  release(s.buffer);
  s.work = nullptr;
  s.buffer = nullptr;
}

double solver_count(solver &s, double x) {
  loadwork(s);
  shiftelim(*s.work, x, s.n, s.buffer);
  int count = 0;
  for (int i = 0; i < s.n; ++i)
    if (!(s.work->rowptr[i][i] >= 0.0)) ++count;
  return count;
}

double solver_value(solver &s, int k) {
  const int n = s.n;
  double maxsum = 0.0;
  for (int i = 0; i < n; ++i) {
    const double *row = s.a->rowptr[i];
    double sum = 0.0;
    for (int j = 0; j < n; ++j) sum = sum + row[j];
    if (!(maxsum >= sum)) maxsum = sum;
  }
  double lo = 0.0;
  double hi = 10.0 * maxsum;
  const double tol = maxsum / 1e7;
  // A negative tolerance (reversed bracket) counts as 0.0, so that the search
  // ends once the integer part of the width is 0; a NaN one stops at once.
  const double stoptol = tol < 0.0 ? 0.0 : tol;
  for (;;) {
    const int32_t t = stopinteger(hi - lo);
    if (t == INT32_MIN) break;
    if (!(static_cast<double>(t < 0 ? -t : t) > stoptol)) break;
    const double mid = (lo + hi) / 2.0;
    // Only a reversed bracket can stall: its midpoint then is lo or hi.
    if (mid == lo || mid == hi) break;
    if (solver_count(s, mid) < k)
      lo = mid;
    else
      hi = mid;
  }
  return (lo + hi) / 2.0;
}

void solver_vector(solver &s, double lambda, double *v) {
  const int n = s.n;
  if (n < 1) return;
  loadwork(s);
  shiftelim(*s.work, lambda, n, s.buffer);
  double **U = s.work->rowptr;
  v[n - 1] = 1.0;
  double sum = 1.0;
  for (int i = n - 2; i >= 0; --i) {
    // The j = i term multiplies the pivot by the 0.0 that v[i] starts from:
    // +0.0 for a finite pivot, NaN for an infinite or NaN one.
    double vi = 0.0 - U[i][i] * 0.0;
    for (int j = i + 1; j < n; ++j) vi = vi - U[i][j] * v[j];
    vi = vi / U[i][i];
    v[i] = vi;
    sum = vi * vi + sum;
  }
  const double root = std::sqrt(sum);
  for (int j = 0; j < n; ++j) v[j] = v[j] / root;
}

double negcount(const matrix &a, double x, int n) {
  solver s;
  if (!solver_open(s, a, n)) return NAN;
  const double c = solver_count(s, x);
  solver_close(s);
  return c;
}

double eigenvalue(const matrix &a, int k, int n) {
  solver s;
  if (!solver_open(s, a, n)) return NAN;
  const double lambda = solver_value(s, k);
  solver_close(s);
  return lambda;
}

void eigenvector(const matrix &a, double lambda, int n, double *v) {
  solver s;
  if (!solver_open(s, a, n)) {
    for (int j = 0; j < n; ++j) v[j] = NAN;
    return;
  }
  solver_vector(s, lambda, v);
  solver_close(s);
}

}  // namespace tovrel
