// The literal reference. Every loop below is the loop that defines the
// operation, in the same order; nothing is skipped, shared or reordered.
#include "reference.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Nothing resets this count, so a caller interested in one call takes the difference of two
// ref_exchanges() readings on the same thread.
thread_local long exchanges = 0;

void fillnan(double *out, int n) {
  for (int t = 0; t < n; ++t) out[t] = std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

extern "C" {

long ref_exchanges(void) { return exchanges; }

refmatrix *ref_create(int r, int c) {
  refmatrix *m = new refmatrix;
  m->rowptr = new double *[r];
  for (int i = 0; i < r; ++i) m->rowptr[i] = new double[c];
  m->nrows = r;
  m->ncols = c;
  return m;
}

void ref_destroy(refmatrix *m) {
  if (!m) return;
  for (int i = 0; i < m->nrows; ++i) delete[] m->rowptr[i];
  delete[] m->rowptr;
  delete m;
}

// The bounds come from dst, so src must be at least as large. Copying bytes matters because
// ref_embed sets only the L x L block of cov and the remaining cells are still unset.
void ref_copyfrom(refmatrix *dst, const refmatrix *src) {
  for (int i = 0; i < dst->nrows; ++i)
    for (int j = 0; j < dst->ncols; ++j) std::memcpy(&dst->rowptr[i][j], &src->rowptr[i][j], sizeof(double));
}

void ref_shiftelim(refmatrix *w, double x, int n, double *buffer) {
  double **W = w->rowptr;
  for (int i = 0; i < n; ++i) W[i][i] = W[i][i] - x;
  for (int i = 0; i <= n - 2; ++i) {
    for (int r = i + 1; r <= n - 1; ++r) {
      // The test is repeated for each row r. Updating row r leaves the pivot alone, so it fires
      // again only if the column swapped in also had a zero or NaN there, and then the two columns
      // swap back. Since i <= n - 2, column i + 1 exists.
      if (W[i][i] == 0.0 || W[i][i] != W[i][i]) {
        ++exchanges;
        for (int m = 0; m < n; ++m) {
          buffer[m] = W[m][i];
          W[m][i] = W[m][i + 1];
          W[m][i + 1] = buffer[m];
        }
      }
      // f must be held in a local, because the loop below starts at column 0 and overwrites
      // W[r][i] on the way.
      const double f = W[r][i] / W[i][i];
      for (int l = 0; l < n; ++l) W[r][l] = W[r][l] - f * W[i][l];
    }
  }
}

// The count of negative pivots stands for the number of eigenvalues below x. For {{2,1},{1,2}} and
// x = 1.5 the pivots are 0.5 and 0.5 - 2 * 1 = -1.5, so the count is 1, matching the eigenvalues 1
// and 3. A NaN pivot is counted too; -0.0 is not.
double ref_negcount(const refmatrix *a, double x, int n) {
  refmatrix *W = ref_create(REF_MAXWINDOW, REF_MAXWINDOW);
  double *buffer = new double[n > 0 ? n : 0];
  ref_copyfrom(W, a);
  ref_shiftelim(W, x, n, buffer);
  int count = 0;
  for (int i = 0; i < n; ++i)
    if (!(W->rowptr[i][i] >= 0.0)) ++count;
  ref_destroy(W);
  delete[] buffer;
  return count;
}

int32_t ref_stopinteger(double width) {
  // Truncation toward zero to int64, with the out-of-range values tested
  // before the cast (the cast itself is only defined inside the range).
  int64_t v;
  if (!(width > -9223372036854775808.0 && width < 9223372036854775808.0))
    v = std::numeric_limits<int64_t>::min();
  else
    v = static_cast<int64_t>(width);
  // Only the low 32 bits survive: 4294967301.0 (2^32 + 5) gives 5. NaN and out-of-range widths
  // became INT64_MIN, whose low half is 0, which ends the bisection.
  const uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(v));
  int32_t t;
  std::memcpy(&t, &low, sizeof t);
  return t;
}

double ref_eigenvalue(const refmatrix *a, int k, int n) {
  double maxsum = 0.0;
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    for (int j = 0; j < n; ++j) s = s + a->rowptr[i][j];
    // A NaN row sum is taken as the maximum, and the next row's sum then replaces it, even a
    // negative one. That is how maxsum, and with it hi and tol, can end up below zero.
    if (!(maxsum >= s)) maxsum = s;
  }
  double lo = 0.0;
  double hi = 10.0 * maxsum;
  const double tol = maxsum / 1e7;
  // A negative tolerance (a reversed bracket) is taken as 0.0 in the test.
  const double testtol = tol < 0.0 ? 0.0 : tol;
  for (;;) {
    const int32_t t = ref_stopinteger(hi - lo);
    // INT32_MIN has to leave here, since -t below would overflow.
    if (t == std::numeric_limits<int32_t>::min()) break;
    const double magnitude = static_cast<double>(t < 0 ? -t : t);
    // The width is truncated to an integer first, so a bracket narrower than 1 stops whatever the
    // tolerance. With maxsum = 3 the widths run 30, 15, 7.5, 3.75, 1.875, 0.9375, and the last
    // truncates to 0.
    if (!(magnitude > testtol)) break;  // a NaN tolerance stops too
    const double mid = (lo + hi) / 2.0;
    if (mid == lo || mid == hi) break;  // a reversed bracket that cannot shrink
    // For k <= 0, which happens when the component is at least the window, the count is never
    // below k, so hi keeps moving towards lo = 0.
    const double cnt = ref_negcount(a, mid, n);
    if (cnt < k)
      lo = mid;
    else
      hi = mid;
  }
  return (lo + hi) / 2.0;
}

