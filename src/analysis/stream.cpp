// The streaming decomposition: pushes and tracking (see stream.h).
#include "stream.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core.h"
#include "dense.h"
#include "error.h"
#include "single_blas.h"
#include "stream_kernels.h"
#include "truncated.h"

namespace tovrel::analysis {

namespace sk = stream_kernels;

namespace {

constexpr std::size_t default_max_iterations = 30;
constexpr std::size_t default_recompute_every = 1024;
constexpr double default_tolerance = 1e-10;
constexpr std::size_t max_guards = 4;
constexpr std::size_t expansion = 4;       // residual vectors added per Davidson step
constexpr std::size_t first_expansion = 3; // a, b and a guard's residual
// Below this part of a new direction left after orthogonalisation (relative
// to its length), it is taken to lie in the basis already.
constexpr double independent = 1e-8;
// From this window on, C gains the pushes' rank-two changes in batches of
// this many pairs.
constexpr std::size_t deferred_from = 256, deferred_pairs = 8;
// The costs of the two ways to multiply by C, in µs of the machine they were
// measured on (tovrel_bench_stream --products, K = 10 L; only their ratio
// matters): a vector in a pass of three over C's triangle, about
// PASS_COST L^2 (6.7e-5 at L = 256 and 8.6e-5 at 1000 to 1.0e-4 at 100 and
// 2000: the pass's overhead, then C's memory traffic), and one Toeplitz
// product, about TOEPLITZ_COST Mg log2(Mg) (8.7e-4 to 9.7e-4 from L = 256
// to 2000, 1.7e-3 at 100). A push's update costs about one vector of
// either (C's update 81 against a pass's 86 µs a vector at L = 1000; the
// first row and the three spectra 0.8 of a Toeplitz product), and a push
// takes some 9 to 25 products (3 to 6 Krylov blocks of up to 3 vectors).
constexpr double PASS_COST = 7.3e-5, TOEPLITZ_COST = 9e-4, PRODUCTS_A_PUSH = 9;

double *col(std::vector<double> &v, std::size_t j, std::size_t L) { return v.data() + j * L; }

// The residual target of Ritz value theta: the singular triple's residual
// |X v - sigma u| at most tolerance * sigma_0, i.e. |C u - theta u| at most
// tolerance * sigma_0 * sigma, but never below what rounding in C u allows.
double target(const stream_state &s, double theta) {
  const double t0 = std::max(s.theta[0], 0.0);
  const double wanted = s.tolerance * std::sqrt(t0) * std::sqrt(std::max(theta, 0.0));
  return std::max(wanted, s.floor_factor * t0);
}

// The residual vectors R and norms of the m pairs (Q, W = C Q, theta);
// whether the leading k meet their targets.
bool residuals(stream_state &s, const double *Q, const double *W) {
  const std::size_t L = s.L;
  bool converged = true;
  for (std::size_t i = 0; i < s.m; ++i) {
    double *r = col(s.R, i, L);
    const double *q = Q + i * L, *w = W + i * L;
    for (std::size_t t = 0; t < L; ++t) r[t] = w[t] - s.theta[i] * q[t];
    s.residual[i] = std::sqrt(sk::dot(r, r, L));
    if (i < s.k && !(s.residual[i] <= target(s, s.theta[i]))) converged = false;
  }
  // A guard whose residual leaves room for an eigenvalue of C above the
  // k-th Ritz value (theta_i + |r_i| beyond it: some eigenvalue lies within
  // |r_i| of theta_i) may stand for a leading direction the basis has not
  // yet found; the iteration goes on until it has converged or fallen below.
  for (std::size_t i = s.k; i < s.m && converged && s.k > 0; ++i)
    if (!(s.residual[i] <= target(s, s.theta[i])) && !(s.theta[i] + s.residual[i] < s.theta[s.k - 1]))
      converged = false;
  return converged;
}

// C from the values: row 0 by dot products, then along each diagonal
// C[i+1][j+1] = C[i][j] + w[i+K] w[j+K] - w[i] w[j] (at most L - 1 steps, so
// rounding stays that of a direct sum).
void compute_covariance(stream_state &s) {
  {
    const double *w = stream_window(s);
    long double sum = 0.0L;
    for (std::size_t t = 0; t < s.N; ++t) sum += static_cast<long double>(w[t]) * w[t];
    s.sumsq = sum;
    s.moved = 0.0L;
  }
  if (s.toeplitz) {
    // C's first row and the spectra from the values; C itself is not kept.
    stream_first_row(s, stream_window(s));
    return;
  }
  const double *w = stream_window(s);
  const std::size_t L = s.L, K = s.K;
  double *C = s.C.data();
  for (std::size_t j = 0; j < L; ++j) C[j * L] = sk::dot(w, w + j, K);
  for (std::size_t j = 0; j + 1 < L; ++j)
    for (std::size_t i = 0; i <= j; ++i)
      C[(i + 1) + (j + 1) * L] = C[i + j * L] + w[i + K] * w[j + K] - w[i] * w[j];
  for (std::size_t j = 0; j < L; ++j)
    for (std::size_t i = j + 1; i < L; ++i) C[i + j * L] = C[j + i * L];
  s.pending = 0;
}

// C's upper triangle gains the pending pairs' b b^T - a a^T (two rank-p
// updates, at the speed of a matrix product), and none is pending.
void flush_pending(stream_state &s) {
  if (!s.pending) return;
  sk::symmetric_update(s.C.data(), s.L, s.pending_b.data(), s.pending, 1.0);
  sk::symmetric_update(s.C.data(), s.L, s.pending_a.data(), s.pending, -1.0);
  s.pending = 0;
}

// Y = C X for e columns, C with its pending pairs: C's upper triangle, then
// + B (B^T X) - A (A^T X) with the p pending columns of B and A, four
// columns of X at a time by the kernels' products (OpenBLAS's dgemm took
// 2.1 us for B T at L = 500, p = 8 and three columns, the kernels 0.6 us).
void product(stream_state &s, const double *X, double *Y, std::size_t e) {
  const std::size_t L = s.L, p = s.pending;
  if (s.toeplitz) {
    for (std::size_t t = 0; t < e; ++t) s.tp->apply(X + t * L, Y + t * L);
    return;
  }
  sk::product(s.C.data(), L, X, L, Y, e);
  if (!p || !e) return;
  double *T = s.pending_t.data(), *P = s.block.data();
  for (std::size_t t = 0; t < e; t += 4) {
    const std::size_t g = std::min<std::size_t>(4, e - t);
    const double *x = X + t * L;
    double *y = Y + t * L;
    sk::multiply_transposed(s.pending_b.data(), L, L, p, x, L, g, T, p);
    sk::multiply(s.pending_b.data(), L, L, T, p, p, g, P, L);
    for (std::size_t i = 0; i < g * L; ++i) y[i] += P[i];
    sk::multiply_transposed(s.pending_a.data(), L, L, p, x, L, g, T, p);
    sk::multiply(s.pending_a.data(), L, L, T, p, p, g, P, L);
    for (std::size_t i = 0; i < g * L; ++i) y[i] -= P[i];
  }
}

// H[i][j] = H[j][i] = V_i . W_j for i <= j and from <= j < s1.
void project(stream_state &s, std::size_t from, std::size_t s1) {
  const std::size_t L = s.L, ld = s.smax;
  const double *V = s.basis[s.cur].data(), *W = s.image[s.cur].data();
  // H[0..s1, from..s1) = V^T W in one product, then the upper triangle
  // mirrored.
  sk::multiply_transposed(V, L, L, s1, W + from * L, L, s1 - from, s.H.data() + from * ld, ld);
  for (std::size_t j = from; j < s1; ++j)
    for (std::size_t i = 0; i < j; ++i) s.H[j + i * ld] = s.H[i + j * ld];
}

// Within a cluster of Ritz values closer than their residual targets the
// vectors are not determined: there the new vectors are rotated to follow
// the previous ones (Gram-Schmidt on their projections), so that a
// component of a degenerate pair does not jump from push to push.
void match_clusters(stream_state &s) {
  const std::size_t L = s.L, m = s.m, ld = s.smax;
  double *Q = s.basis[s.cur].data(), *W = s.image[s.cur].data();
  std::size_t i = 0;
  while (i < m) {
    std::size_t j = i + 1;
    while (j < m && s.theta[j - 1] - s.theta[j] <= target(s, s.theta[j - 1])) ++j;
    const std::size_t c = j - i;
    if (c > 1) {
      // G = Q_cluster^T previous_cluster, its columns orthonormalised in order.
      double *G = s.A.data();
      for (std::size_t b = 0; b < c; ++b)
        for (std::size_t a = 0; a < c; ++a)
          G[a + b * ld] = sk::dot(Q + (i + a) * L, s.previous.data() + (i + b) * L, L);
      bool matched = true;
      for (std::size_t b = 0; b < c && matched; ++b)
        matched = sk::orthonormalise(G + b * ld, c, G, ld, b, s.scratch.data()) > 0.5;
      if (matched) {
        double *scratch = s.basis[1 - s.cur].data();  // free between pushes
        for (std::size_t b = 0; b < c; ++b) {
          double *q = scratch + (i + b) * L;
          std::fill(q, q + L, 0.0);
          for (std::size_t a = 0; a < c; ++a) sk::axpy(G[a + b * ld], Q + (i + a) * L, q, L);
        }
        std::memcpy(Q + i * L, scratch + i * L, c * L * sizeof(double));
        for (std::size_t b = 0; b < c; ++b) {
          double *w = scratch + (i + b) * L;
          std::fill(w, w + L, 0.0);
          for (std::size_t a = 0; a < c; ++a) sk::axpy(G[a + b * ld], W + (i + a) * L, w, L);
        }
        std::memcpy(W + i * L, scratch + i * L, c * L * sizeof(double));
      }
    }
    i = j;
  }
}

// The m leading eigenvalues (non-increasing) and eigenvectors of the
// projected matrix H (n x n): the kernels' m leading pairs (leading_pairs)
// on the handle's buffers; should that not converge, their Householder
// reduction and tridiagonal QR iteration with all n vectors, then Eigen's
// solver, then Jacobi rotations.
#if defined(__GNUC__) && !defined(__clang__)
// Eigen's fixed-size storage: gcc cannot see that the solver sets every entry.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void small_eigen(stream_state &s, std::size_t n) {
  const std::size_t ld = s.smax, m = std::min(n, s.m);
  // Scaled to entries at most 1 in size by a power of two (exactly, and a
  // product instead of a division an entry), reduced to tridiagonal form
  // and the QR iteration by the kernels.
  double largest = 0.0;
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, std::abs(s.H[i + j * ld]));
  // (power_of_two_scale stays finite for subnormal entries, which values
  // near 1e-162, whose squares underflow, give.)
  const double inverse = power_of_two_scale(largest), scale = 1.0 / inverse;
  double *d = s.diag.data(), *e = s.scratch.data(), *Q = s.reduced.data(), *T = s.A.data();
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < n; ++i) T[i + j * ld] = s.H[i + j * ld] * inverse;
  // The m leading pairs alone: their vectors from the recorded rotations.
  if (sk::leading_pairs(T, n, ld, m, s.values.data(), s.Z.data(), ld, s.pairs.data(), s.order.data())) {
    for (std::size_t j = 0; j < m; ++j) s.values[j] *= scale;
    return;
  }
  // Otherwise the whole eigenvector matrix, as the rotations come.
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = j; i < n; ++i) T[i + j * ld] = s.H[i + j * ld] * inverse;
  sk::tridiagonalise(T, n, ld, d, e, s.tau.data(), s.work.data(), Q, ld);
  if (sk::tridiagonal_qr(d, e, n, Q, ld)) {
    std::size_t *order = s.order.data();
    sk::largest(d, n, m, order);
    for (std::size_t j = 0; j < m; ++j) {
      s.values[j] = d[order[j]] * scale;
      std::memcpy(s.Z.data() + j * ld, Q + order[j] * ld, n * sizeof(double));
    }
    return;
  }
  // Should the iteration not converge: Eigen's solver on storage of a fixed
  // largest size (no allocation) up to 64, Jacobi rotations beyond.
  constexpr int fixed = 64;
  if (n <= fixed) {
    using small = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, fixed, fixed>;
    small h(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t i = 0; i < n; ++i) h(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = s.H[i + j * ld];
    const Eigen::SelfAdjointEigenSolver<small> es(h);
    // Eigen's QR steps too can run out of iterations (near a cluster of
    // eigenvalues at zero, see projected_pairs in truncated.h): then the
    // Jacobi rotations below.
    if (es.info() == Eigen::Success) {
      for (std::size_t j = 0; j < m; ++j) {
        const Eigen::Index c = static_cast<Eigen::Index>(n - 1 - j);
        s.values[j] = es.eigenvalues()[c];
        for (std::size_t i = 0; i < n; ++i) s.Z[i + j * ld] = es.eigenvectors()(static_cast<Eigen::Index>(i), c);
      }
      return;
    }
  }
  for (std::size_t j = 0; j < n; ++j) std::memcpy(s.A.data() + j * ld, s.H.data() + j * ld, n * sizeof(double));
  sk::jacobi_eigen(s.A.data(), n, ld, s.values.data(), s.Z.data(), s.scratch.data(), s.order.data());
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Adds to basis[cur] (n columns) the residual of the unconverged leading
// pair that is furthest from its target, orthogonalised; returns 1 if added.
std::size_t add_worst_residual(stream_state &s, std::size_t n) {
  std::size_t worst = s.m;
  double ratio = 1.0;
  for (std::size_t i = 0; i < s.k; ++i) {
    const double r = s.residual[i] / target(s, s.theta[i]);
    if (r > ratio) ratio = r, worst = i;
  }
  if (worst == s.m || n >= s.smax) return 0;
  double *B = s.basis[s.cur].data(), *v = B + n * s.L;
  std::memcpy(v, col(s.R, worst, s.L), s.L * sizeof(double));
  return sk::orthonormalise(v, s.L, B, s.L, n, s.scratch.data()) > independent ? 1 : 0;
}

// Block Gram-Schmidt: the e columns n.. of basis[cur] (D) against its first
// n (orthonormal) columns, `passes` times (D -= B (B^T D), two products of
// the kernels for the whole block), then against each other in order (twice,
// by dots); a column left with at most `independent` of its norm on entry
// (before[t] if given: its norm before a pass already made) is taken to lie
// in the basis already and dropped, the others normalised and packed at
// column n on. With `first`, the first pass's B^T D (n x e) is copied
// there. Returns how many were kept.
std::size_t orthonormalise_block(stream_state &s, std::size_t n, std::size_t e, int passes, const double *before,
                                 double *first = nullptr) {
  const std::size_t L = s.L;
  double *B = s.basis[s.cur].data(), *D = B + n * L, *G = s.A.data(), *T = s.block.data();
  double norms[first_expansion + expansion];
  for (std::size_t t = 0; t < e; ++t) norms[t] = before ? before[t] : std::sqrt(sk::dot(D + t * L, D + t * L, L));
  for (int pass = 0; pass < passes && n; ++pass) {
    sk::multiply_transposed(B, L, L, n, D, L, e, G, n);
    if (first && pass == 0) std::memcpy(first, G, n * e * sizeof(double));
    sk::multiply(B, L, L, G, n, n, e, T, L);
    for (std::size_t i = 0; i < e * L; ++i) D[i] -= T[i];
  }
  std::size_t kept = 0;
  for (std::size_t t = 0; t < e; ++t) {
    double *d = D + t * L, *q = D + kept * L;
    if (!(norms[t] > 0.0)) continue;
    for (int pass = 0; pass < 2; ++pass)
      for (std::size_t u = 0; u < kept; ++u) sk::axpy(-sk::dot(D + u * L, d, L), D + u * L, d, L);
    const double after = std::sqrt(sk::dot(d, d, L));
    if (!(after > independent * norms[t])) continue;
    const double inv = 1.0 / after;
    for (std::size_t i = 0; i < L; ++i) q[i] = d[i] * inv;
    ++kept;
  }
  return kept;
}

// Appends to basis[cur] (n columns) the next Krylov block: the parts of C
// times its last `block` columns (the first emax of them: a block grows by
// the worst residual with each step that does not converge, and the block
// Gram-Schmidt's scratch has room for emax) outside the basis,
// orthonormalised. Returns how many were independent.
std::size_t krylov_block(stream_state &s, std::size_t n, std::size_t block) {
  const std::size_t L = s.L, ld = s.smax, e = std::min({block, s.emax, s.smax - n});
  if (!e) return 0;
  double *B = s.basis[s.cur].data(), *WB = s.image[s.cur].data(), *D = B + n * L;
  // One Gram-Schmidt pass against the first n columns from the projections
  // already in H (D = W_j - B H_j), then one more, and the block within.
  // A part is kept where what is left of it after the second pass is more
  // than `independent` times what the first left, and above the floor of
  // rounding in C's products: where the Krylov space is exhausted (C of
  // low rank), what is left is rounding, which a second pass does not
  // reduce, and taking it in as a direction moved the leading vector a
  // little with every push (a constant series' reconstruction 1.6e-11 off
  // after 140 pushes). (Measured against the image C q_j instead, the test
  // also dropped small parts that were no rounding: on a window of a spike
  // whose equal leading values form two clusters 1.2e-9 apart, the part
  // that held a missing member of the upper one, and sigma_4 came from the
  // lower.)
  sk::multiply(B, L, L, s.H.data() + (n - block) * ld, n, ld, e, D, L);
  const double least = s.floor_factor * std::max(s.theta[0], 0.0) / independent;
  double norms[first_expansion + expansion];
  for (std::size_t t = 0; t < e; ++t) {
    double *d = D + t * L;
    const double *w = WB + (n - block + t) * L;
    for (std::size_t i = 0; i < L; ++i) d[i] = w[i] - d[i];
    norms[t] = std::max(std::sqrt(sk::dot(d, d, L)), least);
  }
  return orthonormalise_block(s, n, e, 1, norms);
}

// The images of the `added` new columns n.. of basis[cur] and their part of H.
void extend(stream_state &s, std::size_t &n, std::size_t added) {
  product(s, s.basis[s.cur].data() + n * s.L, s.image[s.cur].data() + n * s.L, added);
  project(s, n, n + added);
  n += added;
}

// Rayleigh-Ritz steps on basis[cur] (n columns with their images; the last
// `block` of them the newest directions), each followed by a block Krylov
// step: the part of C times the newest block outside the basis (and the
// worst residual) joins the basis. When the basis is full it restarts from
// the Ritz vectors. On success the m leading Ritz vectors are basis[cur]
// columns 0..m-1, R holds their residual vectors, and true is returned.
bool iterate(stream_state &s, std::size_t n, std::size_t block, std::size_t projected, std::size_t blocks = 0) {
  const std::size_t L = s.L, m = s.m, ld = s.smax;
  project(s, projected, n);
  // As many Krylov blocks before the first Rayleigh-Ritz step as the last
  // pushes needed steps (a step costs more than a block), at least `blocks`.
  s.steps = 0;
  for (std::size_t b = 1; b < std::max(s.blocks, blocks) && block; ++b) {
    const std::size_t added = krylov_block(s, n, block);
    if (!added) break;
    ++s.stats.iterations;
    extend(s, n, added);
    block = added;
  }
  for (std::size_t it = 0; it < s.max_iterations; ++it) {
    ++s.stats.iterations;
    ++s.steps;
    small_eigen(s, n);
    const int next = 1 - s.cur;
    const double *V = s.basis[s.cur].data(), *WV = s.image[s.cur].data();
    double *Qn = s.basis[next].data(), *Wn = s.image[next].data();
    sk::multiply(V, L, L, s.Z.data(), n, ld, m, Qn, L);
    sk::multiply(WV, L, L, s.Z.data(), n, ld, m, Wn, L);
    std::copy(s.values.begin(), s.values.begin() + m, s.theta.begin());
    const bool converged = residuals(s, Qn, Wn);
    if (converged) {
      s.cur = next;
      return true;
    }
    std::size_t added = 0;
    if (n + 1 > s.smax) {
      s.cur = next;
      n = m;
      project(s, 0, n);
    } else {
      added = krylov_block(s, n, block);
    }
    added += add_worst_residual(s, n + added);
    if (added == 0) return false;
    extend(s, n, added);
    block = added;
  }
  return false;
}

// C (both triangles) from its first row (just computed from the values)
// down each diagonal, C[i+1][j+1] = C[i][j] + w[i+K] w[j+K] - w[i] w[j], in
// long double (the Toeplitz route, which does not keep C).
std::vector<double> explicit_covariance(const stream_state &s) {
  const std::size_t L = s.L, K = s.K;
  const double *w = stream_window(s);
  std::vector<double> C(L * L);
  for (std::size_t d = 0; d < L; ++d) {
    long double acc = s.first[d];
    C[d * L] = C[d] = static_cast<double>(acc);
    for (std::size_t j = 1; j + d < L; ++j) {
      const std::size_t i = j + d;
      acc += static_cast<long double>(w[i + K - 1]) * w[j + K - 1] - static_cast<long double>(w[i - 1]) * w[j - 1];
      C[j * L + i] = C[i * L + j] = static_cast<double>(acc);
    }
  }
  return C;
}

// A fresh decomposition of the window (the first, and the fallbacks): the m
// leading pairs of C by the dense method's symmetric eigensolver (LAPACK:
// the m leading pairs only) on a copy of C (both triangles, just computed
// from the values), or, for long windows (L >= 256) where decompose's cost
// model picks it and L <= K (U the Lanczos side, orthonormal whatever the
// singular values), by the truncated method on the values. On a spectrum
// without gaps (white noise) the warm-started iteration does not converge
// and nearly every push falls back; there, at N = 5000, L = 500, m = 24, a
// fresh decomposition took 25 ms by the dense solver and 6.4 ms by the
// truncated method, at N = 560, L = 300, m = 12 3.1 and 1.3 ms, but at
// N = 1000, L = 100, m = 14 1.25 and 1.5 ms (the cost model is fitted to
// series with gaps, where the truncated method converges sooner).
void fresh(stream_state &s) {
  const std::size_t L = s.L, m = s.m;
  double *Q = s.basis[s.cur].data();
  if (L >= 256 && L <= s.K && choose_method(s.N, L, m) == TOVREL_METHOD_TRUNCATED) {
    tovrel_options o;
    tovrel_options_init(&o);
    o.method = TOVREL_METHOD_TRUNCATED;
    o.rank = m;
    decomposition d;
    decompose(stream_window(s), s.N, L, &o, d);
    for (std::size_t i = 0; i < m; ++i) {
      s.theta[i] = d.sigma[i] * d.sigma[i];
      std::memcpy(Q + i * L, d.U.data() + i * L, L * sizeof(double));
    }
  } else {
    std::vector<double> C = s.toeplitz ? explicit_covariance(s) : s.C, w(m), Z(L * m);
    symmetric_leading(C.data(), L, m, w.data(), Z.data());
    for (std::size_t i = 0; i < m; ++i) {
      s.theta[i] = w[m - 1 - i];
      std::memcpy(Q + i * L, Z.data() + (m - 1 - i) * L, L * sizeof(double));
    }
  }
  double *W = s.image[s.cur].data();
  product(s, Q, W, m);
  residuals(s, Q, W);
}

// Q re-orthonormalised and W = C Q from the present C.
void refresh(stream_state &s) {
  const std::size_t L = s.L;
  double *Q = s.basis[s.cur].data();
  for (std::size_t i = 0; i < s.m; ++i) sk::orthonormalise(Q + i * L, L, Q, L, i, s.scratch.data());
  product(s, Q, s.image[s.cur].data(), s.m);
}

// C computed again from the values at a scheduled push (a leaves, b
// enters), and the pairs found from it as in any other push: Rayleigh-Ritz
// on Q and the parts of a and b outside it, and the Krylov blocks of those.
// (Q alone stops at once where its residuals on the new C are 0, C of low
// rank with every tracked vector an eigenvector of it, and then misses a
// leading direction that b brings in.)
bool recompute(stream_state &s, const double *a, const double *b) {
  const std::size_t L = s.L, m = s.m;
  ++s.stats.recomputations;
  s.since_recompute = 0;
  compute_covariance(s);
  refresh(s);
  double *Q = s.basis[s.cur].data(), *W = s.image[s.cur].data();
  std::size_t e = 0;
  for (const double *v : {a, b})
    if (m + e < s.smax) std::memcpy(Q + (m + e++) * L, v, L * sizeof(double));
  const std::size_t n = m + orthonormalise_block(s, m, e, 2, nullptr);
  product(s, Q + m * L, W + m * L, n - m);
  return iterate(s, n, n - m, 0);
}

// C computed again from the values and a fresh decomposition of it, during
// a push whose rounding made the tracked pairs untrustworthy.
void anew(stream_state &s) {
  ++s.stats.recomputations;
  s.since_recompute = 0;
  compute_covariance(s);
  fresh(s);
}

void fall_back(stream_state &s) {
  ++s.stats.fallbacks;
  compute_covariance(s);
  s.since_recompute = 0;
  fresh(s);
}

// The first full window: C from the values and a fresh decomposition.
void start(stream_state &s) {
  compute_covariance(s);
  s.since_recompute = 0;
  fresh(s);
  s.ready = true;
}

// The m leading pairs of C (its upper triangle current) from the whole
// space (track(), below), with their images and residuals; false where a
// leading residual misses its target (the push then falls back).
bool whole_space(stream_state &s) {
  const std::size_t L = s.L, m = s.m, ld = s.smax;
  for (std::size_t j = 0; j < L; ++j)
    for (std::size_t i = 0; i <= j; ++i) s.H[i + j * ld] = s.H[j + i * ld] = s.C[i + j * L];
  small_eigen(s, L);
  double *Q = s.basis[s.cur].data(), *W = s.image[s.cur].data();
  for (std::size_t i = 0; i < m; ++i) {
    s.theta[i] = s.values[i];
    std::memcpy(Q + i * L, s.Z.data() + i * ld, L * sizeof(double));
  }
  product(s, Q, W, m);
  return residuals(s, Q, W);
}

// Whether the push's k leading pairs stand clear of what the stream does not
// track. C gains b b^T and loses a a^T, so that by interlacing every
// eigenvalue of the new C past the m-th is at most the m-th before,
// last_before (the last tracked value of the push before): none of them can
// pass the new k-th value when that is above last_before by a margin. The
// parts of a leading eigenvector outside the tracked space are
// (lambda - C)^{-1} applied to those of a and b there, which the push's
// Krylov blocks reach only where lambda stands apart from the values below
// it (relatively): a margin of 1e-3 of last_before. Without it (a window of
// zeros and spikes of -30, L = 164, k = 4, whose leading values lie within
// 1.3e-4 of each other and of the guards, lost a pair of them, sigma_3
// 1.2e-7 sigma_0 low with every residual below its target), the push's pairs
// come from a fresh decomposition. On real series the guards lie well
// below the k-th value; where the stream tracks every non-zero value
// (m = min(L, K)) nothing can come in from outside.
bool separated(const stream_state &s, double last_before) {
  if (s.k == 0 || s.m >= std::min(s.L, s.K)) return true;
  if (!(last_before > s.floor_factor * std::max(s.theta[0], 0.0))) return true;
  return s.theta[s.k - 1] - last_before >= 1e-3 * last_before;
}

// One push on a ready stream: a leaves, b (in the ring) enters.
void track(stream_state &s, const double *a, const double *b) {
  const std::size_t L = s.L, m = s.m;
  double *Q = s.basis[s.cur].data(), *W = s.image[s.cur].data();
  std::memcpy(s.previous.data(), Q, L * m * sizeof(double));
  bool converged;
  // A lagged vector far larger than what stays: C's downdate by a a^T leaves
  // a rounding of about eps |a|^2 in its eigenvalues, which the window's
  // own leading value (at least its sum of squares over L) may no longer
  // dwarf (a value of 0.5 leaving a window of values near 1e-31 left
  // sigma_0 200 times too large until the next recomputation). Where
  // |a|^2 > 9e6 / L times the window's sum of squares, that rounding could
  // pass 1e-9 sigma_0: C is computed again from the values this push, and
  // the pairs come from a fresh decomposition of it, since the rest of the
  // window lay below the rounding of the tracked space: with no guards
  // (k = K = 3) the stream tracked that rounding in place of the second of
  // three equal values of 128 that a value of 1e49 had hidden, and
  // Rayleigh-Ritz on the tracked vectors after it left found two of them.
  s.sumsq += static_cast<long double>(b[L - 1]) * b[L - 1] - static_cast<long double>(a[0]) * a[0];
  const double leaving = sk::dot(a, a, L);
  s.moved += static_cast<long double>(leaving) + static_cast<long double>(sk::dot(b, b, L));
  if (leaving > 0.0 && !(static_cast<long double>(leaving) <= 9e6L / static_cast<long double>(L) * s.sumsq)) {
    anew(s);
    converged = true;
  } else if (++s.since_recompute >= s.recompute_every) {
    const double last_before = s.theta[m - 1];
    converged = recompute(s, a, b) && separated(s, last_before);
  } else {
    // New directions: a, b, and the residual (from the last push) of the
    // guard furthest from converged, each orthogonalised against what is
    // there. (The leading pairs' residuals are below their targets.) The
    // first Gram-Schmidt pass's Q^T a and Q^T b are qa and qb.
    std::size_t e = 0;
    const auto add = [&](const double *v) {
      if (m + e < s.smax) std::memcpy(Q + (m + e++) * L, v, L * sizeof(double));
    };
    add(a);
    add(b);
    bool probed = false;
    if (m > s.k) {
      std::size_t g = s.k;
      for (std::size_t i = s.k + 1; i < m; ++i)
        if (s.residual[i] > s.residual[g]) g = i;
      double *r = col(s.R, g, L);
      // Where every guard is an eigenvector to rounding (the worst residual
      // at the floor), their residuals hold no direction, and a leading
      // value outside the tracked space would never come in: a window of
      // zeros with one spike (C a projector of rank up to L) lost one
      // leading value a push as the spike left, all residuals 0. A
      // pseudo-random direction (fixed by the push count) stands in.
      // The direction alone is seldom among the leading Ritz vectors (its
      // share of a leading eigenvector is about 1 / sqrt(L)): C times it,
      // the next Krylov block, which brings in that eigenvector in one step
      // where its value stands far above the rest (a spike of 1.3e64 among
      // values of 4e5 and less: the stream lost one of two equal leading
      // values a push as the spike moved), goes in before the first
      // Rayleigh-Ritz step.
      probed = !(s.residual[g] > s.floor_factor * std::max(s.theta[0], 0.0));
      if (probed) {
        std::uint64_t z = s.seen * 0x9E3779B97F4A7C15ull;
        for (std::size_t t = 0; t < L; ++t) {
          z += 0x9E3779B97F4A7C15ull;
          std::uint64_t y = z;
          y = (y ^ (y >> 30)) * 0xBF58476D1CE4E5B9ull;
          y = (y ^ (y >> 27)) * 0x94D049BB133111EBull;
          y ^= y >> 31;
          r[t] = static_cast<double>(y >> 11) * 0x1.0p-53 - 0.5;
        }
      }
      add(r);
    }
    double *first = s.pending_t.data() + s.pending_max * s.smax;
    const std::size_t n = m + orthonormalise_block(s, m, e, 2, nullptr, first);
    if (e >= 2) {
      std::memcpy(s.qa.data(), first, m * sizeof(double));
      std::memcpy(s.qb.data(), first + m, m * sizeof(double));
    } else {
      sk::multiply_transposed(Q, L, L, m, a, L, 1, s.qa.data(), m);
      sk::multiply_transposed(Q, L, L, m, b, L, 1, s.qb.data(), m);
    }
    if (s.toeplitz) {
      // C's first row and the spectra move with the window.
      stream_advance_first_row(s, a, b);
      s.tp->set_window(stream_window(s), s.row.data());
      product(s, Q + m * L, W + m * L, n - m);
    } else if (s.pending_max) {
      // The pair joins the pending ones (C gains them all at once when
      // they are pending_max), and the products take it from there.
      if (s.pending == s.pending_max) flush_pending(s);
      std::memcpy(s.pending_a.data() + s.pending * L, a, L * sizeof(double));
      std::memcpy(s.pending_b.data() + s.pending * L, b, L * sizeof(double));
      ++s.pending;
      product(s, Q + m * L, W + m * L, n - m);
    } else {
      sk::rank2_update_product(s.C.data(), L, a, b, Q + m * L, L, W + m * L, n - m);
    }
    for (std::size_t i = 0; i < m; ++i) {
      double *w = W + i * L;
      const double pb = s.qb[i], pa = s.qa[i];
      for (std::size_t t = 0; t < L; ++t) w[t] = (w[t] + pb * b[t]) - pa * a[t];
    }
    // Q^T W before the push is diag(theta) (Q are Ritz vectors), so after it
    // Q^T W = diag(theta) - qa qa^T + qb qb^T.
    for (std::size_t j = 0; j < m; ++j)
      for (std::size_t i = 0; i < m; ++i)
        s.H[i + j * s.smax] = (i == j ? s.theta[i] : 0.0) - s.qa[i] * s.qa[j] + s.qb[i] * s.qb[j];
    const double last_before = s.theta[m - 1];
    converged = iterate(s, n, n - m, m, probed ? 2 : 0) && separated(s, last_before);
    // Next time, one Krylov block more for each extra step this push took;
    // one fewer after a run of pushes that took one step.
    const std::size_t took = s.steps;
    if (took > 1) {
      s.blocks = std::min<std::size_t>(s.blocks + (took - 1), 6);
      s.quiet = 0;
    } else if (++s.quiet >= 32 && s.blocks > 1) {
      --s.blocks;
      s.quiet = 0;
    }
  }
  // The rounding the rank-two changes since C was last computed from the
  // values have left in it: each push's errs by a few eps (|a|^2 + |b|^2)
  // in C's eigenvalues, whatever their own size (a value of 2e-14 passing
  // through a window that then holds only one of 1.5e-18 left sigma_0
  // 2.5e-8 of itself off; no single lagged vector was large enough for the
  // test above). Where eps times their sum passes 1e-10 theta_0 (the
  // leading value just found, which that rounding can only have made
  // larger), C is computed again and the pairs come from a fresh
  // decomposition of it, as above. On the series measured that sum stays
  // far below: about 2 L / N of the window's sum of squares a push, against
  // theta_0 of at least about that sum.
  if (converged && !(s.moved * std::numeric_limits<double>::epsilon() <=
                     1e-10L * static_cast<long double>(std::max(s.theta[0], 0.0))))
    anew(s);
  // Where the basis has no room beside the m tracked vectors for the three
  // new directions (smax < m + 3: a window of a few more values than the
  // rank), those do not all get in, and a leading direction outside the
  // tracked space may never come in: on a window of zeros and two spikes
  // (L = 10, k = 5: m = 9 of the 10 dimensions tracked) the third of three
  // equal leading values was missing, every residual at rounding level.
  // There the m leading pairs come from the whole space: C itself as the
  // projected matrix (the basis the unit vectors), by the push's own solver.
  if (converged && s.smax < s.m + 3 && !s.toeplitz && s.pending_max == 0) converged = whole_space(s);
  if (!converged) fall_back(s);
  match_clusters(s);
}

}  // namespace

