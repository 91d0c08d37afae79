// The dense method. With m = min(L, K), the m x m lag-covariance of the
// shorter side (X X^T when L <= K, X^T X otherwise, which is the
// lag-covariance of window K) is formed in O(m n), its leading eigenvectors
// are found by LAPACK (see symmetric_leading), and the vectors of the other
// side follow by one product with the trajectory matrix.
#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include <lapacke.h>

#include "dense.h"
#include "error.h"
#include "hankel.h"
#include "truncated.h"

namespace tovrel::analysis {

namespace {

using matrix_map = Eigen::Map<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>;
using vector_map = Eigen::Map<const Eigen::VectorXd>;

// The trajectory matrix of window w, rows r0 .. w - 1, without copying it:
// column j of X is x[j .. j + w), so the columns overlap with stride 1.
matrix_map trajectory_rows(const double *x, std::size_t n, std::size_t w, std::size_t r0) {
  const std::size_t K = n - w + 1;
  return matrix_map(x + r0, static_cast<Eigen::Index>(w - r0), static_cast<Eigen::Index>(K),
                    Eigen::OuterStride<>(1));
}

}  // namespace

void lag_covariance(const double *x, std::size_t n, std::size_t w, double *C) {
  const std::size_t K = n - w + 1;
  for (std::size_t i = 0; i < w; ++i) {
    double *col = C + i * w;  // C(j, i) for j >= i lives at col[j]
    if (i % covariance_refresh == 0) {
      Eigen::Map<Eigen::VectorXd> lower(col + i, static_cast<Eigen::Index>(w - i));
      lower.noalias() = trajectory_rows(x, n, w, i) * vector_map(x + i, static_cast<Eigen::Index>(K));
      continue;
    }
    const double *prev = C + (i - 1) * w;
    const double a = x[i - 1 + K], b = x[i - 1];
    for (std::size_t j = i; j < w; ++j) col[j] = prev[j - 1] + a * x[j - 1 + K] - b * x[j - 1];
  }
  for (std::size_t i = 0; i < w; ++i)
    for (std::size_t j = i + 1; j < w; ++j) C[i + j * w] = C[j + i * w];
}

void trajectory_t_product(const double *x, std::size_t n, std::size_t w, const double *a,
                          std::size_t m, double *out) {
  const std::size_t K = n - w + 1;
  // A matrix product over the overlapping columns of X costs about 0.15 ns
  // per multiply-add here, w K of them a vector; the FFT products about
  // 15 us a vector at n = 1000. They cross near min(w, K) = 120 (measured at
  // n = 500 ... 5000): above it the FFT runs.
  if (std::min(w, K) >= 128) {
    hankel(x, n, w).apply_t(a, out, m);
    return;
  }
  Eigen::Map<const Eigen::MatrixXd> A(a, static_cast<Eigen::Index>(w), static_cast<Eigen::Index>(m));
  Eigen::Map<Eigen::MatrixXd> Y(out, static_cast<Eigen::Index>(K), static_cast<Eigen::Index>(m));
  Y.noalias() = trajectory_rows(x, n, w, 0).transpose() * A;
}

namespace {

// Whether each column z_j of Z (m x rank) is an eigenvector of the
// symmetric tridiagonal T (diagonal d, off-diagonal e) for w[j] to working
// precision: |T z_j - w_j z_j| at most 64 m eps |T| (|T| = norm, the
// largest |eigenvalue|), the test of orthonormal_columns in size.
// Orthonormal vectors can still be the wrong ones: inverse iteration gave
// a leading vector 0.2 % of sigma_0 off, orthonormal, on a window of one
// value of 2.7e69 among values of 1e-162 and below.
bool tridiagonal_residuals(const double *d, const double *e, std::size_t m, const double *w, const double *Z,
                           std::size_t rank, double norm) {
  const double bound = 64.0 * static_cast<double>(m) * std::numeric_limits<double>::epsilon() * norm;
  for (std::size_t j = 0; j < rank; ++j) {
    const double *z = Z + j * m;
    long double sum = 0.0L;
    for (std::size_t i = 0; i < m; ++i) {
      double r = (d[i] - w[j]) * z[i];
      if (i > 0) r += e[i - 1] * z[i - 1];
      if (i + 1 < m) r += e[i] * z[i + 1];
      sum += static_cast<long double>(r) * r;
    }
    // NaN compares false.
    if (!(std::sqrt(static_cast<double>(sum)) <= bound)) return false;
  }
  return true;
}

}  // namespace

void symmetric_leading(double *C, std::size_t m, std::size_t rank, double *w, double *Z) {
  const lapack_int lm = static_cast<lapack_int>(m), lk = static_cast<lapack_int>(rank);
  auto check = [m](lapack_int info, const char *routine) {
    if (info != 0)
      fail(info > 0 ? TOVREL_ERR_CONVERGENCE : TOVREL_ERR_INTERNAL,
           "the symmetric eigensolver failed (%s info %d, order %zu)", routine, static_cast<int>(info), m);
  };
  lapack_int found = 0;
  if (rank == m) {
    std::vector<lapack_int> support(2 * m);
    std::vector<double> diagonal(m);
    for (std::size_t i = 0; i < m; ++i) diagonal[i] = C[i + i * m];
    check(LAPACKE_dsyevr(LAPACK_COL_MAJOR, 'V', 'A', 'L', lm, C, lm, 0.0, 0.0, 0, 0, 0.0, &found, w, Z, lm,
                         support.data()),
          "dsyevr");
    if (found == lm && !orthonormal_columns(Eigen::Map<const Eigen::MatrixXd>(Z, lm, lm))) {
      // MRRR can lose orthogonality where the spectrum is a few values of
      // high multiplicity over a huge range (a series of a few repeated
      // spikes of very different heights: 1.7e-6 from orthogonal, and all
      // the triples then gave back the series only to 1.2e-8 sigma_0).
      // Divide and conquer, orthogonal to working precision, on C rebuilt
      // from its diagonal and its upper triangle, which MRRR leaves.
      for (std::size_t j = 0; j < m; ++j) {
        C[j + j * m] = diagonal[j];
        for (std::size_t i = j + 1; i < m; ++i) C[i + j * m] = C[j + i * m];
      }
      check(LAPACKE_dsyevd(LAPACK_COL_MAJOR, 'V', 'L', lm, C, lm, w), "dsyevd");
      std::copy(C, C + m * m, Z);
    }
  } else {
    // C = Q T Q^T; every eigenvalue of T, then inverse iteration for the
    // wanted ones, then Q. Faster than MRRR on a subset (dsyevr) by a third
    // at m = 200, k = 20; MRRR is the fallback should inverse iteration fail.
    // Both are checked for orthonormality (as above): inverse iteration
    // gave the leading vector twice, without an error, on a window whose
    // values grow by 10^17 a step up to 7.8e63 (the eigenvalues one at
    // 0.35 and a cluster at 10^-34 and below, scaled: the stream's fuzzing
    // found it), and then divide and conquer on C rebuilt from its diagonal
    // and upper triangle (which dsytrd leaves) gives every pair, of which
    // the leading ones are taken.
    std::vector<double> d(m), e(m), tau(m), dd, ee, diagonal(m);
    for (std::size_t i = 0; i < m; ++i) diagonal[i] = C[i + i * m];
    check(LAPACKE_dsytrd(LAPACK_COL_MAJOR, 'L', lm, C, lm, d.data(), e.data(), tau.data()), "dsytrd");
    dd = d;
    ee = e;
    check(LAPACKE_dsterf(lm, dd.data(), ee.data()), "dsterf");
    std::sort(dd.begin(), dd.end());
    const double norm = std::max(std::abs(dd.front()), std::abs(dd.back()));
    // The wanted eigenvalues first; LAPACKE_dstein reads m of them (its check
    // for NaN spans the whole length), dstein uses the first rank.
    std::rotate(dd.begin(), dd.end() - static_cast<std::ptrdiff_t>(rank), dd.end());
    std::copy(dd.begin(), dd.begin() + static_cast<std::ptrdiff_t>(rank), w);
    std::vector<lapack_int> block(m, 1), split(m, lm), failed(m);
    const lapack_int info = LAPACKE_dstein(LAPACK_COL_MAJOR, lm, d.data(), e.data(), lk, dd.data(), block.data(),
                                           split.data(), Z, lm, failed.data());
    const std::vector<double> d0 = d, e0 = e;  // dstemr overwrites d and e
    const auto orthonormal = [&] {
      return orthonormal_columns(Eigen::Map<const Eigen::MatrixXd>(Z, lm, lk)) &&
             tridiagonal_residuals(d0.data(), e0.data(), m, w, Z, rank, norm);
    };
    // Inverse iteration gives NaN (and no error) on a zero matrix.
    bool good = info == 0 && std::all_of(Z, Z + m * rank, [](double z) { return std::isfinite(z); }) && orthonormal();
    if (!good) {
      std::vector<lapack_int> support(2 * m);
      std::vector<double> all(m);
      lapack_logical tryrac = 1;
      // (MRRR can also fail outright, info > 0, on such spectra: then too.)
      const lapack_int mrrr = LAPACKE_dstemr(LAPACK_COL_MAJOR, 'V', 'I', lm, d.data(), e.data(), 0.0, 0.0,
                                             lm - lk + 1, lm, &found, all.data(), Z, lm, lk, support.data(), &tryrac);
      if (mrrr < 0) check(mrrr, "dstemr");
      std::copy(all.begin(), all.begin() + lk, w);
      good = mrrr == 0 && found == lk && orthonormal();
    }
    if (good) {
      check(LAPACKE_dormtr(LAPACK_COL_MAJOR, 'L', 'L', 'N', lm, lk, C, lm, tau.data(), Z, lm), "dormtr");
    } else {
      for (std::size_t j = 0; j < m; ++j) {
        C[j + j * m] = diagonal[j];
        for (std::size_t i = j + 1; i < m; ++i) C[i + j * m] = C[j + i * m];
      }
      std::vector<double> every(m);
      check(LAPACKE_dsyevd(LAPACK_COL_MAJOR, 'V', 'L', lm, C, lm, every.data()), "dsyevd");
      std::copy(every.end() - static_cast<std::ptrdiff_t>(rank), every.end(), w);
      std::copy(C + (m - rank) * m, C + m * m, Z);
    }
    found = lk;
  }
  if (static_cast<std::size_t>(found) != rank)
    fail(TOVREL_ERR_INTERNAL, "the symmetric eigensolver found %d eigenvalues, not %zu", static_cast<int>(found),
         rank);
}

void dense_triples(const double *x, std::size_t n, std::size_t L, std::size_t rank,
                   const tovrel_options &options, decomposition &out) {
  const std::size_t K = n - L + 1, m = std::min(L, K), other = n - m + 1;
  const bool tall = L > K;  // the eigenvectors are then the V_i, and the U_i follow
  std::vector<double> C(m * m);
  lag_covariance(x, n, m, C.data());
  report_progress(options.progress, options.progress_user, 0.2);

  std::vector<double> w(rank), Z(m * rank);
  symmetric_leading(C.data(), m, rank, w.data(), Z.data());
  report_progress(options.progress, options.progress_user, 0.7);

  // The eigensolver gives them smallest first.
  std::vector<double> E(m * rank);
  for (std::size_t c = 0; c < rank; ++c)
    std::copy(Z.begin() + (rank - 1 - c) * m, Z.begin() + (rank - c) * m, E.begin() + c * m);
  std::vector<double> P(other * rank);
  trajectory_t_product(x, n, m, E.data(), rank, P.data());

  // sigma_i = ||X^T U_i||: the Rayleigh quotient of the computed eigenvector,
  // whose error is second order in the eigenvector's, where sqrt(lambda_i)
  // carries the eigensolver's first-order error lambda_0 m eps / (2 sigma_i).
  std::vector<double> s(rank);
  for (std::size_t c = 0; c < rank; ++c)
    s[c] = vector_map(P.data() + c * other, static_cast<Eigen::Index>(other)).norm();
  const double top = rank ? *std::max_element(s.begin(), s.end()) : 0.0;
  // The rounding level: the lag-covariance (sqrt(other) eps ||C||) and the
  // eigensolver (vectors orthogonal to a few m eps; 4.5 m eps measured on an
  // exactly rank-4 series) leave each eigenvector with components of about
  // that size along the leading ones, which X^T turns into that much of
  // sigma_0. Below it the triple is reported as sigma = 0 with a zero
  // product vector.
  const double floor = 16.0 * (static_cast<double>(m) + std::sqrt(static_cast<double>(other))) *
                       std::numeric_limits<double>::epsilon() * top;
  for (std::size_t c = 0; c < rank; ++c) {
    double *p = P.data() + c * other;
    if (s[c] <= floor || s[c] == 0.0) {
      s[c] = 0.0;
      std::fill(p, p + other, 0.0);
    } else {
      for (std::size_t j = 0; j < other; ++j) p[j] /= s[c];
    }
  }

  std::vector<std::size_t> order(rank);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Largest first, ties in the eigensolver's order.
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return s[a] > s[b] || (s[a] == s[b] && a < b); });
  out.sigma.resize(rank);
  out.U.resize(L * rank);
  out.V.resize(K * rank);
  const std::vector<double> &left = tall ? P : E, &right = tall ? E : P;
  for (std::size_t c = 0; c < rank; ++c) {
    const std::size_t o = order[c];
    out.sigma[c] = s[o];
    std::copy(left.begin() + o * L, left.begin() + (o + 1) * L, out.U.begin() + c * L);
    std::copy(right.begin() + o * K, right.begin() + (o + 1) * K, out.V.begin() + c * K);
  }
}

}  // namespace tovrel::analysis