// Fixes the last entry at 1 and back-substitutes through the eliminated rows, so the last pivot is
// not used. For {{2,1},{1,2}} and lambda = 3 the first row becomes (-1, 1), v is (1, 1), s is 2
// and both entries end near 0.707.
void ref_eigenvector(const refmatrix *a, double lambda, int n, double *v) {
  refmatrix *W = ref_create(REF_MAXWINDOW, REF_MAXWINDOW);
  double *buffer = new double[n];
  ref_copyfrom(W, a);
  ref_shiftelim(W, lambda, n, buffer);
  double **U = W->rowptr;
  v[n - 1] = 1.0;
  double s = 1.0;
  for (int i = n - 2; i >= 0; --i) {
    v[i] = 0.0;
    for (int j = i; j <= n - 1; ++j) v[i] = v[i] - U[i][j] * v[j];
    v[i] = v[i] / U[i][i];
    s = v[i] * v[i] + s;
  }
  const double root = std::sqrt(s);
  for (int j = 0; j < n; ++j) v[j] = v[j] / root;
  ref_destroy(W);
  delete[] buffer;
}

int ref_embed(const double *rev, int n, int L, refmatrix *cov, refmatrix *traj) {
  const int K = n - L + 1;
  for (int i = 0; i < L; ++i)
    for (int j = 0; j < L; ++j) {
      cov->rowptr[i][j] = 0.0;
      // The largest index is (L - 1) + (K - 1) = n - 1, the end of rev. The sum is not divided by
      // K: rev = 1, 2, 3, 4 with L = 2 gives cov[0][1] = 2 + 6 + 12 = 20.
      for (int l = 0; l < K; ++l) cov->rowptr[i][j] = cov->rowptr[i][j] + rev[i + l] * rev[l + j];
    }
  for (int l = 0; l < K; ++l)
    for (int j = 0; j < L; ++j) traj->rowptr[l][j] = rev[l + j];
  return K;
}

void ref_reconstruct(int h, int n, int L, int K, const refmatrix *traj, const refmatrix *vecs,
                     refmatrix *elem, refmatrix *comps) {
  // Row h is used twice: first for the K projection values, then for the n averaged ones. elem
  // must therefore be complete before the averaging starts to overwrite c.
  double *c = comps->rowptr[h];
  const double *u = vecs->rowptr[h];
  // Projection.
  for (int l = 0; l < K; ++l) {
    c[l] = 0.0;
    for (int j = 0; j < L; ++j) c[l] = c[l] + traj->rowptr[l][j] * u[j];
  }
  // Elementary matrix.
  for (int i = 0; i < L; ++i)
    for (int j = 0; j < K; ++j) elem->rowptr[i][j] = u[i] * c[j];
  // Diagonal averaging over the P x Q view Y, shorter side first.
  const int P = L < K ? L : K;
  const int Q = L < K ? K : L;
  double **E = elem->rowptr;
  auto Y = [&](int a, int b) { return L <= K ? E[a][b] : E[b][a]; };
  // Each t averages the cells with a + b = t. As P + Q = n + 1, for n = 5, L = 2, K = 4 the
  // divisors are 1, 2, 2, 2, 1. When P == Q the middle case is empty.
  for (int t = 0; t < n; ++t) {
    c[t] = 0.0;
    if (t < P - 1) {
      for (int a = 0; a <= t; ++a) c[t] = c[t] + Y(a, t - a);
      c[t] = c[t] / (t + 1);
    }
    if (P - 1 <= t && t < Q - 1) {
      for (int a = 0; a <= P - 1; ++a) c[t] = c[t] + Y(a, t - a);
      c[t] = c[t] / P;
    }
    if (t >= Q - 1) {
      for (int a = t - Q + 1; a <= n - Q; ++a) c[t] = c[t] + Y(a, t - a);
      c[t] = c[t] / (n - t);
    }
  }
}