double stream_trace(const stream_state &s) {
  const std::size_t L = s.L;
  if (s.toeplitz) {
    // C's diagonal from c[0] down: C[i][i] = C[i-1][i-1] + w[i+K-1]^2 - w[i-1]^2.
    const double *w = stream_window(s);
    long double d = s.first[0], sum = d;
    for (std::size_t i = 1; i < L; ++i) {
      d += static_cast<long double>(w[i + s.K - 1]) * w[i + s.K - 1] - static_cast<long double>(w[i - 1]) * w[i - 1];
      sum += d;
    }
    return static_cast<double>(sum);
  }
  double t = 0.0;
  for (std::size_t i = 0; i < L; ++i) t += s.C[i + i * L];
  for (std::size_t p = 0; p < s.pending; ++p)
    t += sk::dot(s.pending_b.data() + p * L, s.pending_b.data() + p * L, L) -
         sk::dot(s.pending_a.data() + p * L, s.pending_a.data() + p * L, L);
  return t;
}

const double *stream_window(const stream_state &s) {
  return s.ring.data() + static_cast<std::size_t>((s.seen - 1) % s.N) + 1;
}

void stream_first_row(stream_state &s, const double *w) {
  // c[d] = sum_{l<K} u[l] w[d + l] with u = w[0 .. K): the correlation
  // IFFT(F(w) conj(F(u))) on [0, L), which does not wrap around as d + l <=
  // N - 1 < corr_length.
  const std::size_t N = s.N, K = s.K, L = s.L, M = s.corr_buf.size();
  double *buf = s.corr_buf.data();
  std::copy(w, w + N, buf);
  std::fill(buf + N, buf + M, 0.0);
  s.corr_fft->forward(buf, s.corr_w.data());
  std::fill(buf + K, buf + N, 0.0);
  s.corr_fft->forward(buf, s.corr_u.data());
  for (std::size_t k = 0; k < s.corr_w.size(); ++k) s.corr_w[k] *= std::conj(s.corr_u[k]);
  s.corr_fft->inverse(s.corr_w.data(), buf, L);
  for (std::size_t d = 0; d < L; ++d) s.first[d] = buf[d], s.row[d] = buf[d];
  s.tp->set_window(w, s.row.data());
}

