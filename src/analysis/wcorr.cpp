// Groups as the C API passes them, and the w-correlation matrix between them:
// rho(a, b) = sum_t w_t a_t b_t / sqrt(sum_t w_t a_t^2 * sum_t w_t b_t^2),
// w_t = min(t + 1, L, K, n - t), over the groups' reconstructions.
#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core.h"
#include "error.h"

namespace tovrel::analysis {

// Returns the total number of indices. A null pointer passes only where nothing would be read
// through it: sizes when there are no groups, indices when all groups are empty.
std::size_t check_groups(const std::size_t *indices, const std::size_t *sizes, std::size_t ngroups,
                         std::size_t rank) {
  if (ngroups == 0) return 0;
  if (!sizes) fail(TOVREL_ERR_ARGUMENT, "the group sizes are a null pointer (%zu groups)", ngroups);
  std::size_t total = 0;
  for (std::size_t g = 0; g < ngroups; ++g) {
    // Tests against the room left, because the sum itself would wrap around: with total at 5, a
    // size above max - 5 fails.
    if (sizes[g] > std::numeric_limits<std::size_t>::max() - total)
      fail(TOVREL_ERR_ARGUMENT, "the group sizes overflow at group %zu", g);
    total += sizes[g];
  }
  if (total && !indices) fail(TOVREL_ERR_ARGUMENT, "the group indices are a null pointer (%zu indices)", total);
  // k runs on across groups: with sizes {2, 1}, group 1 reads indices[2].
  for (std::size_t g = 0, k = 0; g < ngroups; ++g)
    for (std::size_t e = 0; e < sizes[g]; ++e, ++k)
      if (indices[k] >= rank)
        fail(TOVREL_ERR_ARGUMENT, "group %zu: component %zu is out of range (the decomposition holds %zu)", g,
             indices[k], rank);
  return total;
}

void wcorr_matrix(const decomposition &d, const std::size_t *indices, const std::size_t *sizes,
                  std::size_t ngroups, double *out) {
  const std::size_t n = d.n;
  const Eigen::Index N = static_cast<Eigen::Index>(n), G = static_cast<Eigen::Index>(ngroups);
  // Column g: group g's reconstruction scaled by sqrt(w_t).
  Eigen::MatrixXd R(N, G);
  const std::vector<double> w = wcorr_weights(n, d.L);
  for (std::size_t g = 0, start = 0; g < ngroups; start += sizes[g], ++g) {
    double *col = R.data() + g * n;
    reconstruct_group(d, indices + start, sizes[g], col);
    // Each column takes the root of the weight, so the product of two columns carries w_t whole.
    for (std::size_t t = 0; t < n; ++t) col[t] *= std::sqrt(w[t]);
  }
  Eigen::MatrixXd gram(G, G);
  gram.setZero();
  // Fills the lower triangle only, so later reads need row >= column.
  gram.selfadjointView<Eigen::Lower>().rankUpdate(R.transpose());
  Eigen::VectorXd scale(G);
  for (Eigen::Index g = 0; g < G; ++g) {
    const double norm2 = gram(g, g);
    // Negated so that a NaN norm fails as well.
    if (!(norm2 > 0.0))
      fail(TOVREL_ERR_UNDEFINED, "the w-correlation of group %td is undefined: its reconstruction is zero",
           static_cast<std::ptrdiff_t>(g));
    scale(g) = 1.0 / std::sqrt(norm2);
  }
  for (Eigen::Index j = 0; j < G; ++j) {
    out[j * G + j] = 1.0;
    for (Eigen::Index i = j + 1; i < G; ++i) {
      // Rounding can carry the quotient slightly past 1. For an entry of 6 and squared norms 4 and
      // 9, rho is 6 * 1/2 * 1/3 = 1.
      const double rho = std::clamp(gram(i, j) * scale(i) * scale(j), -1.0, 1.0);
      out[j * G + i] = out[i * G + j] = rho;
    }
  }
}

}  // namespace tovrel::analysis
