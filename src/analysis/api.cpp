// The C API of the decomposition: every function is guarded (no exception
// leaves it) and writes its outputs only once everything has succeeded.
#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

#include "core.h"
#include "error.h"

using namespace tovrel::analysis;

namespace {

// Reports a null by throwing through fail(), so call it only inside a guard() body, where the
// exception becomes the returned error.
void need(const void *p, const char *what) {
  if (!p) fail(TOVREL_ERR_ARGUMENT, "%s is a null pointer", what);
}

}  // namespace

extern "C" {

// decompose() starts from these same defaults when it is given null options. Rank 0 stands for
// min(L, K) triples.
TOVREL_ANALYSIS_API void tovrel_options_init(tovrel_options *options) {
  if (!options) return;
  options->method = TOVREL_METHOD_AUTO;
  options->rank = 0;
  options->tolerance = 0.0;
  options->max_iterations = 0;
  options->progress = nullptr;
  options->progress_user = nullptr;
}

TOVREL_ANALYSIS_API int tovrel_ssa_create(const double *x, size_t n, size_t window,
                                          const tovrel_options *options, tovrel_ssa **out,
                                          tovrel_error *err) {
  // Cleared ahead of the guard, so a failed call leaves the caller a null handle and not a stale
  // one.
  if (out) *out = nullptr;
  return guard(err, [&] {
    need(out, "the handle pointer (out)");
    // Owned here until release(), so a throw from decompose() frees the half-built handle.
    auto handle = std::make_unique<tovrel_ssa>();
    decompose(x, n, window, options, handle->d);
    *out = handle.release();
  });
}

TOVREL_ANALYSIS_API void tovrel_ssa_destroy(tovrel_ssa *ssa) { delete ssa; }

TOVREL_ANALYSIS_API size_t tovrel_ssa_length(const tovrel_ssa *ssa) { return ssa ? ssa->d.n : 0; }
TOVREL_ANALYSIS_API size_t tovrel_ssa_window(const tovrel_ssa *ssa) { return ssa ? ssa->d.L : 0; }
TOVREL_ANALYSIS_API size_t tovrel_ssa_rank(const tovrel_ssa *ssa) { return ssa ? ssa->d.rank : 0; }
TOVREL_ANALYSIS_API int tovrel_ssa_method(const tovrel_ssa *ssa) { return ssa ? ssa->d.method : 0; }
// This and the three array getters below lend pointers into the handle's own vectors; they dangle
// after tovrel_ssa_destroy().
TOVREL_ANALYSIS_API const double *tovrel_ssa_series(const tovrel_ssa *ssa) {
  return ssa ? ssa->d.x.data() : nullptr;
}
TOVREL_ANALYSIS_API const double *tovrel_ssa_singular_values(const tovrel_ssa *ssa) {
  return ssa ? ssa->d.sigma.data() : nullptr;
}
// Column-major, L values a column: entry j of vector i is at i * L + j. The factors use K = n - L
// + 1 in place of L.
TOVREL_ANALYSIS_API const double *tovrel_ssa_eigenvectors(const tovrel_ssa *ssa) {
  return ssa ? ssa->d.U.data() : nullptr;
}
TOVREL_ANALYSIS_API const double *tovrel_ssa_factors(const tovrel_ssa *ssa) {
  return ssa ? ssa->d.V.data() : nullptr;
}
// Summed over the whole series, so it does not shrink when fewer than min(L, K) triples are kept.
TOVREL_ANALYSIS_API double tovrel_ssa_norm2(const tovrel_ssa *ssa) { return ssa ? ssa->d.norm2 : 0.0; }

TOVREL_ANALYSIS_API int tovrel_ssa_reconstruct(const tovrel_ssa *ssa, const size_t *indices,
                                               const size_t *sizes, size_t ngroups, double *out,
                                               tovrel_error *err) {
  return guard(err, [&] {
    need(ssa, "the handle");
    const decomposition &d = ssa->d;
    check_groups(indices, sizes, ngroups, d.rank);
    // Zero groups succeed before out is looked at, so out may then be null.
    if (ngroups == 0) return;
    need(out, "the output buffer");
    // Dividing avoids the overflow that ngroups * d.n could hit; d.n is at least 3 after
    // decompose().
    if (ngroups > SIZE_MAX / sizeof(double) / d.n)
      fail(TOVREL_ERR_MEMORY, "%zu groups of %zu values are too many", ngroups, d.n);
    std::vector<double> result(ngroups * d.n);
    // start is advanced before g, so it adds the finished group's size: sizes {2, 1} read indices
    // from 0, then from 2.
    for (size_t g = 0, start = 0; g < ngroups; start += sizes[g], ++g)
      reconstruct_group(d, indices + start, sizes[g], result.data() + g * d.n);
    std::copy(result.begin(), result.end(), out);
  });
}

TOVREL_ANALYSIS_API int tovrel_ssa_wcorr(const tovrel_ssa *ssa, const size_t *indices,
                                         const size_t *sizes, size_t ngroups, double *out,
                                         tovrel_error *err) {
  return guard(err, [&] {
    need(ssa, "the handle");
    const decomposition &d = ssa->d;
    // Declared outside the branch because indices and sizes may point into them until
    // wcorr_matrix() returns.
    std::vector<size_t> own_indices, own_sizes;
    // With both arrays null each component is its own group: rank 3 gives indices 0, 1, 2 and
    // sizes 1, 1, 1. A single null array goes on to check_groups().
    if (!indices && !sizes) {
      if (ngroups != 0 && ngroups != d.rank)
        fail(TOVREL_ERR_ARGUMENT, "ngroups is %zu; without groups it must be the rank %zu (or 0)", ngroups, d.rank);
      ngroups = d.rank;
      own_indices.resize(ngroups);
      std::iota(own_indices.begin(), own_indices.end(), size_t{0});
      own_sizes.assign(ngroups, 1);
      indices = own_indices.data();
      sizes = own_sizes.data();
    }
    check_groups(indices, sizes, ngroups, d.rank);
    if (ngroups == 0) return;
    need(out, "the output buffer");
    if (ngroups > SIZE_MAX / sizeof(double) / ngroups)
      fail(TOVREL_ERR_MEMORY, "a %zu x %zu matrix is too large", ngroups, ngroups);
    std::vector<double> result(ngroups * ngroups);
    // Throws when a group reconstructs to zero, as a component with a zero singular value does;
    // out is still untouched then.
    wcorr_matrix(d, indices, sizes, ngroups, result.data());
    std::copy(result.begin(), result.end(), out);
  });
}

}  // extern "C"
