// The truncated method's projected eigenproblems in part: the leading c
// Ritz pairs of the tridiagonal H of the first Lanczos cycle, or of the
// arrowhead H of a later one, without the other b - c vectors. The
// streaming kernels' leading_pairs does it: the reduction to tridiagonal
// form (nothing to do on a tridiagonal input: every reflector is the
// identity), the implicit QR iteration without vectors, its rotations
// recorded, then c unit vectors taken back through them, O(b^2 c) for the
// vectors instead of the O(b^3) of every vector. The input scaled by a
// power of two to entries at most 1 (exact), as leading_pairs wants; the
// vectors are products of rotations and reflectors, orthonormal to
// rounding, and checked for it (Z^T (Z g) = g, O(b c), as the dense method
// checks MRRR's) before they are used. Where the iteration does not
// converge, its rotations do not fit, or the check fails: the full solver
// (projected_pairs, Eigen's then LAPACK's).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "truncated.h"
#include "stream_kernels.h"

namespace tovrel::analysis {

namespace {

bool leading_pairs_scaled(projected_solver &s, std::size_t n, std::size_t c, double scale, Eigen::VectorXd &theta,
                          Eigen::MatrixXd &S) {
  s.work.resize(stream_kernels::leading_pairs_work(n, c));
  s.order.resize(n);
  theta.resize(static_cast<Eigen::Index>(c));
  S.resize(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(c));
  if (!stream_kernels::leading_pairs(s.a.data(), n, n, c, theta.data(), S.data(), n, s.work.data(), s.order.data()))
    return false;
  if (!orthonormal_columns(S)) return false;
  theta /= scale;
  return std::all_of(theta.data(), theta.data() + theta.size(), [](double t) { return std::isfinite(t); });
}

}  // namespace

double power_of_two_scale(double amax) {
  if (!(amax > 0.0) || !std::isfinite(amax)) return 1.0;
  int e = 0;
  std::frexp(amax, &e);
  // (Subnormal amax: e down to -1073, whose 2^-e is infinite; 2^1021 takes
  // any subnormal below 1/2.)
  return std::ldexp(1.0, -std::max(e, -1021));
}

bool orthonormal_columns(const Eigen::Ref<const Eigen::MatrixXd> &Z) {
  const Eigen::Index c = Z.cols();
  Eigen::VectorXd g(c);
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (Eigen::Index i = 0; i < c; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    g(i) = static_cast<double>(state >> 11) * 0x1.0p-53 - 0.5;
  }
  const Eigen::VectorXd y = Z.transpose() * (Z * g);
  // NaN compares false: a non-finite Z fails.
  return (y - g).norm() <= 64.0 * static_cast<double>(Z.rows()) * std::numeric_limits<double>::epsilon() * g.norm();
}

bool leading_projected_pairs(projected_solver &s, const Eigen::VectorXd &d, const Eigen::VectorXd &e, std::size_t c,
                             Eigen::VectorXd &theta, Eigen::MatrixXd &S) {
  const std::size_t n = static_cast<std::size_t>(d.size());
  c = std::min(c, n);
  if (c > 0) {
    double amax = d.cwiseAbs().maxCoeff();
    if (n > 1) amax = std::max(amax, e.head(static_cast<Eigen::Index>(n - 1)).cwiseAbs().maxCoeff());
    const double scale = power_of_two_scale(amax);
    s.a.assign(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      s.a[i * (n + 1)] = d(static_cast<Eigen::Index>(i)) * scale;
      if (i + 1 < n) s.a[i * (n + 1) + 1] = s.a[(i + 1) * (n + 1) - 1] = e(static_cast<Eigen::Index>(i)) * scale;
    }
    if (leading_pairs_scaled(s, n, c, scale, theta, S)) return true;
  }
  projected_pairs(s.es, d, e, theta, S);
  return false;
}

bool leading_projected_pairs(projected_solver &s, const Eigen::Ref<const Eigen::MatrixXd> &A, std::size_t c,
                             Eigen::VectorXd &theta, Eigen::MatrixXd &S) {
  const std::size_t n = static_cast<std::size_t>(A.rows());
  c = std::min(c, n);
  if (c > 0) {
    const double scale = power_of_two_scale(A.cwiseAbs().maxCoeff());
    s.a.resize(n * n);
    Eigen::Map<Eigen::MatrixXd>(s.a.data(), A.rows(), A.rows()) = A * scale;
    if (leading_pairs_scaled(s, n, c, scale, theta, S)) return true;
  }
  projected_pairs(s.es, A, theta, S);
  return false;
}

}  // namespace tovrel::analysis
