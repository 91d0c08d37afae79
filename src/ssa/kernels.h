// Variants of the embedding and reconstruction kernels, one per instruction
// set, with the same results bit for bit.
#pragma once

namespace tovrel {

// Doubles past rev[n - 1] that embed_kernel may read (their values do not
// matter); the frame allocates them.
constexpr int REVPAD = 8;

struct ssakernels {
  // The L x L lag-covariance into cov's rows. rev needs REVPAD readable doubles past n.
  void (*embed)(const double *rev, int n, int L, double *const *cov);
  // pc[l] = sum over j of rev[l + j] * u[j], for l < K.
  void (*project)(const double *rev, int L, int K, const double *u, double *pc);
  // The diagonal average of u pc^T into comp (n values).
  void (*average)(const double *u, const double *pc, int n, int L, int K, double *comp);
};

#define TOVREL_DECLARE_SSA_KERNELS                                                      \
  void embed(const double *rev, int n, int L, double *const *cov);                      \
  void project(const double *rev, int L, int K, const double *u, double *pc);           \
  void average(const double *u, const double *pc, int n, int L, int K, double *comp);

namespace sse2 {
TOVREL_DECLARE_SSA_KERNELS
}
namespace avx2 {
TOVREL_DECLARE_SSA_KERNELS
}
#undef TOVREL_DECLARE_SSA_KERNELS

// The widest variant this processor runs.
const ssakernels &ssa_kernels();

}  // namespace tovrel
