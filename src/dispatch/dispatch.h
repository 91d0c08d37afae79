// The kernel table: one entry per instruction set the library was built for,
// and the one entry this processor runs, chosen once per process.
//
// Every variant computes the same bits (the kernels' contracts are in
// eigen/elim.h and ssa/kernels.h); they differ only in vector width and in
// register tiles. The generic variant is built on every target from plain
// two-double vectors (SSE2 on x86, NEON on AArch64, scalar code elsewhere);
// the wider ones are compiled with their own instruction-set flags and only
// ever called after the processor and the system have been asked.
#pragma once

#include "eigen/elim.h"
#include "ssa/kernels.h"

namespace tovrel {

struct kernels {
  const char *name;  // the instruction set: "generic", "avx2"
  elimfn eliminate;
  embedfn embed;
  projectfn project;
  averagefn average;
};

// The widest variant this processor runs, resolved on the first call (the
// answer never changes, so threads that race on the first call agree).
// Test builds compiled with TOVREL_FORCE_KERNELS="name" take that variant
// instead, when it is compiled in and runs here.
const kernels &active_kernels();

// Every variant compiled in, generic first, and whether this processor runs it.
int kernel_count();
const kernels &kernel_variant(int i);
bool kernel_runs(int i);

// The functions of each variant, one namespace per instruction set.
#define TOVREL_DECLARE_KERNELS                                                        \
  elimresult eliminate(const double *const *a, double x, elimspace &s, const elimquery *q); \
  void embed(const double *rev, int n, int L, double *const *cov);                    \
  void project(const double *rev, int L, int K, const double *u, double *pc);         \
  void average(const double *u, const double *pc, int n, int L, int K, double *comp);
namespace generic {
TOVREL_DECLARE_KERNELS
}
namespace avx2 {
TOVREL_DECLARE_KERNELS
}

}  // namespace tovrel