namespace {

// The call frame: the six workspaces at their fixed shapes, the reversal and
// the embedding; the export's own steps run between set-up and release.
struct frame {
  int n, L, K;
  refmatrix *cov, *traj, *elem, *vecs, *comps;
  double *rev;
};

void setup(frame &f, const double *series, int n, int L) {
  f.n = n;
  f.L = L;
  // cov needs the full fixed size although only L x L is filled, because the elimination helpers
  // copy all of it.
  f.cov = ref_create(REF_MAXWINDOW, REF_MAXWINDOW);
  f.traj = ref_create(n, REF_MAXWINDOW);
  f.elem = ref_create(REF_MAXWINDOW, n);
  f.vecs = ref_create(REF_MAXCOMP, n);
  f.comps = ref_create(REF_MAXCOMP, n);
  f.rev = new double[n];
  // The exports undo this reversal when writing out. series is not read after set-up, so out may
  // be the same buffer.
  for (int i = 0; i < n; ++i) f.rev[i] = series[n - 1 - i];
  f.K = ref_embed(f.rev, n, L, f.cov, f.traj);
}

void release(frame &f) {
  ref_destroy(f.cov);
  ref_destroy(f.traj);
  ref_destroy(f.elem);
  ref_destroy(f.vecs);
  ref_destroy(f.comps);
  delete[] f.rev;
}

int clampwindow(int window) { return window > REF_MAXWINDOW ? REF_MAXWINDOW : window; }

}  // namespace

void ref_ssapca(const double *series, int n, int window, int component, double *out) {
  const int L = clampwindow(window);
  // The window is clamped before it is compared with n: window 250 runs as 200 when n = 210, but
  // is refused when n = 4.
  if (n < 1 || !series || !out || L < 1 || L > n || component < 0) {
    if (out && n >= 1) fillnan(out, n);
    return;
  }
  // Clamping comes after the domain check, so a negative component gives NaN while 25 is computed
  // as 19.
  if (component > REF_MAXCOMP - 1) component = REF_MAXCOMP - 1;
  frame f;
  setup(f, series, n, L);
  const double lambda = ref_eigenvalue(f.cov, L - component, L);
  ref_eigenvector(f.cov, lambda, L, f.vecs->rowptr[component]);
  ref_reconstruct(component, n, L, f.K, f.traj, f.vecs, f.elem, f.comps);
  for (int t = 0; t < n; ++t) out[t] = f.comps->rowptr[component][n - 1 - t];
  release(f);
}

void ref_fastsingular(const double *series, int n, int window, int first, int last, double *out) {
  const int L = clampwindow(window);
  if (last > REF_MAXCOMP) last = REF_MAXCOMP;
  // The last component summed; 64 bits so that last = INT_MIN does not wrap.
  const long long c = static_cast<long long>(last) - 1;
  // A negative first is refused only if the range holds something: first = -1, last = 0 gives NaN,
  // while first = -1, last = -1 is empty and gives all +0.0 through the loops below.
  if (n < 1 || !series || !out || L < 1 || L > n || (first < 0 && first <= c)) {
    if (out && n >= 1) fillnan(out, n);
    return;
  }
  frame f;
  setup(f, series, n, L);
  for (int h = first; h <= c; ++h) {
    const double lambda = ref_eigenvalue(f.cov, L - h, L);
    ref_eigenvector(f.cov, lambda, L, f.vecs->rowptr[h]);
  }
  for (int h = first; h <= c; ++h) ref_reconstruct(h, n, L, f.K, f.traj, f.vecs, f.elem, f.comps);
  for (int t = 0; t < n; ++t) {
    out[t] = 0.0;
    // Adding in ascending h is part of the result, since another order could round differently.
    for (int h = first; h <= c; ++h) out[t] = out[t] + f.comps->rowptr[h][n - 1 - t];
  }
  release(f);
}

}  // extern "C"
