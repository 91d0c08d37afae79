// A slow, plainly written SSA for tests: the explicit trajectory matrix and
// its SVD by Eigen, reconstruction by projecting every column, and the
// forecasting formulas with the explicit L x L matrices.
#pragma once

#include <Eigen/Dense>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core.h"

namespace dense_ref {

using Eigen::MatrixXd;
using Eigen::VectorXd;

// Column j is the window of L values from x[j]: (1, 2, 3, 4) with L = 2 gives (1, 2), (2, 3), (3,
// 4). L must be from 1 to x.size(), so that K is at least 1 and does not wrap round.
inline MatrixXd trajectory(const std::vector<double> &x, std::size_t L) {
  const std::size_t K = x.size() - L + 1;
  MatrixXd X(L, K);
  for (std::size_t j = 0; j < K; ++j)
    for (std::size_t i = 0; i < L; ++i) X(i, j) = x[i + j];
  return X;
}

// Averages each antidiagonal, which undoes trajectory. A 2 x 3 matrix has the counts 1, 2, 2, 1;
// with L and K at least 1 no count is zero.
inline std::vector<double> hankelize(const MatrixXd &Z) {
  const std::size_t L = Z.rows(), K = Z.cols(), n = L + K - 1;
  std::vector<double> y(n, 0.0), c(n, 0.0);
  for (std::size_t j = 0; j < K; ++j)
    for (std::size_t i = 0; i < L; ++i) {
      y[i + j] += Z(i, j);
      c[i + j] += 1.0;
    }
  for (std::size_t t = 0; t < n; ++t) y[t] /= c[t];
  return y;
}

// The decomposition as the library holds it (unit U with its largest entry
// positive, V = X^T U / sigma), from Eigen's SVD.
inline tovrel::analysis::decomposition decompose(const std::vector<double> &x, std::size_t L) {
  const MatrixXd X = trajectory(x, L);
  Eigen::BDCSVD<MatrixXd> svd(X, Eigen::ComputeThinU);
  tovrel::analysis::decomposition d;
  d.n = x.size();
  d.L = L;
  d.K = X.cols();
  d.rank = svd.singularValues().size();
  d.x = x;
  d.norm2 = X.squaredNorm();
  MatrixXd U = svd.matrixU();
  // The SVD fixes a pair of vectors only up to a common sign. V is computed from U after this
  // loop, so it follows the flip.
  for (Eigen::Index c = 0; c < U.cols(); ++c) {
    Eigen::Index at;
    U.col(c).cwiseAbs().maxCoeff(&at);
    if (U(at, c) < 0) U.col(c) *= -1.0;
  }
  const VectorXd s = svd.singularValues();
  MatrixXd V = X.transpose() * U;
  // A zero singular value leaves its column undivided instead of turning it into NaN.
  for (Eigen::Index c = 0; c < V.cols(); ++c) V.col(c) /= s[c] > 0 ? s[c] : 1.0;
  d.sigma.assign(s.data(), s.data() + s.size());
  d.U.assign(U.data(), U.data() + U.size());
  d.V.assign(V.data(), V.data() + V.size());
  return d;
}

inline MatrixXd group_vectors(const tovrel::analysis::decomposition &d,
                              const std::vector<std::size_t> &g) {
  MatrixXd P(d.L, g.size());
  for (std::size_t c = 0; c < g.size(); ++c)
    for (std::size_t i = 0; i < d.L; ++i) P(i, c) = d.U[g[c] * d.L + i];
  return P;
}

inline std::vector<double> reconstruct(const tovrel::analysis::decomposition &d,
                                       const std::vector<std::size_t> &g) {
  const MatrixXd P = group_vectors(d, g), X = trajectory(d.x, d.L);
  // The columns of P are orthonormal, so P P^T projects each column of X onto the span of the
  // group.
  return hankelize(P * P.transpose() * X);
}

// The forecasts of a group, recurrent or vector, with explicit matrices.
inline std::vector<double> forecast(const tovrel::analysis::decomposition &d,
                                    const std::vector<std::size_t> &g, std::size_t steps,
                                    bool vector) {
  const std::size_t L = d.L, K = d.K, n = d.n;
  const MatrixXd P = group_vectors(d, g);
  const VectorXd pi = P.row(L - 1).transpose();
  const double nu2 = pi.squaredNorm();
  const MatrixXd Pn = P.topRows(L - 1);
  // R holds the L - 1 coefficients that give a window's last value from those before it. nu2 must
  // be below 1, or this divides by zero.
  const VectorXd R = Pn * pi / (1.0 - nu2);
  std::vector<double> y = reconstruct(d, g);
  if (!vector) {
    for (std::size_t s = 0; s < steps; ++s) {
      double v = 0.0;
      // R[0] goes with the oldest of the last L - 1 values. Each forecast is appended to y and
      // feeds the next ones.
      for (std::size_t j = 0; j + 1 < L; ++j) v += R[j] * y[y.size() - (L - 1) + j];
      y.push_back(v);
    }
    return std::vector<double>(y.end() - steps, y.end());
  }
  // This is the orthogonal projector onto the span of the columns of Pn.
  const MatrixXd Pi = Pn * Pn.transpose() + (1.0 - nu2) * R * R.transpose();
  // The L - 1 columns beyond the steps give the last forecast a full antidiagonal. With L = 3, K =
  // 4 and steps = 2, n is 6 and the last index wanted is 7, whose row 0 entry lies in column 7,
  // the last of 8.
  MatrixXd Z(L, K + steps + L - 1);
  Z.leftCols(K) = trajectory(y, L);
  for (std::size_t j = K; j < static_cast<std::size_t>(Z.cols()); ++j) {
    const VectorXd tail = Z.col(j - 1).tail(L - 1);
    Z.col(j).head(L - 1) = Pi * tail;
    Z(L - 1, j) = R.dot(tail);
  }
  const std::vector<double> all = hankelize(Z);
  return std::vector<double>(all.begin() + n, all.begin() + n + steps);
}

// Gives 0 for an empty vector. A NaN is passed over, since its comparison with m is false.
inline double max_abs(const std::vector<double> &x) {
  double m = 0.0;
  for (double v : x) m = std::max(m, std::fabs(v));
  return m;
}

}  // namespace dense_ref
