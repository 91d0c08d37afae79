// The embedding and reconstruction kernels: what each one computes. Every
// instruction-set variant gives the same results bit for bit; the table of
// variants and the choice between them are in dispatch/dispatch.h.
#pragma once

namespace tovrel {

// Doubles past rev[n - 1] that the embedding kernel may read (their values do
// not matter); the frame allocates them.
constexpr int REVPAD = 8;

// The L x L lag-covariance into cov's rows. rev needs REVPAD readable doubles past n.
using embedfn = void (*)(const double *rev, int n, int L, double *const *cov);
// pc[l] = sum over j of rev[l + j] * u[j], for l < K.
using projectfn = void (*)(const double *rev, int L, int K, const double *u, double *pc);
// The diagonal average of u pc^T into comp (n values).
using averagefn = void (*)(const double *u, const double *pc, int n, int L, int K, double *comp);

}  // namespace tovrel
