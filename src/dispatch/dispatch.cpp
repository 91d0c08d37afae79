#include "dispatch/dispatch.h"

#include <cstring>

#include "dispatch/cpu.h"

namespace tovrel {
namespace {

struct variant {
  kernels table;
  bool cpufeatures::*needs;  // null: runs everywhere
};

#define TOVREL_KERNELS_OF(isa) \
  { #isa, isa::eliminate, isa::embed, isa::project, isa::average }
// Narrowest first: the choice is the last entry that runs.
constexpr variant VARIANTS[] = {
    {TOVREL_KERNELS_OF(generic), nullptr},
#if defined(TOVREL_HAVE_AVX2)
    {TOVREL_KERNELS_OF(avx2), &cpufeatures::avx2},
#endif
};
#undef TOVREL_KERNELS_OF
constexpr int NVARIANTS = sizeof VARIANTS / sizeof VARIANTS[0];

bool runs(int i, const cpufeatures &cpu) { return !VARIANTS[i].needs || cpu.*VARIANTS[i].needs; }

const kernels &choose() {
  const cpufeatures cpu = cpu_features();
  int pick = 0;
  for (int i = 0; i < NVARIANTS; ++i)
    if (runs(i, cpu)) pick = i;
#if defined(TOVREL_FORCE_KERNELS)
  // Test builds: the named variant instead, if it is compiled in and runs
  // here (the tests ask tovrel_kernels which one they got).
  for (int i = 0; i < NVARIANTS; ++i)
    if (std::strcmp(TOVREL_FORCE_KERNELS, VARIANTS[i].table.name) == 0 && runs(i, cpu)) pick = i;
#endif
  return VARIANTS[pick].table;
}

}  // namespace

const kernels &active_kernels() {
  static const kernels &chosen = choose();
  return chosen;
}

int kernel_count() { return NVARIANTS; }
const kernels &kernel_variant(int i) { return VARIANTS[i].table; }
bool kernel_runs(int i) { return runs(i, cpu_features()); }

}  // namespace tovrel

#if defined(TOVREL_FORCE_KERNELS)
// Test builds only (the test DLLs export it): the name of the variant in use.
extern "C" const char *tovrel_kernels(void) { return tovrel::active_kernels().name; }
#endif
