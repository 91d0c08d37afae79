// The reference of the decomposition tests: numpy-style SVD results of the
// explicit trajectory matrix (Eigen's BDCSVD), reconstructions and
// w-correlations by their definitions, and a few synthetic series.
#pragma once

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dense_reference.h"
#include "series_csv.h"

namespace ref {

using dense_ref::hankelize;
using dense_ref::max_abs;
using dense_ref::trajectory;

inline constexpr double eps = std::numeric_limits<double>::epsilon();

struct svd {
  Eigen::VectorXd sigma;
  Eigen::MatrixXd U, V;
};

inline svd decompose(const std::vector<double> &x, std::size_t L) {
  Eigen::BDCSVD<Eigen::MatrixXd> s(trajectory(x, L), Eigen::ComputeThinU | Eigen::ComputeThinV);
  return {s.singularValues(), s.matrixU(), s.matrixV()};
}

// The reconstruction of components `group` of s.
inline std::vector<double> reconstruct(const svd &s, const std::vector<std::size_t> &group) {
  Eigen::MatrixXd Y = Eigen::MatrixXd::Zero(s.U.rows(), s.V.rows());
  for (std::size_t i : group) Y += s.sigma(i) * s.U.col(i) * s.V.col(i).transpose();
  return hankelize(Y);
}

// Weights: the number of entries of the trajectory matrix on each antidiagonal.
inline double wcorr(const std::vector<double> &a, const std::vector<double> &b, std::size_t L) {
  const std::size_t n = a.size(), K = n - L + 1;
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t t = 0; t < n; ++t) {
    double w = 0;
    for (std::size_t i = 0; i < L; ++i)
      if (t >= i && t - i < K) w += 1;
    ab += w * a[t] * b[t];
    aa += w * a[t] * a[t];
    bb += w * b[t] * b[t];
  }
  return ab / std::sqrt(aa * bb);
}

// The value column of a bundled file, without its missing values.
inline std::vector<double> load(const std::string &name) { return tovrel_test::csv_column(name, 1); }

// Two harmonics, a trend and white noise of the given level.
inline std::vector<double> synthetic(std::size_t n, double noise, unsigned seed) {
  std::mt19937_64 g(seed);
  std::normal_distribution<double> e(0.0, 1.0);
  std::vector<double> x(n);
  for (std::size_t t = 0; t < n; ++t)
    x[t] = 5.0 + 0.01 * t + 3.0 * std::sin(2 * M_PI * t / 12.0) + 1.5 * std::cos(2 * M_PI * t / 33.0) +
           noise * e(g);
  return x;
}

inline std::vector<double> white(std::size_t n, unsigned seed) {
  std::mt19937_64 g(seed);
  std::normal_distribution<double> e(0.0, 1.0);
  std::vector<double> x(n);
  for (double &v : x) v = e(g);
  return x;
}

}  // namespace ref
