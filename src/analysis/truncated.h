// The truncated method: the leading singular triples of the trajectory
// matrix by thick-restart Lanczos on Hankel products, without forming the
// trajectory or the lag-covariance matrix; and the choice between it and
// the dense method.
#pragma once

#include <cstddef>

#include "core.h"
#include "hankel.h"

namespace tovrel::analysis {

// The leading `rank` triples (1 <= rank <= min(L, K)) of the trajectory
// matrix of window L of x; the arguments are checked by decompose(). Fills
// sigma, U and V of out (the sizes, the series, norm2 and the signs are
// decompose()'s). Each triple meets ||X V_i - sigma_i U_i|| <= tol sigma_0
// (tol = options.tolerance, 0 meaning 1e-12) with X^T U_i = sigma_i V_i
// (L <= K; the roles swap for L > K), where rounding allows it: see
// truncated.cpp. Throws TOVREL_ERR_CONVERGENCE after options.max_iterations
// restarts, TOVREL_ERR_CANCELLED when the progress callback says so.
// `route` is how the Gram products are taken (hankel.h): the cheapest, or
// one named route (the tests run each).
void truncated_triples(const double *x, std::size_t n, std::size_t L, std::size_t rank,
                       const tovrel_options &options, decomposition &out,
                       gram_route route = gram_route::cheapest);

// The cheaper method for these sizes by the measured cost model of
// truncated.cpp: TOVREL_METHOD_DENSE or TOVREL_METHOD_TRUNCATED. rank 0
// (every triple) is always dense.
int choose_method(std::size_t n, std::size_t L, std::size_t rank);

}  // namespace tovrel::analysis
