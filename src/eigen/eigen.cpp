#include <cmath>
#include <cstdint>
#include <cstring>

#include "dispatch/dispatch.h"
#include "eigen/eigen.h"
#include "eigen/solver.h"

#ifdef TOVREL_TEST_HOOKS
#include <atomic>
// Test builds only: how many eliminations met a zero pivot and ran in the
// plain order; how many bisection steps were taken, and how many of them were
// settled without an elimination.
static std::atomic<long> plain_eliminations{0};
static std::atomic<long> bisection_steps{0};
static std::atomic<long> known_steps{0};
extern "C" long tovrel_plain_eliminations(void) { return plain_eliminations.load(); }
extern "C" long tovrel_bisection_steps(void) { return bisection_steps.load(); }
extern "C" long tovrel_known_steps(void) { return known_steps.load(); }
#endif

namespace tovrel {

namespace {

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
  s.eliminate = active_kernels().eliminate;
  s.work = matrix::create(s.n, s.n);
  s.buffer = static_cast<double *>(allocate(static_cast<std::size_t>(s.n), sizeof(double)));
  // One block for the fast elimination: u ((n + ELIMROWS) x np) and f
  // (ELIMROWS x n), each 64-byte aligned; np is a multiple of 8 (one cache line).
  const int np = (s.n + 7) / 8 * 8;
  const std::size_t usize = static_cast<std::size_t>(s.n + ELIMROWS) * static_cast<std::size_t>(np);
  const std::size_t total = usize + ELIMROWS * static_cast<std::size_t>(s.n) +
                            COUNTBOUNDS_PER_ROW * static_cast<std::size_t>(s.n) + 16;
  s.fastblock = allocate(total, sizeof(double));
  if (!s.work || !s.buffer || !s.fastblock) {
    solver_close(s);
    return false;
  }
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(s.fastblock);
  double *p = reinterpret_cast<double *>((base + 63) & ~static_cast<std::uintptr_t>(63));
  s.fast.n = s.n;
  s.fast.np = np;
  s.fast.u = p;
  s.fast.f = p + usize;
  s.boundstore = s.fast.f + ELIMROWS * static_cast<std::size_t>(s.n);
  s.boundsmade = false;
  // The multipliers of rows past the end are stored but never used; start
  // them from zeros so that no unset memory is ever read.
  std::memset(s.fast.f, 0, static_cast<std::size_t>(ELIMROWS) * s.n * sizeof(double));
  return true;
}

void solver_close(solver &s) {
  matrix::destroy(s.work);
  release(s.buffer);
  release(s.fastblock);
  s.work = nullptr;
  s.buffer = nullptr;
  s.fastblock = nullptr;
}

namespace {

// The plain elimination on a fresh copy, for a shift that meets a zero pivot.
void plainelim(solver &s, double x) {
#ifdef TOVREL_TEST_HOOKS
  plain_eliminations.fetch_add(1);
#endif
  loadwork(s);
  shiftelim(*s.work, x, s.n, s.buffer);
}

// The count of a fast elimination that ran to its end, or else (it met a
// zero pivot) of the plain one.
int fullcount(solver &s, double x, const elimresult &r) {
  if (r.status == ELIM_DONE) return r.negative;
  plainelim(s, x);
  int count = 0;
  for (int i = 0; i < s.n; ++i)
    if (!(s.work->rowptr[i][i] >= 0.0)) ++count;
  return count;
}

// For each threshold ks[j], whether fewer than ks[j] pivots at shift x are
// negative, into below[j].
void compare(solver &s, double x, const int *ks, int m, bool *below) {
#ifdef TOVREL_TEST_HOOKS
  bisection_steps.fetch_add(1);
#endif
  if (!s.boundsmade) {
    countbounds_make(s.a->rowptr, s.n, s.boundstore, s.bounds);
    s.boundsmade = true;
  }
  // The count the elimination would give, proven without it
  // (docs/exact-counts.md), or -1.
  const int known = countbounds_count(s.bounds, s.a->rowptr, x);
  if (known >= 0) {
#ifdef TOVREL_TEST_HOOKS
    known_steps.fetch_add(1);
#endif
    for (int j = 0; j < m; ++j) below[j] = known < ks[j];
    return;
  }
  const elimquery q{ks, m};
  const elimresult r = s.eliminate(s.a->rowptr, x, s.fast, &q);
  if (r.status == ELIM_DECIDED) {
    // Settled: every k is at most the negatives seen, or above what the
    // count can still reach.
    for (int j = 0; j < m; ++j) below[j] = ks[j] > r.negative;
    return;
  }
  const int count = fullcount(s, x, r);
  for (int j = 0; j < m; ++j) below[j] = count < ks[j];
}

// Whether the bisection takes another step from the bracket [lo, hi]: the
// integer part of the width, seen through its low 32 bits, must exceed the
// tolerance, and the midpoint must still be able to move an end.
bool keepgoing(double lo, double hi, double stoptol) {
  const int32_t t = stopinteger(hi - lo);
  if (t == INT32_MIN) return false;
  if (!(static_cast<double>(t < 0 ? -t : t) > stoptol)) return false;
  const double mid = (lo + hi) / 2.0;
  // Only a reversed bracket can stall: its midpoint then is lo or hi.
  return mid != lo && mid != hi;
}

inline bool samebits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <class Rows>
void backsubstitute(Rows U, int n, double *v) {
  v[n - 1] = 1.0;
  double sum = 1.0;
  for (int i = n - 2; i >= 0; --i) {
    const double *row = U(i);
    // The j = i term multiplies the pivot by the 0.0 that v[i] starts from:
    // +0.0 for a finite pivot, NaN for an infinite or NaN one.
    double vi = 0.0 - row[i] * 0.0;
    for (int j = i + 1; j < n; ++j) vi = vi - row[j] * v[j];
    vi = vi / row[i];
    v[i] = vi;
    sum = vi * vi + sum;
  }
  const double root = std::sqrt(sum);
  for (int j = 0; j < n; ++j) v[j] = v[j] / root;
}

}  // namespace

double solver_count(solver &s, double x) {
  return fullcount(s, x, s.eliminate(s.a->rowptr, x, s.fast, nullptr));
}

void solver_values(solver &s, const int *ks, int m, double *lambdas) {
  const int n = s.n;
  double maxsum = 0.0;
  for (int i = 0; i < n; ++i) {
    const double *row = s.a->rowptr[i];
    double sum = 0.0;
    for (int j = 0; j < n; ++j) sum = sum + row[j];
    if (!(maxsum >= sum)) maxsum = sum;
  }
  const double tol = maxsum / 1e7;
  // A negative tolerance (reversed bracket) counts as 0.0, so that the search
  // ends once the integer part of the width is 0; a NaN one stops at once.
  const double stoptol = tol < 0.0 ? 0.0 : tol;

  double lo[MAXCOMP], hi[MAXCOMP];
  bool live[MAXCOMP];
  for (int j = 0; j < m; ++j) {
    lo[j] = 0.0;
    hi[j] = 10.0 * maxsum;
    live[j] = true;
  }
  for (;;) {
    bool any = false;
    for (int j = 0; j < m; ++j) {
      if (live[j]) live[j] = keepgoing(lo[j], hi[j], stoptol);
      any = any || live[j];
    }
    if (!any) break;
    // The searches that stand on the same bracket take one count together.
    bool stepped[MAXCOMP] = {};
    for (int j = 0; j < m; ++j) {
      if (!live[j] || stepped[j]) continue;
      int members[MAXCOMP], groupks[MAXCOMP], g = 0;
      for (int j2 = j; j2 < m; ++j2)
        if (live[j2] && !stepped[j2] && samebits(lo[j2], lo[j]) && samebits(hi[j2], hi[j])) {
          // Kept in ascending k, as the query wants.
          int at = g++;
          while (at > 0 && groupks[at - 1] > ks[j2]) {
            groupks[at] = groupks[at - 1];
            members[at] = members[at - 1];
            --at;
          }
          groupks[at] = ks[j2];
          members[at] = j2;
        }
      const double mid = (lo[j] + hi[j]) / 2.0;
      bool below[MAXCOMP];
      compare(s, mid, groupks, g, below);
      for (int e = 0; e < g; ++e) {
        const int j2 = members[e];
        if (below[e])
          lo[j2] = mid;
        else
          hi[j2] = mid;
        stepped[j2] = true;
      }
    }
  }
  for (int j = 0; j < m; ++j) lambdas[j] = (lo[j] + hi[j]) / 2.0;
}

void solver_vector(solver &s, double lambda, double *v) {
  const int n = s.n;
  if (n < 1) return;
  const elimresult r = s.eliminate(s.a->rowptr, lambda, s.fast, nullptr);
  if (r.status == ELIM_DONE) {
    const double *u = s.fast.u;
    const int np = s.fast.np;
    backsubstitute([=](int i) { return u + static_cast<std::size_t>(i) * np; }, n, v);
  } else {
    plainelim(s, lambda);
    double **w = s.work->rowptr;
    backsubstitute([=](int i) { return static_cast<const double *>(w[i]); }, n, v);
  }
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
  double lambda;
  solver_values(s, &k, 1, &lambda);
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