void stream_advance_first_row(stream_state &s, const double *a, const double *b) {
  const long double a0 = a[0], b0 = b[0];
  for (std::size_t d = 0; d < s.L; ++d) {
    s.first[d] += b0 * b[d] - a0 * a[d];
    s.row[d] = static_cast<double>(s.first[d]);
  }
}

namespace {

std::atomic<int> forced_products{-1};

}  // namespace

void stream_force_products(int route) { forced_products.store(route); }

bool stream_toeplitz_products(std::size_t L, std::size_t K) {
  // (K does not enter: neither route's products depend on it.)
  (void)K;
  const double Mg = static_cast<double>(toeplitz_length(L)), l = static_cast<double>(L);
  const double pass = PASS_COST * l * l, toeplitz = TOEPLITZ_COST * Mg * std::log2(Mg);
  return (PRODUCTS_A_PUSH + 0.8) * toeplitz < (PRODUCTS_A_PUSH + 1) * pass;
}

namespace {

void stream_init(stream_state &s, std::size_t L, std::size_t k, std::size_t N,
                 const tovrel_stream_options *o) {
  if (L < 2) fail(TOVREL_ERR_ARGUMENT, "window %zu is below 2", L);
  if (N < 3 || L > N - 1)
    fail(TOVREL_ERR_ARGUMENT, "window %zu does not fit length %zu: it must be from 2 to length - 1", L, N);
  const std::size_t K = N - L + 1;
  if (k < 1 || k > std::min(L, K))
    fail(TOVREL_ERR_ARGUMENT, "rank %zu is out of range: 1 to min(window, length - window + 1) = %zu", k,
         std::min(L, K));
  tovrel_stream_options d;
  tovrel_stream_options_init(&d);
  if (!o) o = &d;
  if (!(o->tolerance >= 0.0 && o->tolerance < 1.0))
    fail(TOVREL_ERR_ARGUMENT, "tolerance %g is out of range: 0 (the default) or in (0, 1)", o->tolerance);
  const double max_size = static_cast<double>(std::numeric_limits<std::size_t>::max()) / 64.0;
  if (static_cast<double>(L) * static_cast<double>(L) > max_size || static_cast<double>(N) > max_size)
    fail(TOVREL_ERR_MEMORY, "window %zu and length %zu need more memory than can be addressed", L, N);
  s.L = L, s.k = k, s.N = N, s.K = K;
  s.m = k + std::min(max_guards, std::min(L, K) - k);
  s.smax = std::min(L, s.m + std::max(first_expansion, 4 * expansion));
  s.emax = expansion;
  s.tolerance = o->tolerance > 0.0 ? o->tolerance : default_tolerance;
  s.max_iterations = o->max_iterations ? o->max_iterations : default_max_iterations;
  s.recompute_every = o->recompute_every ? o->recompute_every : default_recompute_every;
  // Rounding in C u is about sqrt(L) units of sigma_0^2; the residual targets
  // never go below a few times that.
  s.floor_factor = 16.0 * std::sqrt(static_cast<double>(L)) * std::numeric_limits<double>::epsilon();
  // Residual norms square entries of C u, about L K max|x|^2 each: their
  // squares summed over L entries must stay finite.
  // (And a further 10^4 in the values: within that of the bound the fuzz
  // target found sigma_0 8.6e-7 of itself off, values of 6.8e71 at L = 10,
  // K = 153, against a bound of 1.05e74.)
  const double lg = std::log(std::numeric_limits<double>::max()) - std::log(64.0) -
                    3.0 * std::log(static_cast<double>(L)) - 2.0 * std::log(static_cast<double>(K)) -
                    16.0 * std::log(10.0);
  s.value_limit = std::exp(lg / 4.0);
  s.ring.assign(2 * N, 0.0);
  const int forced = forced_products.load();
  s.toeplitz = forced < 0 ? stream_toeplitz_products(L, K) : forced == 1;
  if (s.toeplitz) {
    s.C.clear();
    s.first.assign(L, 0.0L);
    s.row.assign(L, 0.0);
    const std::size_t Mg = toeplitz_length(L), Mc = fft_fast_size(N);
    s.rfft = std::make_unique<real_fft>(Mg);
    s.cfft = std::make_unique<complex_fft>(Mg);
    s.tp = std::make_unique<toeplitz_product>(L, K, *s.rfft, *s.cfft);
    s.corr_fft = std::make_unique<real_fft>(Mc);
    s.corr_buf.assign(Mc, 0.0);
    s.corr_w.assign(Mc / 2 + 1, cplx(0.0, 0.0));
    s.corr_u.assign(Mc / 2 + 1, cplx(0.0, 0.0));
  } else {
    s.C.assign(L * L, 0.0);
  }
  // Deferring C's update pays where C is larger than the caches close to
  // the processor (its upper triangle, a few hundred kilobytes and up); at
  // smaller orders the fused update and product is as fast.
  s.pending_max = !s.toeplitz && L >= deferred_from ? deferred_pairs : 0;
  s.pending = 0;
  s.pending_a.assign(L * s.pending_max, 0.0);
  s.pending_b.assign(L * s.pending_max, 0.0);
  for (int b = 0; b < 2; ++b) {
    s.basis[b].assign(L * s.smax, 0.0);
    s.image[b].assign(L * s.smax, 0.0);
  }
  s.theta.assign(s.m, 0.0);
  s.residual.assign(s.m, 0.0);
  s.previous.assign(L * s.m, 0.0);
  s.R.assign(L * s.m, 0.0);
  s.H.assign(s.smax * s.smax, 0.0);
  s.A.assign(s.smax * s.smax, 0.0);
  s.Z.assign(s.smax * s.smax, 0.0);
  s.values.assign(s.smax, 0.0);
  s.scratch.assign(s.smax, 0.0);
  s.block.assign(L * std::max(first_expansion, expansion), 0.0);
  s.order.assign(s.smax, 0);
  s.diag.assign(s.smax, 0.0);
  s.tau.assign(s.smax, 0.0);
  s.work.assign(s.smax, 0.0);
  s.reduced.assign(s.smax * s.smax, 0.0);
  s.pairs.assign(sk::leading_pairs_work(s.smax, s.m), 0.0);
  s.leaving.assign(L, 0.0);
  s.qa.assign(s.m, 0.0);
  // The products' scratch with the pending pairs, then the new directions'
  // projections on Q (m x 3).
  s.pending_t.assign(s.pending_max * s.smax + s.m * first_expansion, 0.0);
  s.qb.assign(s.m, 0.0);
}

void stream_push(stream_state &s, double v) {
  if (!std::isfinite(v)) fail(TOVREL_ERR_NONFINITE, "value %g pushed: only finite values are taken", v);
  if (std::abs(v) > s.value_limit)
    fail(TOVREL_ERR_ARGUMENT, "value %g is too large for window %zu and length %zu (at most %g in size)", v,
         s.L, s.N, s.value_limit);
  const std::size_t p = static_cast<std::size_t>(s.seen % s.N);
  if (s.ready) std::memcpy(s.leaving.data(), s.ring.data() + p, s.L * sizeof(double));
  s.ring[p] = s.ring[p + s.N] = v;
  ++s.seen;
  ++s.stats.pushes;
  if (s.ready) {
    // The new window starts at p + 1; its last lagged vector at p + K.
    track(s, s.leaving.data(), s.ring.data() + p + s.K);
  } else if (s.seen == s.N) {
    start(s);
  }
}

constexpr std::uint64_t live = 0x5453565245564f54ull;

tovrel::analysis::stream_state &state(tovrel_stream *h) {
  if (!h) fail(TOVREL_ERR_ARGUMENT, "stream is null");
  if (h->magic != live) fail(TOVREL_ERR_STATE, "stream is not a live handle (destroyed, or never created)");
  return h->s;
}

const tovrel::analysis::stream_state &state(const tovrel_stream *h) {
  return state(const_cast<tovrel_stream *>(h));
}

}  // namespace

