// A slow, obviously correct reference for the analysis tests: the explicit
// trajectory matrix, its SVD by Eigen's BDCSVD, diagonal averaging and
// w-correlations by their definitions, the bundled series and a few
// synthetic ones.
#pragma once

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace ref {

inline constexpr double eps = std::numeric_limits<double>::epsilon();

inline Eigen::MatrixXd trajectory(const std::vector<double> &x, std::size_t L) {
  const std::size_t K = x.size() - L + 1;
  Eigen::MatrixXd X(L, K);
  for (std::size_t i = 0; i < L; ++i)
    for (std::size_t j = 0; j < K; ++j) X(i, j) = x[i + j];
  return X;
}

struct svd {
  Eigen::VectorXd sigma;
  Eigen::MatrixXd U, V;
};

inline svd decompose(const std::vector<double> &x, std::size_t L) {
  Eigen::BDCSVD<Eigen::MatrixXd> s(trajectory(x, L), Eigen::ComputeThinU | Eigen::ComputeThinV);
  return {s.singularValues(), s.matrixU(), s.matrixV()};
}

// The diagonal average of an L x K matrix: n = L + K - 1 values.
inline std::vector<double> hankelize(const Eigen::MatrixXd &Y) {
  const std::size_t L = Y.rows(), K = Y.cols(), n = L + K - 1;
  std::vector<double> sum(n, 0.0), count(n, 0.0);
  for (std::size_t i = 0; i < L; ++i)
    for (std::size_t j = 0; j < K; ++j) {
      sum[i + j] += Y(i, j);
      count[i + j] += 1.0;
    }
  for (std::size_t t = 0; t < n; ++t) sum[t] /= count[t];
  return sum;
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

// The last column of a bundled CSV file (a header line, then numbers; rows
// whose value is missing are left out).
inline std::vector<double> load(const std::string &name) {
  std::ifstream in(std::string(TOVREL_DATA_DIR) + "/" + name);
  std::string line;
  std::getline(in, line);
  std::vector<double> x;
  while (std::getline(in, line)) {
    if (line.empty() || line.back() == ',') continue;
    x.push_back(std::stod(line.substr(line.rfind(',') + 1)));
  }
  return x;
}

// Two close harmonics, a trend and white noise of the given level.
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