const stream_state &stream_ready_state(const tovrel_stream *h) {
  const stream_state &s = state(h);
  if (!s.ready)
    fail(TOVREL_ERR_STATE, "the stream has seen %llu of the %zu values it needs", static_cast<unsigned long long>(s.seen),
         s.N);
  return s;
}

}  // namespace tovrel::analysis

using namespace tovrel::analysis;

extern "C" {

TOVREL_ANALYSIS_API void tovrel_stream_options_init(tovrel_stream_options *options) {
  if (!options) return;
  options->tolerance = default_tolerance;
  options->max_iterations = default_max_iterations;
  options->recompute_every = default_recompute_every;
}

TOVREL_ANALYSIS_API int tovrel_stream_create(size_t window, size_t rank, size_t length,
                                             const tovrel_stream_options *options, tovrel_stream **out,
                                             tovrel_error *err) {
  if (out) *out = nullptr;
  return guard(err, [&] {
    if (!out) fail(TOVREL_ERR_ARGUMENT, "out is null");
    auto *h = new tovrel_stream;
    h->magic = 0;
    try {
      stream_init(h->s, window, rank, length, options);
    } catch (...) {
      delete h;
      throw;
    }
    h->magic = live;
    *out = h;
  });
}

TOVREL_ANALYSIS_API void tovrel_stream_destroy(tovrel_stream *stream) {
  if (!stream) return;
  *static_cast<volatile std::uint64_t *>(&stream->magic) = 0;
  delete stream;
}

TOVREL_ANALYSIS_API int tovrel_stream_reset(tovrel_stream *stream, tovrel_error *err) {
  return guard(err, [&] {
    stream_state &s = state(stream);
    s.seen = 0;
    s.ready = false;
    s.since_recompute = 0;
    s.pending = 0;
    s.cur = 0;
    s.blocks = 1;
    s.quiet = 0;
      s.stats = tovrel_stream_stats{};
    for (std::vector<double> *v : {&s.ring, &s.C, &s.basis[0], &s.basis[1], &s.image[0], &s.image[1], &s.theta,
                                   &s.residual, &s.previous, &s.R})
      std::fill(v->begin(), v->end(), 0.0);
  });
}

// Pushes hold OpenBLAS to one thread: the push path's BLAS calls are small
// products that its threads only slow down (measured at the two larger
// benchmark sizes with OpenBLAS's default threads: a third to a half more
// time a push, and about twenty times the processor time).
TOVREL_ANALYSIS_API int tovrel_stream_push(tovrel_stream *stream, double value, tovrel_error *err) {
  return guard(err, [&] {
    const single_threaded_blas blas;
    stream_push(state(stream), value);
  });
}

TOVREL_ANALYSIS_API int tovrel_stream_extend(tovrel_stream *stream, const double *values, size_t n,
                                             size_t *pushed, tovrel_error *err) {
  size_t done = 0;
  const int code = guard(err, [&] {
    stream_state &s = state(stream);
    if (!values && n) fail(TOVREL_ERR_ARGUMENT, "values is null");
    const single_threaded_blas blas;
    for (; done < n; ++done) stream_push(s, values[done]);
  });
  if (pushed) *pushed = done;
  return code;
}

TOVREL_ANALYSIS_API uint64_t tovrel_stream_count(const tovrel_stream *stream) {
  if (!stream || stream->magic != live) return 0;
  return stream->s.seen;
}

TOVREL_ANALYSIS_API int tovrel_stream_stats_get(const tovrel_stream *stream, tovrel_stream_stats *stats) {
  return guard(nullptr, [&] {
    const stream_state &s = state(stream);
    if (!stats) fail(TOVREL_ERR_ARGUMENT, "stats is null");
    *stats = s.stats;
  });
}

}  // extern "C"
